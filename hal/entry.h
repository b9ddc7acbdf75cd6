// The system's entry, called by each home's reset handler once memory is
// initialised. It lives in the system's namespace so that it never meets the
// C library's main on the host.
#pragma once

namespace zg {
[[noreturn]] void main();
}
