#pragma once
// Unbounded multi-producer, single-consumer channel, usable from plain threads (blocking
// recv, try_recv, recv_for) and from coroutines (co_await async_recv, or a branch of
// runtime::select).
//
//     auto [tx, rx] = runtime::unbounded_channel<Event>();
//
// Order: everything sent is received in one total order that respects the order of the
// sends (a send that returned before another began is received first), whichever threads
// the senders run on.
//
// Senders are copyable and may be used from any thread; send() fails once the receiver
// is gone. The receiver is move-only and used by one thread or coroutine at a time; recv()
// gives nothing once every sender is gone and the channel is drained.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "exchange_lib/runtime/block_pool.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/yield.hpp"

namespace corvanite::runtime {

namespace asio = boost::asio;

namespace detail {

class ChannelCore;
class WaitRegistry;

// A pending asynchronous wait of a receiver. Owns itself from registration until
// complete() hands it to its handler's executor.
//
// While parked in its channel it is also known to its handler's execution context, whose
// shutdown destroys it the way the context destroys its own pending operations. Without
// that, a coroutine parked on a channel its own frame keeps alive would outlive its
// io_context, holding its sockets, for good.
class WaitOp {
public:
    virtual ~WaitOp() { leave_context(); }
    virtual void complete(boost::system::error_code ec) = 0;
    // As complete, but the handler runs within this call when its executor allows it here
    // (the caller runs inside the handler's context and its strand is free).
    virtual void complete_here() = 0;

    // A wait comes and goes with each item a parked receiver takes: its memory is recycled
    // by the thread instead of a heap allocation.
    static void* operator new(std::size_t size) { return block_pool::allocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { block_pool::deallocate(p, size); }

protected:
    void enter_context(boost::asio::execution_context& ctx, const std::shared_ptr<ChannelCore>& core);
    // Called before the op is handed on: from then on the context owns it through its queue.
    void leave_context() noexcept;

private:
    friend class WaitRegistry;
    std::atomic<WaitRegistry*> registry_{nullptr};
    std::weak_ptr<ChannelCore> core_;
    WaitOp* prev_ = nullptr;
    WaitOp* next_ = nullptr;
};

// Short critical sections between producers only (one enqueue each).
class SpinLock {
public:
    void lock() noexcept;
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

// The untyped half of a channel: item count, wake-ups, close and the async waiter.
//
// The semaphore counts items, plus one "closed" token once the last sender is gone, so a
// consumer that wakes with no item left knows the channel has closed. Producers bump the
// item count before signalling, so a consumer holding a signal and seeing a zero count
// holds the closed token.
class ChannelCore {
public:
    enum class Take { Empty, Item, Closed };

    ChannelCore() = default;
    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;
    ~ChannelCore();

    // Producer side.
    bool receiver_alive() const noexcept { return receiver_alive_.load(std::memory_order_acquire); }
    void add_sender() noexcept { senders_.fetch_add(1, std::memory_order_relaxed); }
    void drop_sender() noexcept;
    void item_pushed() noexcept;
    // As item_pushed; a parked waiter resumes within this call where its executor allows.
    void item_pushed_here();
    SpinLock& push_lock() noexcept { return push_lock_; }

    // Consumer side. After Item the caller must dequeue exactly one element.
    Take try_acquire() noexcept;
    Take acquire() noexcept;
    Take acquire_for(Clock::duration timeout) noexcept;
    void item_popped() noexcept { count_.fetch_sub(1, std::memory_order_relaxed); }
    bool ready() const noexcept { return sema_.availableApprox() > 0; }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    std::size_t len() const noexcept;
    void drop_receiver() noexcept;

    // Async waiter: completed (through its handler's executor) once an item is there or
    // the channel closed, or with operation_aborted when cancelled.
    void start_wait(WaitOp* op) noexcept;
    void cancel_wait(WaitOp* op) noexcept;
    // Takes `op` back without completing it; false when it is no longer the waiter.
    bool abandon_wait(WaitOp* op) noexcept;

private:
    Take after_acquire() noexcept;
    WaitOp* take_waiter() noexcept;
    void wake_waiter(bool here = false);

    // A short spin only: a receiver that should spin longer does so itself (try_recv), and an
    // idle one sleeps at once instead of burning its wake-ups.
    static constexpr int kSleepSpins = 64;
    moodycamel::LightweightSemaphore sema_{0, kSleepSpins};
    std::atomic<std::int64_t> count_{0};
    std::atomic<std::size_t> senders_{1};
    std::atomic<bool> receiver_alive_{true};
    std::atomic<bool> closed_{false};
    std::atomic<bool> waiting_{false};
    SpinLock push_lock_;
    std::mutex wait_mutex_;
    WaitOp* waiter_ = nullptr;
};

template <class Handler>
class WaitOpImpl final : public WaitOp {
public:
    using Executor = std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                                         asio::execution::outstanding_work.tracked))>;

    WaitOpImpl(Handler&& handler, asio::cancellation_slot slot)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)),
          slot_(slot) {}
    // Reached with the slot still set only when the wait is destroyed unfinished.
    ~WaitOpImpl() override {
        if (slot_.is_connected()) slot_.clear();
    }

    void park(const std::shared_ptr<ChannelCore>& core) {
        enter_context(asio::query(work_, asio::execution::context_as<asio::execution_context&>), core);
    }

    void complete(boost::system::error_code ec) override {
        leave_context();
        Executor ex = work_;
        asio::post(ex, finish(ec));
    }
    void complete_here() override {
        leave_context();
        Executor ex = work_;
        asio::dispatch(ex, finish({}));
    }

private:
    auto finish(boost::system::error_code ec) {
        return [self = std::unique_ptr<WaitOpImpl>(this), ec]() mutable {
            if (self->slot_.is_connected()) self->slot_.clear();
            self->slot_ = asio::cancellation_slot();
            Handler handler = std::move(self->handler_);
            self.reset();
            std::move(handler)(ec);
        };
    }

    Handler handler_;
    Executor work_;
    asio::cancellation_slot slot_;
};

struct WaitCancel {
    std::shared_ptr<ChannelCore> core;
    WaitOp* op;
    void operator()(asio::cancellation_type_t type) const {
        if (type != asio::cancellation_type::none) core->cancel_wait(op);
    }
};

template <class Handler>
void start_wait(const std::shared_ptr<ChannelCore>& core, Handler&& handler) {
    using H = std::decay_t<Handler>;
    if (core->ready()) {
        (new WaitOpImpl<H>(std::move(handler), asio::cancellation_slot()))->complete({});
        return;
    }
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    auto* op = new WaitOpImpl<H>(std::move(handler), slot);
    op->park(core);
    if (slot.is_connected()) slot.template emplace<WaitCancel>(WaitCancel{core, op});
    core->start_wait(op);
}

template <class T>
struct ChannelState final : ChannelCore {
    // The queue dequeues into an existing element.
    using Stored = std::conditional_t<std::is_default_constructible_v<T> && std::is_move_assignable_v<T>, T,
                                      std::optional<T>>;

    // All producers enqueue through one token under a lock: moodycamel only orders
    // elements within one producer, and a coroutine may send from several threads.
    moodycamel::ConcurrentQueue<Stored> queue{0};
    moodycamel::ProducerToken producer{queue};

    // Defined below the class, not inline: a channel of a heavy type can be instantiated
    // once (extern template) instead of in every unit that sends, receives or drops one.
    void push(T&& value, bool here = false);
    T pop();
    void drain();
};

template <class T>
void ChannelState<T>::push(T&& value, bool here) {
    {
        std::lock_guard<SpinLock> guard(push_lock());
        if (!queue.enqueue(producer, Stored(std::move(value)))) throw std::bad_alloc();
    }
    if (here) {
        item_pushed_here();
    } else {
        item_pushed();
    }
}

template <class T>
T ChannelState<T>::pop() {
    Stored slot;
    while (!queue.try_dequeue(slot)) {
    }
    item_popped();
    if constexpr (std::is_same_v<Stored, T>) {
        return slot;
    } else {
        return std::move(*slot);
    }
}

template <class T>
void ChannelState<T>::drain() {
    while (try_acquire() == Take::Item) (void)pop();
}

}  // namespace detail

template <class T>
class Receiver;

namespace detail {
template <class T>
struct RecvBranch;
}

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    // Never blocks. False when the receiver is gone (the value is dropped).
    bool send(T value) const { return offer(value, false); }
    // As send, but a value the receiver can no longer take stays with the caller.
    bool try_send(T& value) const { return offer(value, false); }
    // As try_send, but a receiver parked on an executor that may run it here (the caller runs
    // inside the receiver's io_context and its strand is free) takes the value within this
    // call: the hand-off from an event to the work it starts skips a trip through the queue.
    // Elsewhere it is woken as by send. The receiver's code runs before this returns, so the
    // caller must not hold what it takes.
    bool try_send_here(T& value) const { return offer(value, true); }
    bool has_receiver() const noexcept { return state_ && state_->receiver_alive(); }
    // Items sent and not yet received.
    std::size_t len() const noexcept { return state_ ? state_->len() : 0; }
    // False for a default-constructed or moved-from sender.
    bool valid() const noexcept { return state_ != nullptr; }
    // Which channel it sends on, for telling channels apart only.
    const void* channel() const noexcept { return state_.get(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    bool offer(T& value, bool here) const {
        if (!state_ || !state_->receiver_alive()) return false;
        state_->push(std::move(value), here);
        return true;
    }
    void reset() noexcept {
        if (state_) {
            state_->drop_sender();
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Senders see has_receiver() == false from here on; items still queued are dropped.
    ~Receiver() { reset(); }

    // Blocks until an item arrives; nothing once every sender is gone and all is drained.
    std::optional<T> recv() { return state_ ? finish(state_->acquire()) : std::nullopt; }
    // As recv, giving up after `timeout` on runtime::Clock (nothing on time-out).
    std::optional<T> recv_for(Clock::duration timeout) {
        return state_ ? finish(state_->acquire_for(timeout)) : std::nullopt;
    }
    std::optional<T> try_recv() { return state_ ? finish(state_->try_acquire()) : std::nullopt; }

    // Every sender is gone and nothing is left to receive.
    bool is_closed() const noexcept { return !state_ || (state_->closed() && state_->len() == 0); }
    std::size_t len() const noexcept { return state_ ? state_->len() : 0; }
    // An item (or the end of the channel) can be taken without waiting.
    bool ready() const noexcept { return !state_ || state_->ready(); }
    bool valid() const noexcept { return state_ != nullptr; }
    // Which channel it receives from, for telling channels apart only.
    const void* channel() const noexcept { return state_.get(); }

    // As a branch of runtime::select: the winner takes one item (nothing: closed).
    detail::RecvBranch<T> select_branch() noexcept { return detail::RecvBranch<T>{this}; }

    // Waits, without taking anything, until an item is there or the channel has closed;
    // signature void(boost::system::error_code). Cancelling it never loses an item, which makes it
    // the form used by runtime::select.
    template <class Token>
    auto async_wait(Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code)>(
            [](auto handler, std::shared_ptr<detail::ChannelCore> core) {
                if (!core) {
                    (new detail::WaitOpImpl<std::decay_t<decltype(handler)>>(std::move(handler),
                                                                             asio::cancellation_slot()))
                        ->complete({});
                    return;
                }
                detail::start_wait(core, std::move(handler));
            },
            token, std::shared_ptr<detail::ChannelCore>(state_));
    }

    // The next item, or nothing once the channel has closed. Cancellation (for example an
    // aborted task) throws operation_aborted and leaves every item in the channel.
    asio::awaitable<std::optional<T>> async_recv() {
        if (detail::spend_budget()) co_await yield_now();
        for (;;) {
            if (!state_) co_return std::nullopt;
            const auto take = state_->try_acquire();
            if (take != detail::ChannelCore::Take::Empty) co_return finish(take);
            co_await async_wait(asio::use_awaitable);
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> finish(detail::ChannelCore::Take take) {
        if (take == detail::ChannelCore::Take::Item) return state_->pop();
        return std::nullopt;
    }
    void reset() noexcept {
        if (state_) {
            state_->drop_receiver();
            state_->drain();
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {
template <class T>
struct RecvBranch {
    using value_type = std::optional<T>;
    using result_type = std::tuple<boost::system::error_code>;
    static constexpr bool pollable = true;

    Receiver<T>* rx;

    bool enabled() const noexcept { return true; }
    bool ready() const noexcept { return rx->ready(); }
    value_type take() { return rx->try_recv(); }
    template <class Handler>
    void start(const asio::any_io_executor&, Handler&& handler) {
        rx->async_wait(std::forward<Handler>(handler));
    }
    value_type finish(result_type&& result) {
        if (const auto& ec = std::get<0>(result)) throw boost::system::system_error(ec);
        return take();
    }
};
}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvanite::runtime
