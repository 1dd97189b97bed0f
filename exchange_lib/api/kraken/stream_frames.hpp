#pragma once
// Kraken's WebSocket feeds as pure functions and per-connection state: the frames the streams
// send (subscriptions, the futures challenge answer, spot pings) and the readers of what the
// venue pushes into market data and executor events. No I/O and no clock: the caller passes
// the receive time, so the readers are fuzzed and benchmarked as they run.
//
//     kraken::frames::FuturesUserState st;
//     auto events = st.handle(*doc, utils::now_ms());
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::kraken::frames {

using primitives::DataMsg;
using primitives::Symbol;

inline constexpr std::uint8_t kTicker = 0;
inline constexpr std::uint8_t kTrade = 1;

// ---- futures market data ("/ws/v1") ----

// {"event":"subscribe","feed":"ticker"|"trade","product_ids":[..]}; none for other codes.
std::optional<std::string> futures_subscribe_message(std::uint8_t code, const std::vector<std::string>& product_ids);
// Prices and sizes only from JSON numbers: a ticker whose bid is a text yields nothing.
std::vector<DataMsg> futures_market_dispatch(const boost::json::value& frame, std::int64_t now_ms);
// The same from the text into `out`, emptied first; nothing for text that is not JSON.
// Tickers, the frames of every tick, are read in place without allocating once `out` has its
// room; any other frame, or one shaped unlike Kraken's, through the document. Both roads give
// the same records.
void futures_market_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
                         std::vector<DataMsg>& out);

// ---- spot market data ("/v2") ----

// Ticker (on best bid/offer changes) or trade subscription for "BTC/USD"-style names.
std::optional<std::string> spot_subscribe_message(const std::vector<std::string>& names, std::uint8_t code);
std::vector<DataMsg> spot_market_dispatch(const boost::json::value& frame, std::int64_t now_ms);
// The same from the text into `out`, tickers read in place as futures_market_text does.
void spot_market_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
// The two roads of the ticker readers apart, for tests that hold them to the same records.
namespace layout {
// The frame matched in the layout Kraken writes its tickers in: false (and `out` untouched)
// for any other writing.
bool futures_ticker(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
bool spot_ticker(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
// Whether a futures ticker's members from `rest` (just after its "leverage" value) are one of
// the tails it takes whole, without a walk member by member.
bool futures_fixed_tail(std::string_view text, const char* rest);
// The general readers alone.
void futures_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
void spot_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
}  // namespace layout

// {"method":"ping","req_id":N}
std::string spot_ping(std::uint64_t req_id);
// RFC 3339 text to ms; `fallback` for anything else.
std::int64_t spot_time_ms(const boost::json::value* v, std::int64_t fallback);

// ---- futures private feed ----

inline constexpr std::string_view kFuturesFeeds[4] = {"open_orders", "fills", "open_positions", "balances"};

std::string challenge_request(std::string_view api_key);
std::vector<std::string> futures_subscribe_messages(std::string_view api_key, std::string_view challenge,
                                                    std::string_view signed_challenge);
// The challenge text of a {"event":"challenge","message":..} frame.
std::optional<std::string_view> challenge_of(const boost::json::value& frame);

// The futures account's feeds carry every contract it trades: multi-collateral perpetuals
// (PF_), inverse perpetuals (PI_), fixed-maturity futures (FF_, FI_). The product of an
// instrument name by its prefix; none: Any.
primitives::Product futures_product(std::string_view instrument);

// What the private feed remembers: which symbol and client id each order trades (by client id
// and by Kraken's order id, since removal notices and fills may carry only one of them), and
// the symbols of the last positions list (kept across reconnects).
class FuturesUserState {
public:
    // Per connection: orders are learnt again from the snapshot.
    void reset_orders();
    // The events of one frame (not the challenge), positions reconciled where the frame is a
    // complete positions list.
    std::vector<events::ExecutorEvent> handle(const boost::json::value& frame, std::int64_t now_ms);

    // The positions of the last list, by symbol and product (a perpetual and an inverse contract
    // of one pair are two positions).
    const std::set<std::pair<Symbol, primitives::Product>>& position_symbols() const { return position_symbols_; }
    std::int64_t last_position_ts_ms() const { return last_position_ts_ms_; }

private:
    struct Known {
        std::string client_order_id;
        Symbol symbol;
        primitives::Product product = primitives::Product::Any;
    };
    void remember(const primitives::Order& o, primitives::Product product);
    // Remembers an order a fill names, keeping what is known of it already.
    void learn(const primitives::Order& o, primitives::Product product);
    void order_update(const boost::json::object& frame, std::int64_t now_ms, std::vector<events::ExecutorEvent>& out);
    void positions(const boost::json::object& frame, std::vector<events::ExecutorEvent>& out);

    std::unordered_map<std::string, Known> by_client_id_;
    std::unordered_map<std::string, Known> by_order_id_;
    std::set<std::pair<Symbol, primitives::Product>> position_symbols_;
    std::int64_t last_position_ts_ms_ = 0;
};

// ---- spot private feed ----

std::string spot_executions_subscription(std::string_view token);
std::string spot_balances_subscription(std::string_view token);

class SpotUserState {
public:
    struct Pending {
        std::string client_order_id;
        Symbol symbol;
        double size = 0.0;
        double price = 0.0;
        primitives::Side side = primitives::Side::Buy;
    };

    void reset_orders() { pending_.clear(); }
    // `symbols`: the executor's spot symbols, whose positions follow their base asset.
    std::vector<events::ExecutorEvent> handle(const boost::json::value& frame, const std::vector<Symbol>& symbols,
                                              std::int64_t now_ms);
    const std::unordered_map<std::string, Pending>& pending() const { return pending_; }

private:
    void execution(const boost::json::value& e, std::int64_t now_ms, std::vector<events::ExecutorEvent>& out);

    std::unordered_map<std::string, Pending> pending_;
};

// "btc"/"xbt" in any case is btc; anything else lower-cased.
primitives::Asset spot_asset(std::string_view code);

// A frame for a debug line with the key, the challenge, its signature and the token masked.
std::string masked_frame(std::string_view text);

}  // namespace corvanite::kraken::frames
