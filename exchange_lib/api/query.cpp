#include "exchange_lib/api/query.hpp"

#include "exchange_lib/json_text/frame_writer.hpp"

namespace corvanite::api {

void append_query_escaped(std::string& out, std::string_view text) { json_text::frame::Out(out).query_value(text); }

std::string build_query_string(const QueryParams& params) {
    std::string out;
    out.reserve(256);
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        append_query_escaped(out, key);
        out += '=';
        append_query_escaped(out, value);
    }
    return out;
}

void append_form_escaped(std::string& out, std::string_view text) { json_text::frame::Out(out).form_value(text); }

std::string form_encode(const QueryParams& params) {
    std::string out;
    {
        json_text::frame::Out w(out);  // writes into `out` as it goes
        bool first = true;
        for (const auto& [key, value] : params) {
            if (!first) w.ch('&');
            first = false;
            w.form_value(key).ch('=').form_value(value);
        }
    }
    return out;
}

}  // namespace corvanite::api

namespace corvanite::api {

bool cursor_is_safe(std::string_view cursor) {
    for (const char ch : cursor) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && c != '%' && c != '-' && c != '_' && c != '.' && c != ':' && c != '=' && c != ',') return false;
    }
    return true;
}

}  // namespace corvanite::api
