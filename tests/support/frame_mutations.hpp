#pragma once
// Variants of a sound frame for holding a layout match to the general reader: every byte
// changed, dropped or doubled, every cut, blanks and garbage after the end, escapes in each
// string, exponents on each number, and the members of every object reordered, repeated,
// dropped or joined by an extra one. Most variants are no longer the venue's layout; some are
// still the same JSON written otherwise, and some no JSON at all.
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace corvanite::test_support {

namespace frame_mutations_detail {

// The members of the object opening at `open`, as [begin, end) spans of `frame`; empty when
// the object has none or is not closed.
inline std::vector<std::pair<std::size_t, std::size_t>> members(const std::string& frame, std::size_t open) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    int depth = 0;
    bool in_string = false;
    std::size_t from = open + 1;
    for (std::size_t i = open + 1; i < frame.size(); ++i) {
        const char c = frame[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '{': case '[': ++depth; break;
            case ']': --depth; break;
            case '}':
                if (depth-- == 0) {
                    if (i > from) out.emplace_back(from, i);
                    return out;
                }
                break;
            case ',':
                if (depth == 0) {
                    out.emplace_back(from, i);
                    from = i + 1;
                }
                break;
            default: break;
        }
    }
    return {};
}

// The object with its members in the order `order` (indexes into `m`, repeats allowed).
inline std::string rebuilt(const std::string& frame, const std::vector<std::pair<std::size_t, std::size_t>>& m,
                           const std::vector<std::size_t>& order) {
    std::string out = frame.substr(0, m.front().first);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k) out += ',';
        out += frame.substr(m[order[k]].first, m[order[k]].second - m[order[k]].first);
    }
    if (order.empty() && out.back() == ',') out.pop_back();
    out += frame.substr(m.back().second);
    return out;
}

}  // namespace frame_mutations_detail

inline std::vector<std::string> frame_mutations(const std::string& frame) {
    namespace d = frame_mutations_detail;
    std::vector<std::string> out;
    static constexpr char kBytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '1', '9', '.', '-', '+',
                                      'e', 'E', 'n', 't', ' ', '\n', 'x', '\0', '\x7f', '\x80', '\xff'};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        for (const char c : kBytes) {
            if (frame[i] == c) continue;
            std::string s = frame;
            s[i] = c;
            out.push_back(std::move(s));
        }
        out.push_back(frame.substr(0, i) + frame.substr(i + 1));         // dropped
        out.push_back(frame.substr(0, i + 1) + frame.substr(i));         // doubled
        out.push_back(frame.substr(0, i) + ' ' + frame.substr(i));       // a blank before
        out.push_back(frame.substr(0, i));                               // cut
    }
    const std::string tails[] = {" ", "\n", "\r\n\t ", " x", "}", ",", "]", std::string(1, '\0'), "{}", "\""};
    for (const std::string& tail : tails) out.push_back(frame + tail);
    out.push_back(" " + frame);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const char c = frame[i];
        // A string's first character written as an escape: the same text to a general reader.
        if (c == '"' && i + 1 < frame.size() && frame[i + 1] != '"' && frame[i + 1] != '\\' &&
            (i == 0 || frame[i - 1] != '\\')) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(frame[i + 1])));
            out.push_back(frame.substr(0, i + 1) + esc + frame.substr(i + 2));
            out.push_back(frame.substr(0, i + 1) + "\\/" + frame.substr(i + 1));
        }
        // Exponents and longer forms on each number, quoted or not.
        if (c >= '0' && c <= '9' && i + 1 < frame.size() &&
            (frame[i + 1] == '"' || frame[i + 1] == ',' || frame[i + 1] == '}' || frame[i + 1] == ']')) {
            for (const char* more : {"e0", "E+0", "e-0", "0", ".0"}) out.push_back(frame.substr(0, i + 1) + more + frame.substr(i + 1));
        }
    }
    for (std::size_t open = 0; open < frame.size(); ++open) {
        if (frame[open] != '{') continue;
        const auto m = d::members(frame, open);
        const std::size_t n = m.size();
        if (n == 0) continue;
        std::vector<std::size_t> order(n);
        for (std::size_t k = 0; k < n; ++k) order[k] = k;
        for (std::size_t k = 0; k + 1 < n; ++k) {  // two neighbours swapped
            auto o = order;
            std::swap(o[k], o[k + 1]);
            out.push_back(d::rebuilt(frame, m, o));
        }
        for (std::size_t k = 0; k < n; ++k) {
            auto dropped = order;
            dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(k));
            out.push_back(d::rebuilt(frame, m, dropped));
            // Repeated, right after itself and at the end; the later one wins in a general reader.
            auto twice = order;
            twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(k), k);
            out.push_back(d::rebuilt(frame, m, twice));
            auto last = order;
            last.push_back(k);
            out.push_back(d::rebuilt(frame, m, last));
            // Repeated with another member's value.
            const std::string member = frame.substr(m[k].first, m[k].second - m[k].first);
            const std::size_t colon = member.find("\":");
            const std::size_t other = (k + 1) % n;
            const std::string other_member = frame.substr(m[other].first, m[other].second - m[other].first);
            const std::size_t other_colon = other_member.find("\":");
            if (colon != std::string::npos && other_colon != std::string::npos) {
                const std::string repeat = member.substr(0, colon + 2) + other_member.substr(other_colon + 2);
                out.push_back(frame.substr(0, m.back().second) + "," + repeat + frame.substr(m.back().second));
            }
            // An extra member before this one.
            out.push_back(frame.substr(0, m[k].first) + R"("zz":[1,{"y":null}],)" + frame.substr(m[k].first));
        }
        out.push_back(frame.substr(0, m.back().second) + R"(,"zz":true)" + frame.substr(m.back().second));
    }
    return out;
}

}  // namespace corvanite::test_support
