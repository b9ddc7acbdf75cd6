# The ARM image for the STM32F103RC, linked behind the 8 KiB DFU bootloader.
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE MinSizeRel)
endif()

file(GLOB ZG_HAL_HOME_SOURCES CONFIGURE_DEPENDS hal/arm/*.cpp)
set(ZG_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/hal/arm/stm32f103rc.ld)

add_executable(zapgoblin ${ZG_FIRMWARE_SOURCES} ${ZG_HAL_SOURCES} ${ZG_HAL_HOME_SOURCES})
set_target_properties(zapgoblin PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${ZG_LINKER_SCRIPT})
target_include_directories(zapgoblin PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware ${CMAKE_SOURCE_DIR}/hal/arm)
# Link-time optimisation takes about 2.7 KB off the image (cross-module
# inlining of the small hardware-layer calls). Code is generated at the link,
# so -fstack-usage goes there: zapgoblin.elf.ltrans*.su hold each function's
# frame, for the worst stack depth the benchmark prints.
target_compile_options(zapgoblin PRIVATE ${ZG_SYSTEM_OPTIONS} -Os -flto)
target_link_options(zapgoblin PRIVATE -Os -flto -fstack-usage -T${ZG_LINKER_SCRIPT} -nostartfiles -Wl,--gc-sections
    -Wl,-Map=${CMAKE_BINARY_DIR}/zapgoblin.map -Wl,--print-memory-usage)

add_custom_command(TARGET zapgoblin POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:zapgoblin> ${CMAKE_BINARY_DIR}/zapgoblin.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:zapgoblin> ${CMAKE_BINARY_DIR}/zapgoblin.hex
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:zapgoblin>
    BYPRODUCTS ${CMAKE_BINARY_DIR}/zapgoblin.bin ${CMAKE_BINARY_DIR}/zapgoblin.hex ${CMAKE_BINARY_DIR}/zapgoblin.map
    VERBATIM)

# The image with a DFU suffix (the USB identity of the adapter), where Debian's
# dfu-util provides dfu-suffix.
find_program(ZG_DFU_SUFFIX dfu-suffix)
if(ZG_DFU_SUFFIX)
    add_custom_command(TARGET zapgoblin POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/zapgoblin.bin ${CMAKE_BINARY_DIR}/zapgoblin.dfu
        COMMAND ${ZG_DFU_SUFFIX} -v 1209 -p 5a47 -a ${CMAKE_BINARY_DIR}/zapgoblin.dfu
        BYPRODUCTS ${CMAKE_BINARY_DIR}/zapgoblin.dfu
        VERBATIM)
endif()

# The image's vector table, entry and budgets (also run by scripts/test).
add_custom_target(check_image
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/image/check_image.sh $<TARGET_FILE:zapgoblin>
    DEPENDS zapgoblin
    VERBATIM)
