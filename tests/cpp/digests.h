#pragma once
// The digests the C++ tests expect of what programs draw, kept in
// determinism_digests.json next to these sources. A change that alters the
// pictures on purpose records them anew there, in a commit of its own that
// says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace test_digests {

// The digest recorded under `name` (a flat JSON object of names and
// hexadecimal strings). A missing file or name fails the test and gives 0.
inline uint64_t expected(const std::string& name) {
    std::ifstream in(VINTARA_CPP_DIGESTS);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string key = "\"" + name + "\"";
    const size_t at = all.find(key);
    const size_t colon = at == std::string::npos ? at : all.find(':', at + key.size());
    const size_t open = colon == std::string::npos ? colon : all.find('"', colon);
    const size_t close = open == std::string::npos ? open : all.find('"', open + 1);
    if (close == std::string::npos || close == open + 1) {
        ADD_FAILURE() << "no digest \"" << name << "\" in " << VINTARA_CPP_DIGESTS;
        return 0;
    }
    return std::stoull(all.substr(open + 1, close - open - 1), nullptr, 16);
}

}  // namespace test_digests
