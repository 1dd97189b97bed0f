#include "executor/signal_manager/signal_manager.hpp"

#include <iterator>

namespace corvanite::signal_manager {

void SignalManager::record_signal(std::string_view source, std::int64_t ts_ms) {
    auto it = last_signal_ms_.find(std::string(source));
    if (it == last_signal_ms_.end())
        last_signal_ms_.emplace(std::string(source), ts_ms);
    else
        it->second = ts_ms;
}

void SignalManager::drop_silent_sources(std::int64_t now_ms) {
    for (auto it = last_signal_ms_.begin(); it != last_signal_ms_.end();)
        it = now_ms - it->second > liveness_limit_ms_ ? last_signal_ms_.erase(it) : std::next(it);
}

bool SignalManager::is_symbol_live(const Symbol& symbol) const {
    if (symbol_sources_.empty() || last_signal_ms_.empty()) return false;
    auto it = symbol_sources_.find(symbol);
    return it != symbol_sources_.end() && last_signal_ms_.contains(it->second);
}

}  // namespace corvanite::signal_manager
