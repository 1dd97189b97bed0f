#pragma once
// The executor's optional signal manager: its UDP signal sources (each a task that receives
// datagrams, registers its endpoint in the MongoDB registry and hands signals to the event
// loop) and the registry of which source feeds each symbol and which sources were heard
// from recently. The manager itself is read and changed by the executor's event loop only.
//
//     auto db = signal_manager::RegistryDatabase::connect(*signal_manager::RegistrySettings::from_env());
//     signal_manager::SignalManager signals(runtime, *db, exchange, 60'000);
//     signals.set_symbol_source(btc_usdt, "alpha-pod");
//     signals.start_source(config, event_tx);          // first start; respawns come later
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::signal_manager {

using primitives::Symbol;

class RegistryDatabase;

struct SignalSourceConfig {
    std::string pod;                     // the producer's pod: names the registry collection
    std::string client_pod_name;         // this executor's key in that collection
    std::unordered_set<Symbol> symbols;  // the only symbols passed on; empty passes none
    boost::asio::ip::address bind_ip;    // the port is left to the system
    // The address published in the registry. Absent: the bound address, or, when bound to
    // the unspecified address, this host's first routable address of that family.
    std::optional<boost::asio::ip::address> advertise_ip;
};

struct SignalSource {
    SignalSourceConfig config;
    runtime::TaskHandle task;
    events::EventSender events;
};

class SignalManager {
public:
    // A manager without sources (signals only recorded).
    SignalManager(primitives::Exchange exchange, std::int64_t liveness_limit_ms)
        : exchange_(exchange), liveness_limit_ms_(liveness_limit_ms) {}
    SignalManager(boost::asio::any_io_executor runtime, std::shared_ptr<RegistryDatabase> database,
                  primitives::Exchange exchange, std::int64_t liveness_limit_ms);

    // Adds a source and starts its task on the runtime.
    void start_source(SignalSourceConfig config, events::EventSender events);
    // At least one source task has ended.
    bool any_source_dead() const;
    // Aborts every source task (the executor's stop).
    void abort_sources();
    // Starts again, in list order, every source whose task has ended.
    void respawn_dead_sources();

    // The source's latest signal, at the producer's event time in ms.
    void record_signal(std::string_view source, std::int64_t ts_ms);
    // Forgets sources whose latest signal is more than the liveness limit before now_ms.
    void drop_silent_sources(std::int64_t now_ms);
    // The symbol's source has sent a signal recently.
    bool is_symbol_live(const Symbol& symbol) const;

    // Which source (the producers' pod name) feeds a symbol.
    void set_symbol_source(Symbol symbol, std::string source) {
        symbol_sources_[std::move(symbol)] = std::move(source);
    }

    primitives::Exchange exchange() const { return exchange_; }
    std::int64_t liveness_limit_ms() const { return liveness_limit_ms_; }
    const std::unordered_map<std::string, std::int64_t>& last_signal_ms() const { return last_signal_ms_; }
    const std::vector<SignalSource>& sources() const { return sources_; }

private:
    boost::asio::any_io_executor runtime_;
    std::shared_ptr<RegistryDatabase> database_;
    std::vector<SignalSource> sources_;
    primitives::Exchange exchange_;
    std::int64_t liveness_limit_ms_;
    std::unordered_map<std::string, std::int64_t> last_signal_ms_;
    std::unordered_map<Symbol, std::string> symbol_sources_;
};

namespace source {
inline void respawn_dead_sources(SignalManager& manager) { manager.respawn_dead_sources(); }
}  // namespace source

}  // namespace corvanite::signal_manager
