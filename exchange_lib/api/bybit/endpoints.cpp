#include "exchange_lib/api/bybit/endpoints.hpp"

#include <functional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"

namespace corvanite::bybit {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;

namespace {

constexpr std::string_view kSettleCoins[] = {"USDT", "USDC"};

using PageFn = std::function<ApiResult<void>(const bj::value&)>;

// Sends `params` (plus "cursor" from the second page on) until the pages end; each page's
// `result` goes to `on_page`. The first error ends the walk, and so does a cursor still given
// after the last page allowed.
asio::awaitable<ApiResult<void>> page_through(const RestClient& c, std::string path, Params params, bool signed_call,
                                              PageFn on_page) {
    std::string cursor;
    for (int pages = 0;;) {
        Params query = params;
        if (!cursor.empty()) query.push_back(Param{"cursor", cursor, true});
        auto op = send_request(c, "GET", path, std::move(query), std::nullopt, signed_call);
        auto page = co_await std::move(op);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        if (auto done = on_page(*page); !done) co_return tl::unexpected(std::move(done.error()));
        const bj::object* obj = page->if_object();
        std::string next(obj ? jr::text_field(*obj, "nextPageCursor").value_or("") : "");
        ++pages;
        if (next.empty() || next == cursor) co_return ApiResult<void>();
        // More pages wait beyond the cap: a short list must never pass for the whole one.
        if (pages >= kMaxPages) {
            co_return tl::unexpected(
                ApiError::parse(path + ": truncated at " + std::to_string(kMaxPages) + " pages"));
        }
        if (!api::cursor_is_safe(next)) {
            co_return tl::unexpected(ApiError::parse(path + ": page cursor holds a byte that cannot be sent as is"));
        }
        cursor = std::move(next);
    }
}

Params position_params(std::string_view coin) {
    return {{"category", "linear"}, {"settleCoin", std::string(coin)}, {"limit", "200"}};
}

asio::awaitable<ApiResult<std::int64_t>> account_status(const RestClient& c) {
    auto op = send_request(c, "GET", "/v5/account/info", Params{}, std::nullopt, true);
    auto result = co_await std::move(op);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return parsers::parse_account_status(*result);
}

// The wallet and the venue's time of the answer: its rows carry none of their own.
asio::awaitable<ApiResult<Answer>> wallet(const RestClient& c) {
    Params query{{"accountType", "UNIFIED"}};
    auto op = send_request_timed(c, "GET", "/v5/account/wallet-balance", std::move(query), std::nullopt, true);
    co_return co_await std::move(op);
}

// A read-back row that is a hedge leg with a size left: its positionIdx.
std::optional<std::int64_t> hedge_leg(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj ? jr::array_field(*obj, "list") : nullptr;
    if (list == nullptr) return std::nullopt;
    for (const bj::value& row : *list) {
        const bj::object* o = row.if_object();
        if (o == nullptr) continue;
        const std::int64_t idx = jr::integer_field(*o, "positionIdx").value_or(0);
        if (idx != 1 && idx != 2) continue;
        auto size = jr::decimal_text(jr::field(*o, "size"));
        if (size && *size != 0.0) return idx;
    }
    return std::nullopt;
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> open_orders(const RestClient& c, Params params, bool spot) {
    std::vector<OpenOrder> out;
    PageFn fn = [&](const bj::value& r) {
        auto page = parsers::parse_open_orders(r, spot);
        if (!page) return ApiResult<void>(tl::unexpected(std::move(page.error())));
        for (auto& o : *page) out.push_back(std::move(o));
        return ApiResult<void>();
    };
    auto op = page_through(c, "/v5/order/realtime", std::move(params), true, std::move(fn));
    auto walked = co_await std::move(op);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
    co_return out;
}

ApiResult<InstrumentMap> non_empty(InstrumentMap map, std::string_view category) {
    if (map.empty()) {
        return tl::unexpected(ApiError::parse("instruments-info: no " + std::string(category) + " instrument listed"));
    }
    return map;
}

}  // namespace

namespace client {

asio::awaitable<ApiResult<std::int64_t>> get_account_info(BybitClient client) {
    co_return co_await account_status(client);
}

asio::awaitable<ApiResult<BalanceMap>> get_wallet_balance(BybitClient client) {
    auto result = co_await wallet(client);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return parsers::parse_wallet_balance(result->result, result->time_ms);
}

asio::awaitable<ApiResult<PositionMap>> get_positions(BybitClient client) {
    PositionMap out;
    for (std::string_view coin : kSettleCoins) {
        PositionMap coin_map;
        PageFn fn = [&](const bj::value& r) {
            auto page = parsers::parse_positions(r);
            if (!page) return ApiResult<void>(tl::unexpected(std::move(page.error())));
            for (auto& [s, p] : *page) coin_map.insert_or_assign(s, p);
            return ApiResult<void>();
        };
        auto op = page_through(client, "/v5/position/list", position_params(coin), true, std::move(fn));
        auto walked = co_await std::move(op);
        if (!walked) co_return tl::unexpected(std::move(walked.error()));
        for (auto& [s, p] : coin_map) out.insert_or_assign(s, p);
    }
    co_return out;
}

asio::awaitable<ApiResult<void>> switch_to_one_way_mode(BybitClient client) {
    for (std::string_view coin : kSettleCoins) {
        std::string body = R"({"category":"linear","coin":")";
        body.append(coin).append(R"(","mode":0})");
        auto switch_op = send_request(client, "POST", "/v5/position/switch-mode", Params{}, std::move(body), true);
        auto switched = co_await std::move(switch_op);
        if (!switched && !(switched.error() == ApiError::Api && switched.error().code() == 110025)) {
            log::warn(kLogTarget, "bybit switch-mode failed; relying on position read-back",
                      {{"coin", coin}, {"e", log::lazy([&] { return primitives::debug_text(switched.error()); })}});
        }
        std::optional<std::int64_t> leg;
        PageFn fn = [&](const bj::value& r) {
            if (!leg) leg = hedge_leg(r);
            return ApiResult<void>();
        };
        auto op = page_through(client, "/v5/position/list", position_params(coin), true, std::move(fn));
        auto walked = co_await std::move(op);
        if (!walked) co_return tl::unexpected(std::move(walked.error()));
        if (leg) {
            co_return tl::unexpected(ApiError::api(
                0, "bybit hedge-mode leg present (positionIdx=" + std::to_string(*leg) + std::string(kHedgeLegRefusal)));
        }
    }
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<InstrumentMap>> get_instruments(BybitClient client) {
    parsers::LinearInstruments all;
    PageFn fn = [&](const bj::value& r) {
        auto rows = parsers::parse_instrument_rows(r, primitives::InstrumentKind::Perpetual);
        if (!rows) return ApiResult<void>(tl::unexpected(std::move(rows.error())));
        for (auto& [native, info] : *rows) all.add(native, std::move(info));
        return ApiResult<void>();
    };
    Params query{{"category", "linear"}, {"limit", "1000"}};
    auto op = page_through(client, "/v5/market/instruments-info", std::move(query), false, std::move(fn));
    auto walked = co_await std::move(op);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
    co_return non_empty(all.take(), "linear");
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(BybitClient client) {
    std::vector<OpenOrder> out;
    for (std::string_view coin : kSettleCoins) {
        Params query{{"category", "linear"}, {"settleCoin", std::string(coin)}, {"limit", "50"}};
        auto op = open_orders(client, std::move(query), false);
        auto page = co_await std::move(op);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        for (auto& o : *page) out.push_back(std::move(o));
    }
    co_return out;
}

}  // namespace client

namespace client_spot {

asio::awaitable<ApiResult<std::int64_t>> get_account_info(BybitSpotClient client) {
    auto status = co_await account_status(client);
    if (status && *status == 1) {
        co_return tl::unexpected(ApiError::api(
            0, "bybit unifiedMarginStatus=1 is a CLASSIC account \xe2\x80\x94 corvanite spot reads the UTA UNIFIED wallet "
               "(/v5/account/wallet-balance?accountType=UNIFIED); switch this account to UTA (Unified) mode"));
    }
    co_return status;
}

asio::awaitable<ApiResult<SpotAccount>> get_wallet_balance(BybitSpotClient client, std::vector<Symbol> symbols) {
    auto result = co_await wallet(client);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    auto balances = parsers::parse_spot_wallet_balance(result->result, result->time_ms);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    SpotAccount account;
    account.positions = parsers::positions_from_balances(*balances, symbols);
    account.balances = std::move(*balances);
    co_return account;
}

asio::awaitable<std::optional<double>> get_total_equity(BybitSpotClient client) {
    auto result = co_await wallet(client);
    if (!result) {
        log::warn(kLogTarget, "bybit wallet-balance failed, NAV will be 0",
                  {{"err", log::lazy([&] { return result.error().message(); })}});
        co_return std::nullopt;
    }
    auto equity = parsers::parse_total_equity(result->result);
    if (!equity) log::warn(kLogTarget, "bybit wallet-balance missing totalEquity, NAV will be 0");
    co_return equity;
}

asio::awaitable<ApiResult<InstrumentMap>> get_instruments(BybitSpotClient client) {
    InstrumentMap out;
    PageFn fn = [&](const bj::value& r) {
        auto page = parsers::parse_spot_instruments(r);
        if (!page) return ApiResult<void>(tl::unexpected(std::move(page.error())));
        for (auto& [s, info] : *page) out.insert_or_assign(s, std::move(info));
        return ApiResult<void>();
    };
    Params query{{"category", "spot"}, {"limit", "1000"}};
    auto op = page_through(client, "/v5/market/instruments-info", std::move(query), false, std::move(fn));
    auto walked = co_await std::move(op);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
    co_return non_empty(std::move(out), "spot");
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(BybitSpotClient client) {
    Params query{{"category", "spot"}, {"limit", "50"}};
    auto op = open_orders(client, std::move(query), true);
    co_return co_await std::move(op);
}

}  // namespace client_spot

}  // namespace corvanite::bybit
