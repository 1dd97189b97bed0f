#pragma once
// An asynchronous lock with one holder whose waiters suspend instead of blocking a thread, for
// a step that must stay one across a wait (Kraken's signed requests reach the venue in nonce
// order; the daemon's ticket requests reach the executors in the order it decided them).
//
//     auto guard = co_await lock.acquire();   // released when `guard` goes
//
// Waiters are served in arrival order. A waiter cancelled (its task aborted) while it waits
// never ends up holding the lock, and a guard releases it on every path.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/runtime/oneshot.hpp"

namespace corvanite::runtime {

class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = o.lock_;
                o.lock_ = nullptr;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        bool owns() const noexcept { return lock_ != nullptr; }
        void release() noexcept {
            if (lock_ != nullptr) lock_->unlock();
            lock_ = nullptr;
        }

    private:
        friend class AsyncLock;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        AsyncLock* lock_ = nullptr;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    boost::asio::awaitable<Guard> acquire();
    // Without waiting; a guard that does not own the lock when another holds it.
    Guard try_acquire();
    bool held() const;
    // Callers queued for the lock now (tests).
    std::size_t waiting() const;

private:
    struct Grant {};
    class Ticket;
    void unlock() noexcept;
    // Under mutex_: hands the lock to the first waiter still waiting, or frees it.
    void pass_on_locked() noexcept;

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<runtime::OneshotSender<Grant>> waiters_;
};

}  // namespace corvanite::runtime
