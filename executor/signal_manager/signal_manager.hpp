#pragma once
// The executor's optional signal registry: which source feeds each symbol and which
// sources were heard from recently. Read and changed by the executor's event loop only.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::signal_manager {

using primitives::Symbol;

class SignalManager {
public:
    SignalManager(primitives::Exchange exchange, std::int64_t liveness_limit_ms)
        : exchange_(exchange), liveness_limit_ms_(liveness_limit_ms) {}

    // The source's latest signal, at the producer's event time in ms.
    void record_signal(std::string_view source, std::int64_t ts_ms);
    // Forgets sources whose latest signal is more than the liveness limit before now_ms.
    void drop_silent_sources(std::int64_t now_ms);
    // The symbol's source has sent a signal recently.
    bool is_symbol_live(const Symbol& symbol) const;

    // Which source (the producers' pod name) feeds a symbol.
    void set_symbol_source(Symbol symbol, std::string source) { symbol_sources_[std::move(symbol)] = std::move(source); }

    primitives::Exchange exchange() const { return exchange_; }
    std::int64_t liveness_limit_ms() const { return liveness_limit_ms_; }
    const std::unordered_map<std::string, std::int64_t>& last_signal_ms() const { return last_signal_ms_; }

private:
    primitives::Exchange exchange_;
    std::int64_t liveness_limit_ms_;
    std::unordered_map<std::string, std::int64_t> last_signal_ms_;
    std::unordered_map<Symbol, std::string> symbol_sources_;
};

}  // namespace corvanite::signal_manager
