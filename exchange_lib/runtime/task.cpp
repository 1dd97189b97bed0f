#include "exchange_lib/runtime/task.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "exchange_lib/log/log.hpp"

namespace corvanite::runtime {

namespace asio = boost::asio;

namespace detail {
struct TaskState {
    explicit TaskState(asio::any_io_executor s) : strand(std::move(s)) {}

    asio::any_io_executor strand;
    asio::cancellation_signal signal;  // used on the strand only
    std::atomic<bool> finished{false};
    std::atomic<bool> aborted{false};
    std::exception_ptr failure;  // written before `finished` is set
};
}  // namespace detail

namespace {

bool is_cancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return err.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown exception";
    }
}

asio::awaitable<void> run_task(std::shared_ptr<detail::TaskState> state, asio::awaitable<void> task) {
    if (state->aborted.load(std::memory_order_acquire)) co_return;
    co_await std::move(task);
}

}  // namespace

void TaskHandle::abort() const {
    if (!state_ || state_->finished.load(std::memory_order_acquire)) return;
    if (state_->aborted.exchange(true, std::memory_order_acq_rel)) return;
    asio::post(state_->strand, [state = state_] {
        if (!state->finished.load(std::memory_order_acquire)) state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::is_finished() const noexcept { return !state_ || state_->finished.load(std::memory_order_acquire); }

bool TaskHandle::abort_requested() const noexcept {
    return state_ && state_->aborted.load(std::memory_order_acquire);
}

std::exception_ptr TaskHandle::failure() const {
    if (!is_finished() || !state_) return nullptr;
    return state_->failure;
}

namespace {

// A strand over the io_context's own executor fits inside any_io_executor; a strand over an
// any_io_executor does not, and every copy of it (each socket operation and each co_await
// takes a few) would be a heap allocation.
asio::any_io_executor strand_of(const asio::any_io_executor& ex) {
    using Plain = asio::io_context::executor_type;
    using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
    if (const auto* io = ex.target<Plain>()) return asio::make_strand(*io);
    if (const auto* io = ex.target<Tracked>()) return asio::make_strand(*io);
    // Spawned on another task's strand: it shares that strand, as a strand over it would.
    if (ex.target<asio::strand<Plain>>() != nullptr || ex.target<asio::strand<Tracked>>() != nullptr) return ex;
    return asio::make_strand(ex);
}

}  // namespace

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>(strand_of(ex));
    asio::co_spawn(state->strand, run_task(state, std::move(task)),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                       if (e && !(state->aborted.load(std::memory_order_acquire) && is_cancellation(e))) {
                           state->failure = e;
                           log::error("corvanite::runtime", "task failed", {{"error", describe(e)}});
                       }
                       state->finished.store(true, std::memory_order_release);
                   }));
    return TaskHandle(std::move(state));
}

TaskHandle spawn(asio::io_context& ctx, asio::awaitable<void> task) {
    return spawn(asio::any_io_executor(ctx.get_executor()), std::move(task));
}

namespace {

class PollLane : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit PollLane(asio::execution_context& owner) : asio::execution_context::service(owner) {}

    // Named once, before the context runs any poll.
    void name(asio::any_io_executor polls) { polls_ = std::move(polls); }
    const asio::any_io_executor& polls() const { return polls_; }

private:
    void shutdown() override {}

    asio::any_io_executor polls_;
};

}  // namespace

void set_poll_lane(asio::io_context& hot, asio::any_io_executor polls) {
    asio::use_service<PollLane>(hot).name(std::move(polls));
}

asio::any_io_executor poll_lane(const asio::any_io_executor& ex) {
    auto& context = asio::query(ex, asio::execution::context);
    if (!asio::has_service<PollLane>(context)) return ex;
    const auto& polls = asio::use_service<PollLane>(context).polls();
    return polls ? polls : ex;
}

TaskHandle spawn_poll(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    return spawn(poll_lane(ex), std::move(task));
}

}  // namespace corvanite::runtime
