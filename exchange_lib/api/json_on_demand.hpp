#pragma once
// Checked readers over frames read on demand (simdjson), for the frames read on every tick:
// no document is built, each value is read in place as the reader walks past it. The readers
// answer as api/json_read.hpp does over a parsed document: the value in the form asked for,
// or nothing; none throws and none turns an absent or unreadable value into 0. Decimal
// readers refuse NaN and infinities.
//
// simdjson.h is large: include this header from .cpp files only.
//
//     api::on_demand::od::object root;
//     if (!api::on_demand::root_object(parser, text, root)) return;   // not a JSON object
//     std::optional<double> bid;
//     api::on_demand::for_each_field(root, [&](std::string_view key, od::value& v) {
//         if (key == "b") bid = api::on_demand::decimal_text(v);
//         return true;
//     });
//
// Values are forward-only: read each one while the walk is at it. Texts are views into the
// parser that stay valid until its next frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::api {

struct FrameParser::OnDemand {
    // Sizes for `capacity` bytes of frame: kept while frames fit, shrunk again after an
    // unusually large one.
    bool reserve(std::size_t size) noexcept;
    std::size_t footprint() const noexcept;

    simdjson::ondemand::parser parser;
    std::unique_ptr<char[]> text;  // the frame, then simdjson's padding
    std::size_t capacity = 0;
    simdjson::ondemand::document doc;
};

}  // namespace corvanite::api

namespace corvanite::api::on_demand {

namespace od = simdjson::ondemand;

// The frame's root object; false when the text is not JSON or its root is not an object.
bool root_object(FrameParser& parser, std::string_view text, od::object& root);

// A JSON string (unescaped).
inline std::optional<std::string_view> text(od::value& v) {
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
}

// A JSON number written as an integer that fits a signed 64-bit integer. Numbers with a
// fraction or exponent, larger integers and digits in a string do not count.
inline std::optional<std::int64_t> integer(od::value& v) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) != simdjson::SUCCESS) return std::nullopt;
    return i;
}

// JSON true or false.
inline std::optional<bool> boolean(od::value& v) {
    bool b = false;
    if (v.get_bool().get(b) != simdjson::SUCCESS) return std::nullopt;
    return b;
}

// A JSON string holding a finite decimal. A JSON number is not a decimal text.
std::optional<double> decimal_text(std::string_view text);
// The same for a string still in its JSON form, from just after its opening quote.
std::optional<double> escaped_decimal_text(const char* raw);
inline std::optional<double> decimal_text(od::value& v) {
    // Read in place: only a text with escapes needs them undone first.
    od::raw_json_string raw;
    if (v.get_raw_json_string().get(raw) != simdjson::SUCCESS) return std::nullopt;
    const char* p = raw.raw();
    std::size_t n = 0;
    while (p[n] != '"' && p[n] != '\\') ++n;
    if (p[n] == '"') return decimal_text(std::string_view(p, n));
    return escaped_decimal_text(p);
}

// A decimal text as above, or a finite JSON number of any form.
std::optional<double> number_or_text(od::value& v);

inline bool object(od::value& v, od::object& out) { return v.get_object().get(out) == simdjson::SUCCESS; }
inline bool array(od::value& v, od::array& out) { return v.get_array().get(out) == simdjson::SUCCESS; }

// The member `key` found in any order; false when absent or of another kind. Meant for the
// one or two members a reader dispatches on; read the rest in one walk.
bool object_field(od::object& obj, std::string_view key, od::object& out);
std::optional<std::string_view> text_field(od::object& obj, std::string_view key);

// A member's key, read in place unless it holds escapes.
inline bool key_of(od::field& field, std::string_view& key) {
    const char* raw = field.key().raw();
    std::size_t n = 0;
    while (raw[n] != '"' && raw[n] != '\\') ++n;
    if (raw[n] == '"') {
        key = std::string_view(raw, n);
        return true;
    }
    return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

// Calls f(key, value) for every member in order, as long as f answers true. False when f
// stopped the walk or the text is not well-formed there. A later member of the same name
// is seen after an earlier one, so the last one wins where f keeps what it read.
template <class F>
bool for_each_field(od::object& obj, F&& f) {
    for (auto member : obj) {
        od::field field;
        if (std::move(member).get(field) != simdjson::SUCCESS) return false;
        std::string_view key;
        if (!key_of(field, key)) return false;
        if (!f(key, field.value())) return false;
    }
    return true;
}

// Calls f(value) for every element in order, as long as f answers true.
template <class F>
bool for_each_element(od::array& arr, F&& f) {
    for (auto element : arr) {
        od::value v;
        if (std::move(element).get(v) != simdjson::SUCCESS) return false;
        if (!f(v)) return false;
    }
    return true;
}

// Book levels [price text, size text, ...], as mkt_data_stream::parse_levels reads them: an
// entry that does not fit is skipped. False only when the text is not well-formed there.
bool text_levels(od::array& levels, std::vector<primitives::BookLevel>& out);

}  // namespace corvanite::api::on_demand
