#pragma once
// Frames near a real one, for readers that take a fast road on the layout a venue sends and a
// general one otherwise: both must give the same record, or both none, on every frame here.
//
//     for (const std::string& m : test_support::near_frames(frame)) { ... }
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace corvanite::test_support {

// Every byte removed, replaced by each of a set of telling characters (a backslash among them,
// mostly an unknown escape), doubled, written as a \u escape, with a blank before it; every cut
// short; trailing text of several kinds; each number written with an exponent.
//
// Not here: an exponent put inside the digits (one beyond 32 bits, or a large one the document
// reader rounds its own way): the general readers do not agree with each other on those yet.
inline std::vector<std::string> near_frames(std::string_view frame) {
    static constexpr std::string_view kReplacements[] = {"\"", " ", "0", "9", ".", "-", "+", ",", ":",
                                                         "}",  "]", "{", "[", "x", "n", "\x01", "\xc3", "\\"};
    static constexpr std::string_view kTrailing[] = {" ", "\n", " \r\n\t", "x", "}", "]", ",", ",{}", "{}", "\"", "0", "\x00"};
    std::vector<std::string> out;
    out.reserve(frame.size() * 26 + 16);
    const std::string base(frame);
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string removed = base;
        removed.erase(i, 1);
        out.push_back(std::move(removed));
        for (const std::string_view r : kReplacements) {
            if (base[i] == r[0]) continue;
            std::string changed = base;
            changed.replace(i, 1, r);
            out.push_back(std::move(changed));
        }
        std::string doubled = base;
        doubled.insert(i, 1, base[i]);
        out.push_back(std::move(doubled));
        std::string blank = base;
        blank.insert(i, 1, ' ');
        out.push_back(std::move(blank));
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(base[i])));
        std::string escaped = base;
        escaped.replace(i, 1, escape);
        out.push_back(std::move(escaped));
        out.push_back(base.substr(0, i));
    }
    // Numbers outside strings, each written with a small exponent.
    bool in_string = false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if ((c < '0' || c > '9') && c != '-') continue;
        std::size_t end = i;
        while (end < base.size() && ((base[end] >= '0' && base[end] <= '9') || base[end] == '-' || base[end] == '.'))
            ++end;
        for (const std::string_view e : {"e0", "E+0", "0e-1", "e1"}) {
            std::string with = base;
            with.insert(end, e);
            out.push_back(std::move(with));
        }
        i = end;
    }
    for (const std::string_view t : kTrailing) out.push_back(base + std::string(t.empty() ? std::string_view("\0", 1) : t));
    out.push_back(" " + base);
    out.push_back(base + base);
    return out;
}

// Each flat member ("key":value, nothing nested in it) swapped with the next one of its object,
// and each given twice: keys in another order than the venue writes them, and duplicates.
inline std::vector<std::string> member_variants(std::string_view frame) {
    std::vector<std::string> out;
    // Members as [start, end) of `"key":value` with a flat value.
    struct Span {
        std::size_t from, to;
        int depth;
    };
    std::vector<Span> spans;
    int depth = 0;
    bool in_string = false;
    std::size_t member_from = std::string_view::npos;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const char c = frame[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                if (member_from == std::string_view::npos && i > 0 && (frame[i - 1] == '{' || frame[i - 1] == ','))
                    member_from = i;
                break;
            case '{': case '[': ++depth; member_from = std::string_view::npos; break;
            case '}': case ']': case ',':
                if (member_from != std::string_view::npos) spans.push_back({member_from, i, depth});
                member_from = std::string_view::npos;
                if (c != ',') --depth;
                break;
            default: break;
        }
    }
    for (const Span& a : spans) {
        std::string s(frame.substr(0, a.to));
        s.append(",").append(frame.substr(a.from));
        out.push_back(std::move(s));
    }
    for (std::size_t k = 0; k + 1 < spans.size(); ++k) {
        const Span a = spans[k], b = spans[k + 1];
        if (a.depth != b.depth || a.to + 1 != b.from) continue;  // not neighbours in one object
        std::string s(frame.substr(0, a.from));
        s.append(frame.substr(b.from, b.to - b.from)).append(",").append(frame.substr(a.from, a.to - a.from));
        s.append(frame.substr(b.to));
        out.push_back(std::move(s));
    }
    return out;
}

// Runs check(text, records) on every frame near each real one (near_frames, member_variants)
// and on the real ones, check adding to `records` what the reader under test gave; stops at
// the first fatal failure. Many near frames must stay readable: a fast road that merely
// refused them would pass every comparison.
template <class Check>
void check_near_frames(const std::vector<std::string>& real, Check&& check) {
    std::size_t records = 0, seen = 0;
    for (const std::string& frame : real) {
        std::vector<std::string> near = near_frames(frame);
        for (std::string& m : member_variants(frame)) near.push_back(std::move(m));
        near.push_back(frame);
        for (const std::string& text : near) {
            check(text, records);
            if (::testing::Test::HasFatalFailure()) return;
            ++seen;
        }
    }
    EXPECT_GT(records, seen / 10) << "many stay readable: the fast road is not merely refusing";
}

}  // namespace corvanite::test_support
