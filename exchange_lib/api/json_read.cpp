#include "exchange_lib/api/json_read.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>

#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::api::json_read {

namespace bj = boost::json;

const bj::value* field(const bj::object& obj, std::string_view key) { return obj.if_contains(key); }

const bj::object* as_object(const bj::value& v) { return v.if_object(); }

const bj::array* as_array(const bj::value& v) { return v.if_array(); }

const bj::array* array_field(const bj::object& obj, std::string_view key) {
    const bj::value* v = obj.if_contains(key);
    return v ? v->if_array() : nullptr;
}

std::optional<std::string_view> text(const bj::value* v) {
    if (v == nullptr) return std::nullopt;
    const bj::string* s = v->if_string();
    if (s == nullptr) return std::nullopt;
    return std::string_view(s->data(), s->size());
}

std::optional<std::string_view> text_field(const bj::object& obj, std::string_view key) {
    return text(obj.if_contains(key));
}

std::optional<std::int64_t> integer(const bj::value* v) {
    // The parser keeps integers that fit int64 as int64; uint64 holds only larger ones and a
    // double every number written with a fraction or exponent.
    if (v == nullptr) return std::nullopt;
    if (const std::int64_t* i = v->if_int64()) return *i;
    return std::nullopt;
}

std::optional<std::int64_t> integer_field(const bj::object& obj, std::string_view key) {
    return integer(obj.if_contains(key));
}

std::optional<bool> boolean(const bj::value* v) {
    if (v == nullptr) return std::nullopt;
    if (const bool* b = v->if_bool()) return *b;
    return std::nullopt;
}

std::optional<bool> boolean_field(const bj::object& obj, std::string_view key) {
    return boolean(obj.if_contains(key));
}

std::optional<double> decimal_text(const bj::value* v) {
    auto t = text(v);
    if (!t) return std::nullopt;
    return decimal_value(*t);
}

std::optional<double> decimal_text_field(const bj::object& obj, std::string_view key) {
    return decimal_text(obj.if_contains(key));
}

std::optional<double> number_or_text(const bj::value* v) {
    if (v == nullptr) return std::nullopt;
    double d = 0.0;
    switch (v->kind()) {
        case bj::kind::string: return decimal_text(v);
        case bj::kind::int64: d = static_cast<double>(v->get_int64()); break;
        case bj::kind::uint64: d = static_cast<double>(v->get_uint64()); break;
        case bj::kind::double_: d = v->get_double(); break;
        default: return std::nullopt;
    }
    // The JSON parser turns an out-of-range literal such as 1e400 into an infinity.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

ApiError missing(std::string_view key) { return parse_error("missing ", key); }

ApiError parse_error(std::string_view prefix, std::string_view text) {
    std::string t;
    t.reserve(prefix.size() + text.size());
    t += prefix;
    t += text;
    return ApiError::parse(std::move(t));
}

ApiResult<std::string_view> require_text(const bj::object& obj, std::string_view key) {
    if (auto t = text_field(obj, key)) return *t;
    return tl::unexpected(missing(key));
}

ApiResult<std::int64_t> require_integer(const bj::object& obj, std::string_view key) {
    if (auto i = integer_field(obj, key)) return *i;
    return tl::unexpected(missing(key));
}

ApiResult<bool> require_boolean(const bj::object& obj, std::string_view key) {
    if (auto b = boolean_field(obj, key)) return *b;
    return tl::unexpected(missing(key));
}

std::string integer_text(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace corvanite::api::json_read
