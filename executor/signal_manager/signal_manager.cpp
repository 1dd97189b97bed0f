#include "executor/signal_manager/signal_manager.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "executor/signal_manager/registry_db.hpp"
#include "executor/signal_manager/source.hpp"

namespace corvanite::signal_manager {

namespace {
constexpr std::string_view kManagerTarget = "executor::signal_manager";
}

SignalManager::SignalManager(boost::asio::any_io_executor runtime, std::shared_ptr<RegistryDatabase> database,
                             primitives::Exchange exchange, std::int64_t liveness_limit_ms)
    : runtime_(std::move(runtime)),
      database_(std::move(database)),
      exchange_(exchange),
      liveness_limit_ms_(liveness_limit_ms) {}

void SignalManager::start_source(SignalSourceConfig config, events::EventSender events) {
    if (!runtime_ || !database_) throw std::logic_error("signal sources need a runtime and a registry database");
    SignalSource s{std::move(config), {}, std::move(events)};
    s.task = runtime::spawn(runtime_, source::run_source(s.config, database_, s.events, exchange_));
    sources_.push_back(std::move(s));
}

bool SignalManager::any_source_dead() const {
    return std::any_of(sources_.begin(), sources_.end(), [](const SignalSource& s) { return s.task.is_finished(); });
}

void SignalManager::abort_sources() {
    for (const auto& s : sources_) s.task.abort();
}

void SignalManager::respawn_dead_sources() {
    for (auto& s : sources_) {
        if (!s.task.is_finished()) continue;
        log::warn(kManagerTarget, "signal source dead, respawning", {{"pod", s.config.pod}});
        s.task = runtime::spawn(runtime_, source::run_source(s.config, database_, s.events, exchange_));
    }
}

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
