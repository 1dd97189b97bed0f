#pragma once
// `check instrument` and `check open-orders`: every configured entry's instruments (public
// requests) or open orders (the entry's credentials), one JSON report each. An entry that
// fails stands in the report as {"exchange", "error"}; the command then fails after printing.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::check {

using InstrumentPair = std::pair<std::string, primitives::InstrumentInfo>;

// "load config.toml: " and the loader's own message, without its cause.
std::string load_config_error(const public_config::ConfigError& e);

// Binance: the native text ("BTCUSDT") of one instrument, with its record.
InstrumentPair native_instrument_pair(const primitives::Symbol& symbol, const primitives::InstrumentInfo& info,
                                      primitives::Exchange exchange);
// The eight-member rows of the Binance entries, one per pair in order.
std::vector<boost::json::value> instrument_rows(std::string_view entry, std::vector<InstrumentPair> pairs);
// The row of one instrument of any other entry, its symbol in that entry's native form. The
// entry name must be one that entry_kind knows.
boost::json::value venue_instrument_row(std::string_view entry, const primitives::Symbol& symbol,
                                        const primitives::InstrumentInfo& info);

// Keeps, in order, the rows whose text "symbol" lower-cased holds `needle` (already lower
// case). ASCII letters are folded; other bytes compare as they are.
void filter_rows_by_symbol(std::vector<boost::json::value>& rows, std::string_view needle);
// Stable, ascending by the bytes of "symbol"; a row without a text symbol sorts as "".
void sort_by_symbol_key(std::vector<boost::json::value>& rows);

// The fourteen members of one open order ("exchange" is added by the listing).
boost::json::value open_order_row(primitives::OpenOrder order);
// `Other("…")` with the raw text escaped; the variant name otherwise.
std::string open_enum_text(const primitives::OrderStatus& v);
std::string open_enum_text(const primitives::OrderType& v);
std::string open_enum_text(const primitives::TimeInForce& v);

// A report and whether every entry succeeded.
struct Listing {
    boost::json::value report;
    bool ok = true;
};

// The reports over the configuration's entries, visited in name order.
boost::asio::awaitable<Listing> instrument_report(public_config::PublicConfig config, std::string symbol);
boost::asio::awaitable<Listing> open_order_report(public_config::PublicConfig config);

boost::asio::awaitable<Result<void>> check_instruments(std::filesystem::path data_dir, std::string symbol);
boost::asio::awaitable<Result<void>> check_open_orders(std::filesystem::path data_dir);

}  // namespace corvanite::pub_cli::check
