#pragma once
// The run operation of an order-entry connection task, generic over the exchange's side of
// it. Include only from an exchange's task source.
//
//     return ws_api::run_task(ws_api::TaskCore(std::move(inputs), okx::kTexts), okx::Session(cfg));
//
// The exchange type V offers (all called on the task's own coroutine):
//
//     net::WsRequest request() const;                          // where to connect
//     awaitable<tl::expected<bool, std::string>> login(Link&, TaskCore&);
//         // sends its login and waits on link.frames() for the answer: true logged in,
//         // false no login needed, an error text when refused; bounded by 5 s
//     tl::expected<Outgoing, ApiError> build(const WsApiRequest&, TaskCore&);
//         // the signed frame under a fresh id (core.next_id()); an error answers the
//         // request at once and sends nothing
//     awaitable<std::optional<std::string>> on_frame(const Incoming&, L&, TaskCore&);
//         // replies: core.pending().take(id), then its event; an error text ends the loop.
//         // It must not write: requests and keepalives may be writing meanwhile
//
// and, where it differs from the default:
//
//     std::optional<runtime::Clock::duration> keepalive_period() const;   // none: no keepalive
//     awaitable<tl::expected<void, net::WsError>> keepalive(L&);          // L: Link
//     runtime::Clock::duration cleanup_period() const;                    // 10 s
//     runtime::Clock::duration expiry() const;                            // 30 s
//     static constexpr bool kExpiryEndsConnection = true;                 // false
//         // a venue that left requests unanswered is not trusted with the next one: the
//         // sweep that expired any ends the loop
//
// Log texts, including the sweep's TRACE line, the teardown lines and how a frame is shown,
// are the TaskCore's TaskTexts.
#include <optional>
#include <string>
#include <utility>

#include <exception>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/utils/stage_probe.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "exchange_lib/primitives/client_order_id.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/ws_api/order_values.hpp"
#include "exchange_lib/ws_api/task.hpp"

namespace corvanite::ws_api {

// A request turned into its frame.
struct Outgoing {
    RequestKey key;
    std::string frame;
    // The frame as the TRACE line may show it: secrets masked. Empty: the frame holds none.
    std::string shown;
};

namespace detail {

template <class V>
std::optional<runtime::Clock::duration> keepalive_period_of(const V& venue) {
    if constexpr (requires { venue.keepalive_period(); }) {
        return venue.keepalive_period();
    } else {
        return std::nullopt;
    }
}

template <class V>
runtime::Clock::duration cleanup_period_of(const V& venue) {
    if constexpr (requires { venue.cleanup_period(); }) {
        return venue.cleanup_period();
    } else {
        return kCleanupPeriod;
    }
}

template <class V>
runtime::Clock::duration expiry_of(const V& venue) {
    if constexpr (requires { venue.expiry(); }) {
        return venue.expiry();
    } else {
        return kPendingExpiry;
    }
}

template <class V>
constexpr bool expiry_ends_connection() {
    if constexpr (requires { V::kExpiryEndsConnection; }) {
        return V::kExpiryEndsConnection;
    } else {
        return false;
    }
}

template <class V, class L>
boost::asio::awaitable<tl::expected<void, net::WsError>> keepalive_of(V& venue, L& link) {
    if constexpr (requires { venue.keepalive(link); }) {
        co_return co_await venue.keepalive(link);
    } else {
        co_return tl::expected<void, net::WsError>();
    }
}

// Beast allows one write at a time on a connection: requests and keepalives take turns.
// Used on the task's strand only.
class WriteTurn {
public:
    WriteTurn() { std::tie(freed_tx_, freed_rx_) = runtime::unbounded_channel<char>(); }

    bool try_take() noexcept {
        if (busy_) return false;
        busy_ = true;
        return true;
    }
    boost::asio::awaitable<void> take() {
        while (busy_) {
            waiting_ = true;
            (void)co_await freed_rx_.async_recv();
        }
        busy_ = true;
    }
    void give() noexcept {
        busy_ = false;
        if (waiting_) {
            waiting_ = false;
            freed_tx_.send(0);
        }
    }

private:
    bool busy_ = false;
    bool waiting_ = false;
    runtime::Sender<char> freed_tx_;
    runtime::Receiver<char> freed_rx_;
};

class TurnHeld {
public:
    explicit TurnHeld(WriteTurn& turn) : turn_(turn) {}
    ~TurnHeld() { turn_.give(); }
    TurnHeld(const TurnHeld&) = delete;
    TurnHeld& operator=(const TurnHeld&) = delete;

private:
    WriteTurn& turn_;
};

// Waits until cancelled.
inline boost::asio::awaitable<void> park() {
    auto [tx, rx] = runtime::unbounded_channel<char>();
    (void)co_await rx.async_recv();
}

// One request: build, enter as pending, write. An error text ends the loop.
template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve_request(TaskCore& core, L& link, V& venue, WriteTurn& turn,
                                                                 WsApiRequest request) {
    corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Taken);
    const RequestType type = request_type(request);
    if (auto refused = local_refusal(request)) {
        core.answer(type, client_order_id(request), std::move(*refused), true);
        co_return std::nullopt;
    }
    auto out = venue.build(request, core);
    corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::OrderFrame);
    if (!out) {
        core.answer(type, client_order_id(request), std::move(out.error()), true);
        co_return std::nullopt;
    }
    log_request_sent(core, request, out->key);
    core.pending().insert(out->key, client_order_id(request), runtime::Clock::now(), type);
    if (!turn.try_take()) co_await turn.take();
    tl::expected<void, net::WsError> written;
    {
        TurnHeld held(turn);
        corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Writing);
        written = co_await link.write(out->frame);
    }
    corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Written);
    if (!written && written.error().kind == net::WsError::Kind::Cancelled) {
        // The connection ended while the frame went out: the stream then stops the write,
        // written or not. The venue may have the request, so it stays in flight and the
        // end of the connection (the reader's, which follows) answers it.
        co_await park();
        co_return std::nullopt;
    }
    if (!written) {
        core.pending().take(out->key);
        core.answer(type, client_order_id(request), ApiError::network("send failed"));
        core.fail_queued("connection lost");
        co_return std::string("send failed");
    }
    const TaskTexts& t = core.texts();
    if (!t.frame_written.empty()) {
        log::trace(t.target, t.frame_written,
                   {{"conn_idx", core.conn_idx()},
                    {t.id_field, log::lazy([&] { return key_text(out->key); })},
                    {"msg", log::lazy([&] {
                         if (!out->shown.empty()) return out->shown;
                         return t.redact != nullptr ? t.redact(out->frame) : out->frame;
                     })}});
    }
    json_text::frame::give_back(std::move(out->frame));
    // The table keeps its own copy of the id: this one may hold the next order's id.
    executor::utils::ClientOrderIdStrings::give_back(std::move(client_order_id(request)));
    co_return std::nullopt;
}

// Requests, one wait each: a request is on the wire without going through a wait on
// anything else. Gives the error that ends the connection.
template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve_requests(TaskCore& core, L& link, V& venue, WriteTurn& turn) {
    for (;;) {
        auto request = co_await core.requests().async_recv();
        // The pool dropped its sender: keep serving the socket.
        if (!request) {
            log::debug(core.texts().target, "ws_api requests closed, serving the socket alone",
                       {{"conn_idx", core.conn_idx()}});
            break;
        }
        if (auto e = co_await serve_request(core, link, venue, turn, std::move(*request))) co_return e;
    }
    co_await park();
    co_return std::nullopt;
}

template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve_frames(TaskCore& core, L& link, V& venue) {
    for (;;) {
        auto in = co_await link.frames().async_recv();
        if (!in) co_return std::string("connection closed");
        if (in->kind == Incoming::Kind::End) co_return end_reason(*in);
        if (auto e = co_await venue.on_frame(*in, link, core)) co_return e;
        core.progress().frame();
    }
}

template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> keep_alive(TaskCore& core, L& link, V& venue, WriteTurn& turn,
                                                              runtime::Interval& keepalive) {
    if (!keepalive.period()) {
        co_await park();
        co_return std::nullopt;
    }
    for (;;) {
        (void)co_await keepalive.tick();
        if (!turn.try_take()) co_await turn.take();
        tl::expected<void, net::WsError> sent;
        {
            TurnHeld held(turn);
            sent = co_await keepalive_of(venue, link);
        }
        if (!sent) co_return std::string("ping failed");
        core.progress().check();
    }
}

template <class V>
boost::asio::awaitable<std::optional<std::string>> sweep_pending(TaskCore& core, V& venue,
                                                                 runtime::Interval& cleanup) {
    const auto expiry = expiry_of(venue);
    for (;;) {
        (void)co_await cleanup.tick();
        const std::size_t expired = core.expire_pending(runtime::Clock::now(), expiry);
        if (expiry_ends_connection<V>() && expired > 0) {
            co_return std::to_string(expired) + " pending request(s) timed out";
        }
    }
}

// Requests, frames, keepalive and the sweep of pending requests, each on its own wait on
// the task's strand; the first to end the connection ends the others. Gives the error
// that ended it.
template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve(TaskCore& core, L& link, V& venue) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    WriteTurn turn;
    // Both periods count from here, the end of login, not from when their waits first run.
    runtime::Interval keepalive(ex, keepalive_period_of(venue));
    runtime::Interval cleanup(ex, cleanup_period_of(venue));
    if (keepalive.period()) keepalive.reset();
    cleanup.reset();
    core.progress().reading();
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, serve_requests(core, link, venue, turn), asio::deferred),
        asio::co_spawn(ex, serve_frames(core, link, venue), asio::deferred),
        asio::co_spawn(ex, keep_alive(core, link, venue, turn, keepalive), asio::deferred),
        asio::co_spawn(ex, sweep_pending(core, venue, cleanup), asio::deferred));
    auto [order, e0, r0, e1, r1, e2, r2, e3, r3] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::exception_ptr errors[] = {e0, e1, e2, e3};
    std::optional<std::string> results[] = {std::move(r0), std::move(r1), std::move(r2), std::move(r3)};
    const std::size_t first = order[0];
    if (errors[first]) std::rethrow_exception(errors[first]);
    co_return std::move(results[first]);
}

}  // namespace detail

// Serves an open, logged-in connection until it ends, then tears down. L is Link, or any
// type with its frames(), write() and ping().
template <class V, class L>
boost::asio::awaitable<void> serve_session(TaskCore& core, L& link, V& venue) {
    // A venue that can build its last frame again (into a buffer it gives back, sending
    // nothing) keeps its builder and signer warm while the executor waits.
    runtime::warm::Registration warm;
    if constexpr (requires { venue.warm(); }) {
        const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
        warm = runtime::warm::Registration(runtime::warm::Warmers::of(ex), [&venue] { venue.warm(); });
    }
    auto error = co_await detail::serve(core, link, venue);
    warm.reset();
    teardown(core, error);
}

template <class V>
boost::asio::awaitable<void> run_task(TaskCore core, V venue) {
    if (core.opens_at() > runtime::Clock::now()) co_await runtime::sleep_until(core.opens_at());
    auto link = co_await connect_phase(core, venue.request());
    if (!link) {
        core.finish();
        co_return;
    }
    if (!co_await login_phase(core, venue.login(*link, core))) {
        core.finish();
        co_return;
    }
    core.mark_serving();
    co_await serve_session(core, *link, venue);
}

}  // namespace corvanite::ws_api
