#include "executor/api_module/fee_reads.hpp"

#include <utility>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module {

FeeReadPass& FeeReadPass::operator=(FeeReadPass&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void FeeReadPass::answered(std::int64_t at_ms) {
    if (!state_) return;
    state_->answered_at_ms.store(at_ms, std::memory_order_relaxed);
    release();
}

void FeeReadPass::release() noexcept {
    if (!state_) return;
    // Publishes the answer's time (if any) to the next begin.
    state_->in_flight.store(false, std::memory_order_release);
    state_.reset();
}

std::optional<FeeReadPass> FeeReadGate::begin(std::int64_t now_ms) {
    bool idle = false;
    if (!state_->in_flight.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return std::nullopt;
    const std::int64_t at = state_->answered_at_ms.load(std::memory_order_relaxed);
    if (at != detail::FeeReadState::kNever && now_ms - at < kFreshMs) {
        state_->in_flight.store(false, std::memory_order_release);
        return std::nullopt;
    }
    return FeeReadPass(state_);
}

boost::asio::awaitable<void> read_fee_rates(FeeReadPass pass, std::string_view operation,
                                            boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> read,
                                            events::EventSender events) {
    auto rate = co_await std::move(read);
    if (send_if_failed(events, operation, rate)) co_return;
    pass.answered(runtime::mono_ms());
    events.send(events::ev::FeeRateSnapshot{*rate});
}

}  // namespace corvanite::api_module
