#pragma once
// An exchange's WebSocket order-entry connections: a fixed number of connection tasks, each
// fed by its own request channel, picked in round-robin order. Nothing comes back through
// the pool: tasks report every outcome as an ExecutorEvent, and the pool reports a request
// it could not hand to a running connection as that request's error event ("no connection
// available"). A cancel is the exception where the venue documents a REST cancel: with a
// cancel road set, a cancel no connection takes (or one still queued on a connection that
// ended before writing it) goes over that road instead, since an order left working at the
// venue is worse than a cancel sent another way.
//
//     ws_api::WsApiPool pool(runtime, settings.connection_count, event_tx,
//                            [cfg](ws_api::TaskInputs in) { return okx::task::run(okx::task::make(std::move(in), cfg)); });
//     pool.reap_finished();            // every 10 s tick: opens the first connections
//     pool.place_order(std::move(request));
//
// Owned by the exchange adapter and used only from the executor's event loop; no lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/loop_progress.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::ws_api {

using primitives::ApiError;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::ws_api";

// ---- requests --------------------------------------------------------------------------

namespace req {
struct Place {
    OrderRequest order;
};
struct Cancel {
    Symbol symbol;
    std::string client_order_id;
    // Whether the cancel may leave over REST while its venue host is held (a stopping
    // executor's); a WebSocket connection ignores it.
    api::host_backoff::Pass pass = api::host_backoff::Pass::None;
};
// The tracked order's request, already carrying its new price and size.
struct Modify {
    OrderRequest order;
};
}  // namespace req

// Tags 0..2 in this order.
using WsApiRequest = std::variant<req::Place, req::Cancel, req::Modify>;

enum class RequestType : std::uint8_t { Place = 0, Cancel = 1, Modify = 2 };

std::string_view request_type_name(RequestType t);  // "Place", "Cancel", "Modify"
inline void debug_append(std::string& out, RequestType t) { out += request_type_name(t); }

RequestType request_type(const WsApiRequest& r) noexcept;
const std::string& client_order_id(const WsApiRequest& r) noexcept;
std::string& client_order_id(WsApiRequest& r) noexcept;
const Symbol& symbol(const WsApiRequest& r) noexcept;

// The error event of a request of this kind: PlaceOrderError, CancelOrderError or
// ModifyOrderError.
events::ExecutorEvent error_event(RequestType type, std::string client_order_id, ApiError error, bool unsent = false);

// The answer to a request sent over REST: OrderResponse with the order read from the reply
// (its info source the request's kind), or the request kind's error event.
events::ExecutorEvent order_reply_event(RequestType type, std::string client_order_id,
                                        primitives::ApiResult<primitives::OpenOrder> reply);

using RequestSender = runtime::Sender<WsApiRequest>;
using RequestReceiver = runtime::Receiver<WsApiRequest>;

// The venue's documented REST cancel, for a cancel no order-entry connection can send: it
// answers the cancel with the events a connection's answer would give (the order, or the
// cancel's error event). Called on the executor's loop or on a connection's task; it must
// not block, and it must hold nothing the adapter owns (it outlives moves of the adapter).
using CancelRoad = std::function<void(req::Cancel)>;

// ---- connection tasks ------------------------------------------------------------------

// Shared by a slot's task and the pool: since when the task has been serving (logged in),
// on runtime::Clock, which the pool reads to pace the reopening of that slot; and how far the
// task has got, for a test to see: readings count its starts of serving (its keepalive and
// sweep periods set), frames those it handled while serving, checks its keepalive rounds
// (each tick, whether it wrote or not).
class SlotStatus {
public:
    void mark_serving(runtime::Clock::time_point now) noexcept {
        since_ns_.store(now.time_since_epoch().count(), std::memory_order_release);
    }
    // None while the task has not logged in (or never did).
    std::optional<runtime::Clock::duration> served_for(runtime::Clock::time_point now) const noexcept {
        const auto since = since_ns_.load(std::memory_order_acquire);
        if (since < 0) return std::nullopt;
        return now.time_since_epoch() - runtime::Clock::duration(since);
    }

    runtime::LoopProgress& progress() noexcept { return progress_; }
    const runtime::LoopProgress& progress() const noexcept { return progress_; }

private:
    std::atomic<std::int64_t> since_ns_{-1};
    runtime::LoopProgress progress_;
};

// What the pool hands to an exchange's task constructor for one slot.
struct TaskInputs {
    std::size_t conn_idx = 0;
    // Unique per pool and per spawn; the task's WsApiDisconnected carries it so that the
    // end of a connection already replaced is recognised.
    std::uint64_t generation = 0;
    events::EventSender event_tx;
    RequestReceiver requests;
    // When the task may start connecting: a slot is never reopened faster than once a
    // second, and slower after connections that failed or ended early.
    runtime::Clock::time_point opens_at{};
    std::shared_ptr<SlotStatus> status = std::make_shared<SlotStatus>();
    // Where a cancel still queued when the connection ends goes; empty: it is answered.
    CancelRoad cancel_road;
};

// Reopening pace of one slot.
inline constexpr runtime::Clock::duration kReopenMinGap = std::chrono::seconds(1);
inline constexpr runtime::Clock::duration kReopenMaxDelay = std::chrono::seconds(30);
inline constexpr runtime::Clock::duration kShortLived = std::chrono::seconds(10);
inline constexpr runtime::Clock::duration kLongLived = std::chrono::seconds(60);

// Builds the exchange task's state from its inputs and the pool's settings (captured), and
// gives the task's run operation. Must not fail.
using TaskFactory = std::function<boost::asio::awaitable<void>(TaskInputs)>;

// ---- the pool --------------------------------------------------------------------------

class WsApiPool {
public:
    // Starts nothing: the first connections open at the first reap_finished.
    WsApiPool(boost::asio::any_io_executor runtime, std::size_t connection_count, events::EventSender event_tx,
              TaskFactory make_task);
    WsApiPool(WsApiPool&&) noexcept;
    WsApiPool& operator=(WsApiPool&&) noexcept;
    // Drops the request senders; running tasks see their channel close and keep serving
    // their socket until it ends.
    ~WsApiPool();

    // Never wait. A request no running connection takes is answered at once with its error
    // event, Network "no connection available", and dropped; a cancel goes over the cancel
    // road when one is set.
    void place_order(OrderRequest order);
    void cancel_order(Symbol symbol, std::string client_order_id,
                      api::host_backoff::Pass pass = api::host_backoff::Pass::None);
    void modify_order(OrderRequest order);

    // The venue's REST cancel; set before the first connection opens (connections opened
    // earlier answer their queued cancels instead).
    void set_cancel_road(CancelRoad road) { cancel_road_ = std::move(road); }
    bool has_cancel_road() const noexcept { return static_cast<bool>(cancel_road_); }

    // Round-robin pick from `cursor`, skipping empty slots, finished tasks, tasks still
    // waiting out their reopening delay and tasks whose channel refuses; true when a task's
    // channel took the request (and moved it away); a refused request stays with the caller.
    bool send_to_ready(WsApiRequest& request);

    // Starts tasks until `connection_count` are running; gives how many it started.
    std::size_t ensure_connections();

    // The end of the connection of this slot and generation: the slot's task is aborted
    // and replaced under the same conn_idx. An event of an earlier generation (the slot was
    // refilled since) changes nothing; an index beyond the slots only refills.
    void restart_connection(std::size_t conn_idx, std::uint64_t generation);
    // Empties the slots of finished tasks and refills.
    void reap_finished();

    // Inspection.
    std::size_t connection_count() const noexcept { return connection_count_; }
    std::size_t slot_count() const noexcept { return slots_.size(); }
    std::size_t cursor() const noexcept { return cursor_; }
    std::size_t running_count() const;
    // The generation of the task in slot `i`; none for an empty or absent slot.
    std::optional<std::uint64_t> slot_generation(std::size_t i) const;
    bool slot_finished(std::size_t i) const;  // true for an empty or absent slot
    // The reopening delay the next task of slot `i` will wait (before the 1 s minimum gap).
    runtime::Clock::duration slot_backoff(std::size_t i) const;
    // How far the task now in slot `i` has got; none for an empty or absent slot.
    std::shared_ptr<const runtime::LoopProgress> slot_progress(std::size_t i) const;

private:
    struct Slot {
        runtime::TaskHandle task;
        RequestSender tx;
        std::uint64_t generation = 0;
        std::shared_ptr<SlotStatus> status;
        runtime::Clock::time_point opens_at;  // when the task starts connecting
    };
    // What outlives a slot's tasks: the pace of its reopening.
    struct Pace {
        runtime::Clock::duration backoff{0};
        std::optional<runtime::Clock::time_point> last_open;
    };

    void send_or_fail(WsApiRequest&& request);
    void fail(RequestType type, std::string client_order_id);
    // Empties a slot, learning from how long its task served.
    void retire(std::size_t idx, bool abort);

    boost::asio::any_io_executor runtime_;
    std::vector<std::optional<Slot>> slots_;
    std::vector<Pace> pace_;  // one per slot index
    events::EventSender event_tx_;
    TaskFactory make_task_;
    CancelRoad cancel_road_;
    std::size_t connection_count_ = 0;
    std::size_t cursor_ = 0;
    std::uint64_t next_generation_ = 1;
};

}  // namespace corvanite::ws_api
