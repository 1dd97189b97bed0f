#pragma once
// The shared REST order path: for venues whose orders, cancels and amends leave as REST
// requests rather than over an order-entry socket. Each request that passes the adapter's
// Admission becomes one detached task on the executor's runtime, and every task ends in
// exactly one outcome on the executor's channel:
//   - the venue read an order from the answer: OrderResponse (ws_api::order_reply_event);
//   - the venue accepted the request and says nothing more (a cancel whose effect the
//     private stream reports): no event;
//   - refused before sending (empty client order id, a price or size the venue cannot take,
//     the venue's own builder refusing): the request kind's error event, marked unsent;
//   - the venue's error: the error event with it unchanged;
//   - no answer within the time-out: Timeout; an answer the reader cannot read: Parse
//     (the outcome is unknown, never taken for an acceptance).
// A placement reported failed whose order later shows up live (a snapshot or an update) is
// adopted by the order table with its cancel due.
//
// How a venue plugs in: it supplies only a RestVenue, three functions over its own client.
//
//     auto venue = std::make_shared<rest_orders::RestVenue>();
//     venue->build = [mode](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> { ... };
//     venue->send = [client](RestCall call) { return myvenue::send_call(client, std::move(call)); };
//     venue->read = [](const ws_api::WsApiRequest& r, const boost::json::value& data) -> Reply { ... };
//     rest_orders::RestOrderPath orders(runtime, event_tx, std::move(venue));
//     // in the adapter:
//     bool submit_order(A& a, OrderRequest r) { return a.orders.submit_order(a.admission, std::move(r)); }
//
// `send` is a coroutine that signs, sends (consulting the host back-off) and unwraps the
// venue's envelope; it must take what it needs by value. Nothing here retries or logs.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/order_values.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"

namespace corvanite::api_module::rest_orders {

using primitives::ApiResult;

// One order request as it goes over REST. The sender signs exactly these parts.
struct RestCall {
    std::string method;  // "POST", "DELETE", ...
    std::string path;
    api::QueryParams query;
    std::string body;  // empty: no body
    // Whether the call may go out while its host is held (a stopping executor's cancel or
    // reduce-only order); the venue's sender hands it to its host check.
    api::host_backoff::Pass pass = api::host_backoff::Pass::None;
};

// What a venue reads from an answered request: the order (sent as OrderResponse), nothing
// (accepted, no event), or an error (sent as the request's error event).
using Reply = ApiResult<std::optional<primitives::OpenOrder>>;

// The reply of a reader that always names the order (or fails).
inline Reply order_reply(ApiResult<primitives::OpenOrder> r) {
    if (!r) return tl::unexpected(std::move(r.error()));
    return std::optional<primitives::OpenOrder>(std::move(*r));
}

// The order of a reader that gives the whole order record (no fill is reported by a reply).
primitives::OpenOrder open_order_of(primitives::Order order);
inline Reply order_reply(ApiResult<primitives::Order> r) {
    if (!r) return tl::unexpected(std::move(r.error()));
    return std::optional<primitives::OpenOrder>(open_order_of(std::move(*r)));
}

inline constexpr runtime::Clock::duration kDefaultTimeout = std::chrono::seconds(30);

struct RestVenue {
    // The call for a request, or the error that refuses it before anything is sent.
    std::function<ApiResult<RestCall>(const ws_api::WsApiRequest&)> build;
    // Sends one call; the answer's payload or the error.
    std::function<boost::asio::awaitable<ApiResult<boost::json::value>>(RestCall)> send;
    // Reads the payload of an answer that came back without error.
    std::function<Reply(const ws_api::WsApiRequest&, const boost::json::value&)> read;
    // Measured on runtime::Clock from the moment the task starts sending.
    runtime::Clock::duration timeout = kDefaultTimeout;
    // Venues without an amend refuse every one at admission.
    bool amends = false;
};

// The local checks every order road shares, before its builder runs (order_values.hpp).
using ws_api::local_refusal;

// One request, start to end: exactly one outcome (or none for a bare acceptance) on `events`.
// A task dropped before it ends (its runtime shut down) answers Network "request abandoned".
// `pass` says whether the call may go out while its host is held.
boost::asio::awaitable<void> run_request(std::shared_ptr<const RestVenue> venue, ws_api::WsApiRequest request,
                                         events::EventSender events,
                                         api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// A WebSocket venue's documented REST cancel as its order-entry pool's cancel road: each
// cancel the pool hands over (already admitted) becomes one run_request task with the pass
// it carries. `venue` needs to build and read cancels only.
//
//     pool.set_cancel_road(rest_orders::cancel_road(runtime, events, gateio_cancels(client)));
ws_api::CancelRoad cancel_road(boost::asio::any_io_executor runtime, events::EventSender events,
                               std::shared_ptr<const RestVenue> venue);

// The refusal a cancel-only venue's builder gives any other request.
primitives::ApiError cancel_only(const ws_api::WsApiRequest& request);

// The admission half, kept by an adapter beside its Admission. Event-loop thread only.
class RestOrderPath {
public:
    RestOrderPath(boost::asio::any_io_executor runtime, events::EventSender events,
                  std::shared_ptr<const RestVenue> venue);

    // Windows first (no exception), then the back-off unless reduce-only; an admitted place
    // counts in both windows whatever its outcome.
    bool submit_order(Admission& admission, primitives::OrderRequest request);
    // Passes once the back-off has passed; never counted.
    bool submit_cancel(Admission& admission, primitives::Symbol symbol, std::string client_order_id);
    // Counted like a place; always false (nothing sent, nothing counted) for a venue without amends.
    bool submit_amend(Admission& admission, const primitives::OrderRequest& request);

    // Starts the task of an already admitted request.
    void spawn(ws_api::WsApiRequest request,
               api::host_backoff::Pass pass = api::host_backoff::Pass::None) const;

    const RestVenue& venue() const noexcept { return *venue_; }

private:
    boost::asio::any_io_executor runtime_;
    events::EventSender events_;
    std::shared_ptr<const RestVenue> venue_;
};

}  // namespace corvanite::api_module::rest_orders
