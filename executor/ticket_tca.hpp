#pragma once
// Transaction-cost analysis of tickets: the market at a ticket's start, time- and
// volume-weighted market prices while it runs, its own fills, and at its end one result
// with benchmarks, executed price, fees and the execution and opportunity costs in USD.
// One tracker per executor, at most one running ticket per symbol; a ticket that ended while
// orders of its own still work is set aside (detached) until it is finished, so that a new
// ticket on its symbol starts beside it. Event-loop thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::ticket_tca {

using market_state::MarketState;
using primitives::FeeRate;
using primitives::Order;
using primitives::Side;
using primitives::Symbol;

using MarketStateMap = std::unordered_map<Symbol, MarketState>;

enum class TcaStatus : std::uint8_t { New = 0, Complete = 1, Cancel = 2 };
std::string_view tca_status_name(TcaStatus s);  // "New", "Complete", "Cancel"

// A deferred completion is produced by the first flush at least this long after it.
inline constexpr std::int64_t kDeferredFlushMs = 1000;

// Notional of fills the venue sent without a fee, by the trade's liquidity: their fee is the
// account's rate, applied when the result is computed (the rates may come after the first fill).
struct RatedNotional {
    double maker = 0.0;
    double taker = 0.0;

    friend bool operator==(const RatedNotional&, const RatedNotional&) = default;
};

struct ActiveTicketTca {
    std::string ticket_id;
    Side side = Side::Buy;     // Buy when target >= initial position
    double l1_price = 0.0;     // arrival touch: ask for Buy, bid for Sell
    double mid_price = 0.0;    // arrival mid, to 1e-8
    double ticket_size = 0.0;  // |target - initial| rounded to the lot, to 1e-8
    // |target - initial| to 1e-8, not on the lot grid: a holding off the grid (a spot fee taken
    // in the coin) leaves it there, and only fills beyond it are an over-fill.
    double own_size = 0.0;
    double contract_value = 1.0;
    double lot_size = 0.0;  // the instrument's lot at the start: the over-fill tolerance
    double twap_sum = 0.0;
    std::uint32_t twap_count = 0;
    double vwap_notional = 0.0;
    double vwap_volume = 0.0;
    double fill_notional = 0.0;  // price * size * contract value
    double fill_size = 0.0;
    // The fills as the holding counts them (a spot buy's fee in the coin bought taken off): what
    // the ticket size, a change of the holding, is compared with.
    double held_size = 0.0;
    // What rounding each such move to 1e-8 may have lost against the venue's own digits (a fee in
    // the coin finer than that): within it, fills past the ticket are no over-fill.
    double fee_residue = 0.0;
    double maker_fill_size = 0.0;  // post-only orders
    double maker_fill_notional = 0.0;
    double maker_fill_fee = 0.0;  // fees to 1e-12, finer than any venue's: they add up to its bills
    double taker_fill_size = 0.0;  // every other order
    double taker_fill_notional = 0.0;
    double taker_fill_fee = 0.0;
    RatedNotional maker_rated;  // post-only orders' fills without a venue fee
    RatedNotional taker_rated;
    std::vector<std::string> wrong_side_fills;
    double wrong_side_size = 0.0;
    std::vector<std::string> over_fills;
    TcaStatus status = TcaStatus::New;
    bool is_resumed = false;
    bool is_expired = false;
    std::int64_t start_ts_ms = 0;
    // Set when completion was declared while fills were still short of ticket_size.
    std::optional<std::int64_t> completed_at_ms;
    // The ticket completed with this much left that no order could trade, and why.
    std::optional<double> remainder_size;
    std::string remainder_reason;

    friend bool operator==(const ActiveTicketTca&, const ActiveTicketTca&) = default;
};

struct TicketTcaResult {
    std::string ticket_id;
    Symbol symbol;
    Side side = Side::Buy;
    TcaStatus status = TcaStatus::New;
    bool is_expired = false;
    bool is_resumed = false;
    std::int64_t complete_ts_ms = 0;
    double l1_benchmark = 0.0;
    double mid_benchmark = 0.0;
    std::optional<double> twap_benchmark;
    std::optional<double> vwap_benchmark;
    std::optional<double> end_l1;
    std::optional<double> end_mid;
    std::optional<double> executed_price;
    double fill_size = 0.0;
    double fill_notional = 0.0;
    double ticket_size = 0.0;
    double unfilled_size = 0.0;
    double contract_value = 0.0;
    double maker_fill_size = 0.0;
    double maker_fill_notional = 0.0;
    double maker_fill_fee = 0.0;
    double taker_fill_size = 0.0;
    double taker_fill_notional = 0.0;
    double taker_fill_fee = 0.0;
    std::optional<double> taker_fee_rate;
    std::optional<double> maker_fee_rate;
    double execution_cost_usd = 0.0;    // positive: a loss against the arrival touch
    double opportunity_cost_usd = 0.0;  // the unfilled part against the end mid
    std::int64_t duration_ms = 0;
    double market_volume = 0.0;
    std::vector<std::string> wrong_side_fills;
    double wrong_side_size = 0.0;
    std::vector<std::string> over_fills;
    double over_size = 0.0;
    // The ticket completed with this much of its target left that no order could trade, and
    // why ("min_notional", "min_order_size").
    std::optional<double> remainder_size;
    std::string remainder_reason;
    // Some fee above stands at the account's rate: the venue has not named it yet.
    bool fees_at_rate = false;

    // The 35 members in declaration order; then "remainder_size" and "remainder_reason" only for
    // a ticket that completed short, and "fees_at_rate" true only while a fee stands at the
    // account's rate; absent and non-finite numbers as null.
    boost::json::object to_json() const;

    friend bool operator==(const TicketTcaResult&, const TicketTcaResult&) = default;
};

class TicketTca {
public:
    using Map = std::unordered_map<Symbol, ActiveTicketTca>;

    // Starts (or restarts) tracking of the symbol's ticket. Without a book ticker nothing
    // is tracked.
    void start_tracking(std::string_view ticket_id, const Symbol& symbol, const MarketState& market,
                        std::int64_t start_ts_ms, double target_position, double init_position, bool is_resumed);

    // One touch-price sample of the symbol's ticket.
    void sample_twap(const Symbol& symbol, const MarketState& market);
    // sample_twap for every tracked symbol that has a market state; walks the tracked
    // tickets, not the market map.
    void sample_twap_all(const MarketStateMap& market);

    // A public trade on the symbol.
    void on_trade(const Symbol& symbol, double price, double size);

    // A fill; the result comes back when it balances a deferred completion. `held`: how far it
    // moves the holding, signed (its size when not given).
    std::optional<TicketTcaResult> on_fill(const Order& fill, const MarketStateMap& market,
                                           std::optional<double> held = std::nullopt);
    // A fill of an order of `ticket_id`: to its detached record, else to the symbol's record when
    // that is the same ticket's.
    std::optional<TicketTcaResult> on_fill(const Order& fill, const MarketStateMap& market,
                                           std::string_view ticket_id, std::optional<double> held = std::nullopt);

    // A later copy of a fill counted before without its fee carries it: the fee is booked on the
    // record of `ticket_id` (any on the symbol when empty) while it runs, else on the result it
    // ended with, which comes back corrected. `rated`: the first copy was to cost the account's
    // rate, which the venue's fee replaces.
    std::optional<TicketTcaResult> complete_fee(const Order& copy, std::string_view ticket_id, bool rated);
    // A fill of an order of `ticket_id` that came after the ticket ended: a completion still
    // deferred takes it as on_fill does; else the result it ended with takes it (its time, end
    // prices and fee rates stay) and comes back corrected; none when that result is no longer kept.
    std::optional<TicketTcaResult> late_fill(const Order& fill, const MarketStateMap& market,
                                             std::string_view ticket_id, std::optional<double> held = std::nullopt);

    // The symbol's ticket ended while orders of its own still work: its record leaves the
    // symbol's slot and, until finished by its ticket id, takes only the fills handed to it so.
    void detach(const Symbol& symbol, std::string_view ticket_id);
    // The ticket's start position moved (fills of the ticket it replaced came after it started):
    // its ticket size is measured from there.
    void restart_from(std::string_view ticket_id, const Symbol& symbol, double target_position,
                      double init_position);

    // The ticket of `ticket_id` (any on the symbol when empty) completes with a rest it could not
    // trade: its result says how much and why.
    void note_remainder(const Symbol& symbol, std::string_view ticket_id, double size, std::string_view reason);

    void set_fee_rates(const FeeRate& rates) { fee_rates_ = rates; }
    void mark_expired(const Symbol& symbol);

    // The ticket was canceled or superseded. With a ticket id: that ticket's record only,
    // detached or not.
    std::optional<TicketTcaResult> finalize(const Symbol& symbol, std::int64_t end_ts_ms, const MarketState& market,
                                            std::string_view ticket_id = {});
    // The ticket completed; deferred while its fills are short of the ticket size.
    std::optional<TicketTcaResult> finalize_complete(const Symbol& symbol, std::int64_t end_ts_ms,
                                                     const MarketState& market, std::string_view ticket_id = {});
    // Results of completions deferred at least kDeferredFlushMs ago.
    std::vector<TicketTcaResult> flush_expired(std::int64_t now_ms, const MarketStateMap& market);

    // Removes the symbol's record and computes its result.
    std::optional<TicketTcaResult> compute_result(const Symbol& symbol, std::int64_t complete_ts_ms,
                                                  const MarketState& market);

    const std::optional<FeeRate>& fee_rates() const { return fee_rates_; }
    const Map& active() const { return active_; }
    // The symbol's running record, else the latest one set aside on it.
    const ActiveTicketTca* find(const Symbol& symbol) const;
    // A detached ticket's record.
    const ActiveTicketTca* find_detached(std::string_view ticket_id) const;
    std::size_t detached_count() const { return detached_.size(); }

private:
    struct Detached {
        Symbol symbol;
        ActiveTicketTca rec;
    };
    // The record of `ticket_id` (any when empty) on `symbol`: detached first, then the symbol's.
    ActiveTicketTca* record_of(const Symbol& symbol, std::string_view ticket_id);
    // Removes that record and computes its result.
    std::optional<TicketTcaResult> take_result(const Symbol& symbol, std::string_view ticket_id,
                                               std::int64_t complete_ts_ms, const MarketState& market);
    std::optional<TicketTcaResult> add_fill(ActiveTicketTca& rec, const Order& fill, const MarketStateMap& market,
                                            std::optional<double> held);
    TicketTcaResult result_of(ActiveTicketTca rec, const Symbol& symbol, std::int64_t complete_ts_ms,
                              const MarketState& market) const;
    // The result of a record ended at `complete_ts_ms` with those end prices, lot and fee rates.
    static TicketTcaResult result_from(ActiveTicketTca rec, const Symbol& symbol, std::int64_t complete_ts_ms,
                                       std::optional<double> end_l1, std::optional<double> end_mid, double lot_size,
                                       const std::optional<FeeRate>& rates);

    // A result as it ended, with the record it came from: what a later copy naming a fee, or a
    // trade that comes late, corrects.
    struct Ended {
        TicketTcaResult result;
        ActiveTicketTca rec;
        double lot_size = 0.0;
    };
    // The kept result of `ticket_id` (the symbol's latest when empty).
    Ended* ended_of(const Symbol& symbol, std::string_view ticket_id);
    // The result recomputed from its corrected record.
    const TicketTcaResult& recompute(Ended& e);
    // The most recent results kept for correction.
    static constexpr std::size_t kEndedKept = 256;
    void keep_ended(const ActiveTicketTca& rec, const TicketTcaResult& result, double lot_size);

    std::optional<FeeRate> fee_rates_;
    Map active_;
    std::vector<Detached> detached_;
    std::deque<Ended> ended_;
    std::size_t deferred_ = 0;  // records with completed_at_ms set
};

void debug_append(std::string& out, TcaStatus v);
void debug_append(std::string& out, const RatedNotional& v);
void debug_append(std::string& out, const ActiveTicketTca& v);
void debug_append(std::string& out, const TicketTcaResult& v);

}  // namespace corvanite::ticket_tca
