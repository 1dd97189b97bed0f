#pragma once
// Readers shared by the venues' market-data handlers: order-book levels sent as JSON pairs
// (texts, numbers or a mix) and one numeric field sent as a number or a numeric text.
//
// Nothing here reports an error: an entry that does not fit is skipped, a field that does
// not fit gives no value. Non-finite values (nan, inf, a literal beyond the double range)
// never count as a price or a size.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::mkt_data_stream {

// Entries [price text, size text, ...].
std::vector<primitives::BookLevel> parse_levels(const boost::json::array& levels);
// Entries [price number, size number, ...], any JSON number kind.
std::vector<primitives::BookLevel> parse_levels_num(const boost::json::array& levels);
// Entries [price text, size number or text, ...].
std::vector<primitives::BookLevel> parse_levels_mixed(const boost::json::array& levels);

// The field `key` of an object, as a number or a decimal text; nothing for anything else.
std::optional<double> get_f64(const boost::json::value& value, std::string_view key);

}  // namespace corvanite::mkt_data_stream
