#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

enum class Strategy : std::uint8_t { MakerL2 = 0, SignalTwap = 1, SignalV20 = 2 };

constexpr std::string_view strategy_name(Strategy s) {
    switch (s) {
        case Strategy::MakerL2: return "MakerL2";
        case Strategy::SignalTwap: return "SignalTwap";
        case Strategy::SignalV20: return "SignalV20";
    }
    return "MakerL2";
}
inline void debug_append(std::string& out, Strategy s) { out += strategy_name(s); }

// "maker", "taker", "twap", "signal_v20" (exact, case-sensitive); anything else gives
// "unknown variant `x`, expected one of `maker`, `taker`, `twap`, `signal_v20`".
tl::expected<Strategy, std::string> strategy_from_text(std::string_view text);

struct IncomingTicket {
    std::string ticket_id;
    Symbol symbol;
    Strategy strategy = Strategy::MakerL2;
    double target_position = 0.0;  // signed
    std::optional<std::int64_t> time_constraint_ms;
    std::int64_t created_ts_ms = 0;

    friend bool operator==(const IncomingTicket&, const IncomingTicket&) = default;
};

struct PersistedTicket {
    IncomingTicket ticket;
    bool activated = false;
    double init_position = 0.0;
    double executed_position = 0.0;
    bool is_expired = false;

    friend bool operator==(const PersistedTicket&, const PersistedTicket&) = default;
};

void debug_append(std::string& out, const IncomingTicket& v);
void debug_append(std::string& out, const PersistedTicket& v);

}  // namespace corvanite::primitives
