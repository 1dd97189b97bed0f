#pragma once
// A frame read against the one layout a venue writes it in: its bytes are matched in order
// against the expected keys and punctuation, each value read as the kind expected there. The
// match checks everything it passes over, so a frame that matches up to a closing brace that is
// its last character (blanks after it allowed) is well-formed JSON, and the values read are the
// ones a general reader takes from it. Any other writing (members in another order, an extra,
// missing or repeated member, escapes, exponents, blanks the layout does not name, a value of
// another kind) is no match, and the frame goes to the general reader instead.
//
//     api::FrameLayout f(text);
//     std::string_view symbol;
//     double bid = 0;
//     if (f.lit(R"({"s":)") && f.text(symbol) && f.lit(R"(,"b":)") && f.decimal_text(bid) && f.lit("}") && f.end())
//         ...   // matched
//
// Each step consumes what it reads only when it matches, so a layout with two forms may try
// one and then the other at the same place. Texts are views into the frame.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exchange_lib/api/plain_number.hpp"

namespace corvanite::api {

namespace frame_layout_detail {
[[gnu::always_inline]] inline std::uint64_t word(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
// The high bit of each byte of w (first in memory lowest) that is not '0'..'9', exact up to
// the first such byte: below '0' borrows, above '9' reaches 0x80 when 0x46 is added, and
// bytes past ASCII have it already; carries and borrows run upwards only, from those.
[[gnu::always_inline]] inline std::uint64_t not_digit(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    return ((w - ones * '0') | (w + ones * 0x46) | w) & (ones * 0x80);
}
// The first byte from q that is not a digit, q before end: eight at a time while eight remain,
// as the lengths of numbers vary from frame to frame and a loop by byte mispredicts its end.
[[gnu::always_inline]] inline const char* past_digits(const char* q, const char* end) noexcept {
    for (; end - q >= 8; q += 8) {
        if (const std::uint64_t stop = not_digit(word(q))) return q + (__builtin_ctzll(stop) >> 3);
    }
    while (q != end && static_cast<unsigned>(static_cast<unsigned char>(*q)) - unsigned{'0'} <= 9) ++q;
    return q;
}
}  // namespace frame_layout_detail

// The first byte from q that may end a plain string (a quote, a backslash, a control character,
// a byte past ASCII), or `end`. Sixteen bytes at a time where the frame has them, so most keys
// and values take one step: eight at a time took one or two as lengths varied, and the loop's
// exit was mispredicted on a mix of symbols and prices.
[[gnu::always_inline]] inline const char* plain_run(const char* q, const char* end) noexcept {
    const auto plain = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    };
#if defined(__SSE2__)
    for (; end - q >= 16; q += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Below 0x20 or past 0x7e as signed bytes: below 0x20, or 0x7f, or negative.
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f))));
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop))) return q + __builtin_ctz(m);
    }
#else
    // Eight bytes at a time; the lowest byte flagged is always a real one, as the borrows and
    // carries that flag others start only at one.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    for (std::uint64_t w; end - q >= 8; q += 8) {
        std::memcpy(&w, q, 8);
        const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
        const std::uint64_t stop =
            (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) | w | (w + kOnes)) & kHighs;
        if (stop != 0) return q + (__builtin_ctzll(stop) >> 3);
    }
#endif
    while (q != end && plain(*q)) ++q;
    return q;
}

// Whether the bytes at p are those of the literal s, its length known when compiled: compared
// a word at a time (overlapping at the end), as g++ calls memcmp for most lengths and a call per
// key costs more than the compare.
template <std::size_t N>
[[gnu::always_inline]] inline bool same_bytes(const char* p, const char (&s)[N]) noexcept {
    constexpr std::size_t n = N - 1;
    using frame_layout_detail::word;
    const auto half = [](const char* at) {
        std::uint32_t w;
        std::memcpy(&w, at, 4);
        return w;
    };
    if constexpr (n < 4) {
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) same &= p[i] == s[i];
        return same;
    } else if constexpr (n <= 8) {
        return ((half(p) ^ half(s)) | (half(p + n - 4) ^ half(s + n - 4))) == 0;
    } else {
        std::uint64_t diff = word(p + n - 8) ^ word(s + n - 8);
        for (std::size_t i = 0; i + 8 < n; i += 8) diff |= word(p + i) ^ word(s + i);
        return diff == 0;
    }
}

class FrameLayout {
public:
    // A frame whose last character (blanks aside) is not '}' matches no layout, which also
    // keeps every scan for the end of a number inside the text.
    explicit FrameLayout(std::string_view text) noexcept : p_(text.data()), end_(text.data() + text.size()) {
        while (end_ != p_ && blank(end_[-1])) --end_;
        if (end_ == p_ || end_[-1] != '}') end_ = p_;
    }

    // Exactly these bytes next: punctuation, keys and fixed values, e.g. R"(,"data":{"e":"trade",)".
    template <std::size_t N>
    [[gnu::always_inline]] bool lit(const char (&s)[N]) noexcept {
        constexpr std::size_t n = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < n || !same_bytes(p_, s)) return false;
        p_ += n;
        return true;
    }

    // Whether the next byte is `c`, consuming nothing.
    [[gnu::always_inline]] bool at(char c) const noexcept { return p_ != end_ && *p_ == c; }

    // Blanks, where a venue writes them.
    [[gnu::always_inline]] void blanks() noexcept {
        while (p_ != end_ && blank(*p_)) ++p_;
    }

    // A JSON string of printable ASCII without escapes; its characters.
    [[gnu::always_inline]] bool text(std::string_view& out) noexcept {
        if (p_ == end_ || *p_ != '"') return false;
        // A frame's keys and the values it is not read for are passed over here.
        const char* q = plain_run(p_ + 1, end_);
        if (q == end_ || *q != '"') return false;
        out = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
        p_ = q + 1;
        return true;
    }

    // A JSON string holding a plain decimal ("-43000.10"), read as plain_number reads it.
    [[gnu::always_inline]] bool decimal_text(double& out) noexcept {
        if (p_ == end_ || *p_ != '"') return false;
        const PlainNumber n = plain_number(p_ + 1);  // stops at the frame's last '}' at the latest
        if (!n.read || *n.stop != '"') return false;
        out = n.value;
        p_ = n.stop + 1;
        return true;
    }

    // A JSON number written as an integer of at most 18 digits (so it fits 64 bits); "-0" and
    // longer integers are left to the general reader.
    [[gnu::always_inline]] bool integer(std::int64_t& out) noexcept {
        const char* q = p_;
        const bool negative = q != end_ && *q == '-';
        q += negative;
        if (q == end_ || digit(*q) > 9) return false;
        const char* const first = q;
        std::uint64_t v = 0;
        // Eight digits at a time while they last: times and ids run to 13 digits and more. Past
        // 19 digits v wraps, and the number is refused below.
        for (std::uint64_t w; end_ - q >= 8 && (std::memcpy(&w, q, 8), eight_digits(w)); q += 8) {
            v = v * 100000000 + eight_digit_value(w);
        }
        for (unsigned d; (d = digit(*q)) <= 9; ++q) v = v * 10 + d;  // stops at the last '}' at the latest
        const auto digits = static_cast<std::size_t>(q - first);
        if (digits > 18 || (*first == '0' && (digits > 1 || negative)) || !ends_atom(q)) return false;
        out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        p_ = q;
        return true;
    }

    // A plain decimal as a string or as a JSON number, as the general reader of either form
    // gives it (an integral zero is +0).
    [[gnu::always_inline]] bool number_or_text(double& out) noexcept {
        if (p_ != end_ && *p_ == '"') return decimal_text(out);
        if (p_ == end_) return false;
        const PlainNumber n = plain_number(p_);
        if (!n.read || !ends_atom(n.stop)) return false;
        out = n.integral && n.value == 0.0 ? 0.0 : n.value;
        p_ = n.stop;
        return true;
    }

    // A value number_or_text reads, or a longer plain number, checked and passed over.
    [[gnu::always_inline]] bool number_or_text() noexcept {
        double unused = 0;
        return at('"') ? decimal_text(unused) : number();
    }

    [[gnu::always_inline]] bool boolean(bool& out) noexcept {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }

    [[gnu::always_inline]] bool null() noexcept { return word("null"); }

    // A member's key and its colon, for objects whose members vary: the caller reads the value
    // of the keys it knows and passes over the rest with scalar(), refusing a key seen twice.
    [[gnu::always_inline]] bool key(std::string_view& name) noexcept {
        const char* const at = p_;
        if (text(name) && lit(":")) return true;
        p_ = at;
        return false;
    }

    // Any value but an object or array, checked and passed over: a plain string, a number
    // without exponent, true, false or null.
    [[gnu::always_inline]] bool scalar() noexcept {
        if (p_ == end_) return false;
        std::string_view s;
        switch (*p_) {
            case '"': return text(s);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: break;
        }
        return number();
    }

    // A JSON number without exponent, checked and passed over without reading its value:
    // -?(0|[1-9][0-9]*)(.[0-9]+)? and then the end of the atom.
    [[gnu::always_inline]] bool number() noexcept {
        const char* q = p_;
        if (q == end_) return false;
        q += *q == '-';
        if (digit(*q) > 9) return false;  // the frame's last '}' stops every scan here
        q = *q == '0' ? q + 1 : past_digits(q);
        if (*q == '.') {
            if (digit(*++q) > 9) return false;
            q = past_digits(q);
        }
        if (!ends_atom(q)) return false;
        p_ = q;
        return true;
    }

    // The same, its end found from sixteen bytes at once rather than run of digits by run:
    // faster over many numbers in a row of varying lengths (a Deribit ticker), slower over
    // fewer (measured).
    [[gnu::always_inline]] bool wide_number() noexcept {
        if (end_ - p_ >= 16) {
            const unsigned n = number_span(p_);
            if (n < 16) {
                if (n == 0 || !ends_atom(p_ + n)) return false;
                p_ += n;
                return true;
            }
        }
        return number();
    }

    // Whether the whole frame has been read.
    [[gnu::always_inline]] bool end() const noexcept { return p_ == end_; }

private:
    static bool blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static unsigned digit(char c) noexcept {
        return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
    }
    // Whether the eight bytes of w (first in memory lowest) are all '0'..'9': each has 3 in its
    // high half, and still has after adding 6.
    static bool eight_digits(std::uint64_t w) noexcept {
        constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
        constexpr std::uint64_t kThrees = 0x3030303030303030ULL;
        return (w & kHigh) == kThrees && ((w + 0x0606060606060606ULL) & kHigh) == kThrees;
    }
    // Their value, combined in pairs, then pairs of pairs, then halves.
    static std::uint64_t eight_digit_value(std::uint64_t w) noexcept {
        w -= 0x3030303030303030ULL;
        w = w * 10 + (w >> 8);
        return (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
                (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
               32;
    }
    [[gnu::always_inline]] const char* past_digits(const char* q) const noexcept {
        return frame_layout_detail::past_digits(q, end_);
    }
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    // The high bit of each byte of w from lo to hi (ASCII), each byte tested on its own.
    [[gnu::always_inline]] static std::uint64_t bytes_in(std::uint64_t w, unsigned char lo, unsigned char hi) noexcept {
        const std::uint64_t low7 = w & ~kHighs;  // no carry crosses a byte below
        return (low7 + kOnes * (0x80 - lo)) & ~(low7 + kOnes * (0x7f - hi)) & ~w & kHighs;
    }
    // Digits, '-' and '.'.
    [[gnu::always_inline]] static std::uint64_t number_chars(std::uint64_t w) noexcept {
        return bytes_in(w, '0', '9') | bytes_in(w, '-', '.');
    }
    // A number's length from its characters, sixteen bytes at once: where the characters a
    // number may hold (digits, '-', '.') end, which the next member's place depends on alone,
    // with the grammar checked beside it. 0 when those characters are not a number of JSON's
    // grammar without exponent; 16 when they run on (left to a reading by byte). Sixteen bytes
    // at q must be readable.
    [[gnu::always_inline]] static unsigned number_span(const char* q) noexcept {
        const std::uint64_t w0 = frame_layout_detail::word(q), w1 = frame_layout_detail::word(q + 8);
        const std::uint64_t stop0 = ~number_chars(w0) & kHighs, stop1 = ~number_chars(w1) & kHighs;
        const auto n = static_cast<unsigned>(stop0 != 0 ? std::countr_zero(stop0) >> 3 : 8 + (std::countr_zero(stop1) >> 3));
        if (n == 16) return 16;
        const std::uint64_t in0 = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
        const std::uint64_t in1 = n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
        const std::uint64_t dots0 = bytes_in(w0, '.', '.') & in0, dots1 = bytes_in(w1, '.', '.') & in1;
        const std::uint64_t minus0 = bytes_in(w0, '-', '-') & in0, minus1 = bytes_in(w1, '-', '-') & in1;
        const char* const first = q + (*q == '-');  // the first digit
        if ((minus0 & ~std::uint64_t{0x80}) != 0 || minus1 != 0 || digit(*first) > 9) return 0;
        // One point at most, with digits on both sides; no zero leads other digits.
        if ((dots0 & (dots0 - 1)) != 0 || (dots1 & (dots1 - 1)) != 0 || (dots0 != 0 && dots1 != 0) || q[n - 1] == '.')
            return 0;
        return *first != '0' || first + 1 == q + n || first[1] == '.' ? n : 0;
    }

    [[gnu::always_inline]] bool ends_atom(const char* q) const noexcept {
        if (q == end_) return false;
        switch (*q) {
            case ',': case '}': case ']': case ' ': case '\t': case '\n': case '\r': return true;
            default: return false;
        }
    }
    template <std::size_t N>
    bool word(const char (&s)[N]) noexcept {
        const char* const at = p_;
        if (!lit(s)) return false;
        if (ends_atom(p_)) return true;
        p_ = at;
        return false;
    }

    const char* p_;
    const char* end_;
};

// Whether a key read with FrameLayout::key is `s`: compared inline, as the keys of a frame
// are many and short.
template <std::size_t N>
[[gnu::always_inline]] inline bool key_is(std::string_view key, const char (&s)[N]) noexcept {
    return key.size() == N - 1 && same_bytes(key.data(), s);
}

// The members of an object in any order, in one pass: bit(key) gives a known key's bit (0 for
// the others) and read(bit) takes its value. A known key given twice is no match: the general
// reader would take the later one.
template <class Bit, class Read>
bool layout_members(FrameLayout& f, Bit&& bit, Read&& read) {
    if (!f.lit("{")) return false;
    if (f.lit("}")) return true;
    unsigned seen = 0;
    do {
        std::string_view k;
        if (!f.key(k)) return false;
        const unsigned b = bit(k);
        if ((seen & b) != 0) return false;
        seen |= b;
        if (!read(b)) return false;
    } while (f.lit(","));
    return f.lit("}");
}

}  // namespace corvanite::api
