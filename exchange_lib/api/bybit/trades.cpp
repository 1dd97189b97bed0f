#include "exchange_lib/api/bybit/trades.hpp"

#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bybit {

namespace {
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
}  // namespace

namespace parsers {

ApiResult<ExecutionPage> parse_execution_page(const bj::value& result, bool spot) {
    const bj::object* obj = result.if_object();
    if (obj == nullptr) return tl::unexpected(ApiError::parse("execution list: result is not an object"));
    const bj::array* list = jr::array_field(*obj, "list");
    if (list == nullptr) return tl::unexpected(jr::missing("list"));
    ExecutionPage page;
    page.next_cursor = std::string(jr::text_field(*obj, "nextPageCursor").value_or(""));
    // The rows name no category: the answer names it once for all of them.
    const events::Product product = user_data_stream::bybit::category_product(jr::text_field(*obj, "category"));
    // The same reader as the pushed executions: a row and a push of one trade agree.
    for (auto& event : user_data_stream::bybit::parse_execution(*list, spot)) {
        auto* fill = std::get_if<events::ev::OrderFill>(&event);
        if (fill == nullptr || !fill->order) continue;
        fill->order->info_source = primitives::InfoSource::QueryOrderApi;
        fill->order->product = fill->product != events::Product::Any ? fill->product : product;
        page.fills.push_back(std::move(*fill->order));
    }
    return page;
}

}  // namespace parsers

boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_executions(RestClient client,
                                                                                 primitives::Symbol symbol, bool spot,
                                                                                 std::int64_t start_ms) {
    auto fetch = [&](const std::string& cursor) -> boost::asio::awaitable<ApiResult<api::paging::Page<primitives::Order>>> {
        Params query{{"category", spot ? "spot" : "linear"},
                     {"symbol", exchange::bybit::symbol_to_native(symbol, spot)},
                     {"execType", "Trade"},
                     {"startTime", std::to_string(start_ms)},
                     {"limit", std::to_string(kExecutionPageLimit)}};
        if (!cursor.empty()) query.push_back(Param{"cursor", cursor, true});
        auto op = send_request(client, "GET", "/v5/execution/list", std::move(query), std::nullopt, true);
        auto result = co_await std::move(op);
        if (!result) co_return tl::unexpected(std::move(result.error()));
        auto page = parsers::parse_execution_page(*result, spot);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        api::paging::Page<primitives::Order> out;
        out.items = std::move(page->fills);
        if (!page->next_cursor.empty()) out.next = std::move(page->next_cursor);
        co_return out;
    };
    co_return co_await api::paging::read_pages<primitives::Order>("get_user_trades", kExecutionMaxPages, std::string(),
                                                                  fetch);
}

}  // namespace corvanite::bybit
