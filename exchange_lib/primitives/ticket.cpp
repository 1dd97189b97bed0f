#include "exchange_lib/primitives/ticket.hpp"

namespace corvanite::primitives {

tl::expected<Strategy, std::string> strategy_from_text(std::string_view text) {
    struct Entry {
        std::string_view text;
        Strategy value;
    };
    static constexpr Entry kTable[] = {
        {"maker", Strategy::MakerL2},
        {"taker", Strategy::SignalTwap},
        {"twap", Strategy::SignalTwap},
        {"signal_v20", Strategy::SignalV20},
    };
    for (const auto& e : kTable)
        if (e.text == text) return e.value;
    std::string msg = "unknown variant `";
    msg += text;
    msg += "`, expected one of ";
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        if (i) msg += ", ";
        msg += '`';
        msg += kTable[i].text;
        msg += '`';
    }
    return tl::unexpected(std::move(msg));
}

void debug_append(std::string& out, const IncomingTicket& v) {
    DebugRecord(out, "IncomingTicket")
        .field("ticket_id", v.ticket_id)
        .field("symbol", v.symbol)
        .field("strategy", v.strategy)
        .field("target_position", v.target_position)
        .field("time_constraint_ms", v.time_constraint_ms)
        .field("created_ts_ms", v.created_ts_ms);
}

void debug_append(std::string& out, const PersistedTicket& v) {
    DebugRecord(out, "PersistedTicket")
        .field("ticket", v.ticket)
        .field("activated", v.activated)
        .field("init_position", v.init_position)
        .field("executed_position", v.executed_position)
        .field("is_expired", v.is_expired);
}

}  // namespace corvanite::primitives
