#pragma once
// The interface every market-data and user-data stream implements, and `run`, the one
// reconnecting loop that drives them all (instantiated per stream type, no virtual calls).
//
// A stream type provides:
//   asio::awaitable<ConnectResult> connect();   open its connection(s), delivering into inbox()
//   asio::awaitable<void> subscribe();          login and subscriptions; sets the last-frame time
//   asio::awaitable<bool> recv(Frame frame);    handle one frame the loop took from inbox();
//                                               records the last-frame time for every frame;
//                                               false: connection lost or unusable, reconnect
//   Inbox& inbox();
//   const events::EventSender& event_sender() const;
//   std::int64_t last_frame_ms() const;         (unless it provides is_stale)
// and, where the defaults do not fit:
//   std::optional<std::string> initial_subscription();     sent once with send(text) after subscribe
//   asio::awaitable<void> send(std::string text);
//   asio::awaitable<void> keepalive();                     default: nothing
//   std::optional<std::chrono::milliseconds> keepalive_interval() const;  default: none
//   asio::awaitable<void> close();                         default: nothing
//   std::int64_t stale_timeout_ms() const;                 default: 30000
//   bool is_stale(std::int64_t now_ms) const;              default: stale_after(last_frame_ms(), ...)
//   void on_subscribed();                       called after each login and subscription
//                                               (first connect and every reconnect)
//   bool take_now(std::uint8_t conn, std::string_view text);
//                                               handle a text frame without waiting, as recv
//                                               would; true when handled. While the loop reads,
//                                               the readers call it directly (see Inbox).
//
// Last-frame times are readings of ws_stream::now_ms() (the injectable clock); 0 asks the
// loop to reconnect at its next check.
//
//     runtime::TaskHandle h = ws_stream::spawn_stream(ex, MyStream(...));
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/net/ws_connection.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "exchange_lib/ws_stream/connection.hpp"

namespace corvanite::ws_stream {

namespace asio = boost::asio;

// Why a connect failed: the debug text the loop logs, whether the venue refused the
// credentials, and whether the connection had opened before it failed (a login or
// subscription that went unanswered or ended the connection). Both lengthen the wait before
// the next attempt: an opened connection that never streamed lived less than 10 s.
struct ConnectError {
    std::string text;
    bool auth_refused = false;
    bool opened = false;

    bool lengthens_wait() const noexcept { return auth_refused || opened; }

    static ConnectError from(const net::WsError& e) { return ConnectError{e.debug_text(), false}; }
};

using ConnectResult = tl::expected<void, ConnectError>;

inline constexpr std::int64_t kDefaultStaleTimeoutMs = 30000;

// The clock of last-frame times: milliseconds on runtime::Clock, so tests move it.
std::int64_t now_ms() noexcept;

// The silence test every staleness rule is built from: true when `last_ms` is 0 or more
// than `timeout_ms` before `now`. A time equal to the timeout, or in the future, is fresh.
constexpr bool stale_after(std::int64_t last_ms, std::int64_t now, std::int64_t timeout_ms) noexcept {
    return last_ms == 0 || now - last_ms > timeout_ms;
}

// A stream with one connection: stale when it holds none, or by silence.
constexpr bool stale_or_closed(bool connected, std::int64_t last_ms, std::int64_t now,
                               std::int64_t timeout_ms) noexcept {
    return !connected || stale_after(last_ms, now, timeout_ms);
}

// One connection of a stream that keeps several, each with its own last-frame time.
struct ConnState {
    bool used = false;       // the stream needs this connection
    bool connected = false;  // it holds it
    std::int64_t last_ms = 0;
};

// Stale when a connection the stream uses is missing or silent too long; connections it
// does not use are never tested.
constexpr bool stale_any_used(std::initializer_list<ConnState> conns, std::int64_t now,
                              std::int64_t timeout_ms) noexcept {
    for (const ConnState& c : conns) {
        if (c.used && stale_or_closed(c.connected, c.last_ms, now, timeout_ms)) return true;
    }
    return false;
}

template <class S>
concept TakesFramesNow = requires(S& s, std::uint8_t conn, std::string_view text) {
    { s.take_now(conn, text) } -> std::same_as<bool>;
};

// A stream that can read a text frame again and throw the outcome away, sending nothing:
// while the executor waits, its recent frames are read again now and then to keep the
// reader's code and memory warm.
template <class S>
concept WarmsUp = requires(S& s, std::uint8_t conn, std::string_view text) {
    { s.warm(conn, text) } -> std::same_as<void>;
};

template <class S>
concept WsStream =
    requires(S& s, const S& cs, Frame frame) {
        { s.connect() } -> std::same_as<asio::awaitable<ConnectResult>>;
        { s.subscribe() } -> std::same_as<asio::awaitable<void>>;
        { s.recv(std::move(frame)) } -> std::same_as<asio::awaitable<bool>>;
        { s.inbox() } -> std::same_as<Inbox&>;
        { cs.event_sender() } -> std::convertible_to<const events::EventSender&>;
    } &&
    (requires(const S& s, std::int64_t now) {
        { s.is_stale(now) } -> std::same_as<bool>;
    } || requires(const S& s) {
        { s.last_frame_ms() } -> std::convertible_to<std::int64_t>;
    }) &&
    (!requires(S& s) { s.initial_subscription(); } || requires(S& s, std::string text) {
        { s.send(std::move(text)) } -> std::same_as<asio::awaitable<void>>;
    });

// The operations the loop calls, with the defaults of a stream type that leaves them out.
namespace op {

template <class S>
std::optional<std::string> initial_subscription(S& s) {
    if constexpr (requires { s.initial_subscription(); }) {
        return s.initial_subscription();
    } else {
        return std::nullopt;
    }
}

template <class S>
asio::awaitable<void> keepalive(S& s) {
    if constexpr (requires { s.keepalive(); }) co_await s.keepalive();
}

template <class S>
asio::awaitable<void> close(S& s) {
    if constexpr (requires { s.close(); }) co_await s.close();
}

// None also for a period that is not positive: such a stream cannot keep alive.
template <class S>
std::optional<std::chrono::milliseconds> keepalive_interval(const S& s) {
    if constexpr (requires { s.keepalive_interval(); }) {
        std::optional<std::chrono::milliseconds> p = s.keepalive_interval();
        if (p && p->count() <= 0) return std::nullopt;
        return p;
    } else {
        return std::nullopt;
    }
}

template <class S>
void on_subscribed(S& s) {
    if constexpr (requires { s.on_subscribed(); }) s.on_subscribed();
}

template <class S>
std::int64_t stale_timeout_ms(const S& s) {
    if constexpr (requires { s.stale_timeout_ms(); }) {
        return s.stale_timeout_ms();
    } else {
        return kDefaultStaleTimeoutMs;
    }
}

template <class S>
bool is_stale(const S& s, std::int64_t now) {
    if constexpr (requires { s.is_stale(now); }) {
        return s.is_stale(now);
    } else {
        return stale_after(s.last_frame_ms(), now, stale_timeout_ms(s));
    }
}

}  // namespace op

// The pause before each new connection. A failed connect waits the current delay (1 s to
// begin with). A refused or unanswered login, or a connection that lived less than 10 s,
// waits the delay and doubles it for next time, up to 30 s; a connection that stayed up 60 s
// resets it. Nothing reopens sooner than 1 s after the previous open.
class Backoff {
public:
    using ms = std::chrono::milliseconds;
    static constexpr ms kFloor{1000};
    static constexpr ms kCeiling{30000};
    static constexpr std::int64_t kShortLivedMs = 10000;
    static constexpr std::int64_t kSettledMs = 60000;

    ms after_connect_failure(bool auth_refused);
    void connected(std::int64_t now);
    ms after_close(std::int64_t now);
    ms delay() const noexcept { return delay_; }

private:
    ms delay_ = kFloor;
    std::int64_t opened_at_ = 0;
};

namespace detail {
// What ended one wait of the streaming loop: a frame (taken from the inbox), a check tick
// or a keepalive tick. Waits from a random branch, so none starves the others.
struct Wake {
    enum class Kind : std::uint8_t { Frame, Check, Keepalive, InboxClosed };
    Kind kind = Kind::Check;
    Frame frame;
};
asio::awaitable<Wake> next_wake(FrameReceiver& frames, runtime::Interval& check, runtime::Interval& keepalive);

// The loop's WARN "connection failed, wait <n>s to retry" with the error in `e`.
void log_connect_failed(const ConnectError& e, std::chrono::milliseconds wait);
// Waits `pause` in steps of at most 1 s; false as soon as `tx` has no receiver left. Its end is
// fixed before `progress` counts the pause.
asio::awaitable<bool> pause_while_wanted(std::chrono::milliseconds pause, const events::EventSender& tx,
                                        LoopProgress& progress);

// Registers the stream's warm-up: it reads each connection's kept frame again, with the
// kept buffer's room as readable memory.
template <class S>
void register_warm(S& s, const std::shared_ptr<runtime::warm::LastFrames>& last, const asio::any_io_executor& ex,
                   runtime::warm::Registration& warm) {
    warm = runtime::warm::Registration(runtime::warm::Warmers::of(ex), [&s, last] {
        for (std::uint8_t conn = 0; conn < runtime::warm::LastFrames::kConns; ++conn) {
            const std::string_view text = last->text(conn);
            if (text.empty()) continue;
            const std::string_view room = last->readable(conn);
            const api::ReadableBytes readable(room.data(), room.size());
            s.warm(conn, text);
        }
    });
}

// Opens the inbox's tap once the frames queued so far are handled, so that none is overtaken
// by a later one; false when one of them ended the connection. `last`, when given, is offered
// every text frame the tap takes.
template <class S>
asio::awaitable<bool> open_tap(S& s, std::shared_ptr<runtime::warm::LastFrames> last) {
    for (;;) {
        std::optional<Frame> queued = s.inbox().receiver().try_recv();
        if (!queued) break;
        const bool open = co_await s.recv(std::move(*queued));
        s.inbox().progress().frame();
        if (!open) co_return false;
    }
    if (last) {
        s.inbox().open_tap([&s, last = std::move(last)](std::uint8_t conn, std::string_view text) {
            // After the reading: the frame's own handling never waits for the copy.
            const bool taken = s.take_now(conn, text);
            if (taken) {
                last->offer(conn, text);
                s.inbox().progress().frame();
            }
            return taken;
        });
    } else {
        s.inbox().open_tap([&s](std::uint8_t conn, std::string_view text) {
            const bool taken = s.take_now(conn, text);
            if (taken) s.inbox().progress().frame();
            return taken;
        });
    }
    co_return true;
}

// Shuts the tap when the reading ends, however it ends.
struct TapGuard {
    Inbox& inbox;
    explicit TapGuard(Inbox& in) : inbox(in) {}
    TapGuard(const TapGuard&) = delete;
    TapGuard& operator=(const TapGuard&) = delete;
    ~TapGuard() { inbox.shut_tap(); }
};
}  // namespace detail

// Connects, subscribes, reads, keeps alive, and reconnects, until the executor channel has
// no receiver left. Abort the task to stop it sooner; `close` is then not called.
template <WsStream S>
asio::awaitable<void> run(S& s) {
    using namespace std::chrono_literals;
    auto ex = co_await asio::this_coro::executor;
    Backoff backoff;
    for (;;) {
        for (;;) {
            s.inbox().clear();
            ConnectResult r = co_await s.connect();
            if (r) break;
            const auto wait = backoff.after_connect_failure(r.error().lengthens_wait());
            // The end is fixed before the line is written: a reader of the log knows it.
            const auto until = runtime::Clock::now() + wait;
            detail::log_connect_failed(r.error(), wait);
            co_await runtime::sleep_until(until);
        }
        backoff.connected(now_ms());

        co_await s.subscribe();
        if (std::optional<std::string> text = op::initial_subscription(s)) co_await s.send(std::move(*text));
        op::on_subscribed(s);

        runtime::Interval check(ex, std::chrono::milliseconds(1s));
        co_await check.tick();
        const std::optional<std::chrono::milliseconds> period = op::keepalive_interval(s);
        std::optional<runtime::Clock::duration> ka_period;
        if (period) ka_period = *period;
        runtime::Interval keepalive(ex, ka_period);
        if (ka_period) co_await keepalive.tick();

        {
            // Declared after the tap's guard: the warm-up goes first, then the tap shuts.
            detail::TapGuard tap(s.inbox());
            std::shared_ptr<runtime::warm::LastFrames> last;
            runtime::warm::Registration warm;
            if constexpr (WarmsUp<S>) {
                last = std::make_shared<runtime::warm::LastFrames>();
                detail::register_warm(s, last, ex, warm);
            }
            bool reading = true;
            if constexpr (TakesFramesNow<S>) reading = co_await detail::open_tap(s, last);
            s.inbox().progress().reading();
            while (reading) {
                detail::Wake w = co_await detail::next_wake(s.inbox().receiver(), check, keepalive);
                if (w.kind == detail::Wake::Kind::Frame) {
                    if (last && w.frame.kind == Frame::Kind::Text) last->offer(w.frame.conn, w.frame.data);
                    reading = co_await s.recv(std::move(w.frame));
                    s.inbox().progress().frame();
                } else if (w.kind == detail::Wake::Kind::Check) {
                    if (!s.event_sender().has_receiver()) co_return;
                    reading = !op::is_stale(std::as_const(s), now_ms());
                    s.inbox().progress().check();
                } else if (w.kind == detail::Wake::Kind::Keepalive) {
                    co_await op::keepalive(s);
                } else {
                    reading = false;
                }
            }
        }

        co_await op::close(s);
        if (!s.event_sender().has_receiver()) co_return;
        const auto pause = backoff.after_close(now_ms());
        if (pause.count() > 0) {
            const bool wanted = co_await detail::pause_while_wanted(pause, s.event_sender(), s.inbox().progress());
            if (!wanted) co_return;
        }
    }
}

// The body of a stream task: owns the stream for the life of its loop.
template <WsStream S>
asio::awaitable<void> drive(S stream) {
    co_await run(stream);
}

// Runs the stream's loop on a task of its own on `ex`.
template <WsStream S>
runtime::TaskHandle spawn_stream(const asio::any_io_executor& ex, S stream) {
    return runtime::spawn(ex, drive(std::move(stream)));
}

}  // namespace corvanite::ws_stream
