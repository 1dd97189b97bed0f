#include "exchange_lib/runtime/channel.hpp"

#include "exchange_lib/runtime/spin.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/execution_context.hpp>

namespace corvanite::runtime::detail {

void SpinLock::lock() noexcept {
    for (unsigned spins = 0;;) {
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        while (locked_.load(std::memory_order_relaxed)) {
            if (++spins < 128) {
                cpu_relax();
            } else {
                std::this_thread::yield();
            }
        }
    }
}

ChannelCore::~ChannelCore() { delete waiter_; }

void ChannelCore::drop_sender() noexcept {
    if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    closed_.store(true, std::memory_order_release);
    sema_.signal();
    wake_waiter();
}

void ChannelCore::item_pushed() noexcept {
    count_.fetch_add(1, std::memory_order_release);
    sema_.signal();
    wake_waiter();
}

void ChannelCore::item_pushed_here() {
    count_.fetch_add(1, std::memory_order_release);
    sema_.signal();
    wake_waiter(true);
}

void ChannelCore::wake_waiter(bool here) {
    // Pairs with the fence in start_wait: either the waiter sees the signal, or we see it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!waiting_.load(std::memory_order_relaxed)) return;
    WaitOp* op = take_waiter();
    if (op == nullptr) return;
    if (here) {
        op->complete_here();
    } else {
        op->complete({});
    }
}

ChannelCore::Take ChannelCore::after_acquire() noexcept {
    if (count_.load(std::memory_order_acquire) > 0) return Take::Item;
    // Holding the closed token: put it back for the next caller.
    sema_.signal();
    return Take::Closed;
}

ChannelCore::Take ChannelCore::try_acquire() noexcept {
    return sema_.tryWait() ? after_acquire() : Take::Empty;
}

ChannelCore::Take ChannelCore::acquire() noexcept {
    while (!sema_.wait()) {
    }
    return after_acquire();
}

ChannelCore::Take ChannelCore::acquire_for(Clock::duration timeout) noexcept {
    if (sema_.tryWait()) return after_acquire();
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return try_acquire();
        // Under a test clock real time says nothing about the deadline: look again often.
        const Clock::duration slice = test_clock_active() ? std::min(left, Clock::duration(std::chrono::milliseconds(1))) : left;
        const auto usecs = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(slice).count());
        if (sema_.wait(usecs)) return after_acquire();
    }
}

std::size_t ChannelCore::len() const noexcept {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, count_.load(std::memory_order_relaxed)));
}

void ChannelCore::drop_receiver() noexcept {
    receiver_alive_.store(false, std::memory_order_release);
    if (WaitOp* op = take_waiter()) op->complete(boost::asio::error::operation_aborted);
}

WaitOp* ChannelCore::take_waiter() noexcept {
    std::lock_guard<std::mutex> guard(wait_mutex_);
    WaitOp* op = waiter_;
    waiter_ = nullptr;
    waiting_.store(false, std::memory_order_relaxed);
    return op;
}

void ChannelCore::start_wait(WaitOp* op) noexcept {
    {
        std::unique_lock<std::mutex> guard(wait_mutex_);
        if (waiter_ != nullptr) {
            // One consumer: a second concurrent wait is a usage error.
            guard.unlock();
            op->complete(boost::asio::error::already_started);
            return;
        }
        waiter_ = op;
        waiting_.store(true, std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ready()) {
        if (WaitOp* mine = take_waiter()) mine->complete({});
    }
}

void ChannelCore::cancel_wait(WaitOp* op) noexcept {
    {
        std::lock_guard<std::mutex> guard(wait_mutex_);
        if (waiter_ != op) return;
        waiter_ = nullptr;
        waiting_.store(false, std::memory_order_relaxed);
    }
    op->complete(boost::asio::error::operation_aborted);
}

bool ChannelCore::abandon_wait(WaitOp* op) noexcept {
    std::lock_guard<std::mutex> guard(wait_mutex_);
    if (waiter_ != op) return false;
    waiter_ = nullptr;
    waiting_.store(false, std::memory_order_relaxed);
    return true;
}

// The waits parked in channels on behalf of one execution context's handlers. Lock order:
// this registry, then a channel's wait lock; nothing takes them the other way round.
class WaitRegistry final : public boost::asio::detail::execution_context_service_base<WaitRegistry> {
public:
    explicit WaitRegistry(boost::asio::execution_context& ctx) : execution_context_service_base(ctx) {}

    void add(WaitOp* op, const std::shared_ptr<ChannelCore>& core) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (shut_down_) return;
        op->core_ = core;
        op->prev_ = nullptr;
        op->next_ = head_;
        if (head_ != nullptr) head_->prev_ = op;
        head_ = op;
        op->registry_.store(this, std::memory_order_release);
    }

    void remove(WaitOp* op) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        if (op->registry_.load(std::memory_order_relaxed) != this) return;
        unlink(op);
    }

    // The context is going: every wait still parked in its channel is destroyed with its
    // handler, as the context's own pending operations are. A wait another thread has just
    // taken out of its channel is that thread's to complete; it lands in the context's queue.
    void shutdown() override {
        std::vector<WaitOp*> abandoned;
        std::vector<std::shared_ptr<ChannelCore>> cores;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            shut_down_ = true;
            while (head_ != nullptr) {
                WaitOp* op = head_;
                unlink(op);
                auto core = op->core_.lock();
                if (core && core->abandon_wait(op)) abandoned.push_back(op);
                // Released outside the lock: a channel's end may destroy waits of its own.
                cores.push_back(std::move(core));
            }
        }
        for (WaitOp* op : abandoned) delete op;
    }

private:
    void unlink(WaitOp* op) noexcept {
        if (op->prev_ != nullptr) op->prev_->next_ = op->next_;
        if (op->next_ != nullptr) op->next_->prev_ = op->prev_;
        if (head_ == op) head_ = op->next_;
        op->prev_ = op->next_ = nullptr;
        op->registry_.store(nullptr, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    WaitOp* head_ = nullptr;
    bool shut_down_ = false;
};

void WaitOp::enter_context(boost::asio::execution_context& ctx, const std::shared_ptr<ChannelCore>& core) {
    boost::asio::use_service<WaitRegistry>(ctx).add(this, core);
}

void WaitOp::leave_context() noexcept {
    if (WaitRegistry* registry = registry_.load(std::memory_order_acquire)) registry->remove(this);
}

}  // namespace corvanite::runtime::detail
