#pragma once
// The TCA the executor records for a ticket filled 1.5 in full, in the figures of a BTC market:
// what a table of finished tickets holds in each record's "tca".
#include <cstdint>
#include <string>

#include <boost/json/object.hpp>

#include "exchange_lib/primitives/symbol.hpp"
#include "executor/ticket_tca.hpp"

namespace corvanite::test_support::filled_tca {

inline boost::json::object tca_json(const std::string& ticket_id, const primitives::Symbol& symbol,
                                    std::int64_t complete_ts_ms) {
    ticket_tca::TicketTcaResult tca;
    tca.ticket_id = ticket_id;
    tca.symbol = symbol;
    tca.status = ticket_tca::TcaStatus::Complete;
    tca.complete_ts_ms = complete_ts_ms;
    tca.l1_benchmark = 64012.5;
    tca.mid_benchmark = 64012.75;
    tca.twap_benchmark = 64020.1;
    tca.vwap_benchmark = 64018.3;
    tca.end_l1 = 64030.0;
    tca.end_mid = 64030.25;
    tca.executed_price = 64015.2;
    tca.fill_size = tca.ticket_size = 1.5;
    tca.fill_notional = 96022.8;
    tca.contract_value = 1.0;
    tca.maker_fill_size = 1.5;
    tca.maker_fill_notional = 96022.8;
    tca.maker_fill_fee = 9.6;
    tca.maker_fee_rate = 0.0001;
    tca.taker_fee_rate = 0.0004;
    tca.execution_cost_usd = 4.05;
    tca.duration_ms = 48211;
    tca.market_volume = 1830.25;
    return tca.to_json();
}

}  // namespace corvanite::test_support::filled_tca
