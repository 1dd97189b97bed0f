#pragma once
// Venue fixtures under tests/data/<venue>/, found from CORVANITE_SOURCE_DIR or this file's place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace corvanite::test_support {

inline std::string fixture_text(std::string_view venue, std::string_view name) {
    const char* src = std::getenv("CORVANITE_SOURCE_DIR");
    std::filesystem::path root = (src && *src) ? std::filesystem::path(src)
                                               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/data" / venue / name, std::ios::binary);
    if (!in) ADD_FAILURE() << "fixture not found: " << venue << "/" << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace corvanite::test_support
