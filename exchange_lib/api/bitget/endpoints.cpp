#include "exchange_lib/api/bitget/endpoints.hpp"

#include <functional>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::bitget {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::OpenOrder;

namespace {

constexpr std::string_view kSpotTarget = "corvanite::api::bitget::client_spot";
constexpr std::string_view kSettingsPath = "/api/v3/account/settings";
constexpr std::string_view kAccountPath = "/api/v2/mix/account/account";

// The symbol and margin coin the classic checks ask each product with.
std::pair<std::string_view, std::string_view> probe_row(std::string_view product) {
    if (product == "USDC-FUTURES") return {"BTCPERP", "USDC"};
    return {"BTCUSDT", "USDT"};
}

api::QueryParams probe_query(std::string_view product) {
    const auto row = probe_row(product);
    return {{"symbol", std::string(row.first)},
            {"productType", std::string(product)},
            {"marginCoin", std::string(row.second)}};
}

asio::awaitable<ApiResult<bj::value>> get(const BitgetClient& c, std::string_view path, api::QueryParams query,
                                          bool signed_call) {
    auto op = send_request(c, "GET", std::string(path), std::move(query), std::nullopt, signed_call);
    co_return co_await std::move(op);
}

// Runs `read` once per product type and merges; the first error ends it.
template <class Map, class Read>
asio::awaitable<ApiResult<Map>> per_product(const BitgetClient& c, std::string_view path, bool signed_call,
                                            std::function<api::QueryParams(std::string_view)> query, Read read) {
    Map out;
    for (std::string_view product : kProductTypes) {
        auto data = co_await get(c, path, query(product), signed_call);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        ApiResult<Map> part = read(*data);
        if (!part) co_return tl::unexpected(std::move(part.error()));
        for (auto& [k, v] : *part) out.insert_or_assign(k, std::move(v));
    }
    co_return out;
}

// One page as the paging sees it: its raw length and next cursor decide, before its orders
// are read (an unreadable element is skipped, it does not end the list).
struct Page {
    std::size_t raw_length = 0;
    std::string next_cursor;
    ApiResult<std::vector<OpenOrder>> orders;
};
using PageReader = std::function<Page(const bj::value& data, const std::vector<OpenOrder>& sent_before)>;

std::size_t raw_length(const bj::value* list) {
    const bj::array* a = list != nullptr ? list->if_array() : nullptr;
    return a != nullptr ? a->size() : 0;
}

const bj::value* object_member(const bj::value& v, std::string_view key) {
    const bj::object* o = v.if_object();
    return o != nullptr ? jr::field(*o, key) : nullptr;
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> page_through(const BitgetClient& c, std::string_view path,
                                                                api::QueryParams first_query,
                                                                std::string_view cursor_key, PageReader read,
                                                                std::vector<OpenOrder>& out) {
    std::string cursor;
    for (int pages = 1;; ++pages) {
        api::QueryParams query = first_query;
        if (!cursor.empty()) query.emplace_back(std::string(cursor_key), cursor);
        auto data = co_await get(c, path, std::move(query), true);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        Page page = read(*data, out);
        if (!page.orders) co_return tl::unexpected(std::move(page.orders.error()));
        for (auto& o : *page.orders) out.push_back(std::move(o));
        if (page.raw_length < kOpenOrderPageSize || page.next_cursor.empty() || page.next_cursor == cursor) break;
        if (pages >= kMaxOpenOrderPages) {
            co_return tl::unexpected(
                ApiError::parse("open orders truncated at " + std::to_string(kMaxOpenOrderPages) + " pages"));
        }
        if (!api::cursor_is_safe(page.next_cursor)) {
            co_return tl::unexpected(ApiError::parse("open orders: page cursor holds a byte that cannot be sent as is"));
        }
        cursor = std::move(page.next_cursor);
    }
    co_return std::vector<OpenOrder>();
}

}  // namespace

BitgetAccountMode account_mode_from_settings(const BitgetAccountSettings& settings) {
    if (settings.mode_unstated) return BitgetAccountMode::Uta;
    const std::string& m = settings.account_mode;
    if (m == "unified" || m == "upgrading" || m == "switching" || m == "hybrid") return BitgetAccountMode::Uta;
    return BitgetAccountMode::Classic;
}

ApiResult<BitgetAccountMode> account_mode_from_probe(const ApiResult<BitgetAccountSettings>& probe) {
    if (probe) return account_mode_from_settings(*probe);
    // The unified settings endpoint refusing the account for its mode is an answer: classic.
    if (probe.error().kind() == ApiError::Api && (probe.error().code() == 40084 || probe.error().code() == 40085)) {
        return BitgetAccountMode::Classic;
    }
    if (probe.error().kind() == ApiError::Api && probe.error().code() == 40014) {
        return tl::unexpected(ApiError::api(40014, std::string(kUtaManageMissing)));
    }
    return tl::unexpected(probe.error());
}

std::string probe_error_text(const ApiError& e) {
    if (e.kind() == ApiError::Api && e.code() == 40014 && e.msg() == kUtaManageMissing) return e.msg();
    return e.message();
}

namespace client {

asio::awaitable<ApiResult<BitgetAccountSettings>> get_account_settings(const BitgetClient& c) {
    api::QueryParams none;
    auto data = co_await get(c, kSettingsPath, std::move(none), true);
    if (!data) co_return tl::unexpected(std::move(data.error()));
    co_return parsers_uta::parse_account_settings(*data);
}

asio::awaitable<ApiResult<void>> check_position_mode(const BitgetClient& c) {
    if (c.mode == BitgetAccountMode::Uta) {
        auto settings = co_await get_account_settings(c);
        if (!settings) co_return tl::unexpected(std::move(settings.error()));
        if (settings->hold_mode == "one_way_mode") co_return ApiResult<void>();
        co_return tl::unexpected(ApiError::api(
            0, "bitget holdMode=" + settings->hold_mode +
                   " is unsupported \xE2\x80\x94 corvanite is one-way only; set the UTA account to one-way mode "
                   "(requires a flat, order-free account)"));
    }
    for (std::string_view product : kProductTypes) {
        api::QueryParams query = probe_query(product);
        auto data = co_await get(c, kAccountPath, std::move(query), true);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        auto pos_mode = jr::text(object_member(*data, "posMode"));
        if (!pos_mode) {
            co_return tl::unexpected(ApiError::parse("account/account: missing posMode for " + std::string(product)));
        }
        if (*pos_mode != "one_way_mode") {
            co_return tl::unexpected(ApiError::api(
                0, "bitget " + std::string(product) + " posMode=" + std::string(*pos_mode) +
                       " is unsupported \xE2\x80\x94 corvanite is one-way only; set this product to one-way mode "
                       "(set-position-mode posMode=one_way_mode requires it flat and order-free)"));
        }
    }
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<void>> check_asset_mode(const BitgetClient& c) {
    if (c.mode == BitgetAccountMode::Uta) co_return ApiResult<void>();
    for (std::string_view product : kProductTypes) {
        api::QueryParams query = probe_query(product);
        auto data = co_await get(c, kAccountPath, std::move(query), true);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        auto asset_mode = jr::text(object_member(*data, "assetMode"));
        if (asset_mode && *asset_mode == "union") {
            co_return tl::unexpected(ApiError::api(
                0, "bitget " + std::string(product) +
                       " assetMode=union (multi-assets margin) is unsupported \xE2\x80\x94 corvanite NAV sums only "
                       "USDT+USDC; switch this product to single-asset margin mode"));
        }
    }
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<InstrumentMap>> get_contracts(const BitgetClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    auto query = [uta](std::string_view product) {
        return api::QueryParams{{uta ? "category" : "productType", std::string(product)}};
    };
    auto read = [uta](const bj::value& data) {
        return uta ? parsers_uta::parse_instruments(data, primitives::InstrumentKind::Perpetual)
                   : parsers::parse_contracts(data, primitives::InstrumentKind::Perpetual);
    };
    co_return co_await per_product<InstrumentMap>(c, uta ? "/api/v3/market/instruments" : "/api/v2/mix/market/contracts",
                                                  false, query, read);
}

asio::awaitable<ApiResult<BalanceMap>> get_accounts(const BitgetClient& c) {
    if (c.mode == BitgetAccountMode::Uta) {
        api::QueryParams none;
        auto data = co_await get(c, "/api/v3/account/assets", std::move(none), true);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        co_return parsers_uta::parse_assets(*data);
    }
    auto query = [](std::string_view product) { return api::QueryParams{{"productType", std::string(product)}}; };
    co_return co_await per_product<BalanceMap>(c, "/api/v2/mix/account/accounts", true, query,
                                               [](const bj::value& d) { return parsers::parse_accounts(d); });
}

asio::awaitable<ApiResult<PositionMap>> get_positions(const BitgetClient& c) {
    if (c.mode == BitgetAccountMode::Uta) {
        auto query = [](std::string_view product) { return api::QueryParams{{"category", std::string(product)}}; };
        co_return co_await per_product<PositionMap>(
            c, "/api/v3/position/current-position", true, query,
            [](const bj::value& d) { return ApiResult<PositionMap>(parsers_uta::parse_positions(d)); });
    }
    auto query = [](std::string_view product) {
        return api::QueryParams{{"productType", std::string(product)},
                                {"marginCoin", std::string(margin_coin(product))}};
    };
    co_return co_await per_product<PositionMap>(c, "/api/v2/mix/position/all-position", true, query,
                                                [](const bj::value& d) { return parsers::parse_positions(d); });
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const BitgetClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    PageReader read = [uta](const bj::value& data, const std::vector<OpenOrder>&) {
        Page page;
        if (uta) {
            page.raw_length = raw_length(object_member(data, "list"));
            auto parsed = parsers_uta::parse_open_orders(data);
            page.next_cursor = std::move(parsed.cursor);
            page.orders = std::move(parsed.orders);
        } else {
            page.raw_length = raw_length(object_member(data, "entrustedList"));
            page.next_cursor = std::string(jr::text(object_member(data, "endId")).value_or(""));
            page.orders = parsers::parse_open_orders(data);
        }
        return page;
    };
    std::vector<OpenOrder> out;
    for (std::string_view product : kProductTypes) {
        api::QueryParams first{{uta ? "category" : "productType", std::string(product)}, {"limit", "100"}};
        auto walked = co_await page_through(c, uta ? "/api/v3/trade/unfilled-orders" : "/api/v2/mix/order/orders-pending",
                                            std::move(first), uta ? "cursor" : "idLessThan", read, out);
        if (!walked) co_return tl::unexpected(std::move(walked.error()));
    }
    co_return out;
}

}  // namespace client

namespace client_spot {

asio::awaitable<ApiResult<InstrumentMap>> get_symbols(const BitgetSpotClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    api::QueryParams query;
    if (uta) query.emplace_back("category", "SPOT");
    auto data = co_await get(c, uta ? "/api/v3/market/instruments" : "/api/v2/spot/public/symbols", std::move(query),
                             false);
    if (!data) co_return tl::unexpected(std::move(data.error()));
    co_return parsers_spot::parse_symbols(*data);
}

asio::awaitable<ApiResult<BalanceMap>> get_assets(const BitgetSpotClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    api::QueryParams none;
    auto data = co_await get(c, uta ? "/api/v3/account/assets" : "/api/v2/spot/account/assets", std::move(none), true);
    if (!data) co_return tl::unexpected(std::move(data.error()));
    co_return parsers_spot::parse_assets(*data);
}

asio::awaitable<ApiResult<TickerMap>> get_tickers(const BitgetSpotClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    api::QueryParams query;
    if (uta) query.emplace_back("category", "SPOT");
    auto data = co_await get(c, uta ? "/api/v3/market/tickers" : "/api/v2/spot/market/tickers", std::move(query),
                             false);
    if (!data) co_return tl::unexpected(std::move(data.error()));
    co_return parsers_spot::parse_tickers(*data, utils::now_ms());
}

asio::awaitable<std::optional<double>> get_spot_account_state(const BitgetSpotClient& c) {
    co_return co_await api::spot_nav(kSpotTarget, "bitget", "get_account_balances", get_assets(c), "get_all_tickers",
                                     get_tickers(c));
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const BitgetSpotClient& c) {
    const bool uta = c.mode == BitgetAccountMode::Uta;
    PageReader read = [uta](const bj::value& data, const std::vector<OpenOrder>&) {
        Page page;
        if (uta) {
            page.raw_length = raw_length(object_member(data, "list"));
            page.next_cursor = std::string(jr::text(object_member(data, "cursor")).value_or(""));
        } else {
            // A classic page is the list itself; the next one starts below its last order id.
            const bj::array* rows = data.if_array();
            page.raw_length = rows != nullptr ? rows->size() : 0;
            if (rows != nullptr && !rows->empty()) {
                page.next_cursor = std::string(jr::text(object_member(rows->back(), "orderId")).value_or(""));
            }
        }
        page.orders = parsers_spot::parse_orders(data);
        return page;
    };
    api::QueryParams first;
    if (uta) first.emplace_back("category", "SPOT");
    first.emplace_back("limit", "100");
    std::vector<OpenOrder> out;
    auto walked = co_await page_through(c, uta ? "/api/v3/trade/unfilled-orders" : "/api/v2/spot/trade/unfilled-orders",
                                        std::move(first), uta ? "cursor" : "idLessThan", read, out);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
    co_return out;
}

}  // namespace client_spot
}  // namespace corvanite::bitget
