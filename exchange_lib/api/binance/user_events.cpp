#include "exchange_lib/api/binance/user_events.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::user_data_stream::binance {

namespace {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::Balance;
using primitives::Exchange;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderType;
using primitives::Position;
using primitives::Side;
using primitives::TimeInForce;

// The words of the two streams. Futures reads EXPIRED_IN_MATCH as Expired and GTX as
// post-only; spot keeps both as Other and marks post-only with the LIMIT_MAKER type.
using corvanite::binance::parsers::order_status;
using corvanite::binance::parsers::order_type;
using corvanite::binance::parsers::plain_order_status;
using corvanite::binance::parsers::spot_time_in_force;
using corvanite::binance::parsers::time_in_force;

using Text = std::optional<std::string_view>;
using Decimal = std::optional<double>;
using Integer = std::optional<std::int64_t>;
using Flag = std::optional<bool>;

// Every reader below walks its object once, keeping the members it knows, and applies the
// rules once the walk is over: the order of the members does not matter, and the rules are
// checked in the order the events are defined by.

std::optional<Side> side(Text s) {
    if (s == "BUY") return Side::Buy;
    if (s == "SELL") return Side::Sell;
    return std::nullopt;
}

// A member that must be a JSON string when present, its decimal read leniently.
struct DecimalString {
    bool present = false;
    bool string = false;
    Decimal value;
};

DecimalString decimal_string(od::value& v) {
    DecimalString out{true, false, std::nullopt};
    od::json_type type;
    if (v.type().get(type) != simdjson::SUCCESS || type != od::json_type::string) return out;
    out.string = true;
    out.value = jo::decimal_text(v);
    return out;
}

std::optional<Symbol> resolve(std::string_view native, Exchange exchange, std::string_view unknown_message) {
    auto symbol = registry::symbol_from_native(native, exchange);
    if (!symbol) log::warn(kLogTarget, unknown_message, {{"symbol_str", native}});
    return symbol;
}

// A trade whose push gives an amount without its asset, or (spot) leaves out its commission,
// names no fee: it costs the account's rate until a copy that names it (the trade list) comes.
bool names_fee(Decimal commission, Text asset) {
    return commission && ((asset && !asset->empty()) || *commission == 0.0);
}

ExecutorEvent order_event(Order order) { return events::ev::OrderUpdate{std::make_unique<Order>(std::move(order))}; }

std::vector<ExecutorEvent> order_trade_update(od::object& o) {
    Text native, cid, side_text, status, type, original, tif, commission_asset;
    Integer id, ts, trade;
    Decimal size, price, filled, avg, last_size, last_price;
    Flag reduce_only, maker;
    DecimalString commission, realized;
    const bool read = jo::for_each_field(o, [&](std::string_view key, od::value& v) {
        switch (jo::name_code(key)) {
            case jo::name_code("s"): native = jo::text(v); break;
            case jo::name_code("i"): id = jo::integer(v); break;
            case jo::name_code("c"): cid = jo::text(v); break;
            case jo::name_code("S"): side_text = jo::text(v); break;
            case jo::name_code("q"): size = jo::decimal_text(v); break;
            case jo::name_code("p"): price = jo::decimal_text(v); break;
            case jo::name_code("z"): filled = jo::decimal_text(v); break;
            case jo::name_code("ap"): avg = jo::decimal_text(v); break;
            case jo::name_code("X"): status = jo::text(v); break;
            case jo::name_code("o"): type = jo::text(v); break;
            case jo::name_code("ot"): original = jo::text(v); break;
            case jo::name_code("f"): tif = jo::text(v); break;
            case jo::name_code("R"): reduce_only = jo::boolean(v); break;
            case jo::name_code("n"): commission = decimal_string(v); break;
            case jo::name_code("N"): commission_asset = jo::text(v); break;
            case jo::name_code("l"): last_size = jo::decimal_text(v); break;
            case jo::name_code("L"): last_price = jo::decimal_text(v); break;
            case jo::name_code("m"): maker = jo::boolean(v); break;
            case jo::name_code("rp"): realized = decimal_string(v); break;
            case jo::name_code("T"): ts = jo::integer(v); break;
            case jo::name_code("t"): trade = jo::integer(v); break;
            default: break;
        }
        return true;
    });
    if (!read || !native) return {};

    Order order;
    auto symbol = resolve(*native, Exchange::BinanceFutures, "unknown symbol");
    if (!symbol) return {};
    order.symbol = std::move(*symbol);
    if (!id || !cid) return {};
    order.order_id = api::json_read::integer_text(*id);
    order.client_order_id = *cid;
    const auto s = side(side_text);
    if (!s || !size || !price || !filled || !avg || !status || !type || !tif || !reduce_only) return {};
    order.side = *s;
    order.size = *size;
    order.price = *price;
    order.filled_size = *filled;
    order.avg_price = *avg;
    order.status = order_status(*status);
    order.order_type = order_type(*type);
    order.original_order_type = order_type(original ? *original : *type);
    order.time_in_force = time_in_force(*tif);
    order.reduce_only = *reduce_only;
    // Binance leaves "n" and "N" out of updates that carry no commission.
    if (commission.present && !commission.string) return {};
    order.commission_size = commission.value.value_or(0.0);
    if (commission_asset) order.commission_asset = Asset::lowercased(*commission_asset);
    if (!last_size || !last_price || !maker || !realized.string || !ts) return {};
    order.last_executed_size = *last_size;
    // A trade without "n" is documented as one without commission: its fee is 0, not the rate.
    order.commission_at_rate =
        order.last_executed_size > 0.0 && commission.present && !names_fee(commission.value, commission_asset);
    if (order.commission_at_rate) order.commission_size = 0.0;  // an amount in no asset is no fee
    order.last_executed_price = *last_price;
    order.trade_is_maker_side = *maker;
    order.realized_profit = realized.value.value_or(0.0);
    order.last_update_ts_ms = *ts;
    order.create_ts_ms = 0;
    order.info_source = InfoSource::WebSocket;
    // "t" is 0 on updates that carry no trade.
    if (trade && *trade > 0 && order.last_executed_size > 0.0) order.trade_id = api::json_read::integer_text(*trade);

    std::vector<ExecutorEvent> out;
    out.push_back(order_event(std::move(order)));
    return out;
}

struct BalanceEntry {
    bool object = false;
    Text asset;
    Decimal wallet;
};

struct PositionEntry {
    bool object = false;
    Text native;
    Decimal size, entry_price;
};

std::vector<ExecutorEvent> account_update(od::object& event, std::string_view frame) {
    Integer ts;
    bool account_present = false;
    bool account_object = false;
    bool ledger_present = false;
    Text ledger, reason;
    std::vector<BalanceEntry> balances;
    std::vector<PositionEntry> positions;

    const auto read_balance = [&](od::value& entry) {
        BalanceEntry& b = balances.emplace_back();
        od::object obj;
        b.object = jo::object(entry, obj);
        if (!b.object) return true;
        return jo::for_each_field(obj, [&](std::string_view key, od::value& v) {
            switch (jo::name_code(key)) {
                case jo::name_code("a"): b.asset = jo::text(v); break;
                case jo::name_code("wb"): b.wallet = jo::decimal_text(v); break;
                default: break;
            }
            return true;
        });
    };
    const auto read_position = [&](od::value& entry) {
        PositionEntry& p = positions.emplace_back();
        od::object obj;
        p.object = jo::object(entry, obj);
        if (!p.object) return true;
        return jo::for_each_field(obj, [&](std::string_view key, od::value& v) {
            switch (jo::name_code(key)) {
                case jo::name_code("s"): p.native = jo::text(v); break;
                case jo::name_code("pa"): p.size = jo::decimal_text(v); break;
                case jo::name_code("ep"): p.entry_price = jo::decimal_text(v); break;
                default: break;
            }
            return true;
        });
    };
    const auto read_account = [&](std::string_view key, od::value& v) {
        od::array list;
        if (key == "fs") {
            ledger_present = true;
            ledger = jo::text(v);
        } else if (key == "m") {
            reason = jo::text(v);
        } else if (key == "B") {
            balances.clear();
            if (jo::array(v, list)) return jo::for_each_element(list, read_balance);
        } else if (key == "P") {
            positions.clear();
            if (jo::array(v, list)) return jo::for_each_element(list, read_position);
        }
        return true;
    };
    const bool read = jo::for_each_field(event, [&](std::string_view key, od::value& v) {
        if (key == "T") {
            ts = jo::integer(v);
        } else if (key == "a") {
            account_present = true;
            od::object a;
            account_object = jo::object(v, a);
            if (account_object) return jo::for_each_field(a, read_account);
        }
        return true;
    });
    if (!read || !ts || !account_present || !account_object) return {};

    // Portfolio-margin accounts also report other ledgers here; only USD-M counts.
    if (ledger_present && ledger != "UM") return {};
    if (!reason) return {};
    static constexpr std::string_view kReasons[] = {"ORDER",        "FUNDING_FEE", "ASSET_TRANSFER", "MARGIN_TRANSFER",
                                                    "ADMIN_DEPOSIT", "DEPOSIT",     "WITHDRAW"};
    bool known = false;
    for (std::string_view r : kReasons) known = known || *reason == r;
    if (!known) {
        log::warn(kLogTarget, "unknown futures account update reason", {{"event_reason", *reason}, {"json", frame}});
    }

    std::vector<ExecutorEvent> out;
    out.reserve(balances.size() + positions.size());
    for (const BalanceEntry& b : balances) {
        if (!b.object || !b.asset || !b.wallet) return {};
        out.push_back(events::ev::BalanceUpdate{Asset::lowercased(*b.asset), Balance{*b.wallet, *ts}});
    }
    for (const PositionEntry& p : positions) {
        if (!p.object || !p.native) return {};
        auto symbol = resolve(*p.native, Exchange::BinanceFutures, "unknown symbol");
        if (!symbol) continue;
        // Each side of a hedge-mode account is its own entry; "pa" carries its sign.
        if (!p.size || !p.entry_price) return {};
        out.push_back(events::ev::PositionUpdate{std::move(*symbol), Position{*p.size, *p.entry_price, *ts}});
    }
    return out;
}

std::vector<ExecutorEvent> execution_report(od::object& event, Exchange exchange) {
    Text native, cid, orig_cid, side_text, status, type, tif, commission_asset, execution;
    Integer id, ts, created, trade;
    Decimal size, price, filled, cumulative_quote, commission, last_size, last_price;
    Flag maker;
    const bool read = jo::for_each_field(event, [&](std::string_view key, od::value& v) {
        if (key.size() != 1) return true;
        switch (key[0]) {
            case 's': native = jo::text(v); break;
            case 'i': id = jo::integer(v); break;
            case 'c': cid = jo::text(v); break;
            case 'C': orig_cid = jo::text(v); break;
            case 'S': side_text = jo::text(v); break;
            case 'q': size = jo::number_or_text(v); break;
            case 'p': price = jo::number_or_text(v); break;
            case 'z': filled = jo::number_or_text(v); break;
            case 'Z': cumulative_quote = jo::number_or_text(v); break;
            case 'X': status = jo::text(v); break;
            case 'o': type = jo::text(v); break;
            case 'f': tif = jo::text(v); break;
            case 'n': commission = jo::number_or_text(v); break;
            case 'N': commission_asset = jo::text(v); break;
            case 'l': last_size = jo::number_or_text(v); break;
            case 'L': last_price = jo::number_or_text(v); break;
            case 'm': maker = jo::boolean(v); break;
            case 'O': created = jo::integer(v); break;
            case 'T': ts = jo::integer(v); break;
            case 'x': execution = jo::text(v); break;
            case 't': trade = jo::integer(v); break;
            default: break;
        }
        return true;
    });
    if (!read || !native) return {};

    Order order;
    auto symbol = resolve(*native, exchange, "unknown spot symbol");
    if (!symbol) return {};
    order.symbol = std::move(*symbol);
    if (!id || !cid) return {};
    order.order_id = api::json_read::integer_text(*id);
    // On a cancel "c" is the cancel request's own id and "C" the cancelled order's.
    order.client_order_id = (orig_cid && !orig_cid->empty()) ? *orig_cid : *cid;
    const auto s = side(side_text);
    if (!s || !size || !price || !filled || !status || !type) return {};
    order.side = *s;
    order.size = *size;
    order.price = *price;
    order.filled_size = *filled;
    order.avg_price = *filled > 0.0 ? cumulative_quote.value_or(0.0) / *filled : 0.0;
    order.status = plain_order_status(*status);
    if (*type == "LIMIT_MAKER") {
        order.order_type = OrderType::Limit;
        order.time_in_force = TimeInForce::PostOnly;
    } else {
        order.order_type = order_type(*type);
        order.time_in_force = tif ? spot_time_in_force(*tif) : TimeInForce(TimeInForce::Gtc);
    }
    order.original_order_type = order.order_type;

    order.commission_size = commission.value_or(0.0);
    if (commission_asset) order.commission_asset = Asset::lowercased(*commission_asset);
    order.last_executed_size = last_size.value_or(0.0);
    order.commission_at_rate =
        execution == "TRADE" && order.last_executed_size > 0.0 && !names_fee(commission, commission_asset);
    if (order.commission_at_rate) order.commission_size = 0.0;  // an amount in no asset is no fee
    order.last_executed_price = last_price.value_or(0.0);
    order.trade_is_maker_side = maker.value_or(false);
    order.create_ts_ms = created.value_or(0);
    if (!ts) return {};
    order.last_update_ts_ms = *ts;
    order.reduce_only = false;
    order.realized_profit = 0.0;
    order.info_source = InfoSource::WebSocket;

    std::vector<ExecutorEvent> out;
    if (execution == "TRADE") {
        if (trade && *trade >= 0) order.trade_id = api::json_read::integer_text(*trade);
        // The state change first, without the execution; then the execution itself.
        Order state = order;
        state.last_executed_size = 0.0;
        state.trade_id.clear();
        state.commission_at_rate = false;
        out.reserve(2);
        out.push_back(order_event(std::move(state)));
        out.push_back(events::ev::OrderFill{std::make_unique<Order>(std::move(order))});
    } else {
        out.push_back(order_event(std::move(order)));
    }
    return out;
}

std::vector<ExecutorEvent> account_position(od::object& event, const BaseAssetMap& bases) {
    struct Entry {
        std::string_view asset;
        double amount = 0.0;
    };
    Integer ts;
    bool list = false;
    std::size_t listed = 0;
    std::vector<Entry> entries;
    const auto read_entry = [&](od::value& element) {
        ++listed;
        od::object obj;
        if (!jo::object(element, obj)) return true;
        Text asset;
        Decimal free, locked;
        const bool read = jo::for_each_field(obj, [&](std::string_view key, od::value& v) {
            switch (jo::name_code(key)) {
                case jo::name_code("a"): asset = jo::text(v); break;
                case jo::name_code("f"): free = jo::number_or_text(v); break;
                case jo::name_code("l"): locked = jo::number_or_text(v); break;
                default: break;
            }
            return true;
        });
        if (!read || !asset) return read;
        // Taken as 0 it could zero a position: left out, the holding stays as last known.
        if (!free || !locked) {
            log::warn(kLogTarget, "spot balance entry unreadable, skipped", {{"asset", std::string(*asset)}});
            return true;
        }
        entries.push_back(Entry{*asset, *free + *locked});
        return true;
    };
    const bool read = jo::for_each_field(event, [&](std::string_view key, od::value& v) {
        if (key == "u") {
            ts = jo::integer(v);
        } else if (key == "B") {
            od::array arr;
            entries.clear();
            listed = 0;
            list = jo::array(v, arr);
            if (list) return jo::for_each_element(arr, read_entry);
        }
        return true;
    });
    if (!read || !list || listed == 0) return {};

    const std::int64_t update_ts = ts.value_or(0);
    std::vector<ExecutorEvent> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
        Asset asset = Asset::lowercased(e.asset);
        const auto base = bases.find(asset);
        out.push_back(events::ev::BalanceUpdate{std::move(asset), Balance{e.amount, update_ts}});
        if (base != bases.end()) {
            out.push_back(events::ev::PositionUpdate{base->second, Position{e.amount, 0.0, update_ts}});
        }
    }
    return out;
}

}  // namespace

BaseAssetMap base_asset_map(const std::vector<Symbol>& traded) {
    BaseAssetMap out;
    out.reserve(traded.size());
    for (const Symbol& s : traded) out.insert_or_assign(s.base, s);
    return out;
}

std::vector<ExecutorEvent> parse_futures_event(FrameParser& parser, std::string_view text) {
    od::object root;
    if (!jo::root_object(parser, text, root)) return {};
    const auto e = jo::text_field(root, "e");
    if (e == "ORDER_TRADE_UPDATE") {
        od::object o;
        if (!jo::object_field(root, "o", o)) return {};
        return order_trade_update(o);
    }
    if (e == "ACCOUNT_UPDATE") {
        // Back to the first member: the reader walks them all.
        if (root.reset().error() != simdjson::SUCCESS) return {};
        return account_update(root, text);
    }
    return {};
}

std::vector<ExecutorEvent> parse_spot_event(FrameParser& parser, std::string_view text, const BaseAssetMap& bases,
                                            Exchange exchange) {
    od::object root;
    od::object event;
    if (!jo::root_object(parser, text, root) || !jo::object_field(root, "event", event)) return {};
    const auto e = jo::text_field(event, "e");
    if (e != "executionReport" && e != "outboundAccountPosition") return {};
    if (event.reset().error() != simdjson::SUCCESS) return {};
    if (e == "executionReport") return execution_report(event, exchange);
    return account_position(event, bases);
}

}  // namespace corvanite::user_data_stream::binance
