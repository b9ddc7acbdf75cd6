// Heap of the C library's malloc on the chip: from `end` (after .bss, see
// the linker script) up towards the stack. A request that would come within
// heap_stack_margin of the current stack pointer fails, so malloc returns
// null instead of handing out the stack.
#include <cerrno>
#include <cstddef>

extern "C" char end;

constexpr std::ptrdiff_t heap_stack_margin = 256;

static constinit char* heap_top = &end;

// Kept at link-time optimisation, which does not see the C library's malloc call it.
extern "C" [[gnu::used]] void* _sbrk(std::ptrdiff_t increment)
{
    char* const stack = static_cast<char*>(__builtin_frame_address(0));
    if (increment > stack - heap_stack_margin - heap_top) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    char* const previous = heap_top;
    heap_top += increment;
    return previous;
}
