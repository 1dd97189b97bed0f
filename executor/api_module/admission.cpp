#include "executor/api_module/admission.hpp"

namespace corvanite::api_module {

bool Admission::admit_order(bool reduce_only, std::int64_t now_ms) noexcept {
    return admit_order(reduce_only, [now_ms] { return now_ms; });
}

bool Admission::admit_cancel(std::int64_t now_ms, bool counted) noexcept {
    if (blocked(now_ms)) return false;
    if (counted) count();
    return true;
}

MsRange previous_minute(std::int64_t tick_ms) noexcept {
    const std::int64_t minute_start = tick_ms / 60000 * 60000;
    return MsRange{minute_start - 60000, minute_start - 1};
}

}  // namespace corvanite::api_module
