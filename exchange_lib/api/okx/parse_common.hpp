#pragma once
// Readers shared by the OKX answer parsers (internal to api/okx).
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::okx::parsers::detail {

namespace jr = api::json_read;
using primitives::ApiError;
using primitives::ApiResult;

// The envelope's "data" array, or Parse "missing data array".
inline ApiResult<const boost::json::array*> data_array(const boost::json::value& envelope) {
    const boost::json::object* obj = envelope.if_object();
    const boost::json::array* data = obj != nullptr ? jr::array_field(*obj, "data") : nullptr;
    if (data == nullptr) return tl::unexpected(ApiError::parse("missing data array"));
    return data;
}

// A signed 64-bit decimal text: the reason it is not one, or none when it is.
std::optional<std::string_view> integer_text_error(std::string_view text, std::int64_t& out);

// The same reading without the reason.
inline std::optional<std::int64_t> integer_text(std::string_view text) {
    std::int64_t v = 0;
    if (integer_text_error(text, v)) return std::nullopt;
    return v;
}

inline std::optional<std::int64_t> integer_member(const boost::json::object& obj, std::string_view key) {
    const auto t = jr::text_field(obj, key);
    if (!t) return std::nullopt;
    return integer_text(*t);
}

// A decimal text member, anything else none.
inline std::optional<double> decimal_member(const boost::json::object& obj, std::string_view key) {
    return jr::decimal_text_field(obj, key);
}

}  // namespace corvanite::okx::parsers::detail
