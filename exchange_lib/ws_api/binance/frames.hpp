#pragma once
// Binance WebSocket trading API: the request frames this system writes (order entry, session
// logon, the spot user-data subscription). Received frames are read with api::FrameParser.
//
// Request frames are written as text in Binance's fixed member order; no JSON document is
// built. A frame is either signed per request (apiKey and signature among its members, the
// signature over "key=value&..." of the other members in frame order) or sent on a session
// that has logged on (neither member). String values are JSON-escaped in the frame and
// percent-encoded in the signed payload; the ids, symbols and numbers sent today pass both
// unchanged.
//
//     std::string f = msg::order_place_futures("req_1", request, signer, /*logged_on=*/false, utils::now_ms());
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::ws_api::binance::msg {

using corvanite::binance::Signer;
using primitives::OrderRequest;
using primitives::Symbol;

// "logon_" followed by the slot index.
std::string logon_id(std::size_t conn_idx);
inline constexpr std::string_view kUserDataSubscribeId = "udstream_sub";

// The signature of a payload with the credential's key: HMAC-SHA256 in lower-case hex, or
// Ed25519 in padded Base64 for an Ed25519 credential.
std::string sign_payload(const Signer& signer, std::string_view payload);

// order.place on USD-M futures: a LIMIT order; post-only is timeInForce GTX; reduceOnly only
// when set (last member on a logged-on session).
std::string order_place_futures(std::string_view req_id, const OrderRequest& order, const Signer& signer,
                                bool logged_on, std::int64_t timestamp_ms);
// order.place on spot: post-only is type LIMIT_MAKER without timeInForce; never reduceOnly.
std::string order_place_spot(std::string_view req_id, const OrderRequest& order, const Signer& signer,
                             bool logged_on, std::int64_t timestamp_ms);
// order.modify (futures only): the order's client id, side and its new price and size.
std::string order_modify(std::string_view req_id, const OrderRequest& order, const Signer& signer, bool logged_on,
                         std::int64_t timestamp_ms);
// order.cancel, the same on both markets.
std::string order_cancel(std::string_view req_id, const Symbol& symbol, std::string_view client_order_id,
                         const Signer& signer, bool logged_on, std::int64_t timestamp_ms);

// session.logon under id "logon_<conn_idx>": apiKey, timestamp, signature of
// "apiKey=<key>&timestamp=<ts>". Meant for an Ed25519 credential.
std::string session_logon(std::size_t conn_idx, const Signer& signer, std::int64_t timestamp_ms);

// userDataStream.subscribe.signature under id "udstream_sub": apiKey, signature, timestamp,
// the signature over "apiKey=<key>&timestamp=<ts>" with the credential's own key (Ed25519
// for an Ed25519 credential, as REST signs).
std::string user_data_subscribe(const Signer& signer, std::int64_t timestamp_ms);

// A frame fit for a log line: the string values of members that hold secrets (signature,
// listenKey, secret, apiSecret, privateKey, passphrase, token) replaced by "***". Works on
// any text, JSON or not; everything else is kept byte for byte.
std::string redact(std::string_view frame);

}  // namespace corvanite::ws_api::binance::msg
