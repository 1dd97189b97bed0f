#pragma once
// Shared pieces of the Binance stream tests: a runtime on worker threads, endpoint overrides
// that point the venue at loopback fakes, polling helpers and readers of the executor channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/patience.hpp"
#include "tests/support/ws_server.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::binance_stream_test {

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

using test_support::LoopWatch;
using test_support::quiet_for;

// A stream task that is aborted, and waited for, when the test leaves its scope: nothing of it
// outlives the servers and the runtime declared before it.
class OwnedTask {
public:
    OwnedTask() = default;
    explicit OwnedTask(runtime::TaskHandle h) : handle_(std::move(h)) {}
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    OwnedTask& operator=(runtime::TaskHandle h) {
        stop();
        handle_ = std::move(h);
        return *this;
    }
    ~OwnedTask() { stop(); }
    void stop() {
        handle_.abort();
        EXPECT_TRUE(eventually([&] { return handle_.is_finished(); })) << "the aborted task did not end";
    }
    const runtime::TaskHandle& handle() const { return handle_; }

private:
    runtime::TaskHandle handle_;
};

// Endpoint entries replaced for one test, all restored at its end.
class Endpoints {
public:
    Endpoints() = default;
    Endpoints(const Endpoints&) = delete;
    Endpoints& operator=(const Endpoints&) = delete;
    ~Endpoints() { endpoints::reset(); }
    void set(std::string_view key, std::string_view value) {
        auto r = endpoints::set_override(key, value);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    }
};

// The executor's side of the channel, read without blocking on the test clock.
// A private stream's notices of each (re)connection are counted apart from the events it
// forwards.
struct Executor {
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    std::vector<events::ExecutorEvent> seen;
    std::size_t connects = 0;  // PrivateStreamConnected
    std::size_t read_backs_done = 0;  // FillReadBackDone

    const events::EventSender& tx() const { return channel.first; }
    // Waits (in real time) until `n` events have arrived in all; false on time-out.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = test_support::kPatience) {
        return eventually(
            [&] {
                drain();
                return seen.size() >= n;
            },
            limit);
    }
    bool wait_for_connects(std::size_t n, std::chrono::milliseconds limit = test_support::kPatience) {
        return eventually(
            [&] {
                drain();
                return connects >= n;
            },
            limit);
    }
    // Takes what has arrived by now.
    void drain() {
        while (auto ev = channel.second.try_recv()) {
            if (std::holds_alternative<events::ev::PrivateStreamConnected>(*ev)) {
                ++connects;
            } else if (std::holds_alternative<events::ev::FillReadBackDone>(*ev)) {
                ++read_backs_done;
            } else {
                seen.push_back(std::move(*ev));
            }
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& ev : seen) out.emplace_back(events::event_name(ev));
        return out;
    }
};

// A futures order push, new and unfilled: a futures user stream (Binance's, Aster's) turns it
// into one event.
inline constexpr std::string_view kNewOrderPush =
    R"({"e":"ORDER_TRADE_UPDATE","E":1702555535000,"T":1702555534990,"o":{"s":"BTCUSDT","c":"cv_1","S":"SELL",)"
    R"("o":"LIMIT","f":"GTX","q":"0.010","p":"43000.10","ap":"0","sp":"0","x":"NEW","X":"NEW","i":325078477,)"
    R"("l":"0","z":"0","L":"0","T":1702555534988,"t":0,"b":"0","a":"258.0006","m":false,"R":false,)"
    R"("wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"BOTH","cp":false,"rp":"0"}})";

// Sends connection `conn` an order push and waits until the executor has its event: the stream
// then reads in its loop, its keepalive timer set, so a test clock may move. A wait for the
// handshake alone is not enough: the stream may still be finishing its connect, whose deadline
// a step of the clock would end. The event is taken off `exec.seen`.
inline bool wait_reading(test_support::WsServer& ws, std::size_t conn, Executor& exec) {
    ws.send_text(conn, std::string(kNewOrderPush));
    if (!exec.wait_for(1)) return false;
    exec.seen.clear();
    return true;
}

inline primitives::Instrument perp(const char* base, const char* quote = "usdt",
                                   primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual) {
    return primitives::Instrument{primitives::Symbol{base, quote}, kind};
}

}  // namespace corvanite::binance_stream_test
