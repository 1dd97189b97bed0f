#include "exchange_lib/api/json_on_demand.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::api {

bool FrameParser::OnDemand::resize(std::size_t size) noexcept {
    const std::size_t want = std::max(kFirstCapacity, std::bit_ceil(size));
    text.reset();
    capacity = 0;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[want + simdjson::SIMDJSON_PADDING]());
    if (!fresh || parser.allocate(want) != simdjson::SUCCESS) return false;
    text = std::move(fresh);
    capacity = want;
    return true;
}

std::size_t FrameParser::OnDemand::footprint() const noexcept {
    if (capacity == 0) return 0;
    // The padded copy, the structural index (one 32-bit position per byte at most) and the
    // buffer of unescaped strings.
    return capacity + simdjson::SIMDJSON_PADDING + 4 * capacity + 5 * capacity / 3 + simdjson::SIMDJSON_PADDING;
}

}  // namespace corvanite::api

namespace corvanite::api::on_demand {

bool root_object(FrameParser& parser, std::string_view text, od::object& root) {
    FrameParser::OnDemand& m = parser.on_demand();
    if (!m.reserve(text.size())) return false;
    // The bytes after the frame need only be there, whatever they hold; a frame with room
    // after it in its receive buffer is read where it lies.
    const char* at = text.data();
    std::size_t room = text.size() + simdjson::SIMDJSON_PADDING;
    if (!ReadableBytes::cover(text, simdjson::SIMDJSON_PADDING)) {
        std::memcpy(m.text.get(), text.data(), text.size());
        at = m.text.get();
        room = m.capacity + simdjson::SIMDJSON_PADDING;
    }
    if (m.parser.iterate(at, text.size(), room).get(m.doc) != simdjson::SUCCESS) return false;
    return m.doc.get_object().get(root) == simdjson::SUCCESS;
}

std::optional<double> other_decimal_text(od::value& v) {
    const auto unescaped = text(v);
    if (!unescaped) return std::nullopt;
    return decimal_value(*unescaped);
}

std::optional<double> other_number_or_text(od::value& v) {
    const std::string_view token = v.raw_json_token();  // looks without reading
    if (token.empty()) return std::nullopt;
    const char first = token.front();
    if (first == '"') return decimal_text(v);
    if (first != '-' && (first < '0' || first > '9')) return std::nullopt;
    // One reading of the number, its kind told from its text: integers as the document reader
    // keeps them (so -0 is 0), beyond 64 bits as the nearest double.
    std::size_t i = first == '-' ? 1 : 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    const bool integral = i == token.size() || (token[i] != '.' && token[i] != 'e' && token[i] != 'E');
    if (integral) {
        if (std::int64_t n = 0; v.get_int64().get(n) == simdjson::SUCCESS) return static_cast<double>(n);
        if (std::uint64_t u = 0; v.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    }
    double d = 0.0;
    if (v.get_double().get(d) != simdjson::SUCCESS || !std::isfinite(d)) return std::nullopt;
    return d;
}

namespace {

bool digits(std::string_view t, std::size_t& i) {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits(t, i)) {
        return false;
    }
    if (i < t.size() && t[i] == '.' && !digits(t, ++i)) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t from = i;
        if (!digits(t, i)) return false;
        // A document parser refuses an exponent beyond 32 bits rather than reading it.
        std::int64_t e = 0;
        for (std::size_t k = from; k < i && e <= INT32_MAX; ++k) e = e * 10 + (t[k] - '0');
        if (e > INT32_MAX) return false;
    }
    return i == t.size();
}

}  // namespace

bool well_formed(od::value& v) {
    std::string_view token = v.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    if (token.empty()) return false;
    switch (token.front()) {
        case '{': {
            od::object o;
            return object(v, o) && for_each_field(o, [](std::string_view, od::value& x) { return well_formed(x); });
        }
        case '[': {
            od::array a;
            return array(v, a) && for_each_element(a, [](od::value& x) { return well_formed(x); });
        }
        case '"': {
            // Raw control characters are not JSON, escaped or not.
            if (std::any_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                return false;
            std::size_t n = 0;
            if (plain_string(v, n) != nullptr) return token.size() == n + 2;
            std::string_view s;
            return v.get_string().get(s) == simdjson::SUCCESS;  // checks the escapes
        }
        case 't': return token == "true";
        case 'f': return token == "false";
        case 'n': return token == "null";
        default: return json_number(token);
    }
}

bool text_levels(od::array& levels, std::vector<primitives::BookLevel>& out) {
    return for_each_element(levels, [&](od::value& entry) {
        od::array pair;
        if (!array(entry, pair)) return true;
        std::optional<double> price;
        std::optional<double> size;
        int at = 0;
        for_each_element(pair, [&](od::value& element) {
            if (at++ == 0) {
                price = decimal_text(element);
                return price.has_value();
            }
            size = decimal_text(element);
            return false;  // the rest of the entry is not read
        });
        if (price && size) out.push_back(primitives::BookLevel{*price, *size});
        return true;
    });
}

}  // namespace corvanite::api::on_demand
