#include "executor/api_module/open_order_lists.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/api_module/ask_again.hpp"

namespace corvanite::api_module {

struct OpenOrderLists::State {
    std::mutex mutex;
    bool waiting = false;  // a list waits for its turn
};

namespace {

namespace asio = boost::asio;

// The list no longer waits, whichever way its task ends.
struct ListWaiting {
    std::shared_ptr<OpenOrderLists::State> state;
    void over() {
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->waiting = false;
        state.reset();
    }
    ~ListWaiting() { over(); }
};

asio::awaitable<OpenOrderList> list_once(const OpenOrderSource& source) {
    try {
        auto op = source.list();
        co_return co_await std::move(op);
    } catch (const boost::system::system_error& e) {
        if (is_cancellation(e)) throw;
        co_return tl::unexpected(primitives::ApiError::network(std::string("open-order list failed: ") + e.what()));
    } catch (const std::exception& e) {
        co_return tl::unexpected(primitives::ApiError::network(std::string("open-order list failed: ") + e.what()));
    }
}

asio::awaitable<void> open_order_list_task(std::shared_ptr<OpenOrderLists::State> state, OpenOrderSource source) {
    ListWaiting waiting{std::move(state)};
    api::host_queue::Turn turn = co_await api::host_queue::take(source.base_url);
    // From here an ask wants a list of its own: this one may have been built before it.
    waiting.over();
    if (!source.events.has_receiver()) co_return;
    const std::int64_t asked_ms = runtime::mono_ms();
    OpenOrderList got = co_await list_once(source);
    turn.end(got);
    if (got) {
        source.events.send(events::ev::OpenOrdersSnapshot{std::move(*got), asked_ms});
    } else {
        source.events.send(events::ev::RestQueryError{kOpListOpenOrders, std::move(got.error())});
    }
}

}  // namespace

OpenOrderLists::OpenOrderLists() : state_(std::make_shared<State>()) {}
OpenOrderLists::~OpenOrderLists() = default;
OpenOrderLists::OpenOrderLists(OpenOrderLists&&) noexcept = default;
OpenOrderLists& OpenOrderLists::operator=(OpenOrderLists&&) noexcept = default;

void OpenOrderLists::ask(OpenOrderSource source) {
    if (!source.list) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->waiting) return;
        state_->waiting = true;
    }
    auto runtime = source.runtime;
    runtime::spawn_poll(runtime, open_order_list_task(state_, std::move(source)));
}

}  // namespace corvanite::api_module
