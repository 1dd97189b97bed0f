#include "exchange_lib/api/orderly/endpoints.hpp"

#include <cctype>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::orderly::client {

namespace asio = boost::asio;
using primitives::OpenOrder;

asio::awaitable<ApiResult<BalanceMap>> get_holding(const OrderlyClient& client) {
    api::QueryParams none;
    auto reply = co_await send_request(client, "GET", "/v1/client/holding", std::move(none), std::nullopt, true);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_holding(*reply);
}

asio::awaitable<ApiResult<Instruments>> get_instruments(const OrderlyClient& client, primitives::InstrumentKind kind) {
    api::QueryParams none;
    auto reply = co_await send_request(client, "GET", "/v1/public/info", std::move(none), std::nullopt, false);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_instruments(*reply, kind);
}

asio::awaitable<ApiResult<PositionsState>> get_positions(const OrderlyClient& client) {
    api::QueryParams none;
    auto reply = co_await send_request(client, "GET", "/v1/positions", std::move(none), std::nullopt, true);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_positions(*reply);
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const OrderlyClient& client) {
    api::QueryParams none;
    auto reply = co_await send_request(client, "GET", "/v1/client/info", std::move(none), std::nullopt, true);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_fee_rates(*reply);
}

asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_funding_fees(const OrderlyClient& client,
                                                                                      std::int64_t start_ms,
                                                                                      std::int64_t end_ms) {
    std::vector<primitives::FundingFeeRecord> all;
    for (int page = 1; page <= kMaxFundingPages; ++page) {
        api::QueryParams params{{"start_t", std::to_string(start_ms)},
                                {"end_t", std::to_string(end_ms)},
                                {"page", std::to_string(page)},
                                {"size", std::to_string(kFundingPageSize)}};
        auto reply =
            co_await send_request(client, "GET", "/v1/funding_fee/history", std::move(params), std::nullopt, true);
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        auto got = parsers::parse_funding_fees(*reply);
        if (!got) co_return tl::unexpected(std::move(got.error()));
        const std::size_t rows = got->rows;
        for (auto& r : got->records) all.push_back(std::move(r));
        if (rows < static_cast<std::size_t>(kFundingPageSize)) co_return all;
    }
    co_return tl::unexpected(primitives::ApiError::parse("get_funding_fees: truncated at " +
                                                         std::to_string(kMaxFundingPages) + " pages"));
}

asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_trades(const OrderlyClient& client,
                                                                     const primitives::Symbol& symbol,
                                                                     std::int64_t since_ms) {
    std::size_t seen = 0;
    const std::string native = exchange::orderly::symbol_to_native(symbol, primitives::InstrumentKind::Perpetual);
    // Numbered pages, until a short one or the total the answer names.
    auto fetch = [&](std::int64_t page) -> asio::awaitable<ApiResult<api::paging::Page<primitives::Order, std::int64_t>>> {
        api::QueryParams params{{"symbol", native},
                                {"start_t", std::to_string(since_ms)},
                                {"page", std::to_string(page)},
                                {"size", std::to_string(kTradePageSize)}};
        auto reply = co_await send_request(client, "GET", "/v1/trades", std::move(params), std::nullopt, true);
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        auto got = parsers::parse_trades(*reply);
        if (!got) co_return tl::unexpected(std::move(got.error()));
        seen += got->rows;
        api::paging::Page<primitives::Order, std::int64_t> out;
        out.items = std::move(got->fills);
        const bool short_page = got->rows < static_cast<std::size_t>(kTradePageSize);
        const bool total_reached = got->total && static_cast<std::int64_t>(seen) >= *got->total;
        if (!short_page && !total_reached) out.next = page + 1;
        co_return out;
    };
    co_return co_await api::paging::read_pages<primitives::Order>("get_trades", kMaxTradePages, std::int64_t{1}, fetch);
}

asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_klines(const OrderlyClient& client,
                                                                    const primitives::Symbol& symbol,
                                                                    std::size_t limit) {
    api::QueryParams params{
        {"symbol", exchange::orderly::symbol_to_native(symbol, primitives::InstrumentKind::Perpetual)},
        {"type", "1m"},
        {"limit", std::to_string(limit)}};
    auto reply = co_await send_request(client, "GET", "/v1/kline", std::move(params), std::nullopt,
                                       client.signer != nullptr);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_kline_rows(*reply, 60000);
}

asio::awaitable<ApiResult<std::optional<primitives::BookTicker>>> get_book_ticker(const OrderlyClient& client,
                                                                                  const primitives::Symbol& symbol) {
    const std::string path =
        "/v1/orderbook/" + exchange::orderly::symbol_to_native(symbol, primitives::InstrumentKind::Perpetual);
    api::QueryParams params{{"max_level", "1"}};
    auto reply = co_await send_request(client, "GET", path, std::move(params), std::nullopt, true);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_orderbook_top(*reply);
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const OrderlyClient& client) {
    std::vector<OpenOrder> all;
    std::size_t seen = 0;
    for (int page = 1; page <= kMaxOrderPages; ++page) {
        api::QueryParams params{{"status", "INCOMPLETE"},
                                {"page", std::to_string(page)},
                                {"size", std::to_string(kOrderPageSize)}};
        auto reply = co_await send_request(client, "GET", "/v1/orders", std::move(params), std::nullopt, true);
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        auto got = parsers::parse_orders(*reply);
        if (!got) co_return tl::unexpected(std::move(got.error()));
        seen += got->rows;
        for (auto& o : got->orders) all.push_back(std::move(o));
        // Done on an empty or short page, or once the venue's total is reached.
        const bool short_page = got->rows < static_cast<std::size_t>(kOrderPageSize);
        const bool total_reached = got->total && static_cast<std::int64_t>(seen) >= *got->total;
        if (got->rows == 0 || short_page || total_reached) co_return all;
    }
    co_return tl::unexpected(primitives::ApiError::parse("get_open_orders: truncated at " +
                                                         std::to_string(kMaxOrderPages) + " pages"));
}

namespace {

// The venue's word that it holds no such order. -1000 (on HTTP 500) is also its "unknown error",
// which answers nothing: only the documented text "The data does not exist." tells them apart.
bool lookup_not_known(const primitives::ApiError& e) {
    if (e == primitives::ApiError::OrderNotFound) return true;
    if (e.kind() != primitives::ApiError::Api || e.code() != -1000) return false;
    std::string lower = e.msg();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("does not exist") != std::string::npos;
}

asio::awaitable<ApiResult<std::optional<primitives::Order>>> ask_order(const OrderlyClient& client, std::string path) {
    api::QueryParams none;
    auto reply = co_await send_request(client, "GET", std::move(path), std::move(none), std::nullopt, true);
    if (!reply) {
        if (lookup_not_known(reply.error())) co_return std::optional<primitives::Order>{};
        co_return tl::unexpected(std::move(reply.error()));
    }
    const boost::json::object* envelope = reply->if_object();
    const boost::json::value* data = envelope != nullptr ? envelope->if_contains("data") : nullptr;
    if (data == nullptr || !data->is_object()) co_return tl::unexpected(primitives::ApiError::parse("order reply without data"));
    auto order = parsers::parse_order(data->as_object());
    if (!order) co_return tl::unexpected(primitives::ApiError::parse("order reply names no known symbol"));
    co_return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
}

}  // namespace

asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_client_id(const OrderlyClient& client,
                                                                                std::string client_order_id) {
    co_return co_await ask_order(client, "/v1/client/order/" + client_order_id);
}

asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(const OrderlyClient& client,
                                                                         std::string order_id) {
    auto got = co_await ask_order(client, "/v1/order/" + order_id);
    // An answer about another order is no answer about this one.
    if (got && got->has_value() && (*got)->order_id != order_id) co_return std::optional<primitives::Order>{};
    co_return got;
}

}  // namespace corvanite::orderly::client
