#include "exchange_lib/api/bitget/orders.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/primitives/exchange/kept_native.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::bitget {

namespace jr = api::json_read;
using json_text::frame::key;
using json_text::frame::text_member;

namespace {

std::string_view side_text(Side s) { return s == Side::Buy ? "buy" : "sell"; }

constexpr std::size_t kBodyReserve = 320;

OpenOrder placed(const boost::json::value& data, const OrderRequest& request, bool reduce_only) {
    OpenOrder o;
    const std::int64_t now = utils::now_ms();
    const boost::json::object* obj = data.if_object();
    const auto order_id = obj != nullptr ? jr::text_field(*obj, "orderId") : std::nullopt;
    const auto client_oid = obj != nullptr ? jr::text_field(*obj, "clientOid") : std::nullopt;
    o.symbol = request.symbol;
    o.order_id = order_id ? std::string(*order_id) : std::string();
    o.client_order_id = client_oid ? std::string(*client_oid) : request.client_order_id;
    o.side = request.side;
    o.size = request.size;
    o.price = request.price;
    o.status = primitives::OrderStatus::New;
    o.order_type = primitives::OrderType::Limit;
    o.time_in_force = request.time_in_force;
    o.reduce_only = reduce_only;
    o.create_ts_ms = now;
    // The answer carries no venue time: 0 lets every push supersede it (a fill made before the
    // answer arrived), and it never overwrites a push that came first.
    o.last_update_ts_ms = 0;
    return o;
}

}  // namespace

std::string_view product_type(const Symbol& symbol) {
    return symbol.quote.text() == "usdc" ? "USDC-FUTURES" : "USDT-FUTURES";
}

std::string_view margin_coin(std::string_view product) { return product == "USDC-FUTURES" ? "USDC" : "USDT"; }

std::string_view force_text(const TimeInForce& tif) {
    switch (tif.kind()) {
        case TimeInForce::Gtc: return "gtc";
        case TimeInForce::Ioc: return "ioc";
        case TimeInForce::Fok: return "fok";
        case TimeInForce::PostOnly: return "post_only";
        case TimeInForce::Other: break;
    }
    return "gtc";
}

namespace client {

// Bodies are written in place into a buffer of this thread's written frames.
std::string order_body(const OrderRequest& r) {
    const std::string_view product = product_type(r.symbol);
    std::string out = json_text::frame::take_buffer(kBodyReserve);
    {
        json_text::frame::Out w(out);
        w.lit("{").text_member("symbol", exchange::kept_native<&exchange::bitget::futures_symbol_to_native>(r.symbol), true);
        w.text_member("productType", product);
        w.lit(R"(,"marginMode":"crossed")").text_member("marginCoin", margin_coin(product));
        w.lit(R"(,"size":)").decimal_text(r.size);
        w.text_member("side", side_text(r.side));
        w.text_member("clientOid", r.client_order_id);
        if (r.reduce_only) {
            w.lit(R"(,"reduceOnly":"YES")");
        } else {
            w.lit(R"(,"reduceOnly":"NO")");
        }
        w.lit(R"(,"orderType":"limit","price":)").decimal_text(r.price);
        w.text_member("force", force_text(r.time_in_force)).lit("}");
    }
    return out;
}

std::string uta_order_body(const OrderRequest& r) {
    std::string out = json_text::frame::take_buffer(kBodyReserve);
    {
        json_text::frame::Out w(out);
        w.lit("{").text_member("category", product_type(r.symbol), true);
        w.text_member("symbol", exchange::kept_native<&exchange::bitget::futures_symbol_to_native>(r.symbol));
        w.lit(R"(,"marginMode":"crossed","qty":)").decimal_text(r.size);
        w.text_member("side", side_text(r.side));
        w.text_member("clientOid", r.client_order_id);
        if (r.reduce_only) {
            w.lit(R"(,"reduceOnly":"yes")");
        } else {
            w.lit(R"(,"reduceOnly":"no")");
        }
        w.lit(R"(,"orderType":"limit","price":)").decimal_text(r.price);
        w.text_member("timeInForce", force_text(r.time_in_force)).lit("}");
    }
    return out;
}

std::string cancel_body(BitgetAccountMode mode, const Symbol& symbol, std::string_view client_order_id) {
    const std::string_view product = product_type(symbol);
    std::string out = "{";
    if (mode == BitgetAccountMode::Uta) {
        text_member(out, "category", product, true);
        text_member(out, "symbol", exchange::bitget::futures_symbol_to_native(symbol));
    } else {
        text_member(out, "symbol", exchange::bitget::futures_symbol_to_native(symbol), true);
        text_member(out, "productType", product);
        text_member(out, "marginCoin", margin_coin(product));
    }
    text_member(out, "clientOid", client_order_id);
    out.push_back('}');
    return out;
}

OpenOrder parse_place_response(const boost::json::value& data, const OrderRequest& request) {
    return placed(data, request, request.reduce_only);
}

}  // namespace client

namespace client_spot {

std::string spot_order_body(BitgetAccountMode mode, const OrderRequest& r) {
    const bool uta = mode == BitgetAccountMode::Uta;
    std::string out = json_text::frame::take_buffer(kBodyReserve);
    {
        json_text::frame::Out w(out);
        if (uta) {
            w.lit(R"({"category":"SPOT",)");
        } else {
            w.lit("{");
        }
        w.text_member("symbol", exchange::bitget::symbol_to_native(r.symbol, true), true);
        w.text_member("side", side_text(r.side));
        w.lit(R"(,"orderType":"limit")");
        w.text_member(uta ? "timeInForce" : "force", force_text(r.time_in_force));
        w.lit(R"(,"price":)").decimal_text(r.price);
        w.key(uta ? "qty" : "size").decimal_text(r.size);
        w.text_member("clientOid", r.client_order_id).lit("}");
    }
    return out;
}

std::string cancel_body(BitgetAccountMode mode, const Symbol& symbol, std::string_view client_order_id) {
    const bool uta = mode == BitgetAccountMode::Uta;
    std::string out = "{";
    if (uta) text_member(out, "category", "SPOT", true);
    text_member(out, "symbol", exchange::bitget::symbol_to_native(symbol, true), !uta);
    text_member(out, "clientOid", client_order_id);
    out.push_back('}');
    return out;
}

OpenOrder parse_place_response(const boost::json::value& data, const OrderRequest& request) {
    return placed(data, request, false);
}

}  // namespace client_spot
}  // namespace corvanite::bitget
