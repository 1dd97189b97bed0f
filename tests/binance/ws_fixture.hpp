#pragma once
// Shared pieces of the Binance WebSocket frame tests: fixture texts and patched copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::binance_ws_test {

inline std::string fixture_text(std::string_view name) { return test_support::fixture_text("binance", name); }

// A member to replace (json) or remove (nullptr). The path walks objects by key and arrays by
// index, "." between steps: "o.l", "a.B.1.wb".
struct Patch {
    const char* path;
    const char* json;
};

inline std::string patched(const std::string& base, const std::vector<Patch>& patches) {
    boost::json::value v = boost::json::parse(base);
    for (const Patch& p : patches) {
        std::string_view path = p.path;
        boost::json::value* at = &v;
        for (auto dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
            const std::string_view step = path.substr(0, dot);
            if (at->is_array()) {
                at = &at->as_array().at(std::stoul(std::string(step)));
            } else {
                at = &at->as_object().at(step);
            }
            path = path.substr(dot + 1);
        }
        if (p.json == nullptr) {
            at->as_object().erase(path);
        } else {
            at->as_object()[path] = boost::json::parse(p.json);
        }
    }
    return json_text::compact(v);
}

}  // namespace corvanite::binance_ws_test
