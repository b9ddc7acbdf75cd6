// Checks that need a program from outside (tshark, sigrok-cli ...): on a
// developer's machine without it the test is skipped, under CI (CI=true) it
// fails, since scripts/setup installs every such program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zg_test {

inline bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

inline bool tool_installed(const std::string& tool)
{
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace zg_test

// Skips the test, or fails it under CI, when `what` is missing.
#define ZG_SKIP_OR_FAIL(what)                                                                                          \
    do {                                                                                                               \
        if (zg_test::under_ci()) {                                                                                     \
            FAIL() << what << " is missing, so the check cannot run (CI runs every one)";                              \
        }                                                                                                              \
        GTEST_SKIP() << what << " is missing";                                                                         \
    } while (false)

// The test needs the program `tool` on the PATH.
#define ZG_REQUIRE_TOOL(tool)                                                                                          \
    do {                                                                                                               \
        if (!zg_test::tool_installed(tool)) {                                                                          \
            ZG_SKIP_OR_FAIL(std::string(tool) + " (scripts/setup installs it)");                                       \
        }                                                                                                              \
    } while (false)
