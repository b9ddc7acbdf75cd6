@ A small Cortex-M3 image for the ARM runner's tests. The chip's unique-ID
@ word 0 (set by the test before power-on) selects what it does:
@   0  a read where nothing is mapped          4  SysTick interrupts: the
@   1  an undefined instruction                    interrupted code's registers,
@   2  an unaligned load multiple                  flags and 4-byte-aligned
@   3  a read of an unmodelled peripheral          stack survive 200 of them
@   5  SysTick, at a higher priority, comes while request 0's handler runs
@ Every case ends in the halt loop, where the runner reports a halt.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors, "a"
    .word 0x2000c000
    .word reset + 1
    .rept 13
    .word fault + 1
    .endr
    .word systick + 1               @ exception 15
    .word busy + 1                  @ request 0

    .text
    .global _start
_start:
    .thumb_func
reset:
    ldr r0, =count
    movs r1, #0
    str r1, [r0]
    ldr r0, =0x1ffff7e8
    ldr r0, [r0]
    cmp r0, #0
    beq stray_read
    cmp r0, #1
    beq undefined
    cmp r0, #2
    beq unaligned
    cmp r0, #3
    beq unmodelled
    cmp r0, #5
    beq nested
    b interrupted

    .thumb_func
stray_read:
    ldr r0, =0x60000000
    ldr r0, [r0]
    b done

    .thumb_func
undefined:
    udf #0
    b done

    .thumb_func
unaligned:
    ldr r0, =0x20000001
    ldm r0, {r1, r2}
    b done
    .size unaligned, . - unaligned      @ the runner looks for multiple accesses in sized functions

    .thumb_func
unmodelled:
    ldr r0, =0x40004c00             @ UART4: no model, but on a mapped page
    ldr r0, [r0]
    b done

    .thumb_func
interrupted:
    sub sp, #4                      @ SP 4 mod 8: the frame must be realigned
    ldr r0, =0xe000e010             @ SysTick every 500 cycles, from HCLK
    ldr r1, =499
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
    mov r5, sp
    ldr r0, =0x11111111
    ldr r1, =0x22222222
    ldr r2, =0x33333333
    ldr r3, =0x44444444
    ldr r12, =0x55555555
    ldr r6, =count
1:  cmp r0, r1                      @ N set, Z clear, C clear: 0x1... < 0x2...
    bpl corrupted
    beq corrupted
    bcs corrupted
    ldr r4, =0x11111111
    cmp r0, r4
    bne corrupted
    ldr r4, =0x22222222
    cmp r1, r4
    bne corrupted
    ldr r4, =0x33333333
    cmp r2, r4
    bne corrupted
    ldr r4, =0x44444444
    cmp r3, r4
    bne corrupted
    ldr r4, =0x55555555
    cmp r12, r4
    bne corrupted
    cmp sp, r5
    bne corrupted
    ldr r4, [r6]
    cmp r4, #200
    blo 1b
    b done

    .thumb_func
nested:
    ldr r0, =0xe000e400             @ request 0 at priority 0x40, SysTick at 0
    movs r1, #0x40
    str r1, [r0]
    ldr r0, =0xe000e010             @ SysTick every 500 cycles
    ldr r1, =499
    str r1, [r0, #4]
    movs r1, #7
    str r1, [r0]
    ldr r0, =0xe000e100             @ request 0 enabled, then made pending
    movs r1, #1
    str r1, [r0]
    str r1, [r0, #0x100]
1:  b 1b

    .thumb_func
busy:
    b busy

    .thumb_func
corrupted:
    udf #1

    .thumb_func
systick:
    ldr r0, =count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    movs r2, #0                     @ clobbers the caller-saved registers and flags
    movs r3, #0
    mov r12, r2
    cmp r2, #0
    bx lr

    .thumb_func
fault:
    udf #2

    .thumb_func
done:
    cpsid i
2:  wfi
    b 2b

    .ltorg

    .bss
count:
    .word 0
