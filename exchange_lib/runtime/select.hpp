#pragma once
// Waits on several operations at once and takes the first one that completes. Each call
// starts at a randomly chosen branch and goes round from there, so with several branches
// ready together no branch starves the others.
//
//     auto r = co_await runtime::select(frames_rx, check, runtime::when(keepalive_on, keepalive));
//     switch (r.index()) {
//         case 0: if (auto frame = std::move(r).get<0>()) … else /* closed */ …;
//         case 1: /* check tick */ …
//     }
//
// Branches:
//   Receiver<T>& / OneshotReceiver<T>&  value std::optional<T> (nothing: the channel closed)
//   Interval&                           value Clock::time_point (when the tick was due)
//   asio::awaitable<T>                  value T (std::monostate for void), run as a child
//                                       coroutine and cancelled when it loses
//   a deferred Asio operation           value: its completion arguments after a leading
//       (timer.async_wait(asio::deferred))  error_code / exception_ptr (monostate, one
//                                       value, or a tuple)
//   when(enabled, branch)               a branch that takes part only when enabled
//
// Losing branches are cancelled and awaited before select returns. Receivers and
// intervals take nothing while they wait: the winner alone takes its item or tick, so a
// lost race never drops an item or a tick. A child coroutine or deferred operation that
// finished just as another branch won loses its result: use only operations whose result
// may be dropped (a coroutine that hands its result on itself, a one-off timer).
//
// An error or exception of the winning branch is thrown; so is the cancellation of the
// caller. When every branch is disabled, select returns at once with is_none().
//
// The calling coroutine must be serialised: a task from runtime::spawn, a coroutine under
// block_on, or any coroutine on a strand or a one-thread io_context.
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "exchange_lib/runtime/block_pool.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/runtime/yield.hpp"

namespace corvanite::runtime {

namespace asio = boost::asio;

template <class... Vs>
class Selected {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    Selected() = default;
    template <std::size_t I, class V>
    static Selected make(V&& value) {
        Selected s;
        s.index_ = I;
        s.value_.template emplace<I + 1>(std::forward<V>(value));
        return s;
    }

    // The winning branch, or `none`.
    std::size_t index() const noexcept { return index_; }
    bool is_none() const noexcept { return index_ == none; }
    // The winner's value; branch I must be the winner.
    template <std::size_t I>
    auto& get() & {
        return std::get<I + 1>(value_);
    }
    template <std::size_t I>
    auto&& get() && {
        return std::get<I + 1>(std::move(value_));
    }

private:
    std::size_t index_ = none;
    std::variant<std::monostate, Vs...> value_;
};

namespace detail {

std::size_t random_index(std::size_t n) noexcept;

template <class Sig>
struct SigArgs;
template <class... A>
struct SigArgs<void(A...)> {
    using tuple = std::tuple<std::decay_t<A>...>;
};

template <class T>
using value_of_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Value of a completion after its leading error, if any.
template <class Tuple>
struct ValueOf;
template <>
struct ValueOf<std::tuple<>> {
    using type = std::monostate;
    static type get(std::tuple<>&&) { return {}; }
};
template <class A>
struct ValueOf<std::tuple<A>> {
    using type = A;
    static type get(std::tuple<A>&& t) { return std::move(std::get<0>(t)); }
};
template <class A, class B, class... R>
struct ValueOf<std::tuple<A, B, R...>> {
    using type = std::tuple<A, B, R...>;
    static type get(type&& t) { return std::move(t); }
};

template <class E>
constexpr bool is_error_v = std::is_same_v<E, boost::system::error_code> || std::is_same_v<E, std::error_code> ||
                            std::is_same_v<E, std::exception_ptr>;

inline void throw_if_error(const boost::system::error_code& ec) {
    if (ec) throw boost::system::system_error(ec);
}
inline void throw_if_error(const std::error_code& ec) {
    if (ec) throw std::system_error(ec);
}
inline void throw_if_error(const std::exception_ptr& e) {
    if (e) std::rethrow_exception(e);
}

template <class Tuple>
struct SplitError {
    static constexpr bool has_error = false;
    using rest = Tuple;
    static rest check(Tuple&& t) { return std::move(t); }
};
template <class E, class... R>
    requires is_error_v<E>
struct SplitError<std::tuple<E, R...>> {
    static constexpr bool has_error = true;
    using rest = std::tuple<R...>;
    static rest check(std::tuple<E, R...>&& t) {
        throw_if_error(std::get<0>(t));
        return std::apply([](E&&, R&&... r) { return rest(std::move(r)...); }, std::move(t));
    }
};

// A deferred Asio operation.
template <class Op>
struct OpBranch {
    using result_type = typename SigArgs<typename asio::completion_signature_of<Op>::type>::tuple;
    using value_type = typename ValueOf<typename SplitError<result_type>::rest>::type;
    static constexpr bool pollable = false;

    Op op;

    bool enabled() const noexcept { return true; }
    bool ready() const noexcept { return false; }
    value_type take() { throw std::logic_error("operation branch cannot be polled"); }
    template <class Handler>
    void start(const asio::any_io_executor&, Handler&& handler) {
        std::move(op)(std::forward<Handler>(handler));
    }
    value_type finish(result_type&& result) {
        return ValueOf<typename SplitError<result_type>::rest>::get(SplitError<result_type>::check(std::move(result)));
    }
};

// A coroutine run as a child.
template <class T>
struct AwaitBranch {
    using value_type = value_of_t<T>;
    using result_type = std::conditional_t<std::is_void_v<T>, std::tuple<std::exception_ptr>,
                                           std::tuple<std::exception_ptr, std::optional<value_of_t<T>>>>;
    static constexpr bool pollable = false;

    asio::awaitable<T> task;

    bool enabled() const noexcept { return true; }
    bool ready() const noexcept { return false; }
    value_type take() { throw std::logic_error("coroutine branch cannot be polled"); }
    template <class Handler>
    void start(const asio::any_io_executor& ex, Handler&& handler) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(ex, std::move(task), std::forward<Handler>(handler));
        } else {
            asio::co_spawn(ex, wrap_optional(std::move(task)), std::forward<Handler>(handler));
        }
    }
    value_type finish(result_type&& result) {
        throw_if_error(std::get<0>(result));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*std::get<1>(result));
        }
    }
};

template <class B>
struct WhenBranch {
    using value_type = typename B::value_type;
    using result_type = typename B::result_type;
    static constexpr bool pollable = B::pollable;

    B inner;
    bool on;

    bool enabled() const noexcept { return on && inner.enabled(); }
    bool ready() const noexcept { return on && inner.ready(); }
    value_type take() { return inner.take(); }
    template <class Handler>
    void start(const asio::any_io_executor& ex, Handler&& handler) {
        inner.start(ex, std::forward<Handler>(handler));
    }
    value_type finish(result_type&& result) { return inner.finish(std::move(result)); }
};

template <class X>
concept HasSelectBranch = requires(X& x) { x.select_branch(); };

template <class X>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T, asio::any_io_executor>> : std::true_type {
    using inner = T;
};

template <class X>
struct IsWhen : std::false_type {};
template <class B>
struct IsWhen<WhenBranch<B>> : std::true_type {};

template <class X>
auto to_branch(X&& x) {
    using D = std::decay_t<X>;
    if constexpr (HasSelectBranch<std::remove_reference_t<X>>) {
        static_assert(std::is_lvalue_reference_v<X>, "pass receivers and intervals by reference");
        return x.select_branch();
    } else if constexpr (IsWhen<D>::value) {
        return D(std::forward<X>(x));
    } else if constexpr (IsAwaitable<D>::value) {
        return AwaitBranch<typename IsAwaitable<D>::inner>{std::forward<X>(x)};
    } else {
        return OpBranch<D>{std::forward<X>(x)};
    }
}

// Calls f(std::integral_constant<std::size_t, i>) for a run-time index i < N.
template <std::size_t N, class F>
void with_index(std::size_t i, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
    }(std::make_index_sequence<N>{});
}

// Group operations are registered by the parallel group in branch order, then started
// together, beginning at a random branch. Ops ready at once complete in start order, so
// the random start decides which of them wins.
// Their state comes from the block pool (a stream waits here after each frame), not from
// the heap.
class PendingStart {
public:
    virtual void start() = 0;
    // Destroys and frees this object, made by make_pending.
    virtual void release() noexcept = 0;

protected:
    ~PendingStart() = default;
};

struct ReleasePending {
    void operator()(PendingStart* p) const noexcept { p->release(); }
};
using PendingPtr = std::unique_ptr<PendingStart, ReleasePending>;

template <class T, class... Args>
PendingPtr make_pending(Args&&... args) {
    block_pool::Allocator<T> alloc;
    T* p = alloc.allocate(1);
    try {
        ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
    } catch (...) {
        alloc.deallocate(p, 1);
        throw;
    }
    return PendingPtr(p);
}

class Launcher {
public:
    Launcher(std::size_t n, std::size_t first) : pending_(n), first_(first) {}
    void add(std::size_t index, PendingPtr p) {
        pending_[index] = std::move(p);
        if (++added_ < pending_.size()) return;
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            pending_[(first_ + k) % pending_.size()]->start();
        }
        pending_.clear();
    }

private:
    std::vector<PendingPtr, block_pool::Allocator<PendingPtr>> pending_;
    std::size_t first_;
    std::size_t added_ = 0;
};

// A completion that runs on the group handler's executor and is cancelled through its slot.
// The branch's own operation (a timer's wait) takes its memory from the block pool.
template <class Handler>
struct ForGroup {
    Handler handler;

    using allocator_type = block_pool::Allocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }

    using executor_type = asio::associated_executor_t<Handler>;
    executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }
    using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
        return asio::get_associated_cancellation_slot(handler);
    }
};

// Packs a branch's completion into one argument for the group.
template <class Handler, class Result>
struct PackHandler : ForGroup<Handler> {
    template <class... Args>
    void operator()(Args&&... args) {
        std::move(this->handler)(std::optional<Result>(std::in_place, std::forward<Args>(args)...));
    }
};

// A disabled branch: completes (empty) only when the group cancels it. Its wait is parked
// as a channel's is, on a channel nothing is ever sent to, so that the runtime's shutdown
// destroys it with the group instead of leaving the group to keep itself alive.
template <class Handler>
struct DisabledDone : ForGroup<Handler> {
    void operator()(boost::system::error_code) { std::move(this->handler)(std::nullopt); }
};

template <class B, class Handler>
class PendingBranch final : public PendingStart {
public:
    ~PendingBranch() = default;
    PendingBranch(asio::any_io_executor ex, B* branch, Handler&& handler)
        : ex_(std::move(ex)), branch_(branch), handler_(std::move(handler)) {}

    void start() override {
        if (branch_->enabled()) {
            branch_->start(ex_, PackHandler<Handler, typename B::result_type>{std::move(handler_)});
            return;
        }
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler_);
        if (!slot.is_connected()) {
            // Nothing could ever end the wait; give up on it at once instead.
            auto ex = asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked);
            asio::post(ex, [h = std::move(handler_)]() mutable { std::move(h)(std::nullopt); });
            return;
        }
        start_wait(std::allocate_shared<ChannelCore>(block_pool::Allocator<ChannelCore>{}),
                   DisabledDone<Handler>{std::move(handler_)});
    }

    void release() noexcept override {
        block_pool::Allocator<PendingBranch> alloc;
        this->~PendingBranch();
        alloc.deallocate(this, 1);
    }

private:
    asio::any_io_executor ex_;
    B* branch_;
    Handler handler_;
};

template <class B>
struct GroupOp {
    using executor_type = asio::any_io_executor;
    using result = std::optional<typename B::result_type>;

    executor_type ex;
    B* branch;
    std::shared_ptr<Launcher> launcher;
    std::size_t index;

    executor_type get_executor() const noexcept { return ex; }

    template <class Token>
    auto operator()(Token&& token) && {
        return asio::async_initiate<Token, void(result)>(
            [this](auto handler) {
                launcher->add(index, make_pending<PendingBranch<B, decltype(handler)>>(ex, branch, std::move(handler)));
            },
            token);
    }
};

template <class... Bs>
asio::awaitable<Selected<typename Bs::value_type...>> select_impl(std::tuple<Bs...> branches) {
    using Result = Selected<typename Bs::value_type...>;
    constexpr std::size_t n = sizeof...(Bs);

    const bool any_enabled = std::apply([](const auto&... b) { return (b.enabled() || ...); }, branches);
    if (!any_enabled) co_return Result();

    const std::size_t first = random_index(n);

    // Receivers and intervals can be polled: take a ready one without starting any wait.
    if constexpr ((Bs::pollable && ...)) {
        if (spend_budget()) co_await yield_now();
        std::optional<Result> hit;
        for (std::size_t k = 0; k < n && !hit; ++k) {
            with_index<n>((first + k) % n, [&](auto i) {
                auto& b = std::get<i()>(branches);
                if (b.ready()) hit = Result::template make<i()>(b.take());
            });
        }
        if (hit) co_return std::move(*hit);
    }

    auto ex = co_await asio::this_coro::executor;
    // A stream waits here after each frame: the wait's state comes from the block pool, not
    // from the heap.
    const block_pool::Allocator<void> pooled;
    auto launcher = std::allocate_shared<Launcher>(pooled, n, first);
    auto results = co_await [&]<std::size_t... I>(std::index_sequence<I...>) {
        return asio::experimental::make_parallel_group(
                   GroupOp<Bs>{ex, &std::get<I>(branches), launcher, I}...)
            .async_wait(asio::experimental::wait_for_one(), asio::bind_allocator(pooled, asio::use_awaitable));
    }(std::make_index_sequence<n>{});

    const std::size_t winner = std::get<0>(results)[0];
    std::optional<Result> out;
    with_index<n>(winner, [&](auto i) {
        auto& packed = std::get<i() + 1>(results);
        // Only a disabled branch completes empty, and only when the caller was cancelled.
        if (!packed) throw boost::system::system_error(asio::error::operation_aborted);
        out = Result::template make<i()>(std::get<i()>(branches).finish(std::move(*packed)));
    });
    co_return std::move(*out);
}

}  // namespace detail

// Takes part in the select only while `enabled` (for a keepalive without a period, or a
// request channel that has closed).
template <class X>
auto when(bool enabled, X&& branch) {
    using B = decltype(detail::to_branch(std::forward<X>(branch)));
    return detail::WhenBranch<B>{detail::to_branch(std::forward<X>(branch)), enabled};
}

template <class... Xs>
auto select(Xs&&... branches) {
    static_assert(sizeof...(Xs) > 0, "select needs at least one branch");
    return detail::select_impl(std::make_tuple(detail::to_branch(std::forward<Xs>(branches))...));
}

}  // namespace corvanite::runtime
