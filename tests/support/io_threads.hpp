#pragma once
// Threads running an io_context, as an executor's runtime does, and bounded real-time waits
// that do not depend on runtime::Clock (which a test may have frozen).
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/patience.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::test_support {

class IoThreads {
public:
    explicit IoThreads(unsigned threads = 1) : work_(boost::asio::make_work_guard(ctx_)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
    }
    ~IoThreads() {
        work_.reset();
        ctx_.stop();
        for (auto& t : threads_) t.join();
    }
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::io_context& ctx() { return ctx_; }
    boost::asio::any_io_executor ex() { return ctx_.get_executor(); }

private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Polls `done` until it holds or `limit` of real time passed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// try_recv until something comes or `limit` of real time passed.
template <class Rx>
auto recv_within(Rx& rx, std::chrono::milliseconds limit = kPatience) {
    decltype(rx.try_recv()) got;
    eventually([&] { return (got = rx.try_recv()).has_value(); }, limit);
    return got;
}

// Nothing arrives during `window` of real time.
template <class Rx>
bool stays_empty(Rx& rx, std::chrono::milliseconds window = std::chrono::milliseconds(30)) {
    quiet_for(window);
    return !rx.try_recv().has_value();
}

}  // namespace corvanite::test_support
