#include "executor/pub_cli/check/listings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/orderly/endpoints.hpp"
#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/aster.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "executor/pub_cli/check/output.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;
namespace json = boost::json;
using primitives::ApiError;
using primitives::Exchange;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::Symbol;
using public_config::ExchangeCredentials;

std::string load_config_error(const public_config::ConfigError& e) { return "load config.toml: " + e.message(); }

namespace {

json::value number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

json::value make_row(std::string_view entry, std::string native, const InstrumentInfo& info) {
    json::object row;
    row.reserve(8);
    row.emplace("exchange", entry);
    row.emplace("symbol", std::move(native));
    row.emplace("kind", primitives::instrument_kind_name(info.instrument.kind));
    row.emplace("tick_size", number(info.tick_size));
    row.emplace("lot_size", number(info.lot_size));
    row.emplace("min_order_size", number(info.min_order_size));
    row.emplace("min_notional", number(info.min_notional));
    row.emplace("contract_value", number(info.contract_value));
    return row;
}

// Deribit has instrument listings only: no account check, no open orders.
bool deribit_entry(std::string_view entry) { return entry == "deribit-perp" || entry == "deribit-spot"; }

std::string native_text(std::string_view entry, const Symbol& symbol, InstrumentKind kind) {
    auto with = [&](Exchange ex) { return registry::symbol_to_native(symbol, kind, ex); };
    if (deribit_entry(entry)) return with(Exchange::Deribit);
    switch (entry_kind(entry).value_or(EntryKind::Orderly)) {
        case EntryKind::BinanceFutures: return with(Exchange::BinanceFutures);
        case EntryKind::BinanceSpot: return with(Exchange::Binance);
        case EntryKind::OkxSwap:
        case EntryKind::OkxSpot: return with(Exchange::Okx);
        case EntryKind::HyperliquidPerp:
        case EntryKind::HyperliquidSpot: return with(Exchange::Hyperliquid);
        case EntryKind::AsterPerp:
        case EntryKind::AsterSpot:
        case EntryKind::AsterPerpV1: return with(Exchange::Aster);
        case EntryKind::Orderly: return with(Exchange::Orderly);
        case EntryKind::GateioFutures:
        case EntryKind::GateioSpot: return with(Exchange::Gateio);
        case EntryKind::KucoinFutures: return with(Exchange::Kucoin);
        case EntryKind::KucoinSpot: return exchange::kucoin::spot_symbol_to_native(symbol);
        case EntryKind::BybitPerp:
        case EntryKind::BybitSpot: return with(Exchange::Bybit);
        case EntryKind::BitgetFutures:
        case EntryKind::BitgetSpot: return with(Exchange::Bitget);
        case EntryKind::KrakenFutures: return with(Exchange::KrakenFutures);
        case EntryKind::KrakenSpot: return with(Exchange::Kraken);
    }
    return with(Exchange::Orderly);
}

const json::string* symbol_of(const json::value& row) {
    const json::object* o = row.if_object();
    if (o == nullptr) return nullptr;
    const json::value* s = o->if_contains("symbol");
    return s ? s->if_string() : nullptr;
}

// Raw venue text as the record's diagnostic form writes it: Other("…") with its escapes.
template <class E>
std::string open_enum(const E& v) {
    if (!v.is_other()) return std::string(v.name());
    std::string out;
    primitives::debug_append_tuple(out, "Other", v.other_text());
    return out;
}

}  // namespace

std::string open_enum_text(const primitives::OrderStatus& v) { return open_enum(v); }
std::string open_enum_text(const primitives::OrderType& v) { return open_enum(v); }
std::string open_enum_text(const primitives::TimeInForce& v) { return open_enum(v); }

InstrumentPair native_instrument_pair(const Symbol& symbol, const InstrumentInfo& info, Exchange exchange) {
    return {registry::symbol_to_native(symbol, info.instrument.kind, exchange), info};
}

std::vector<json::value> instrument_rows(std::string_view entry, std::vector<InstrumentPair> pairs) {
    std::vector<json::value> rows;
    rows.reserve(pairs.size());
    for (auto& [native, info] : pairs) rows.push_back(make_row(entry, std::move(native), info));
    return rows;
}

json::value venue_instrument_row(std::string_view entry, const Symbol& symbol, const InstrumentInfo& info) {
    return make_row(entry, native_text(entry, symbol, info.instrument.kind), info);
}

void filter_rows_by_symbol(std::vector<json::value>& rows, std::string_view needle) {
    std::erase_if(rows, [&](const json::value& row) {
        const json::string* s = symbol_of(row);
        if (s == nullptr) return true;
        return utils::to_lower(*s).find(needle) == std::string::npos;
    });
}

void sort_by_symbol_key(std::vector<json::value>& rows) {
    if (rows.size() < 2) return;
    auto key = [](const json::value& row) -> std::string_view {
        const json::string* s = symbol_of(row);
        return s ? std::string_view(*s) : std::string_view();
    };
    // string_view compares as unsigned bytes (char_traits<char>::compare).
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const json::value& a, const json::value& b) { return key(a) < key(b); });
}

json::value open_order_row(primitives::OpenOrder o) {
    json::object row;
    row.reserve(15);
    row.emplace("symbol", o.symbol.concat());
    row.emplace("order_id", std::move(o.order_id));
    row.emplace("client_order_id", std::move(o.client_order_id));
    row.emplace("side", o.side == primitives::Side::Sell ? "SELL" : "BUY");
    row.emplace("size", number(o.size));
    row.emplace("price", number(o.price));
    row.emplace("filled_size", number(o.filled_size));
    row.emplace("status", open_enum(o.status));
    row.emplace("order_type", open_enum(o.order_type));
    row.emplace("time_in_force", open_enum(o.time_in_force));
    row.emplace("reduce_only", o.reduce_only);
    row.emplace("avg_price", number(o.avg_price));
    row.emplace("create_ts_ms", o.create_ts_ms);
    row.emplace("last_update_ts_ms", o.last_update_ts_ms);
    return row;
}

namespace {

json::value error_row(std::string_view entry, std::string_view error) {
    json::object row;
    row.emplace("exchange", entry);
    row.emplace("error", error);
    return row;
}

using Rows = tl::expected<std::vector<json::value>, std::string>;

template <class Map>
std::vector<json::value> venue_rows(std::string_view entry, const Map& map) {
    std::vector<json::value> rows;
    rows.reserve(map.size());
    for (const auto& [symbol, info] : map) rows.push_back(venue_instrument_row(entry, symbol, info));
    return rows;
}

template <class Map>
std::vector<json::value> binance_rows(std::string_view entry, const Map& map, Exchange exchange) {
    std::vector<InstrumentPair> pairs;
    pairs.reserve(map.size());
    for (const auto& [symbol, info] : map) pairs.push_back(native_instrument_pair(symbol, info, exchange));
    return instrument_rows(entry, std::move(pairs));
}

// An empty answer is an error: the venue always lists something, and zero rows would read as
// "nothing matches".
template <class Map>
Rows non_empty(std::vector<json::value> rows, const Map& map) {
    if (map.empty()) return tl::unexpected(ApiError::parse("instrument list is empty").message());
    return rows;
}

asio::awaitable<Rows> instruments_of(const std::string& name, bool testnet) {
    const auto ex = co_await asio::this_coro::executor;
    if (deribit_entry(name)) {
        auto client = testnet ? deribit::client::new_testnet(ex, std::nullopt) : deribit::client::new_mainnet(ex, std::nullopt);
        const InstrumentKind k = name == "deribit-spot" ? InstrumentKind::Spot : InstrumentKind::Perpetual;
        auto got = co_await deribit::client::get_instruments(std::move(client), k);
        if (!got) co_return tl::unexpected(got.error().message());
        co_return non_empty(venue_rows(name, got->infos), got->infos);
    }
    const auto kind = entry_kind(name);
    if (!kind) co_return tl::unexpected("unsupported exchange: " + name);
    switch (*kind) {
        case EntryKind::BinanceFutures: {
            auto client = testnet ? binance::BinanceFuturesClient::create_testnet(ex, std::nullopt)
                                  : binance::BinanceFuturesClient::create(ex, std::nullopt);
            auto map = co_await binance::futures::get_exchange_info(std::move(client));
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(binance_rows(name, *map, Exchange::BinanceFutures), *map);
        }
        case EntryKind::BinanceSpot: {
            auto client = testnet ? binance::BinanceSpotClient::create_testnet(ex, std::nullopt)
                                  : binance::BinanceSpotClient::create(ex, std::nullopt);
            auto map = co_await binance::spot::get_exchange_info(std::move(client));
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(binance_rows(name, *map, Exchange::Binance), *map);
        }
        case EntryKind::OkxSwap:
        case EntryKind::OkxSpot: {
            auto client = testnet ? okx::OkxClient::create_demo(ex, std::nullopt) : okx::OkxClient::create(ex, std::nullopt);
            const InstrumentKind k = *kind == EntryKind::OkxSpot ? InstrumentKind::Spot : InstrumentKind::Swap;
            auto got = co_await okx::client::get_instruments(client, k);
            if (!got) co_return tl::unexpected(got.error().message());
            co_return non_empty(venue_rows(name, got->infos), got->infos);
        }
        case EntryKind::BybitPerp: {
            auto client = testnet ? bybit::BybitClient::create_testnet(ex, std::nullopt)
                                  : bybit::BybitClient::create(ex, std::nullopt);
            auto map = co_await bybit::client::get_instruments(std::move(client));
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::BybitSpot: {
            auto client = testnet ? bybit::BybitSpotClient::create_testnet(ex, std::nullopt)
                                  : bybit::BybitSpotClient::create(ex, std::nullopt);
            auto map = co_await bybit::client_spot::get_instruments(std::move(client));
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::GateioFutures: {
            auto client = testnet ? gateio::GateioClient::new_futures_testnet(ex, std::nullopt)
                                  : gateio::GateioClient::new_futures(ex, std::nullopt);
            auto map = co_await gateio::client::get_contracts(client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::GateioSpot: {
            auto client = testnet ? gateio::GateioClient::new_spot_testnet(ex, std::nullopt)
                                  : gateio::GateioClient::new_spot(ex, std::nullopt);
            auto map = co_await gateio::client_spot::get_currency_pairs(client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        // Bitget has no test host: the live one whatever `testnet` says; public listings, classic paths.
        case EntryKind::BitgetFutures: {
            const auto client = bitget::BitgetClient::create(ex, std::nullopt);
            auto map = co_await bitget::client::get_contracts(client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::BitgetSpot: {
            const auto client = bitget::BitgetSpotClient::create(ex, std::nullopt);
            auto map = co_await bitget::client_spot::get_symbols(client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::KrakenFutures: {
            auto client = testnet ? kraken::KrakenFuturesClient::create_demo(ex, std::nullopt)
                                  : kraken::KrakenFuturesClient::create(ex, std::nullopt);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            auto map = co_await kraken::client::get_instruments(*client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        // Kraken spot has one host: `testnet` is not read.
        case EntryKind::KrakenSpot: {
            auto client = kraken::KrakenSpotClient::create(ex, std::nullopt);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            auto map = co_await kraken::client_spot::get_asset_pairs(*client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        // KuCoin has no test host for listings: the live one whatever `testnet` says.
        case EntryKind::KucoinFutures:
        case EntryKind::KucoinSpot: {
            const bool spot = *kind == EntryKind::KucoinSpot;
            auto client = spot ? kucoin::KucoinClient::new_spot(ex, std::nullopt)
                               : kucoin::KucoinClient::new_futures(ex, std::nullopt);
            kucoin::ApiResult<kucoin::Instruments> map;
            if (spot) {
                map = co_await kucoin::client_spot::get_symbols(client);
            } else {
                map = co_await kucoin::client::get_contracts(client);
            }
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::HyperliquidPerp:
        case EntryKind::HyperliquidSpot: {
            auto client = hyperliquid::HyperliquidClient::create(ex, std::nullopt, testnet);
            primitives::ApiResult<hyperliquid::HyperliquidMeta> meta;
            if (*kind == EntryKind::HyperliquidSpot) {
                meta = co_await hyperliquid::client::get_spot_meta(client);
            } else {
                meta = co_await hyperliquid::client::get_perp_meta(client);
            }
            if (!meta) co_return tl::unexpected(meta.error().message());
            co_return non_empty(venue_rows(name, meta->instruments), meta->instruments);
        }
        case EntryKind::Orderly: {
            auto client = orderly::OrderlyClient::create(ex, std::nullopt, testnet);
            auto map = co_await orderly::client::get_instruments(client, InstrumentKind::Swap);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        case EntryKind::AsterPerp:
        case EntryKind::AsterSpot:
        case EntryKind::AsterPerpV1: {
            aster::AsterClientKind client = aster::AsterV1Client::create(ex, std::nullopt, testnet);
            if (*kind == EntryKind::AsterPerp) client = aster::AsterClient::create(ex, std::nullopt, testnet);
            if (*kind == EntryKind::AsterSpot) client = aster::AsterSpotClient::create(ex, std::nullopt, testnet);
            auto map = co_await aster::rest::get_exchange_info(client);
            if (!map) co_return tl::unexpected(map.error().message());
            co_return non_empty(venue_rows(name, *map), *map);
        }
        default: break;
    }
    co_return tl::unexpected(std::string(kNotInBuild));
}

using Orders = tl::expected<std::vector<primitives::OpenOrder>, std::string>;

template <class T>
Orders orders_or_text(primitives::ApiResult<T> r) {
    if (!r) return tl::unexpected(r.error().message());
    return std::move(*r);
}

// The product an entry trades: where the venue lists one account's products together, each
// order is shown under its own product's entry only.
primitives::Product entry_product(EntryKind kind) {
    switch (kind) {
        case EntryKind::BinanceSpot:
        case EntryKind::OkxSpot:
        case EntryKind::HyperliquidSpot:
        case EntryKind::AsterSpot:
        case EntryKind::BybitSpot:
        case EntryKind::GateioSpot:
        case EntryKind::KucoinSpot:
        case EntryKind::BitgetSpot:
        case EntryKind::KrakenSpot: return primitives::Product::Spot;
        case EntryKind::BinanceFutures:
        case EntryKind::OkxSwap:
        case EntryKind::HyperliquidPerp:
        case EntryKind::AsterPerp:
        case EntryKind::AsterPerpV1:
        case EntryKind::Orderly:
        case EntryKind::BybitPerp:
        case EntryKind::GateioFutures:
        case EntryKind::KucoinFutures:
        case EntryKind::BitgetFutures:
        case EntryKind::KrakenFutures: return primitives::Product::Perpetual;
    }
    return primitives::Product::Any;
}

asio::awaitable<Orders> open_orders_of(const std::string& name, const ExchangeCredentials& entry) {
    const auto ex = co_await asio::this_coro::executor;
    const auto kind = entry_kind(name);
    // Gate.io and Deribit have no open-order query here.
    if (!kind || *kind == EntryKind::GateioFutures || *kind == EntryKind::GateioSpot) {
        co_return tl::unexpected("unsupported exchange: " + name);
    }
    switch (*kind) {
        case EntryKind::BitgetFutures: {
            auto client = co_await bitget_client(name, entry);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            co_return orders_or_text(co_await bitget::client::get_open_orders(*client));
        }
        case EntryKind::BitgetSpot: {
            auto client = co_await bitget_spot_client(name, entry);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            co_return orders_or_text(co_await bitget::client_spot::get_open_orders(*client));
        }
        case EntryKind::OkxSwap:
        case EntryKind::OkxSpot: {
            auto client = okx_client(ex, name, entry);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            const InstrumentKind k = *kind == EntryKind::OkxSpot ? InstrumentKind::Spot : InstrumentKind::Swap;
            co_return orders_or_text(co_await okx::client::get_open_orders(*client, k));
        }
        case EntryKind::BinanceSpot: {
            auto client = binance_spot_client(ex, name, entry);
            // The pair list teaches the symbol registry the spot pairs (ETHBTC); without it
            // orders on pairs of other quotes would be left out of a list shown as complete.
            auto pairs = co_await binance::spot::get_exchange_info(client);
            if (!pairs) co_return tl::unexpected(pairs.error().message());
            co_return orders_or_text(co_await binance::spot::get_open_orders(std::move(client)));
        }
        case EntryKind::BinanceFutures: {
            auto client = binance_futures_client(ex, name, entry);
            co_return orders_or_text(co_await binance::futures::get_open_orders(std::move(client)));
        }
        case EntryKind::BybitPerp: {
            auto client = bybit_client(ex, name, entry);
            co_return orders_or_text(co_await bybit::client::get_open_orders(std::move(client)));
        }
        case EntryKind::BybitSpot: {
            auto client = bybit_spot_client(ex, name, entry);
            auto pairs = co_await bybit::client_spot::get_instruments(client);
            if (!pairs) co_return tl::unexpected(pairs.error().message());
            co_return orders_or_text(co_await bybit::client_spot::get_open_orders(std::move(client)));
        }
        case EntryKind::KucoinFutures: {
            auto client = kucoin_client(ex, name, entry);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            co_return orders_or_text(co_await kucoin::client::get_open_orders(*client));
        }
        case EntryKind::KucoinSpot: {
            auto client = kucoin_spot_client(ex, name, entry);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            co_return orders_or_text(co_await kucoin::client_spot::get_open_orders(*client));
        }
        // Without a key the venue is asked all the same: its refusal is the answer.
        case EntryKind::KrakenFutures: {
            auto client = kraken_client(ex, name, entry, true);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            co_return orders_or_text(co_await kraken::client::get_open_orders(*client));
        }
        case EntryKind::KrakenSpot: {
            auto client = kraken_spot_client(ex, name, entry, true);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            // As for Binance spot: the pair list says how ETHXBT or XETHXXBT splits, which the
            // quote rule alone does not. Without a key the order read is refused before sending.
            if (client->key) {
                auto pairs = co_await kraken::client_spot::get_asset_pairs(*client);
                if (!pairs) co_return tl::unexpected(pairs.error().message());
            }
            co_return orders_or_text(co_await kraken::client_spot::get_open_orders(*client));
        }
        case EntryKind::HyperliquidPerp:
        case EntryKind::HyperliquidSpot: {
            // The venue lists the account's perpetual and spot orders together; the report keeps
            // each under its own entry.
            auto account = hyperliquid_client(ex, name, entry);
            if (!account) co_return tl::unexpected(std::move(account.error()));
            // Spot pairs the venue names only "@<index>" are found through the spot description;
            // without it their orders would be left out of a list shown as complete.
            auto pairs = co_await hyperliquid::client::get_spot_meta(account->client);
            if (!pairs) co_return tl::unexpected(pairs.error().message());
            hyperliquid::client::set_coin_map(account->client, std::move(pairs->symbols_by_coin));
            co_return orders_or_text(co_await hyperliquid::client::get_open_orders(account->client, account->address));
        }
        case EntryKind::Orderly: {
            auto client = orderly_client(ex, entry);
            co_return orders_or_text(co_await orderly::client::get_open_orders(client));
        }
        case EntryKind::AsterPerp:
        case EntryKind::AsterSpot:
        case EntryKind::AsterPerpV1: {
            auto client = aster_entry_client(ex, name, entry, *kind);
            if (!client) co_return tl::unexpected(std::move(client.error()));
            if (*kind == EntryKind::AsterSpot) {
                // As for Binance spot: the pair list names pairs such as ASTERBTC, which the
                // native rule alone does not know, so their orders are not left out.
                auto pairs = co_await aster::rest::get_exchange_info(*client);
                if (!pairs) co_return tl::unexpected(pairs.error().message());
            }
            co_return orders_or_text(co_await aster::rest::get_open_orders(*client));
        }
        default: break;
    }
    co_return tl::unexpected(std::string(kNotInBuild));
}

std::vector<std::string> entry_names(const public_config::PublicConfig& config) {
    std::vector<std::string> names;
    names.reserve(config.exchanges.size());
    for (const auto& [name, entry] : config.exchanges) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

asio::awaitable<Listing> instrument_report(public_config::PublicConfig config, std::string symbol) {
    const std::string needle = utils::to_lower(symbol);
    json::array rows;
    bool ok = true;
    for (const std::string& name : entry_names(config)) {
        auto got = co_await instruments_of(name, config.exchanges.at(name).testnet);
        if (!got) {
            rows.push_back(error_row(name, got.error()));
            ok = false;
            continue;
        }
        filter_rows_by_symbol(*got, needle);
        sort_by_symbol_key(*got);
        for (auto& row : *got) rows.push_back(std::move(row));
    }
    json::object report;
    const auto count = static_cast<std::uint64_t>(rows.size());
    report.emplace("instruments", std::move(rows));
    report.emplace("count", count);
    report.emplace("ok", ok);
    co_return Listing{std::move(report), ok};
}

asio::awaitable<Listing> open_order_report(public_config::PublicConfig config) {
    json::array rows;
    bool ok = true;
    // An order a reader could not name is left out of its list with a WARN; each such WARN
    // becomes an error row of its entry, so a shorter list never passes for the whole one.
    log::Capture left_out;
    for (const std::string& name : entry_names(config)) {
        left_out.clear();
        auto got = co_await open_orders_of(name, config.exchanges.at(name));
        if (!got) {
            rows.push_back(error_row(name, got.error()));
            ok = false;
            continue;
        }
        const auto kind = entry_kind(name);
        const primitives::Product own = kind ? entry_product(*kind) : primitives::Product::Any;
        for (auto& order : *got) {
            if (!primitives::admits(own, order.product)) continue;
            json::value row = open_order_row(std::move(order));
            row.as_object().emplace("exchange", name);
            rows.push_back(std::move(row));
        }
        for (const log::Captured& e : left_out.find(api::paging::kLeftOut, log::Level::Warn)) {
            rows.push_back(error_row(name, e.field("list") + ": " + e.field("element") + " left out (" +
                                               e.field("why") + ")"));
            ok = false;
        }
    }
    json::object report;
    report.emplace("count", static_cast<std::uint64_t>(rows.size()));
    report.emplace("open_orders", std::move(rows));
    co_return Listing{std::move(report), ok};
}

namespace {

Result<public_config::PublicConfig> load_entries(const std::filesystem::path& data_dir) {
    auto config = public_config::load(data_dir);
    if (!config) return fail(load_config_error(config.error()));
    if (config->exchanges.empty()) return fail("no exchanges configured");
    return std::move(*config);
}

}  // namespace

asio::awaitable<Result<void>> check_instruments(std::filesystem::path data_dir, std::string symbol) {
    auto config = load_entries(data_dir);
    if (!config) co_return tl::unexpected(std::move(config.error()));
    auto listing = co_await instrument_report(std::move(*config), std::move(symbol));
    if (auto printed = print_report(listing.report); !printed) co_return printed;
    if (!listing.ok) co_return fail("one or more exchanges failed instrument query");
    co_return Result<void>();
}

asio::awaitable<Result<void>> check_open_orders(std::filesystem::path data_dir) {
    auto config = load_entries(data_dir);
    if (!config) co_return tl::unexpected(std::move(config.error()));
    auto listing = co_await open_order_report(std::move(*config));
    if (auto printed = print_report(listing.report); !printed) co_return printed;
    if (!listing.ok) co_return fail("one or more exchanges failed open-orders query");
    co_return Result<void>();
}

}  // namespace corvanite::pub_cli::check
