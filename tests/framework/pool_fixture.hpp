#pragma once
// Order-entry tests: a runtime, the executor's event channel seen as a list of plain
// records, and orders to send.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/patience.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::pool_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Threads running an io_context, as an executor's runtime does.
struct Runtime : test_support::IoThreads {
    explicit Runtime(unsigned threads = 2) : IoThreads(threads) {}
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = test_support::kPatience) {
    return test_support::eventually(done, limit);
}

// One event as the tests look at it.
struct Seen {
    std::string kind;  // event_name: "PlaceOrderError", "WsApiDisconnected", ...
    std::string client_order_id;
    std::optional<primitives::ApiError> error;
    std::size_t conn_idx = 0;
    std::uint64_t generation = 0;
    // The order an OrderResponse or an OrderFill carries.
    std::optional<primitives::Order> order;
};

// The executor's side of the event channel, drained on demand.
class Events {
public:
    Events() { std::tie(tx, rx_) = events::event_channel(); }

    events::EventSender tx;

    std::vector<Seen> all() {
        drain();
        return seen_;
    }
    // Waits (real time) until at least n events have arrived.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = test_support::kPatience) {
        return eventually([&] { return all().size() >= n; }, limit);
    }
    std::size_t count(std::string_view kind) {
        std::size_t n = 0;
        for (const auto& s : all()) n += s.kind == kind;
        return n;
    }
    // The kinds of every event so far, in order.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& s : all()) out.push_back(s.kind);
        return out;
    }
    void close() { rx_ = events::EventReceiver(); }

private:
    void drain() {
        while (auto e = rx_.try_recv()) seen_.push_back(see(*e));
    }
    static Seen see(const events::ExecutorEvent& e) {
        Seen s;
        s.kind = std::string(events::event_name(e));
        namespace ev = events::ev;
        if (const auto* p = std::get_if<ev::PlaceOrderError>(&e)) {
            s.client_order_id = p->client_order_id;
            s.error = p->error;
        } else if (const auto* c = std::get_if<ev::CancelOrderError>(&e)) {
            s.client_order_id = c->client_order_id;
            s.error = c->error;
        } else if (const auto* m = std::get_if<ev::ModifyOrderError>(&e)) {
            s.client_order_id = m->client_order_id;
            s.error = m->error;
        } else if (const auto* d = std::get_if<ev::WsApiDisconnected>(&e)) {
            s.conn_idx = d->conn_idx;
            s.generation = d->generation;
        } else if (const auto* q = std::get_if<ev::RestQueryError>(&e)) {
            s.error = q->error;
        } else if (const auto* o = std::get_if<ev::OrderResponse>(&e)) {
            s.client_order_id = o->order->client_order_id;
            s.order = *o->order;
        } else if (const auto* f = std::get_if<ev::OrderFill>(&e)) {
            s.client_order_id = f->order->client_order_id;
            s.order = *f->order;
        }
        return s;
    }

    events::EventReceiver rx_;
    std::vector<Seen> seen_;
};

inline primitives::OrderRequest order(std::string cid, bool reduce_only = false) {
    primitives::OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = primitives::Symbol{"btc", "usdt"};
    o.size = 2;
    o.price = 1.5;
    o.side = primitives::Side::Buy;
    o.reduce_only = reduce_only;
    return o;
}

}  // namespace corvanite::pool_test
