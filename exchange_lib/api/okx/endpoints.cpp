#include "exchange_lib/api/okx/endpoints.hpp"

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx {

namespace asio = boost::asio;
namespace jr = api::json_read;

std::string_view inst_type(primitives::InstrumentKind kind) {
    return kind == primitives::InstrumentKind::Spot ? "SPOT" : "SWAP";
}

std::optional<std::int64_t> bar_period_ms(std::string_view bar) {
    if (bar == "1m") return 60000;
    if (bar == "5m") return 300000;
    if (bar == "15m") return 900000;
    if (bar == "1H") return 3600000;
    if (bar == "4H") return 14400000;
    if (bar == "1D") return 86400000;
    return std::nullopt;
}

namespace client {

namespace {

api::QueryParams by_type(InstrumentKind kind) { return {{"instType", std::string(inst_type(kind))}}; }

}  // namespace

asio::awaitable<ApiResult<std::unordered_map<Symbol, BookTicker>>> get_tickers(const OkxClient& client,
                                                                              InstrumentKind kind) {
    auto env = co_await send_request(client, "/api/v5/market/tickers", by_type(kind), false, false);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_tickers(*env);
}

asio::awaitable<ApiResult<Instruments>> get_instruments(const OkxClient& client, InstrumentKind kind) {
    auto env = co_await send_request(client, "/api/v5/public/instruments", by_type(kind), false, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_instruments(*env, kind);
}

asio::awaitable<ApiResult<OkxAccountBalance>> get_account_balance(const OkxClient& client) {
    auto env = co_await send_request(client, "/api/v5/account/balance", {}, true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_account_balance(*env);
}

asio::awaitable<ApiResult<BalanceMap>> get_balance(const OkxClient& client) {
    auto env = co_await send_request(client, "/api/v5/account/balance", {}, true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_balance_details(*env);
}

asio::awaitable<ApiResult<PositionMap>> get_positions(const OkxClient& client, InstrumentKind kind) {
    auto env = co_await send_request(client, "/api/v5/account/positions", by_type(kind), true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_positions(*env);
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const OkxClient& client, InstrumentKind kind) {
    std::vector<OpenOrder> out;
    std::string after;
    for (int pages = 1;; ++pages) {
        api::QueryParams params = by_type(kind);
        if (!after.empty()) params.emplace_back("after", after);
        auto env = co_await send_request(client, "/api/v5/trade/orders-pending", std::move(params), true, true);
        if (!env) co_return tl::unexpected(std::move(env.error()));
        auto page = parsers::parse_open_orders(*env);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        for (auto& o : *page) out.push_back(std::move(o));
        // Whether more pages follow is read off the raw page: the parser leaves out orders on
        // instruments it cannot name.
        const boost::json::object* obj = env->if_object();
        const boost::json::array* data = obj ? jr::array_field(*obj, "data") : nullptr;
        if (data == nullptr || data->size() < kOpenOrdersPage) co_return out;
        const boost::json::object* last = data->back().if_object();
        const auto last_id = last ? jr::text_field(*last, "ordId") : std::nullopt;
        if (!last_id || *last_id == after) co_return out;
        if (pages >= kMaxOpenOrderPages) {
            co_return tl::unexpected(ApiError::parse("/api/v5/trade/orders-pending: truncated at " +
                                                     std::to_string(kMaxOpenOrderPages) + " pages"));
        }
        if (!api::cursor_is_safe(*last_id)) {
            co_return tl::unexpected(
                ApiError::parse("/api/v5/trade/orders-pending: page cursor holds a byte that cannot be sent as is"));
        }
        after = std::string(*last_id);
    }
}

asio::awaitable<ApiResult<std::vector<Bar>>> get_candles(const OkxClient& client, Symbol symbol, InstrumentKind kind,
                                                         std::string bar, std::int64_t start_ms, std::int64_t end_ms,
                                                         std::int64_t limit) {
    api::QueryParams params{{"instId", exchange::okx::symbol_to_native(symbol, kind)},
                            {"bar", bar},
                            {"before", jr::integer_text(start_ms - 1)},
                            {"after", jr::integer_text(end_ms + 1)},
                            {"limit", jr::integer_text(limit)}};
    auto env = co_await send_request(client, "/api/v5/market/candles", std::move(params), false, false);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    const auto period = bar_period_ms(bar);
    if (!period) co_return tl::unexpected(ApiError::parse("unsupported bar interval: " + bar));
    co_return parsers::parse_candles(*env, *period);
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const OkxClient& client, InstrumentKind kind) {
    auto env = co_await send_request(client, "/api/v5/account/trade-fee", by_type(kind), true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_fee_rates(*env, kind);
}

asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_funding_bills(const OkxClient& client,
                                                                                       std::int64_t begin_ms,
                                                                                       std::int64_t end_ms) {
    api::QueryParams params{{"instType", "SWAP"},
                            {"type", "8"},
                            {"begin", jr::integer_text(begin_ms)},
                            {"end", jr::integer_text(end_ms)}};
    auto env = co_await send_request(client, "/api/v5/account/bills", std::move(params), true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::parse_funding_bills(*env);
}

asio::awaitable<ApiResult<void>> check_position_mode(const OkxClient& client) {
    auto env = co_await send_request(client, "/api/v5/account/config", {}, true, true);
    if (!env) co_return tl::unexpected(std::move(env.error()));
    co_return parsers::check_position_mode(*env);
}

}  // namespace client
}  // namespace corvanite::okx
