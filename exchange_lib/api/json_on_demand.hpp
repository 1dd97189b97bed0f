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
//         switch (api::on_demand::name_code(key)) {
//             case api::on_demand::name_code("b"): bid = api::on_demand::decimal_text(v); break;
//             default: break;
//         }
//         return true;
//     });
//
// Values are forward-only: read each one while the walk is at it. Texts are views into the
// parser that stay valid until its next frame. The small readers are always inlined: called
// out of line, each would cost more than the reading itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/plain_number.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::api {

struct FrameParser::OnDemand {
    // Frames up to this size share one allocation; most are far smaller.
    static constexpr std::size_t kFirstCapacity = 4096;
    // After a frame beyond this size, the next small frame gives the memory back.
    static constexpr std::size_t kKeptCapacity = std::size_t{1} << 18;

    // Room for a frame of `size` bytes: kept while frames fit, shrunk again after an
    // unusually large one.
    bool reserve(std::size_t size) noexcept {
        return (text && size <= capacity && (capacity <= kKeptCapacity || size > kFirstCapacity)) || resize(size);
    }
    bool resize(std::size_t size) noexcept;
    std::size_t footprint() const noexcept;

    // The symbols of the native names read on this connection: a hot frame copies its symbol
    // instead of splitting and lower-casing the name again. Found by a hash of the name, so a
    // connection of fifty instruments finds each as fast as one of a single instrument. `kind`
    // tells apart the readings of one name (spot or futures, say) where a connection may do
    // both. A symbol's address stays valid for the life of the parser, except past kMostKept
    // names, where misses go to a small ring as they come (and last until it turns).
    struct SymbolCache {
        static constexpr std::size_t kMostKept = 4096;
        static constexpr std::size_t kRing = 8;
        struct Entry {
            std::uint64_t hash = 0;
            std::uint8_t kind = 0;
            std::string native;
            primitives::Symbol symbol;
        };

        // The symbol of `native`, read by convert(native) -> std::optional<Symbol> on a miss;
        // null when convert finds none (not kept: such names are rare and cheap to refuse).
        template <class Convert>
        const primitives::Symbol* get(std::uint8_t kind, std::string_view native, Convert&& convert) {
            const std::uint64_t h = hash(kind, native);
            if (!index.empty()) {
                const std::size_t mask = index.size() - 1;
                for (std::size_t i = h & mask; index[i] != 0; i = (i + 1) & mask) {
                    const Entry& e = entries[index[i] - 1];
                    if (e.hash == h && e.kind == kind && same_name(e.native, native)) return &e.symbol;
                }
            }
            // Only the slots taken: a blank one would answer an empty name with an empty symbol.
            for (std::size_t i = 0, taken = std::min(next_ring, kRing); i < taken; ++i) {
                const Entry& e = ring[i];
                if (e.hash == h && e.kind == kind && same_name(e.native, native)) return &e.symbol;
            }
            std::optional<primitives::Symbol> s = convert(native);
            if (!s) return nullptr;
            const bool keep = entries.size() < kMostKept;
            Entry& slot = keep ? entries.emplace_back() : ring[next_ring++ % kRing];
            slot.hash = h;
            slot.kind = kind;
            slot.native.assign(native);  // a ring slot keeps its room when taken over
            slot.symbol = std::move(*s);
            if (keep) {
                if (entries.size() * 2 > index.size()) rehash(std::max<std::size_t>(64, index.size() * 2));
                else place(entries.size());
            }
            return &slot.symbol;
        }

        // First and last eight bytes, the length and the kind, mixed: names differ at their ends.
        static std::uint64_t hash(std::uint8_t kind, std::string_view n) noexcept {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            const std::size_t size = n.size();
            if (size >= 8) {
                std::memcpy(&a, n.data(), 8);
                std::memcpy(&b, n.data() + size - 8, 8);
            } else if (size >= 4) {
                std::uint32_t x = 0;
                std::uint32_t y = 0;
                std::memcpy(&x, n.data(), 4);
                std::memcpy(&y, n.data() + size - 4, 4);
                a = x;
                b = y;
            } else if (size > 0) {
                a = static_cast<unsigned char>(n[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(n[size / 2])) << 8 |
                    static_cast<std::uint64_t>(static_cast<unsigned char>(n[size - 1])) << 16;
            }
            std::uint64_t h = (a ^ (b << 29 | b >> 35) ^ (static_cast<std::uint64_t>(size) << 56) ^ kind) * 0x9E3779B97F4A7C15ull;
            return h ^ (h >> 32);
        }

        std::size_t kept() const noexcept { return entries.size(); }

        // Names of up to sixteen characters, most of them, compared in two words each, where
        // std::string's compare calls memcmp on every frame.
        static bool same_name(const std::string& a, std::string_view b) noexcept {
            const std::size_t n = a.size();
            if (n != b.size()) return false;
            const auto at = [](const char* p, std::size_t k) {
                std::uint64_t w = 0;
                std::memcpy(&w, p + k, 8);
                return w;
            };
            if (n >= 8 && n <= 16)
                return ((at(a.data(), 0) ^ at(b.data(), 0)) | (at(a.data(), n - 8) ^ at(b.data(), n - 8))) == 0;
            return std::memcmp(a.data(), b.data(), n) == 0;
        }

    private:
        void place(std::size_t number) {
            const std::size_t mask = index.size() - 1;
            std::size_t i = entries[number - 1].hash & mask;
            while (index[i] != 0) i = (i + 1) & mask;
            index[i] = static_cast<std::uint32_t>(number);
        }
        void rehash(std::size_t size) {
            index.assign(size, 0);
            for (std::size_t k = 1; k <= entries.size(); ++k) place(k);
        }

        std::deque<Entry> entries;          // addresses stay put as it grows
        std::vector<std::uint32_t> index;   // entry number + 1, 0 for free; at most half full
        std::array<Entry, kRing> ring;
        std::size_t next_ring = 0;
    };

    simdjson::ondemand::parser parser;
    std::unique_ptr<char[]> text;  // the frame, then simdjson's padding
    std::size_t capacity = 0;
    simdjson::ondemand::document doc;
    SymbolCache symbols;
};

}  // namespace corvanite::api

namespace corvanite::api::on_demand {

namespace od = simdjson::ondemand;

using api::plain_number;
using api::PlainNumber;

// The frame's root object; false when the text is not JSON or its root is not an object.
bool root_object(FrameParser& parser, std::string_view text, od::object& root);

// The characters of a JSON string in the frame itself, from just after its opening quote:
// null for a value of another kind or a string holding escapes.
[[gnu::always_inline]] inline const char* plain_string(od::value& v, std::size_t& size) {
    const std::string_view token = v.raw_json_token();  // looks without reading
    if (token.empty() || token.front() != '"') return nullptr;
    const char* p = token.data() + 1;
    std::size_t n = 0;
    while (p[n] != '"' && p[n] != '\\') ++n;
    size = n;
    return p[n] == '"' ? p : nullptr;
}

// A JSON string (unescaped).
[[gnu::always_inline]] inline std::optional<std::string_view> text(od::value& v) {
    std::size_t size = 0;
    if (const char* p = plain_string(v, size)) return std::string_view(p, size);
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
}

// A JSON number written as an integer that fits a signed 64-bit integer. Numbers with a
// fraction or exponent, larger integers and digits in a string do not count.
[[gnu::always_inline]] inline std::optional<std::int64_t> integer(od::value& v) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) != simdjson::SUCCESS) return std::nullopt;
    return i;
}

// JSON true or false.
[[gnu::always_inline]] inline std::optional<bool> boolean(od::value& v) {
    bool b = false;
    if (v.get_bool().get(b) != simdjson::SUCCESS) return std::nullopt;
    return b;
}

// A finite JSON number of any form, as the nearest double; a text or any other value is none.
std::optional<double> finite_number(od::value& v);

// A JSON string holding a finite decimal. A JSON number is not a decimal text.
// The forms of a decimal text not written as a plain number (a leading "+", ".5", "5.",
// leading zeros, exponents, escapes) and the refusals.
std::optional<double> other_decimal_text(od::value& v);
[[gnu::always_inline]] inline std::optional<double> decimal_text(od::value& v) {
    const std::string_view token = v.raw_json_token();  // looks without reading
    if (token.empty() || token.front() != '"') return std::nullopt;
    if (const PlainNumber plain = plain_number(token.data() + 1); plain.read && *plain.stop == '"') return plain.value;
    return other_decimal_text(v);
}

// A decimal text as above, or a finite JSON number of any form.
// The forms number_or_text leaves to a general reading.
std::optional<double> other_number_or_text(od::value& v);
[[gnu::always_inline]] inline std::optional<double> number_or_text(od::value& v) {
    const std::string_view token = v.raw_json_token();  // looks without reading
    if (token.empty()) return std::nullopt;
    if (token.front() == '"') return decimal_text(v);
    const PlainNumber plain = plain_number(token.data());
    if (plain.read) {
        switch (*plain.stop) {
            case ',': case '}': case ']': case ' ': case '\t': case '\n': case '\r':
                // Integers as the document reader keeps them, so -0 is 0.
                if (plain.integral && plain.value == 0.0) return 0.0;
                return plain.value;
            default: break;
        }
    }
    return other_number_or_text(v);
}

[[gnu::always_inline]] inline bool object(od::value& v, od::object& out) {
    return v.get_object().get(out) == simdjson::SUCCESS;
}
[[gnu::always_inline]] inline bool array(od::value& v, od::array& out) {
    return v.get_array().get(out) == simdjson::SUCCESS;
}

// The member `key` found in any order; false when absent or of another kind. Meant for the
// one or two members a reader dispatches on; read the rest in one walk.
[[gnu::always_inline]] inline bool object_field(od::object& obj, std::string_view key, od::object& out) {
    od::value v;
    if (obj.find_field_unordered(key).get(v) != simdjson::SUCCESS) return false;
    return object(v, out);
}
[[gnu::always_inline]] inline std::optional<std::string_view> text_field(od::object& obj, std::string_view key) {
    od::value v;
    if (obj.find_field_unordered(key).get(v) != simdjson::SUCCESS) return std::nullopt;
    return text(v);
}

// A member name of up to seven characters as one number, so that a reader can switch over
// the names it knows; 0 for an empty or a longer name.
constexpr std::uint64_t name_code(std::string_view name) {
    if (name.size() > 7) return 0;
    std::uint64_t code = name.size();
    for (const char c : name) code = code << 8 | static_cast<unsigned char>(c);
    return code;
}

// Whether n bytes at p hold a backslash; eight at a time, as keys are short and many.
[[gnu::always_inline]] inline bool has_backslash(const char* p, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        w ^= kOnes * '\\';
        if (((w - kOnes) & ~w & kHighs) != 0) return true;
    }
    for (; n > 0; ++p, --n) {
        if (*p == '\\') return true;
    }
    return false;
}

// A member's key, read in place unless it holds escapes. Its end is found from where its
// value starts, as the structural index already knows it, rather than by a scan.
[[gnu::always_inline]] inline bool key_of(od::field& field, od::value& value, std::string_view& key) {
    const char* raw = field.key().raw();
    const char* end = value.raw_json_token().data();
    // Back over the blanks and the colon to the closing quote.
    do {
        --end;
    } while (end > raw && *end != '"');
    const auto n = static_cast<std::size_t>(end - raw);
    if (!has_backslash(raw, n)) {
        key = std::string_view(raw, n);
        return true;
    }
    return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

// Calls f(key, value) for every member in order, as long as f answers true. False when f
// stopped the walk or the text is not well-formed there. A later member of the same name
// is seen after an earlier one, so the last one wins where f keeps what it read.
template <class F>
[[gnu::always_inline]] inline bool for_each_field(od::object& obj, F&& f) {
    for (auto member : obj) {
        if (member.error() != simdjson::SUCCESS) return false;
        od::field& field = member.value_unsafe();  // in place: a copy costs more than the read
        od::value& value = field.value();
        std::string_view key;
        if (!key_of(field, value, key)) return false;
        if (!f(key, value)) return false;
    }
    return true;
}

// Calls f(value) for every element in order, as long as f answers true.
template <class F>
[[gnu::always_inline]] inline bool for_each_element(od::array& arr, F&& f) {
    for (auto element : arr) {
        if (element.error() != simdjson::SUCCESS) return false;
        if (!f(element.value_unsafe())) return false;
    }
    return true;
}

// Whether a value is well-formed JSON throughout, as a document parser would find it: the
// walk past a value checks its nesting only, not the grammar of a number or a literal nor the
// escapes of a string. Reads the value: call it on a member instead of reading it, or after a
// read that found nothing, where a malformed value must refuse the frame rather than count as
// absent.
bool well_formed(od::value& v);

// Book levels [price text, size text, ...], as mkt_data_stream::parse_levels reads them: an
// entry that does not fit is skipped. False only when the text is not well-formed there.
bool text_levels(od::array& levels, std::vector<primitives::BookLevel>& out);

}  // namespace corvanite::api::on_demand
