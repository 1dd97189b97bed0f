#pragma once
// The margin-ratio alert rule of the executor's risk checks: one alert per cooldown while the
// account's margin ratio stays at or above the threshold.
#include <cstdint>
#include <optional>
#include <string>

namespace corvanite::risk_manager {

struct MarginRatioRule {
    double threshold = 0.0;          // ratio at or above which the rule fires
    std::int64_t cooldown_ms = 0;    // least time between two alerts
    std::int64_t last_alert_ms = 0;  // Unix ms of the last alert
};

// "margin ratio 0.8500 >= threshold 0.8000" when ratio >= threshold and more than cooldown_ms
// have passed since the last alert (which then becomes now_ms); nothing otherwise.
std::optional<std::string> check_margin_ratio(MarginRatioRule& rule, double ratio, std::int64_t now_ms);
// As above, with the time from pelmaris::utils::now_ms.
std::optional<std::string> check_margin_ratio(MarginRatioRule& rule, double ratio);

}  // namespace corvanite::risk_manager
