#pragma once
// Bitget private-stream messages, classic (v2 "/v2/ws/private": channels orders, fill,
// positions, account) and unified (v3 "/v3/ws/private": topics order, fill, position,
// account): the login frame and its signature, the login answer, the subscription frames, and
// the pushes read into OrderUpdate, OrderFill, PositionUpdate and BalanceUpdate events in
// entry order. Nothing here fails a frame: unusable entries are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bitget::user {

using primitives::Asset;
using primitives::Symbol;
using Events = std::vector<events::ExecutorEvent>;
// A traded symbol by its base asset (the spot account's holdings are its positions).
using BaseMap = std::unordered_map<Asset, Symbol>;
using SymbolSet = std::unordered_set<Symbol>;

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::bitget";

// Base64 HMAC-SHA256 of the seconds `t` in decimal followed by "GET/user/verify": 44 characters.
std::string login_sign(std::string_view secret, std::int64_t t);
// {"op":"login","args":[{"apiKey","passphrase","timestamp":"<t>","sign"}]}; both streams.
std::string login_frame(const credential::BitgetCredential& credential, std::int64_t t);

// The answer to a login frame: "event" "login" with "code" "0" or 0 is accepted, any other
// code (or none) and an "event" "error" refused; anything else is not the answer.
struct LoginReply {
    bool accepted = false;
    std::string code;  // as sent, for the WARN of a refusal
    std::string msg;
};
std::optional<LoginReply> login_reply(const boost::json::value& frame);

// Classic: futures (USDT-FUTURES then USDC-FUTURES: orders, fill, positions, account) or spot.
std::string subscription_frame(bool spot);
// Unified: order, fill, position (futures only), account, each {"instType":"UTA","topic":..}.
std::string uta_subscription_frame(bool spot);

// ---- classic ----
std::optional<std::int64_t> get_i64(const boost::json::value& obj, std::string_view key);
primitives::OrderType parse_order_type(const boost::json::value& entry);
primitives::TimeInForce parse_force(const boost::json::value& entry);
// (commission, asset): the negated sum of totalFee (else fee): a charge positive, a rebate negative.
std::pair<double, std::optional<Asset>> parse_fee_detail(const boost::json::value& entry);

Events parse_order(const boost::json::array& data);
Events parse_fill(const boost::json::array& data);
Events parse_account(const boost::json::array& data, std::int64_t ts);
Events parse_position(const boost::json::array& data, std::int64_t ts);
Events parse_spot_order(const boost::json::array& data);
Events parse_spot_fill(const boost::json::array& data);
Events parse_spot_account(const boost::json::array& data, std::int64_t ts, const BaseMap& traded);

// "usdc" for a positions push of USDC-FUTURES (any case), "usdt" for any other positions push
// with a data array; none for every other frame.
std::optional<Asset> classify(const boost::json::value& frame);
bool is_usdc_futures(std::string_view text);
// None when the frame gives no event.
std::optional<Events> dispatch_futures(const boost::json::value& frame);
Events dispatch_spot(const boost::json::value& frame, const BaseMap& traded);

// Appends a size-0 update for each remembered symbol of `quote` the snapshot lacks, and
// remembers the snapshot's symbols instead.
void merge_snapshot(SymbolSet& position_symbols, Events& events, const Asset& quote, std::int64_t venue_ms);

// One classic futures frame: orders, fills and balances as they come; a positions push is the
// complete list of its product type only when every entry could be read (an empty list
// included), else its readable entries go out and nothing is closed (WARN).
Events handle_futures(const boost::json::value& frame, SymbolSet& position_symbols);

// ---- unified ----
namespace uta {
// The product an element of the unified account names by its "category" (none: Any).
events::Product category_product(const boost::json::object& o);
std::optional<std::int64_t> get_i64(const boost::json::value& obj, std::string_view key);
primitives::OrderStatus parse_order_status(std::optional<std::string_view> status, double filled);
Events parse_fill(const boost::json::array& data, bool spot);
Events parse_order(const boost::json::array& data);
Events parse_spot_order(const boost::json::array& data);
Events parse_account(const boost::json::array& data, std::int64_t ts);
Events parse_position(const boost::json::array& data, std::int64_t ts);
Events parse_spot_account(const boost::json::array& data, std::int64_t ts, const BaseMap& traded);
std::optional<Events> dispatch_futures(const boost::json::value& frame);
Events dispatch_spot(const boost::json::value& frame, const BaseMap& traded);
}  // namespace uta

}  // namespace corvanite::bitget::user
