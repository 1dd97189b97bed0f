#pragma once
// Pieces of hand-written JSON texts (order-entry frames, REST bodies and query texts): members
// appended in place to one buffer, so a text costs at most one allocation, and none once
// written texts come back as buffers. Strings go through json_text's escaping.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/spare_strings.hpp"

namespace corvanite::json_text::frame {

struct FrameBuffersTag;
using FrameBuffers = utils::SpareStrings<FrameBuffersTag>;

// An empty buffer for a frame, with room for `reserve` bytes: one of this thread's written
// frames when there is one.
inline std::string take_buffer(std::size_t reserve) { return FrameBuffers::take(reserve); }

// Hands a frame that has been written back as a buffer for the next one.
inline void give_back(std::string&& frame) { FrameBuffers::give_back(std::move(frame)); }

inline void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// '"key":' after a comma unless it opens the object.
inline void key(std::string& out, std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out.append(k);
    out.append("\":");
}

inline void text_member(std::string& out, std::string_view k, std::string_view v, bool first = false) {
    key(out, k, first);
    json_text::append_string(out, v);
}

inline void int_member(std::string& out, std::string_view k, std::int64_t v, bool first = false) {
    key(out, k, first);
    append_int(out, v);
}

// A price or size as a quoted positional decimal ("0.015"), as venues want them: rounded to
// 15 significant digits first, so binary artefacts such as 65002.799999999996 never reach a
// venue and 0.0000123456 keeps its digits.
inline void append_decimal_text(std::string& out, double v) {
    out.push_back('"');
    json_text::append_venue_decimal(out, v);
    out.push_back('"');
}

// A frame written through a raw pointer into a buffer on the stack and appended to `out` in
// one copy when the buffer fills or the writer goes: fixed text costs a copy of known size
// instead of a string call per piece, which was most of a frame's cost. Texts that need
// escaping go through json_text.
class Out {
public:
    explicit Out(std::string& out) : s_(out) {}
    ~Out() { flush(); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    template <std::size_t N>
    Out& lit(const char (&text)[N]) {
        static_assert(N - 1 <= kSize);
        need(N - 1);
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
        return *this;
    }
    Out& raw(std::string_view text) {
        if (text.size() > room()) {
            flush();
            if (text.size() > kSize) {
                s_.append(text);
                return *this;
            }
        }
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
        return *this;
    }
    Out& ch(char c) {
        need(1);
        *p_++ = c;
        return *this;
    }
    // A JSON string: quoted, escaped where it must be.
    Out& text(std::string_view v) {
        if (!plain(v) || v.size() + 2 > kSize) {
            flush();
            json_text::append_string(s_, v);
            return *this;
        }
        need(v.size() + 2);
        *p_++ = '"';
        std::memcpy(p_, v.data(), v.size());
        p_ += v.size();
        *p_++ = '"';
        return *this;
    }
    Out& integer(std::int64_t v) {
        need(24);
        p_ = std::to_chars(p_, p_ + 24, v).ptr;
        return *this;
    }
    // A price or size as a bare number (0.015).
    Out& decimal(double v) {
        need(json_text::kVenueDecimalRoom);
        p_ = json_text::write_venue_decimal(p_, v);
        return *this;
    }
    // The same, quoted ("0.015").
    Out& decimal_text(double v) {
        need(json_text::kVenueDecimalRoom + 2);
        *p_++ = '"';
        p_ = json_text::write_venue_decimal(p_, v);
        *p_++ = '"';
        return *this;
    }
    // A float in shortest positional digits without the 15-digit rounding, quoted.
    Out& positional_text(double v) {
        need(json_text::kVenueDecimalRoom + 2);
        *p_++ = '"';
        p_ = json_text::write_positional(p_, v);
        *p_++ = '"';
        return *this;
    }
    // A query value: bytes outside the unreserved set (letters, digits, "-._~") as "%XX" in
    // upper-case hex, so a value can never change the query's structure.
    Out& query_value(std::string_view v) { return escaped<false>(v); }
    // A form value (application/x-www-form-urlencoded): letters, digits and "*-._" as they
    // are, a space "+", every other byte "%XX" in upper-case hex.
    Out& form_value(std::string_view v) { return escaped<true>(v); }
    // '"key":' after a comma unless it opens the object.
    Out& key(std::string_view k, bool first = false) {
        if (!first) ch(',');
        ch('"');
        raw(k);
        return lit("\":");
    }
    // A key written in the source: copied in a size known when compiling.
    template <std::size_t N>
    Out& key(const char (&k)[N], bool first = false) {
        need(N + 3);
        *p_ = ',';
        p_ += first ? 0 : 1;
        *p_++ = '"';
        std::memcpy(p_, k, N - 1);
        p_ += N - 1;
        *p_++ = '"';
        *p_++ = ':';
        return *this;
    }
    Out& text_member(std::string_view k, std::string_view v, bool first = false) { return key(k, first).text(v); }
    Out& int_member(std::string_view k, std::int64_t v, bool first = false) { return key(k, first).integer(v); }
    template <std::size_t N>
    Out& text_member(const char (&k)[N], std::string_view v, bool first = false) {
        return key(k, first).text(v);
    }
    template <std::size_t N>
    Out& int_member(const char (&k)[N], std::int64_t v, bool first = false) {
        return key(k, first).integer(v);
    }

private:
    static constexpr std::size_t kSize = 1024;

    template <bool Form>
    static constexpr bool unescaped(unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == (Form ? '*' : '~');
    }
    template <bool Form>
    Out& escaped(std::string_view v) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::size_t n = 0;
        while (n < v.size() && unescaped<Form>(static_cast<unsigned char>(v[n]))) ++n;
        raw(v.substr(0, n));  // the common case: all of it, in one copy
        for (const char ch : v.substr(n)) {
            need(3);
            const auto c = static_cast<unsigned char>(ch);
            if (unescaped<Form>(c)) {
                *p_++ = ch;
            } else if (Form && c == ' ') {
                *p_++ = '+';
            } else {
                p_[0] = '%';
                p_[1] = kHex[c >> 4];
                p_[2] = kHex[c & 0x0f];
                p_ += 3;
            }
        }
        return *this;
    }

    std::size_t room() const { return static_cast<std::size_t>(buf_ + kSize - p_); }
    // n is at most kSize.
    void need(std::size_t n) {
        if (room() < n) [[unlikely]]
            flush();
    }
    void flush() {
        s_.append(buf_, static_cast<std::size_t>(p_ - buf_));
        p_ = buf_;
    }
    // No byte that JSON escapes or that needs a UTF-8 check; eight bytes at a time.
    static bool plain(std::string_view v) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        const char* d = v.data();
        const std::size_t n = v.size();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, d + i, 8);
            const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
            if ((((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w) & highs) return false;
        }
        for (; i < n; ++i) {
            const auto u = static_cast<unsigned char>(d[i]);
            if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') return false;
        }
        return true;
    }

    std::string& s_;
    char buf_[kSize];
    char* p_ = buf_;
};

}  // namespace corvanite::json_text::frame
