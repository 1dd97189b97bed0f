#pragma once
// Gate.io WebSocket order entry: the frames this system writes and the reading of the replies.
// Every request frame carries the api key, the time T (seconds, as "time" and "timestamp") and
// a lower-hex HMAC-SHA512 over "api\n<channel>\n<req_param>\n<T>", where req_param is the very
// text the frame carries (the login's is the two characters "").
//
//     std::string f = msg::futures_order_place(credential, "2", request, utils::now_s());
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::ws_api::gateio::msg {

using credential::GateioCredential;
using primitives::ApiError;
using primitives::OrderRequest;

inline constexpr std::string_view kChannelId = "corvanite";

std::string sign(const GateioCredential& credential, std::string_view channel, std::string_view req_param,
                 std::string_view timestamp);

std::string futures_login(const GateioCredential& credential, std::string_view req_id, std::int64_t now_s);
std::string spot_login(const GateioCredential& credential, std::string_view req_id, std::int64_t now_s);

std::string futures_order_place(const GateioCredential& credential, std::string_view req_id, const OrderRequest& r,
                                std::int64_t now_s);
std::string futures_order_cancel(const GateioCredential& credential, std::string_view req_id,
                                 std::string_view client_order_id, std::int64_t now_s);
std::string futures_order_amend(const GateioCredential& credential, std::string_view req_id, const OrderRequest& r,
                                std::int64_t now_s);
std::string spot_order_place(const GateioCredential& credential, std::string_view req_id, const OrderRequest& r,
                             std::string_view account, std::int64_t now_s);
std::string spot_order_cancel(const GateioCredential& credential, std::string_view req_id,
                              const primitives::Symbol& symbol, std::string_view client_order_id,
                              std::string_view account, std::int64_t now_s);
std::string spot_order_amend(const GateioCredential& credential, std::string_view req_id, const OrderRequest& r,
                             std::string_view account, std::int64_t now_s);

// {"time":T,"channel":"futures.ping"} (spot: "spot.ping").
std::string ping(bool spot, std::int64_t now_s);

// The size in contracts, signed by the side: rounded half away from zero, saturating; NaN 0.
// Orders reach the builder with whole contracts only (order_values.hpp), so nothing rounds.
std::int64_t futures_size(double size, primitives::Side side);
// "gtc", "ioc", "fok", "poc"; Other goes out as "gtc".
std::string_view tif_text(const primitives::TimeInForce& tif);

// The frame with api_key and signature masked, for TRACE lines.
std::string redact(std::string_view frame);

// ---- replies ----
struct Reply {
    enum class Kind : std::uint8_t { Ack, Accepted, Rejected };
    Kind kind = Kind::Accepted;
    std::optional<ApiError> error;  // Rejected only
};
Reply parse_response(const boost::json::value& reply);
// "request_id", else "requestId", else "id", whichever first is a string.
std::optional<std::string_view> reply_id(const boost::json::value& reply);
// header.channel and header.status, when strings.
std::optional<std::string_view> header_channel(const boost::json::value& reply);
std::optional<std::string_view> header_status(const boost::json::value& reply);
// The error label and text of a reply, for WARN lines.
std::string reply_label(const boost::json::value& reply);
std::string reply_message(const boost::json::value& reply);

}  // namespace corvanite::ws_api::gateio::msg
