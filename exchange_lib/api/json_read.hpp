#pragma once
// Checked readers over venue JSON answers, shared by every connector's parsers.
//
// Each reader answers "the value in the form asked for, or nothing"; none throws and none
// turns an absent, null or unreadable value into 0. The `require_*` forms turn nothing into
// the usual Parse error "missing <key>". Decimal readers refuse NaN and infinities.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api::json_read {

// The value under `key`; nullptr when absent.
const boost::json::value* field(const boost::json::object& obj, std::string_view key);

const boost::json::object* as_object(const boost::json::value& v);
const boost::json::array* as_array(const boost::json::value& v);
// The array under `key`; nullptr when absent or of another kind.
const boost::json::array* array_field(const boost::json::object& obj, std::string_view key);

// A JSON string, as a view into the value.
std::optional<std::string_view> text(const boost::json::value* v);
std::optional<std::string_view> text_field(const boost::json::object& obj, std::string_view key);

// A JSON number written as an integer that fits a signed 64-bit integer. Numbers with a
// fraction or exponent, larger integers and digits in a string do not count.
std::optional<std::int64_t> integer(const boost::json::value* v);
std::optional<std::int64_t> integer_field(const boost::json::object& obj, std::string_view key);

// JSON true or false.
std::optional<bool> boolean(const boost::json::value* v);
std::optional<bool> boolean_field(const boost::json::object& obj, std::string_view key);

// A JSON string holding a finite decimal (optional sign, digits, fraction, exponent). A JSON
// number is not a decimal text.
std::optional<double> decimal_text(const boost::json::value* v);
std::optional<double> decimal_text_field(const boost::json::object& obj, std::string_view key);

// A decimal text as above, or a finite JSON number of any form.
std::optional<double> number_or_text(const boost::json::value* v);

// Parse "missing <key>".
ApiError missing(std::string_view key);
// Parse "<prefix><text>", for the fixed texts a parser names.
ApiError parse_error(std::string_view prefix, std::string_view text = {});

ApiResult<std::string_view> require_text(const boost::json::object& obj, std::string_view key);
ApiResult<std::int64_t> require_integer(const boost::json::object& obj, std::string_view key);
ApiResult<bool> require_boolean(const boost::json::object& obj, std::string_view key);

// Decimal text of an integer ("-5", "123"), the form order and transaction ids travel in.
std::string integer_text(std::int64_t v);

}  // namespace corvanite::api::json_read
