#include "exchange_lib/primitives/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace corvanite::primitives {

namespace {

template <class Int>
void append_int(std::string& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// "2.5e-05" -> "2.5e-5", "1e+16" -> "1e16".
void append_exponent_form(std::string& out, double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    out += s.substr(0, e);
    out += 'e';
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    if (!exp.empty() && exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
}

}  // namespace

void debug_append(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    double mag = std::fabs(v);
    if (mag >= 1e16 || (mag != 0.0 && mag < 1e-4)) {
        append_exponent_form(out, v);
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    if (s.find('.') == std::string_view::npos) out += ".0";
}

void debug_append(std::string& out, bool v) { out += v ? "true" : "false"; }
void debug_append(std::string& out, int v) { append_int(out, v); }
void debug_append(std::string& out, long v) { append_int(out, v); }
void debug_append(std::string& out, long long v) { append_int(out, v); }
void debug_append(std::string& out, unsigned v) { append_int(out, v); }
void debug_append(std::string& out, unsigned long v) { append_int(out, v); }
void debug_append(std::string& out, unsigned long long v) { append_int(out, v); }

void debug_append(std::string& out, std::string_view v) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + v.size() + 2);
    out += '"';
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void debug_append(std::string& out, const std::string& v) { debug_append(out, std::string_view(v)); }
void debug_append(std::string& out, const char* v) { debug_append(out, std::string_view(v)); }

void debug_append(std::string& out, const Asset& v) { debug_append_tuple(out, "Asset", v.text()); }

void debug_append(std::string& out, const Symbol& v) {
    DebugRecord(out, "Symbol").field("base", v.base).field("quote", v.quote);
}

void debug_append(std::string& out, Exchange v) { out += exchange_name(v); }

}  // namespace corvanite::primitives
