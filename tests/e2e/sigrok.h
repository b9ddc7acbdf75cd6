// sigrok-cli as the test oracle: running it and reading its standard error,
// where it reports decoder failures (it exits 0 all the same). A test that
// cannot run it skips outside CI and fails under CI.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Runs `command`; returns its standard output, its standard error in `errors`.
inline std::string run_command(const std::string& command, std::string& errors)
{
    const std::string error_file = testing::TempDir() + "sigrok_stderr.txt";
    std::string out;
    FILE* pipe = popen((command + " 2>" + error_file).c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    std::ifstream in(error_file);
    std::stringstream text;
    text << in.rdbuf();
    errors = text.str();
    return out;
}

inline bool sigrok_installed() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// At the start of a test that needs sigrok-cli.
#define REQUIRE_SIGROK()                                                                                               \
    do {                                                                                                               \
        if (!sigrok_installed()) {                                                                                     \
            if (under_ci()) {                                                                                          \
                FAIL() << "sigrok-cli is not installed (scripts/setup installs it)";                                   \
            }                                                                                                          \
            GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";                                 \
        }                                                                                                              \
    } while (false)
