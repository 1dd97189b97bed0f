#include "exchange_lib/runtime/async_lock.hpp"

#include <optional>
#include <utility>

namespace corvanite::runtime {

// A waiter's end of its grant. Dropping it while the grant is already inside (the waiter was
// cancelled in the same instant it was served) passes the lock on instead of losing it.
class AsyncLock::Ticket {
public:
    Ticket(AsyncLock* lock, runtime::OneshotReceiver<Grant> rx) : lock_(lock), rx_(std::move(rx)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
        if (taken_) return;
        std::lock_guard guard(lock_->mutex_);
        // Under the mutex a grant is either in the channel already or can no longer be sent.
        const bool granted = rx_.try_recv().has_value();
        rx_ = runtime::OneshotReceiver<Grant>();
        if (granted) lock_->pass_on_locked();
    }

    boost::asio::awaitable<bool> wait() {
        auto grant = co_await rx_.async_recv();
        taken_ = grant.has_value();
        co_return taken_;
    }

private:
    AsyncLock* lock_;
    runtime::OneshotReceiver<Grant> rx_;
    bool taken_ = false;
};

boost::asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
    std::optional<Ticket> ticket;
    {
        std::lock_guard guard(mutex_);
        if (!held_) {
            held_ = true;
            co_return Guard(this);
        }
        auto [tx, rx] = runtime::oneshot<Grant>();
        waiters_.push_back(std::move(tx));
        ticket.emplace(this, std::move(rx));
    }
    // A grant is sent only to a waiter whose receiver is alive, so a false here cannot be.
    const bool granted = co_await ticket->wait();
    co_return granted ? Guard(this) : Guard();
}

AsyncLock::Guard AsyncLock::try_acquire() {
    std::lock_guard guard(mutex_);
    if (held_) return Guard();
    held_ = true;
    return Guard(this);
}

bool AsyncLock::held() const {
    std::lock_guard guard(mutex_);
    return held_;
}

std::size_t AsyncLock::waiting() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

void AsyncLock::unlock() noexcept {
    std::lock_guard guard(mutex_);
    pass_on_locked();
}

void AsyncLock::pass_on_locked() noexcept {
    while (!waiters_.empty()) {
        runtime::OneshotSender<Grant> next = std::move(waiters_.front());
        waiters_.pop_front();
        if (next.send(Grant{})) return;  // held_ stays true: ownership moved to that waiter
    }
    held_ = false;
}

}  // namespace corvanite::runtime
