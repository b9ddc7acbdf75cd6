/* Linker script of the ZapGoblin image on the STM32F103RC (256 KiB flash,
 * 48 KiB SRAM). The first 8 KiB of flash hold the DFU bootloader; the image
 * starts behind it with its vector table, which the startup code installs
 * through VTOR. */

MEMORY
{
    rom (rx)  : ORIGIN = 0x08002000, LENGTH = 256K - 8K
    ram (rwx) : ORIGIN = 0x20000000, LENGTH = 48K
}

ENTRY(reset_handler)

/* Room kept free above .bss for the heap and the stack together. */
_heap_stack_min = 4K;

SECTIONS
{
    /* The system's vector_table, defined in section .vectors. */
    .vectors : {
        KEEP(*(.vectors))
    } >rom
    ASSERT(ADDR(.vectors) % 512 == 0, "VTOR needs the vector table on a 512-byte boundary")

    .text : {
        . = ALIGN(4);
        *(.text*)
        . = ALIGN(4);
    } >rom

    .rodata : {
        . = ALIGN(4);
        *(.rodata*)
        . = ALIGN(4);
    } >rom

    /* Static constructors are never run: the startup code has no loop for
     * them, so none may exist. */
    .init_array : {
        KEEP(*(.preinit_array*))
        KEEP(*(.init_array*))
        KEEP(*(.ctors*))
    } >rom
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")

    /* Unwind tables of the C++ runtime (no exceptions are thrown). */
    .ARM.extab : {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } >rom

    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } >rom

    . = ALIGN(4);
    _etext = .;

    /* Initialised variables: stored in flash, copied to RAM at reset. */
    .data : {
        . = ALIGN(4);
        _data = .;
        *(.data*)
        . = ALIGN(4);
        _edata = .;
    } >ram AT >rom
    _data_loadaddr = LOADADDR(.data);

    .bss (NOLOAD) : {
        . = ALIGN(4);
        _bss = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } >ram

    /* The heap (newlib's sbrk) grows up from `end`, the stack down from
     * `_stack`, the top of RAM. */
    . = ALIGN(8);
    end = .;
    _stack = ORIGIN(ram) + LENGTH(ram);
    ASSERT(end + _heap_stack_min <= _stack, "less than _heap_stack_min of RAM left for heap and stack")
}
