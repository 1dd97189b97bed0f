#pragma once
// Deribit's WebSocket notifications read into records: public ticker, trades and one-minute
// chart notifications as market data, and the account's "user.changes" and "user.portfolio"
// notifications as executor events. Elements that cannot be read are skipped; the rest of a
// notification is kept, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::deribit::stream {

// Market data kind codes: 0 ticker, 1 trades, 2 one-minute chart.
inline constexpr std::uint8_t kTicker = 0;
inline constexpr std::uint8_t kTrades = 1;
inline constexpr std::uint8_t kChart = 2;

// Every instrument's channel of each kind, instruments first; unknown kinds add nothing.
std::vector<std::string> market_channels(const std::vector<primitives::Instrument>& instruments,
                                         const std::vector<std::uint8_t>& kinds);

// {"jsonrpc":"2.0","id":<id>,"method":..,"params":..} with an integer id.
std::string request(std::uint64_t id, std::string_view method, std::string_view params);
std::string subscribe_request(std::uint64_t id, std::string_view method, const std::vector<std::string>& channels);
// The answer to a server heartbeat's test_request.
inline constexpr std::string_view kHeartbeatAnswer = R"({"jsonrpc":"2.0","id":"hb","method":"public/test","params":{}})";

// Whether a message is a heartbeat, and whether it asks for an answer.
enum class Heartbeat : std::uint8_t { None, Plain, TestRequest };
Heartbeat heartbeat_of(const boost::json::value& msg);

// A "subscription" notification of the ticker, trades or chart channels. A ticker without a
// positive bid and ask yields nothing.
std::vector<primitives::DataMsg> market_dispatch(const boost::json::value& msg, std::int64_t local_ts_ms);

// A ticker notification read in place into `out` (emptied first), as market_dispatch reads
// it. False for any other message, or one shaped unlike Deribit's: read that one through the
// document. A connection that keeps `out` from frame to frame reads tickers without allocating.
bool ticker_text(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms,
                 std::vector<primitives::DataMsg>& out);

// The two roads of ticker_text apart, for tests that hold them to the same records.
namespace layout {
// The notification matched in the layout Deribit writes its tickers in: false for any other
// writing.
bool ticker(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms, std::vector<primitives::DataMsg>& out);
// The general reader alone.
bool general(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms,
             std::vector<primitives::DataMsg>& out);
}  // namespace layout

std::optional<primitives::Order> parse_order(const boost::json::object& o);

// Base asset -> the spot symbol whose position a balance is (empty for perpetuals).
using BaseAssetMap = std::unordered_map<primitives::Asset, primitives::Symbol>;

// "user.changes.*" (orders, then trades as fills, then positions) and "user.portfolio.*"
// (a balance, and for a traded base asset its spot position). Rows carry the venue's time or
// none (0), never the time they came in: a position takes the time of the latest trade listed
// beside it, a portfolio balance has none.
std::vector<events::ExecutorEvent> user_dispatch(const boost::json::value& msg, const BaseAssetMap& bases);

// The channels a subscription answer confirms (its "result" array).
std::vector<std::string> confirmed_channels(const boost::json::object& reply);

// The id of a reply as text, whether written as a string or a number.
std::optional<std::string> reply_id(const boost::json::object& reply);

}  // namespace corvanite::deribit::stream
