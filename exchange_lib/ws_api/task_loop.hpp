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
//         // replies: core.pending().take(id), then its event; an error text ends the loop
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

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/timer.hpp"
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

// One request: build, enter as pending, write. An error text ends the loop.
template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve_request(TaskCore& core, L& link, V& venue,
                                                                 WsApiRequest request) {
    const RequestType type = request_type(request);
    auto out = venue.build(request, core);
    if (!out) {
        core.answer(type, client_order_id(request), std::move(out.error()));
        co_return std::nullopt;
    }
    log_request_sent(core, request, out->key);
    core.pending().insert(out->key, client_order_id(request), runtime::Clock::now(), type);
    auto written = co_await link.write(out->frame);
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
    co_return std::nullopt;
}

// The wait loop: requests, frames, keepalive and cleanup, first ready wins (from a random
// start). Gives the error that ended it, or none when nothing could yield any more.
template <class V, class L>
boost::asio::awaitable<std::optional<std::string>> serve(TaskCore& core, L& link, V& venue) {
    auto ex = co_await boost::asio::this_coro::executor;
    const auto keepalive_period = keepalive_period_of(venue);
    const auto expiry = expiry_of(venue);
    runtime::Interval keepalive(ex, keepalive_period);
    runtime::Interval cleanup(ex, cleanup_period_of(venue));
    // Both start one period after login rather than at once.
    if (keepalive_period) keepalive.reset();
    cleanup.reset();
    bool requests_open = true;
    for (;;) {
        auto r = co_await runtime::select(runtime::when(requests_open, core.requests()), link.frames(),
                                          runtime::when(keepalive_period.has_value(), keepalive), cleanup);
        switch (r.index()) {
            case 0: {
                auto request = std::move(r).template get<0>();
                // The pool dropped its sender: keep serving the socket.
                if (!request) {
                    requests_open = false;
                    break;
                }
                if (auto e = co_await serve_request(core, link, venue, std::move(*request))) co_return e;
                break;
            }
            case 1: {
                auto in = std::move(r).template get<1>();
                if (!in) co_return std::string("connection closed");
                if (in->kind == Incoming::Kind::End) co_return end_reason(*in);
                if (auto e = co_await venue.on_frame(*in, link, core)) co_return e;
                break;
            }
            case 2:
                if (!co_await keepalive_of(venue, link)) co_return std::string("ping failed");
                break;
            case 3: {
                const std::size_t expired = core.expire_pending(runtime::Clock::now(), expiry);
                if (expiry_ends_connection<V>() && expired > 0) {
                    co_return std::to_string(expired) + " pending request(s) timed out";
                }
                break;
            }
            default:
                co_return std::nullopt;
        }
    }
}

}  // namespace detail

// Serves an open, logged-in connection until it ends, then tears down. L is Link, or any
// type with its frames(), write() and ping().
template <class V, class L>
boost::asio::awaitable<void> serve_session(TaskCore& core, L& link, V& venue) {
    auto error = co_await detail::serve(core, link, venue);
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
