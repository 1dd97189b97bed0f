#pragma once
// Fee-rate reads of one executor. Every activation asks for fresh rates, and fee-rate
// endpoints are costly (Binance weighs its read at 20 of the 2,400 an IP gets a minute), so an
// executor keeps at most one read in flight and reuses rates answered within the last minute.
//
//     if (auto pass = gate.begin(runtime::mono_ms()))
//         runtime::spawn_poll(ex, read_fee_rates(std::move(*pass), kOp, read(client), events));
//
// The gate is asked on the executor's loop; a read completes on whatever thread runs it, or is
// dropped with its task (error, exception, abort, the loop's end): the pass releases the gate
// in every case, and only an answer counts as fresh rates. Times are on the runtime clock.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api_module {

namespace detail {
struct FeeReadState {
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
    std::atomic<bool> in_flight{false};
    std::atomic<std::int64_t> answered_at_ms{kNever};
};
}  // namespace detail

// The one read a gate let through. Move-only; dropped without answered(), the read failed.
class FeeReadPass {
public:
    FeeReadPass(FeeReadPass&& other) noexcept : state_(std::move(other.state_)) {}
    FeeReadPass& operator=(FeeReadPass&& other) noexcept;
    FeeReadPass(const FeeReadPass&) = delete;
    FeeReadPass& operator=(const FeeReadPass&) = delete;
    ~FeeReadPass() { release(); }

    // The rates arrived at at_ms: fresh until a minute later. Releases the gate.
    void answered(std::int64_t at_ms);

private:
    friend class FeeReadGate;
    explicit FeeReadPass(std::shared_ptr<detail::FeeReadState> state) : state_(std::move(state)) {}
    void release() noexcept;

    std::shared_ptr<detail::FeeReadState> state_;
};

class FeeReadGate {
public:
    // Rates answered this recently are reused.
    static constexpr std::int64_t kFreshMs = 60'000;

    // A pass for a new read, or none while one is in flight or the last answer is fresh.
    std::optional<FeeReadPass> begin(std::int64_t now_ms);
    bool in_flight() const noexcept { return state_->in_flight.load(std::memory_order_acquire); }

private:
    // Shared with the pass, which may outlive the executor with its task.
    std::shared_ptr<detail::FeeReadState> state_ = std::make_shared<detail::FeeReadState>();
};

// Awaits `read`; its rates become a FeeRateSnapshot and mark the gate fresh, its failure a
// RestQueryError `operation` (a static text). Every venue's fee read runs as this task.
boost::asio::awaitable<void> read_fee_rates(FeeReadPass pass, std::string_view operation,
                                            boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> read,
                                            events::EventSender events);

}  // namespace corvanite::api_module
