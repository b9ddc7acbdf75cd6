# The host build: the firmware as a loadable module for the simulator, the
# simulator itself, the tests and tools. The firmware, the hardware layer and
# the simulator (where faults hide) are compiled under AddressSanitizer and
# UndefinedBehaviorSanitizer unless ZG_SANITIZE is off; the test programs'
# own code is not instrumented (it only drives them), and every program links
# the sanitizers' runtime.
option(ZG_SANITIZE "build the firmware and the simulator with ASan and UBSan" ON)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
# UBSan's dynamic type check (vptr) is left out: it costs a third of the
# simulator's speed on every virtual call of the models, and AddressSanitizer
# already reports the calls on freed objects it would find. Line tables (-g1)
# are all the sanitizers' reports use.
set(ZG_SANITIZER_OPTIONS "")
if(ZG_SANITIZE)
    set(ZG_SANITIZER_OPTIONS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
                             -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# The system compiled for the host, once, position independent. Its symbols
# stay private so its printf, snprintf and main never meet the C library's.
file(GLOB ZG_HAL_HOME_SOURCES CONFIGURE_DEPENDS hal/host/*.cpp)
add_library(zg_system_objects OBJECT ${ZG_FIRMWARE_SOURCES} ${ZG_HAL_SOURCES} ${ZG_HAL_HOME_SOURCES})
target_include_directories(zg_system_objects PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware ${CMAKE_SOURCE_DIR}/hal/host)
target_compile_options(zg_system_objects PRIVATE ${ZG_SYSTEM_OPTIONS} ${ZG_SANITIZER_OPTIONS} -fvisibility=hidden
                                                 -fvisibility-inlines-hidden)
set_target_properties(zg_system_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Loaded afresh by the simulator at every reset (a module has no soname, so
# every copy loads as a new instance with its variables at their initial values).
# The loader resolves every symbol when it opens a copy; the link checks them
# too unless the sanitizers' runtime, which is in the programs, is to provide some.
add_library(zapgoblin_firmware MODULE $<TARGET_OBJECTS:zg_system_objects>)
if(NOT ZG_SANITIZE)
    target_link_options(zapgoblin_firmware PRIVATE -Wl,-z,defs)
endif()

# The same objects for tests that call the system's modules directly.
add_library(zg_system STATIC $<TARGET_OBJECTS:zg_system_objects>)
target_include_directories(zg_system PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware ${CMAKE_SOURCE_DIR}/hal/host)

# The simulated chip, board and outside world.
# The ARM runner executes the image on unicorn (Debian's libunicorn-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
file(GLOB ZG_SIM_SOURCES CONFIGURE_DEPENDS sim/chip/*.cpp sim/native/*.cpp sim/arm/*.cpp sim/board/*.cpp sim/world/*.cpp)
add_library(zg_sim STATIC ${ZG_SIM_SOURCES})
target_compile_options(zg_sim PRIVATE ${ZG_SANITIZER_OPTIONS})
target_include_directories(zg_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zg_sim PUBLIC Threads::Threads ${CMAKE_DL_LIBS} PkgConfig::UNICORN)
target_compile_definitions(zg_sim PUBLIC ZG_FIRMWARE_MODULE="$<TARGET_FILE:zapgoblin_firmware>")
add_dependencies(zg_sim zapgoblin_firmware)

file(GLOB ZG_SIM_APP_SOURCES CONFIGURE_DEPENDS sim/app/*.cpp)
add_executable(zapgoblin-sim ${ZG_SIM_APP_SOURCES})
target_compile_options(zapgoblin-sim PRIVATE ${ZG_SANITIZER_OPTIONS})
target_link_libraries(zapgoblin-sim PRIVATE zg_sim)

# The ARM build's image, for the ARM runner's tests and figures.
set(ZG_ARM_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/arm CACHE PATH "the ARM build, whose image the ARM runner's tests run")
set(ZG_ARM_IMAGE ${ZG_ARM_BUILD_DIR}/zapgoblin.elf CACHE FILEPATH "the ARM image the ARM runner's tests and figures run")

enable_testing()
add_subdirectory(tests)

# Benchmarks print figures; they are not tests.
function(zg_bench name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(${name} PRIVATE zg_sim)
endfunction()
zg_bench(zapgoblin-bench bench/sim_speed.cpp bench/arm_figures.cpp bench/arm_engine.cpp)
target_compile_definitions(zapgoblin-bench PRIVATE ZG_ARM_IMAGE="${ZG_ARM_IMAGE}")
target_compile_options(zapgoblin-bench PRIVATE ${ZG_SANITIZER_OPTIONS})
zg_bench(zapgoblin-bench-detect bench/detect_words.cpp)
zg_bench(zapgoblin-bench-i2c bench/i2c_scl.cpp)
zg_bench(zapgoblin-bench-spi bench/spi_clock.cpp)
zg_bench(zapgoblin-bench-onewire bench/onewire_margins.cpp)
zg_bench(zapgoblin-bench-uart bench/uart_timing.cpp)
