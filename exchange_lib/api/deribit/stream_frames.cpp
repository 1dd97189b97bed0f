#include "exchange_lib/api/deribit/stream_frames.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::deribit::stream {

namespace bj = boost::json;
namespace jr = api::json_read;
using parsers::number;
using primitives::DataMsg;
using primitives::Exchange;
using primitives::Symbol;
namespace ev = events::ev;

namespace {

std::optional<Symbol> symbol_of(const bj::object& o) {
    const auto name = jr::text_field(o, "instrument_name");
    if (!name) return std::nullopt;
    return exchange::deribit::symbol_from_native(*name);
}

const bj::object* params_of(const bj::value& msg) {
    const bj::object* obj = msg.if_object();
    const bj::value* params = obj != nullptr ? obj->if_contains("params") : nullptr;
    return params != nullptr ? params->if_object() : nullptr;
}

bool is_subscription(const bj::value& msg) {
    const bj::object* obj = msg.if_object();
    return obj != nullptr && jr::text_field(*obj, "method") == std::optional<std::string_view>("subscription");
}

std::optional<DataMsg> ticker(const bj::object& d, std::int64_t local_ts_ms) {
    auto symbol = symbol_of(d);
    if (!symbol) return std::nullopt;
    primitives::BookTicker t;
    t.bid = number(d, "best_bid_price").value_or(0.0);
    t.ask = number(d, "best_ask_price").value_or(0.0);
    t.bid_size = number(d, "best_bid_amount").value_or(0.0);
    t.ask_size = number(d, "best_ask_amount").value_or(0.0);
    t.ts_ms = jr::integer_field(d, "timestamp").value_or(0);
    return DataMsg{Exchange::Deribit, std::move(*symbol), t, local_ts_ms};
}

std::optional<DataMsg> trade(const bj::object& d, std::int64_t local_ts_ms) {
    auto symbol = symbol_of(d);
    const auto direction = jr::text_field(d, "direction");
    const auto price = number(d, "price");
    const auto amount = number(d, "amount");
    const auto ts = jr::integer_field(d, "timestamp");
    if (!symbol || !direction || !price || !amount || !ts) return std::nullopt;
    if (*direction != "buy" && *direction != "sell") return std::nullopt;
    primitives::Trade t{*direction == "buy" ? primitives::Side::Buy : primitives::Side::Sell, *price, *amount, *ts};
    return DataMsg{Exchange::Deribit, std::move(*symbol), t, local_ts_ms};
}

std::optional<DataMsg> chart(std::string_view channel, const bj::object& d, std::int64_t local_ts_ms) {
    std::string_view rest = channel.substr(std::string_view("chart.trades.").size());
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto symbol = exchange::deribit::symbol_from_native(rest.substr(0, dot));
    const auto tick = jr::integer_field(d, "tick");
    const auto open = number(d, "open");
    const auto high = number(d, "high");
    const auto low = number(d, "low");
    const auto close = number(d, "close");
    if (!symbol || !tick || !open || !high || !low || !close) return std::nullopt;
    primitives::Bar bar{*open, *high, *low, *close, number(d, "volume").value_or(0.0), number(d, "cost").value_or(0.0),
                        *tick, *tick + 60000};
    return DataMsg{Exchange::Deribit, std::move(*symbol), bar, local_ts_ms};
}

}  // namespace

std::vector<std::string> market_channels(const std::vector<primitives::Instrument>& instruments,
                                         const std::vector<std::uint8_t>& kinds) {
    std::vector<std::string> out;
    for (const auto& i : instruments) {
        const std::string native = exchange::deribit::symbol_to_native(i.symbol, i.kind);
        for (std::uint8_t k : kinds) {
            if (k == kTicker) out.push_back("ticker." + native + ".100ms");
            if (k == kTrades) out.push_back("trades." + native + ".100ms");
            if (k == kChart) out.push_back("chart.trades." + native + ".1");
        }
    }
    return out;
}

std::string request(std::uint64_t id, std::string_view method, std::string_view params) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out.append(std::to_string(id)).append(R"(,"method":)");
    json_text::append_string(out, method);
    out.append(R"(,"params":)").append(params).push_back('}');
    return out;
}

std::string subscribe_request(std::uint64_t id, std::string_view method, const std::vector<std::string>& channels) {
    std::string params = R"({"channels":[)";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i != 0) params.push_back(',');
        json_text::append_string(params, channels[i]);
    }
    params.append("]}");
    return request(id, method, params);
}

Heartbeat heartbeat_of(const bj::value& msg) {
    const bj::object* obj = msg.if_object();
    if (obj == nullptr || jr::text_field(*obj, "method") != std::optional<std::string_view>("heartbeat"))
        return Heartbeat::None;
    const bj::object* p = params_of(msg);
    if (p != nullptr && jr::text_field(*p, "type") == std::optional<std::string_view>("test_request"))
        return Heartbeat::TestRequest;
    return Heartbeat::Plain;
}

std::vector<DataMsg> market_dispatch(const bj::value& msg, std::int64_t local_ts_ms) {
    std::vector<DataMsg> out;
    if (!is_subscription(msg)) return out;
    const bj::object* p = params_of(msg);
    const auto channel = p != nullptr ? jr::text_field(*p, "channel") : std::nullopt;
    if (!channel || channel->size() < 7) return out;
    const bj::value* data = p->if_contains("data");
    if (data == nullptr) return out;
    if (channel->starts_with("ticker.")) {
        if (const bj::object* d = data->if_object()) {
            if (auto m = ticker(*d, local_ts_ms)) out.push_back(std::move(*m));
        }
    } else if (channel->starts_with("trades.")) {
        if (const bj::array* list = data->if_array()) {
            for (const bj::value& e : *list) {
                const bj::object* d = e.if_object();
                if (d == nullptr) continue;
                if (auto m = trade(*d, local_ts_ms)) out.push_back(std::move(*m));
            }
        }
    } else if (channel->size() >= 13 && channel->starts_with("chart.trades.")) {
        if (const bj::object* d = data->if_object()) {
            if (auto m = chart(*channel, *d, local_ts_ms)) out.push_back(std::move(*m));
        }
    }
    return out;
}

std::optional<primitives::Order> parse_order(const bj::object& o) {
    auto symbol = symbol_of(o);
    if (!symbol) return std::nullopt;
    primitives::Order order;
    order.symbol = std::move(*symbol);
    order.order_id = std::string(jr::text_field(o, "order_id").value_or(""));
    order.client_order_id = std::string(jr::text_field(o, "label").value_or(""));
    order.side = jr::text_field(o, "direction") == std::optional<std::string_view>("sell") ? primitives::Side::Sell
                                                                                      : primitives::Side::Buy;
    order.size = number(o, "amount").value_or(0.0);
    order.price = number(o, "price").value_or(0.0);
    order.filled_size = number(o, "filled_amount").value_or(0.0);
    order.status = parsers::order_status(o, order.filled_size);
    order.order_type = parsers::order_type(o);
    order.original_order_type = order.order_type;
    order.time_in_force = parsers::time_in_force(o);
    order.reduce_only = jr::boolean_field(o, "reduce_only").value_or(false);
    order.avg_price = number(o, "average_price").value_or(0.0);
    order.create_ts_ms = jr::integer_field(o, "creation_timestamp").value_or(0);
    order.last_update_ts_ms = jr::integer_field(o, "last_update_timestamp").value_or(0);
    order.info_source = primitives::InfoSource::WebSocket;
    return order;
}

namespace {

// The venue time of the latest trade a "user.changes" message lists, 0 when it lists none: the
// positions it carries are what those trades left, so they hold every trade up to that time.
std::int64_t latest_trade_ms(const bj::object& data) {
    std::int64_t latest = 0;
    if (const bj::array* trades = jr::array_field(data, "trades")) {
        for (const bj::value& e : *trades) {
            const bj::object* o = e.if_object();
            if (o == nullptr) continue;
            latest = std::max(latest, jr::integer_field(*o, "timestamp").value_or(0));
        }
    }
    return latest;
}

}  // namespace

std::vector<events::ExecutorEvent> user_dispatch(const bj::value& msg, const BaseAssetMap& bases) {
    std::vector<events::ExecutorEvent> out;
    if (!is_subscription(msg)) return out;
    const bj::object* p = params_of(msg);
    const std::string_view channel = p != nullptr ? jr::text_field(*p, "channel").value_or("") : std::string_view();
    const bj::value* data = p != nullptr ? p->if_contains("data") : nullptr;
    const bj::object* d = data != nullptr ? data->if_object() : nullptr;
    if (d == nullptr) return out;
    if (channel.size() >= 13 && channel.starts_with("user.changes.")) {
        if (const bj::array* orders = jr::array_field(*d, "orders")) {
            for (const bj::value& e : *orders) {
                const bj::object* o = e.if_object();
                if (o == nullptr) continue;
                if (auto order = parse_order(*o)) out.push_back(ev::OrderUpdate{std::make_unique<primitives::Order>(std::move(*order))});
            }
        }
        if (const bj::array* trades = jr::array_field(*d, "trades")) {
            for (const bj::value& e : *trades) {
                const bj::object* o = e.if_object();
                if (o == nullptr) continue;
                if (auto fill = parsers::parse_fill(*o, primitives::InfoSource::WebSocket))
                    out.push_back(ev::OrderFill{std::make_unique<primitives::Order>(std::move(*fill))});
            }
        }
        if (const bj::array* positions = jr::array_field(*d, "positions")) {
            // A position names no time of its own; without a trade beside it, it has none.
            const std::int64_t venue_ms = latest_trade_ms(*d);
            for (const bj::value& e : *positions) {
                const bj::object* o = e.if_object();
                if (o == nullptr) continue;
                auto symbol = symbol_of(*o);
                if (!symbol) continue;
                double size = std::fabs(number(*o, "size_currency").value_or(0.0));
                if (jr::text_field(*o, "direction") == std::optional<std::string_view>("sell")) size = -size;
                out.push_back(ev::PositionUpdate{std::move(*symbol),
                                                 primitives::Position{size, number(*o, "average_price").value_or(0.0), venue_ms}});
            }
        }
    } else if (channel.size() >= 15 && channel.starts_with("user.portfolio.")) {
        const auto currency = jr::text_field(*d, "currency");
        if (!currency) return out;
        auto asset = primitives::Asset::lowercased(*currency);
        const double amount = number(*d, "balance").value_or(0.0);
        // The portfolio names no time: the balance, and the spot holding it is, are untimed.
        out.push_back(ev::BalanceUpdate{asset, primitives::Balance{amount, 0}});
        if (auto it = bases.find(asset); it != bases.end())
            out.push_back(ev::PositionUpdate{it->second, primitives::Position{amount, 0.0, 0}});
    }
    return out;
}

std::vector<std::string> confirmed_channels(const bj::object& reply) {
    std::vector<std::string> out;
    const bj::array* result = jr::array_field(reply, "result");
    if (result == nullptr) return out;
    for (const bj::value& c : *result) {
        if (c.is_string()) out.emplace_back(c.get_string());
    }
    return out;
}

std::optional<std::string> reply_id(const bj::object& reply) {
    const bj::value* id = reply.if_contains("id");
    if (id == nullptr) return std::nullopt;
    if (id->is_string()) return std::string(id->get_string());
    if (id->is_uint64()) return std::to_string(id->get_uint64());
    if (id->is_int64() && id->get_int64() >= 0) return std::to_string(id->get_int64());
    return std::nullopt;
}

}  // namespace corvanite::deribit::stream
