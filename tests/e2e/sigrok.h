// sigrok-cli as the end-to-end tests' oracle on the board's VCD traces.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/required_tool.h"
#include "tests/support/temp_path.h"

// Runs `command`; returns its standard output, its standard error in
// `errors` (sigrok-cli exits 0 when a decoder fails: it says so there).
inline std::string run(const std::string& command, std::string& errors)
{
    const std::string error_file = zg_test::temp_path("sigrok_stderr.txt");
    std::string out;
    FILE* pipe = popen((command + " 2>" + error_file).c_str(), "r");
    if (pipe == nullptr) {
        errors = "cannot run " + command;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    const int status = pclose(pipe);
    std::ifstream in(error_file);
    std::stringstream text;
    text << in.rdbuf();
    errors = text.str();
    if (status != 0 && errors.empty()) {
        errors = command + " exited with status " + std::to_string(status);
    }
    return out;
}
