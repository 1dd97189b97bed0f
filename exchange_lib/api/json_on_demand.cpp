#include "exchange_lib/api/json_on_demand.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::api {

namespace {

// Frames up to this size share one allocation; most are far smaller.
constexpr std::size_t kFirstCapacity = 4096;
// After a frame beyond this size, the next small frame gives the memory back.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 18;

}  // namespace

bool FrameParser::OnDemand::reserve(std::size_t size) noexcept {
    const bool grow = size > capacity;
    const bool shrink = capacity > kKeptCapacity && size <= kFirstCapacity;
    if (!grow && !shrink) return true;
    const std::size_t want = std::max(kFirstCapacity, std::bit_ceil(size));
    text.reset();
    capacity = 0;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[want + simdjson::SIMDJSON_PADDING]);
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
    std::memcpy(m.text.get(), text.data(), text.size());
    std::memset(m.text.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    if (m.parser.iterate(m.text.get(), text.size(), m.capacity + simdjson::SIMDJSON_PADDING).get(m.doc) !=
        simdjson::SUCCESS)
        return false;
    return m.doc.get_object().get(root) == simdjson::SUCCESS;
}

std::optional<double> decimal_text(std::string_view text) {
    auto r = parse_decimal_text({}, text);
    if (!r) return std::nullopt;
    return *r;
}

std::optional<double> escaped_decimal_text(const char* raw) {
    // Every character of a decimal is ASCII and none needs escaping, so only \u00XX escapes
    // can still leave one; any other escape means the text is not a decimal.
    std::string text;
    for (const char* p = raw; *p != '"'; ++p) {
        if (*p != '\\') {
            text += *p;
            continue;
        }
        if (p[1] != 'u') return std::nullopt;
        unsigned code = 0;
        for (int i = 2; i < 6; ++i) {
            const char c = p[i];
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0) return std::nullopt;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        if (code >= 0x80) return std::nullopt;
        text += static_cast<char>(code);
        p += 5;
    }
    return decimal_text(text);
}

std::optional<double> number_or_text(od::value& v) {
    od::json_type type;
    if (v.type().get(type) != simdjson::SUCCESS) return std::nullopt;
    if (type == od::json_type::string) return decimal_text(v);
    if (type != od::json_type::number) return std::nullopt;
    // Integers as the document reader keeps them (so -0 is 0), beyond 64 bits as the nearest
    // double.
    if (std::int64_t i = 0; v.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    if (std::uint64_t u = 0; v.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    double d = 0.0;
    if (v.get_double().get(d) != simdjson::SUCCESS || !std::isfinite(d)) return std::nullopt;
    return d;
}

bool object_field(od::object& obj, std::string_view key, od::object& out) {
    od::value v;
    if (obj.find_field_unordered(key).get(v) != simdjson::SUCCESS) return false;
    return object(v, out);
}

std::optional<std::string_view> text_field(od::object& obj, std::string_view key) {
    od::value v;
    if (obj.find_field_unordered(key).get(v) != simdjson::SUCCESS) return std::nullopt;
    return text(v);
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
