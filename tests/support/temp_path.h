// Files of a test in the temporary directory. ctest runs every test case in a
// process of its own, in parallel, so each name carries the process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zg_test {

inline std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "zg_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace zg_test
