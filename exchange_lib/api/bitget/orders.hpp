#pragma once
// Bitget order requests: the place bodies (classic futures, unified futures, spot in both
// modes), the cancel bodies, and the readers of a place answer. Bodies are compact JSON text
// in the venue's key order, every value a JSON string; prices and sizes rounded to 15
// significant digits and written positionally (2 → "2", 0.0001 → "0.0001"). That exact text is
// sent and signed.
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bitget {

using primitives::BitgetAccountMode;
using primitives::OpenOrder;
using primitives::OrderRequest;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

// "USDC-FUTURES" for a usdc quote, else "USDT-FUTURES".
std::string_view product_type(const Symbol& symbol);
// "USDC" for "USDC-FUTURES", else "USDT".
std::string_view margin_coin(std::string_view product_type);
// gtc, ioc, fok, post_only; any other text "gtc".
std::string_view force_text(const TimeInForce& tif);

// Paths of the place and cancel requests.
inline constexpr std::string_view kClassicFuturesPlacePath = "/api/v2/mix/order/place-order";
inline constexpr std::string_view kClassicFuturesCancelPath = "/api/v2/mix/order/cancel-order";
inline constexpr std::string_view kClassicSpotPlacePath = "/api/v2/spot/trade/place-order";
inline constexpr std::string_view kClassicSpotCancelPath = "/api/v2/spot/trade/cancel-order";
inline constexpr std::string_view kUtaPlacePath = "/api/v3/trade/place-order";
inline constexpr std::string_view kUtaCancelPath = "/api/v3/trade/cancel-order";

namespace client {

// symbol, productType, marginMode "crossed", marginCoin, size, side, clientOid,
// reduceOnly "YES"/"NO", orderType "limit", price, force.
std::string order_body(const OrderRequest& request);
// category, symbol, marginMode "crossed", qty, side, clientOid, reduceOnly "yes"/"no",
// orderType "limit", price, timeInForce.
std::string uta_order_body(const OrderRequest& request);
// Classic: symbol, productType, marginCoin, clientOid. Unified: category, symbol, clientOid.
std::string cancel_body(BitgetAccountMode mode, const Symbol& symbol, std::string_view client_order_id);

// The new order from a place answer: orderId and clientOid when they are JSON strings (else
// empty / the request's id), the rest from the request; New, nothing filled, created now, and
// last updated at 0 (the answer has no venue time; any push supersedes it).
OpenOrder parse_place_response(const boost::json::value& data, const OrderRequest& request);

}  // namespace client

namespace client_spot {

// Classic: symbol, side, orderType "limit", force, price, size, clientOid. Unified: category
// "SPOT", symbol, side, orderType "limit", timeInForce, price, qty, clientOid.
std::string spot_order_body(BitgetAccountMode mode, const OrderRequest& request);
// Classic: symbol, clientOid. Unified: category "SPOT", symbol, clientOid.
std::string cancel_body(BitgetAccountMode mode, const Symbol& symbol, std::string_view client_order_id);
// As the futures reader; never reduce-only.
OpenOrder parse_place_response(const boost::json::value& data, const OrderRequest& request);

}  // namespace client_spot
}  // namespace corvanite::bitget
