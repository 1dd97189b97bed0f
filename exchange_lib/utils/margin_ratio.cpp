#include "exchange_lib/utils/margin_ratio.hpp"

#include <cstdio>

#include "pelmaris/utils/clock.hpp"

namespace corvanite::risk_manager {

std::optional<std::string> check_margin_ratio(MarginRatioRule& rule, double ratio, std::int64_t now_ms) {
    if (ratio < rule.threshold) return std::nullopt;
    std::int64_t due = 0;
    // A cooldown reaching past the end of time never ends.
    if (__builtin_add_overflow(rule.last_alert_ms, rule.cooldown_ms, &due)) return std::nullopt;
    if (now_ms <= due) return std::nullopt;
    rule.last_alert_ms = now_ms;
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, "margin ratio %.4f >= threshold %.4f", ratio, rule.threshold);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    // Values too large for the buffer: format again at full length.
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "margin ratio %.4f >= threshold %.4f", ratio, rule.threshold);
    return out;
}

std::optional<std::string> check_margin_ratio(MarginRatioRule& rule, double ratio) {
    if (ratio < rule.threshold) return std::nullopt;
    return check_margin_ratio(rule, ratio, pelmaris::utils::now_ms());
}

}  // namespace corvanite::risk_manager
