#include "executor/api_module/order_lookup.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/api_module/ask_again.hpp"

namespace corvanite::api_module {

namespace {

namespace asio = boost::asio;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;

constexpr std::string_view kLookupTarget = "executor::api_module::order_lookup";

// One ask; a lookup that threw answers nothing, as a refusal does.
asio::awaitable<LookUpResult> ask_once(const OrderLookupSource& source, const Symbol& symbol,
                                       const std::string& client_order_id, bool by_id) {
    try {
        auto op = by_id ? source.look_up_by_id(symbol, client_order_id) : source.look_up(symbol, client_order_id);
        co_return co_await std::move(op);
    } catch (const boost::system::system_error& e) {
        if (is_cancellation(e)) throw;
        co_return tl::unexpected(ApiError::network(std::string("lookup failed: ") + e.what()));
    } catch (const std::exception& e) {
        co_return tl::unexpected(ApiError::network(std::string("lookup failed: ") + e.what()));
    }
}

// `by_id`: `id` is the venue's order id, asked through `look_up_by_id`.
asio::awaitable<void> look_up_task(OrderLookupSource source, Symbol symbol, std::string id, bool by_id) {
    const std::string& client_order_id = id;
    AskAgain again(kLookUpRetryFirstMs, kLookUpRetryLongestMs);
    again.told_now();
    std::int64_t not_before = 0;
    const std::int64_t started = runtime::mono_ms();
    for (;;) {
        co_await api::host_backoff::wait_free(source.base_url, not_before);
        if (!source.events.has_receiver()) co_return;
        LookUpResult got = co_await ask_once(source, symbol, client_order_id, by_id);
        if (got) {
            Order* known = got->has_value() ? &**got : nullptr;
            events::ev::OrderLookedUp answer;
            answer.symbol = symbol;
            if (by_id) {
                answer.order_id = id;
                if (known != nullptr) answer.client_order_id = known->client_order_id;
            } else {
                answer.client_order_id = id;
            }
            if (known != nullptr) answer.order = std::make_unique<Order>(std::move(*known));
            source.events.send(std::move(answer));
            co_return;
        }
        const std::int64_t now = runtime::mono_ms();
        const std::int64_t pause = again.next_pause();
        if (again.tell()) {
            log::warn(kLookupTarget, "the venue has not answered about an order yet, asking again",
                      {{"client_order_id", client_order_id},
                       {"error", got.error().message()},
                       {"waited_ms", now - started}});
        } else {
            log::info(kLookupTarget, "order lookup refused, asking again",
                      {{"client_order_id", client_order_id}, {"error", got.error().message()}, {"pause_ms", pause}});
        }
        source.events.send(events::ev::RestQueryError{kOpLookUpOrder, std::move(got.error())});
        not_before = now + pause;
    }
}

}  // namespace

void look_up_order(OrderLookupSource source, Symbol symbol, std::string client_order_id) {
    if (!source.look_up) return;
    auto runtime = source.runtime;
    runtime::spawn_poll(runtime, look_up_task(std::move(source), std::move(symbol), std::move(client_order_id), false));
}

void look_up_order_id(OrderLookupSource source, Symbol symbol, std::string order_id) {
    if (!source.look_up_by_id) return;
    auto runtime = source.runtime;
    runtime::spawn_poll(runtime, look_up_task(std::move(source), std::move(symbol), std::move(order_id), true));
}

}  // namespace corvanite::api_module
