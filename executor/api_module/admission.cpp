#include "executor/api_module/admission.hpp"

#include "exchange_lib/api/host_backoff.hpp"

namespace corvanite::api_module {

bool Admission::admit_order(bool reduce_only, std::int64_t now_ms) noexcept {
    return admit_order(reduce_only, [now_ms] { return now_ms; });
}

bool Admission::admit_cancel(std::int64_t now_ms, bool counted) noexcept {
    if (!stopping && (blocked(now_ms) || host_held())) return false;
    if (counted) count();
    return true;
}

bool Admission::host_held() const {
    return !host.empty() && api::host_backoff::remaining_ms(host) > 0;
}

MsRange previous_minute(std::int64_t tick_ms) noexcept {
    const std::int64_t minute_start = tick_ms / 60000 * 60000;
    return MsRange{minute_start - 60000, minute_start - 1};
}

}  // namespace corvanite::api_module
