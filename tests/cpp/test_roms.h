#pragma once
// Access to the public test ROMs named by the environment variable
// VINTARA_TEST_ROMS. Tests that need them skip when it is unset and fail when
// it is set but the file is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace test_roms {

inline const char* root() { return std::getenv("VINTARA_TEST_ROMS"); }

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace test_roms

// Declares `std::string var` holding the full path of `relative`, or skips /
// fails the current test.
#define REQUIRE_TEST_ROM(var, relative)                                              \
    if (test_roms::root() == nullptr || *test_roms::root() == '\0')                  \
        GTEST_SKIP() << "VINTARA_TEST_ROMS is not set";                              \
    const std::string var = std::string(test_roms::root()) + "/" + (relative);       \
    ASSERT_TRUE(std::ifstream(var).good()) << "missing test ROM: " << var
