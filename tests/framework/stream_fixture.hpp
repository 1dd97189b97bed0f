#pragma once
// The test venue: a scripted stream that meets ws_stream's interface against the loopback
// WsServer, a probe that records what the run loop made it do, and a small runtime.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/patience.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::framework_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Threads running an io_context, the way an executor's runtime runs.
struct Pool : test_support::IoThreads {
    explicit Pool(unsigned threads = 2) : IoThreads(threads) {}
};

// Polls in real time, whatever the test clock does.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = test_support::kPatience) {
    return test_support::eventually(done, limit);
}

using test_support::quiet_for;

struct Script {
    std::string url;
    std::optional<std::chrono::milliseconds> keepalive_period;
    std::int64_t stale_timeout_ms = ws_stream::kDefaultStaleTimeoutMs;
    std::optional<std::string> initial_subscription;
    std::string subscribe_text = "subscribe";
    bool subscribe_fails = false;  // a refused login: the last-frame time is set to 0
    bool connect_auth_refused = false;  // a failed connect reports a credential refusal
    // The keepalive waits (in real time) until a frame has arrived meanwhile.
    bool keepalive_waits_for_frame = false;
    // Subscribing waits (in real time) until a frame has arrived, and a little more.
    bool subscribe_waits_for_frame = false;
};

// What the loop made the stream do, readable from the test thread.
struct Probe {
    std::atomic<int> connects{0};
    std::atomic<int> connect_failures{0};
    std::atomic<int> subscribes{0};
    std::atomic<int> closes{0};
    std::atomic<int> keepalives{0};
    std::atomic<int> ends{0};  // Closed frames seen
    std::atomic<int> taken_now{0};  // text frames handed over by the reader itself

    void record(std::string text) {
        std::lock_guard<std::mutex> l(m);
        texts.push_back(std::move(text));
    }
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> l(m);
        return texts;
    }
    bool saw(const std::string& text) const {
        std::lock_guard<std::mutex> l(m);
        for (const auto& t : texts)
            if (t == text) return true;
        return false;
    }
    std::size_t received_count() const {
        std::lock_guard<std::mutex> l(m);
        return texts.size();
    }

    mutable std::mutex m;
    std::vector<std::string> texts;
};

class ScriptedStream {
public:
    ScriptedStream(Script script, std::shared_ptr<Probe> probe, events::EventSender tx)
        : script_(std::move(script)), probe_(std::move(probe)), tx_(std::move(tx)) {}

    asio::awaitable<ws_stream::ConnectResult> connect() {
        ++probe_->connects;
        net::WsRequest request{script_.url, {}};
        auto c = co_await ws_stream::Connection::open(std::move(request), inbox_.sender());
        if (!c) {
            ++probe_->connect_failures;
            auto e = ws_stream::ConnectError::from(c.error());
            e.auth_refused = script_.connect_auth_refused;
            co_return tl::unexpected(std::move(e));
        }
        conn_ = std::move(*c);
        co_return ws_stream::ConnectResult{};
    }

    asio::awaitable<void> subscribe() {
        last_ = script_.subscribe_fails ? 0 : ws_stream::now_ms();
        (void)co_await conn_.send_text(script_.subscribe_text);
        if (script_.subscribe_waits_for_frame) co_await wait_for_frame(50);
        ++probe_->subscribes;
    }

    std::optional<std::string> initial_subscription() { return script_.initial_subscription; }
    asio::awaitable<void> send(std::string text) { (void)co_await conn_.send_text(text); }

    asio::awaitable<bool> recv(ws_stream::Frame frame) {
        last_ = ws_stream::now_ms();
        if (frame.kind == ws_stream::Frame::Kind::Closed) {
            ++probe_->ends;
            co_return false;
        }
        if (frame.is_data()) {
            probe_->record(frame.data);
            tx_.send(events::ev::TimeTick{});
        }
        co_return true;
    }

    asio::awaitable<void> keepalive() {
        ++probe_->keepalives;
        (void)co_await conn_.send_text("ka");
        if (!script_.keepalive_waits_for_frame) co_return;
        co_await wait_for_frame(0);
        probe_->record("keepalive done");
    }

    // Up to 3 s until the inbox holds a frame, then `more` milliseconds.
    asio::awaitable<void> wait_for_frame(int more) {
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int i = 0; i < 3000 && !inbox_.receiver().ready(); ++i) {
            t.expires_after(1ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        t.expires_after(std::chrono::milliseconds(more));
        co_await t.async_wait(asio::use_awaitable);
    }

    std::optional<std::chrono::milliseconds> keepalive_interval() const { return script_.keepalive_period; }

    asio::awaitable<void> close() {
        ++probe_->closes;
        co_await conn_.close();
    }

    std::int64_t stale_timeout_ms() const { return script_.stale_timeout_ms; }
    bool is_stale(std::int64_t now) const {
        return !conn_ || ws_stream::stale_after(last_, now, script_.stale_timeout_ms);
    }

    ws_stream::Inbox& inbox() { return inbox_; }
    const events::EventSender& event_sender() const { return tx_; }

protected:
    Script script_;
    std::shared_ptr<Probe> probe_;
    events::EventSender tx_;
    ws_stream::Inbox inbox_;
    ws_stream::Connection conn_;
    std::int64_t last_ = 0;
};

static_assert(ws_stream::WsStream<ScriptedStream>);

// The same stream, taking its text frames from the reader itself while the loop streams.
class TakingStream : public ScriptedStream {
public:
    using ScriptedStream::ScriptedStream;

    // A frame from the inbox takes a moment, so readers get their turns in between.
    asio::awaitable<bool> recv(ws_stream::Frame frame) {
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);
        co_return co_await ScriptedStream::recv(std::move(frame));
    }

    bool take_now(std::uint8_t, std::string_view text) {
        last_ = ws_stream::now_ms();
        ++probe_->taken_now;
        probe_->record(std::string(text));
        tx_.send(events::ev::TimeTick{});
        return true;
    }
};

static_assert(ws_stream::TakesFramesNow<TakingStream> && !ws_stream::TakesFramesNow<ScriptedStream>);

}  // namespace corvanite::framework_test
