#include "exchange_lib/api/orderly/endpoints.hpp"

#include <string>
#include <utility>

namespace corvanite::orderly::client {

namespace asio = boost::asio;
using primitives::OpenOrder;

asio::awaitable<ApiResult<BalanceMap>> get_holding(const OrderlyClient& client) {
    auto reply = co_await send_request(client, "GET", "/v1/client/holding", {}, std::nullopt, true);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_holding(*reply);
}

asio::awaitable<ApiResult<Instruments>> get_instruments(const OrderlyClient& client, primitives::InstrumentKind kind) {
    auto reply = co_await send_request(client, "GET", "/v1/public/info", {}, std::nullopt, false);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_instruments(*reply, kind);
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

}  // namespace corvanite::orderly::client
