#include "executor/api_module/rest_orders.hpp"

#include <exception>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::api_module::rest_orders {

namespace asio = boost::asio;
using primitives::ApiError;
using ws_api::RequestType;

namespace {

// Sends the request's one outcome; a task torn down before it got there still answers.
class Outcome {
public:
    Outcome(events::EventSender events, RequestType type, std::string client_order_id)
        : events_(std::move(events)), type_(type), client_order_id_(std::move(client_order_id)) {}
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (!done_) fail(ApiError::network("request abandoned"));
    }

    void fail(ApiError error, bool unsent = false) {
        done_ = true;
        events_.send(ws_api::error_event(type_, std::move(client_order_id_), std::move(error), unsent));
    }
    void reply(Reply reply) {
        done_ = true;
        if (!reply) return fail(std::move(reply.error()));
        if (!*reply) return;  // accepted; the private stream tells the rest
        events_.send(ws_api::order_reply_event(type_, std::move(client_order_id_), std::move(**reply)));
    }

private:
    events::EventSender events_;
    RequestType type_;
    std::string client_order_id_;
    bool done_ = false;
};

}  // namespace

asio::awaitable<void> run_request(std::shared_ptr<const RestVenue> venue, ws_api::WsApiRequest request,
                                  events::EventSender events, api::host_backoff::Pass pass) {
    Outcome outcome(std::move(events), ws_api::request_type(request), ws_api::client_order_id(request));
    if (auto refused = local_refusal(request)) co_return outcome.fail(std::move(*refused), true);
    auto call = venue->build(request);
    if (!call) co_return outcome.fail(std::move(call.error()), true);
    call->pass = pass;

    try {
        auto ex = co_await asio::this_coro::executor;
        runtime::Timer deadline(ex, runtime::Clock::now() + venue->timeout);
        auto send = venue->send(std::move(*call));
        auto first = co_await runtime::select(std::move(send), deadline.async_wait(asio::deferred));
        if (first.index() == 1) co_return outcome.fail(ApiError::timeout());
        auto answer = std::move(first).get<0>();
        if (!answer) co_return outcome.fail(std::move(answer.error()));
        outcome.reply(venue->read(request, *answer));
    } catch (const std::exception& e) {
        // A fault in a venue's sender or reader: the outcome is unknown, never an acceptance.
        outcome.fail(ApiError::parse(std::string("order request failed: ") + e.what()));
    }
}

primitives::OpenOrder open_order_of(primitives::Order order) {
    primitives::OpenOrder o;
    o.symbol = std::move(order.symbol);
    o.order_id = std::move(order.order_id);
    o.client_order_id = std::move(order.client_order_id);
    o.side = order.side;
    o.size = order.size;
    o.price = order.price;
    o.status = std::move(order.status);
    o.order_type = std::move(order.order_type);
    o.filled_size = order.filled_size;
    o.time_in_force = std::move(order.time_in_force);
    o.reduce_only = order.reduce_only;
    o.avg_price = order.avg_price;
    o.create_ts_ms = order.create_ts_ms;
    o.last_update_ts_ms = order.last_update_ts_ms;
    o.product = order.product;
    return o;
}

ws_api::CancelRoad cancel_road(asio::any_io_executor runtime, events::EventSender events,
                               std::shared_ptr<const RestVenue> venue) {
    return [runtime = std::move(runtime), events = std::move(events), venue = std::move(venue)](ws_api::req::Cancel c) {
        const auto pass = c.pass;
        runtime::spawn(runtime, run_request(venue, ws_api::WsApiRequest(std::move(c)), events, pass));
    };
}

ApiError cancel_only(const ws_api::WsApiRequest& request) {
    return ApiError::api(0, std::string(ws_api::request_type_name(ws_api::request_type(request))) +
                                " is not sent over REST on this venue");
}

RestOrderPath::RestOrderPath(asio::any_io_executor runtime, events::EventSender events,
                             std::shared_ptr<const RestVenue> venue)
    : runtime_(std::move(runtime)), events_(std::move(events)), venue_(std::move(venue)) {}

bool RestOrderPath::submit_order(Admission& admission, primitives::OrderRequest request) {
    if (!admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    const auto pass = request.reduce_only ? admission.host_pass() : api::host_backoff::Pass::None;
    spawn(ws_api::req::Place{std::move(request)}, pass);
    return true;
}

bool RestOrderPath::submit_cancel(Admission& admission, primitives::Symbol symbol, std::string client_order_id) {
    if (!admission.admit_cancel(utils::now_ms())) return false;
    spawn(ws_api::req::Cancel{std::move(symbol), std::move(client_order_id)}, admission.host_pass());
    return true;
}

bool RestOrderPath::submit_amend(Admission& admission, const primitives::OrderRequest& request) {
    if (!venue_->amends) return false;
    if (!admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    spawn(ws_api::req::Modify{request});
    return true;
}

void RestOrderPath::spawn(ws_api::WsApiRequest request, api::host_backoff::Pass pass) const {
    runtime::spawn(runtime_, run_request(venue_, std::move(request), events_, pass));
}

}  // namespace corvanite::api_module::rest_orders
