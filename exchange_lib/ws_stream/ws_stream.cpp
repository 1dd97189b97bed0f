#include "exchange_lib/ws_stream/ws_stream.hpp"

#include <string>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::ws_stream {

namespace {
constexpr std::string_view kTarget = "corvanite::ws_stream";

std::int64_t whole_seconds(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}
}  // namespace

std::int64_t now_ms() noexcept { return runtime::mono_ms(); }

Backoff::ms Backoff::after_connect_failure(bool auth_refused) {
    const ms wait = delay_;
    if (auth_refused) delay_ = std::min(delay_ * 2, kCeiling);
    return wait;
}

void Backoff::connected(std::int64_t now) { opened_at_ = now; }

Backoff::ms Backoff::after_close(std::int64_t now) {
    const std::int64_t lived = now - opened_at_;
    if (lived >= kSettledMs) {
        delay_ = kFloor;
        return ms(0);
    }
    if (lived < kShortLivedMs) {
        const ms wait = delay_;
        delay_ = std::min(delay_ * 2, kCeiling);
        return wait;
    }
    // Lived at least 10 s, so the 1 s floor since the open has passed already.
    return ms(0);
}

namespace detail {

void log_connect_failed(const ConnectError& e, std::chrono::milliseconds wait) {
    if (!log::enabled(kTarget, log::Level::Warn)) return;
    std::string msg = "connection failed, wait ";
    msg += std::to_string(whole_seconds(wait));
    msg += "s to retry";
    log::write(log::Level::Warn, kTarget, msg, {{"e", e.text}});
}

asio::awaitable<Wake> next_wake(FrameReceiver& frames, runtime::Interval& check, runtime::Interval& keepalive) {
    auto w = co_await runtime::select(frames, check, keepalive);
    Wake out;
    switch (w.index()) {
        case 0: {
            std::optional<Frame> frame = std::move(w).template get<0>();
            if (!frame) {
                out.kind = Wake::Kind::InboxClosed;
            } else {
                out.kind = Wake::Kind::Frame;
                out.frame = std::move(*frame);
            }
            break;
        }
        case 1: out.kind = Wake::Kind::Check; break;
        default: out.kind = Wake::Kind::Keepalive; break;
    }
    co_return out;
}

asio::awaitable<bool> pause_while_wanted(std::chrono::milliseconds pause, const events::EventSender& tx,
                                        LoopProgress& progress) {
    const auto end = runtime::Clock::now() + pause;
    progress.pause();
    log::debug(kTarget, "connection ended early, waiting before reconnect", {{"wait_ms", pause.count()}});
    for (;;) {
        if (!tx.has_receiver()) co_return false;
        const auto now = runtime::Clock::now();
        if (now >= end) co_return true;
        // The step's end from the reading just made: a clock read again meanwhile (a test's
        // step) would put it past `end`.
        co_await runtime::sleep_until(std::min<runtime::Clock::time_point>(end, now + std::chrono::seconds(1)));
    }
}

}  // namespace detail

}  // namespace corvanite::ws_stream
