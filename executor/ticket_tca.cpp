#include "executor/ticket_tca.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"

namespace corvanite::ticket_tca {

namespace {

constexpr std::string_view kTarget = "executor::ticket_tca";
constexpr double kBalanceEps = 1e-9;

using utils::round_1e8;

// A size rounded to whole lots. An instrument without a usable lot size (0 or unreadable)
// would turn every size into NaN; its sizes are only rounded to 1e-8.
double round_to_lot(double size, double lot_size) {
    if (!(lot_size > 0.0) || !std::isfinite(lot_size)) return round_1e8(size);
    return round_1e8(std::round(size / lot_size) * lot_size);
}

// Fees are summed to 1e-12: a venue's fees carry more decimals than 1e-8 (nine on OKX), and
// rounding each running sum to 1e-8 would push every half-way fee up, drifting from its bills.
double round_fee(double x) { return std::round(x * 1e12) / 1e12; }

// How far past the ticket the fills must go to be an over-fill: the allowance of every lot
// comparison, so that a sum's binary remainder never counts, and what the holding's moves lost
// to the 1e-8 grid where a fee in the coin carried finer decimals than that.
double over_tolerance(const ActiveTicketTca& rec) { return lots::allowance(rec.lot_size) + rec.fee_residue; }

// A fee paid in the coin the holding is counted in, with decimals below 1e-8: the move net of
// it is kept to 1e-8 while the venue keeps the fee's own digits.
bool fee_finer_than_holding(const Order& fill) {
    if (!fill.commission_asset || !(*fill.commission_asset == fill.symbol.base)) return false;
    const double units = std::abs(fill.commission_size) * 1e8;
    return std::abs(units - std::round(units)) > 1e-4;
}

double touch(const primitives::BookTicker& bt, Side side) { return side == Side::Buy ? bt.ask : bt.bid; }
double mid(const primitives::BookTicker& bt) { return round_1e8((bt.bid + bt.ask) * 0.5); }

std::string symbol_text(const Symbol& s) { return primitives::debug_text(s); }

// Shown to 15 significant digits: an average such as fill_notional / fill_size never carries
// its binary remainder (60362.299999999996 is 60362.3).
boost::json::value number(double d) {
    if (!std::isfinite(d)) return nullptr;
    return utils::venue_decimal(d);
}
boost::json::value number(const std::optional<double>& d) {
    if (!d) return nullptr;
    return number(*d);
}
boost::json::array texts(const std::vector<std::string>& v) {
    boost::json::array a;
    a.reserve(v.size());
    for (const auto& s : v) a.emplace_back(s);
    return a;
}

}  // namespace

std::string_view tca_status_name(TcaStatus s) {
    switch (s) {
        case TcaStatus::New: return "New";
        case TcaStatus::Complete: return "Complete";
        case TcaStatus::Cancel: return "Cancel";
    }
    return "New";
}

const ActiveTicketTca* TicketTca::find(const Symbol& symbol) const {
    auto it = active_.find(symbol);
    if (it != active_.end()) return &it->second;
    for (auto d = detached_.rbegin(); d != detached_.rend(); ++d)
        if (d->symbol == symbol) return &d->rec;
    return nullptr;
}

const ActiveTicketTca* TicketTca::find_detached(std::string_view ticket_id) const {
    for (const auto& d : detached_)
        if (d.rec.ticket_id == ticket_id) return &d.rec;
    return nullptr;
}

ActiveTicketTca* TicketTca::record_of(const Symbol& symbol, std::string_view ticket_id) {
    if (!ticket_id.empty()) {
        for (auto& d : detached_)
            if (d.rec.ticket_id == ticket_id && d.symbol == symbol) return &d.rec;
    }
    auto it = active_.find(symbol);
    if (it == active_.end() || (!ticket_id.empty() && it->second.ticket_id != ticket_id)) return nullptr;
    return &it->second;
}

void TicketTca::detach(const Symbol& symbol, std::string_view ticket_id) {
    auto it = active_.find(symbol);
    if (it == active_.end() || it->second.ticket_id != ticket_id) return;
    detached_.push_back(Detached{symbol, std::move(it->second)});
    active_.erase(it);
}

void TicketTca::restart_from(std::string_view ticket_id, const Symbol& symbol, double target_position,
                             double init_position) {
    ActiveTicketTca* rec = record_of(symbol, ticket_id);
    if (rec == nullptr) return;
    const double delta = target_position - init_position;
    rec->ticket_size = round_to_lot(std::abs(delta), rec->lot_size);
    rec->own_size = round_1e8(std::abs(delta));
    const Side side = delta >= 0.0 ? Side::Buy : Side::Sell;
    if (side == rec->side) return;
    // The ticket turned round: its arrival touch is the arrival book's other side.
    rec->side = side;
    rec->l1_price = round_1e8(2.0 * rec->mid_price - rec->l1_price);
    rec->twap_sum = rec->l1_price;
    rec->twap_count = 1;
}

void TicketTca::start_tracking(std::string_view ticket_id, const Symbol& symbol, const MarketState& market,
                               std::int64_t start_ts_ms, double target_position, double init_position,
                               bool is_resumed) {
    if (!market.book_ticker) return;
    const primitives::BookTicker& bt = *market.book_ticker;
    const double delta = target_position - init_position;

    ActiveTicketTca rec;
    rec.ticket_id = std::string(ticket_id);
    rec.side = delta >= 0.0 ? Side::Buy : Side::Sell;
    rec.ticket_size = round_to_lot(std::abs(delta), market.instrument_info.lot_size);
    rec.own_size = round_1e8(std::abs(delta));
    rec.l1_price = touch(bt, rec.side);
    rec.mid_price = mid(bt);
    rec.contract_value = market.instrument_info.contract_value;
    rec.lot_size = market.instrument_info.lot_size;
    // The start is the first sample.
    rec.twap_sum = rec.l1_price;
    rec.twap_count = 1;
    rec.is_resumed = is_resumed;
    rec.start_ts_ms = start_ts_ms;

    auto it = active_.find(symbol);
    if (it != active_.end()) {
        if (it->second.completed_at_ms) --deferred_;
        it->second = std::move(rec);
    } else {
        active_.emplace(symbol, std::move(rec));
    }

    log::info(kTarget, "TCA tracking started",
              {{"ticket_id", ticket_id},
               {"symbol", log::lazy([&] { return symbol_text(symbol); })},
               {"target_position", target_position},
               {"init_position", init_position},
               {"is_resumed", is_resumed}});
}

void TicketTca::sample_twap(const Symbol& symbol, const MarketState& market) {
    if (active_.empty()) return;
    auto it = active_.find(symbol);
    if (it == active_.end()) return;
    ActiveTicketTca& rec = it->second;
    if (rec.completed_at_ms || !market.book_ticker) return;
    rec.twap_sum += touch(*market.book_ticker, rec.side);
    rec.twap_count += 1;
}

void TicketTca::sample_twap_all(const MarketStateMap& market) {
    auto sample = [&](const Symbol& symbol, ActiveTicketTca& rec) {
        if (rec.completed_at_ms) return;
        auto m = market.find(symbol);
        if (m == market.end() || !m->second.book_ticker) return;
        rec.twap_sum += touch(*m->second.book_ticker, rec.side);
        rec.twap_count += 1;
    };
    for (auto& [symbol, rec] : active_) sample(symbol, rec);
    for (auto& d : detached_) sample(d.symbol, d.rec);
}

void TicketTca::on_trade(const Symbol& symbol, double price, double size) {
    auto trade = [&](ActiveTicketTca& rec) {
        if (rec.completed_at_ms) return;
        rec.vwap_notional = round_1e8(price * size + rec.vwap_notional);
        rec.vwap_volume = round_1e8(size + rec.vwap_volume);
    };
    for (auto& d : detached_)
        if (d.symbol == symbol) trade(d.rec);
    if (active_.empty()) return;
    auto it = active_.find(symbol);
    if (it != active_.end()) trade(it->second);
}

std::optional<TicketTcaResult> TicketTca::on_fill(const Order& fill, const MarketStateMap& market,
                                                  std::optional<double> held) {
    const double exec_size = fill.last_executed_size;
    if (!(exec_size > 0.0)) return std::nullopt;

    auto it = active_.find(fill.symbol);
    if (it == active_.end()) {
        log::warn(kTarget, "TCA on_fill: symbol not in active table",
                  {{"order.symbol", log::lazy([&] { return symbol_text(fill.symbol); })},
                   {"active_symbols", log::lazy([&] {
                        std::string out = "[";
                        bool first = true;
                        for (const auto& [s, _] : active_) {
                            if (!first) out += ", ";
                            first = false;
                            primitives::debug_append(out, s);
                        }
                        return out + "]";
                    })}});
        return std::nullopt;
    }
    return add_fill(it->second, fill, market, held);
}

std::optional<TicketTcaResult> TicketTca::on_fill(const Order& fill, const MarketStateMap& market,
                                                  std::string_view ticket_id, std::optional<double> held) {
    if (!(fill.last_executed_size > 0.0)) return std::nullopt;
    ActiveTicketTca* rec = record_of(fill.symbol, ticket_id);
    if (rec == nullptr) {
        log::warn(kTarget, "TCA on_fill: ticket not tracked",
                  {{"ticket_id", ticket_id}, {"client_order_id", fill.client_order_id}});
        return std::nullopt;
    }
    return add_fill(*rec, fill, market, held);
}

namespace {

// Fees are booked in quote units: a commission in the base asset (a spot buy's) is valued at the
// fill's price.
double fee_in_quote(const Order& fill) {
    const auto& fee_asset = fill.commission_asset;
    const bool quote_fee = fee_asset && (*fee_asset == "usdt" || *fee_asset == "usdc" || *fee_asset == fill.symbol.quote);
    if (quote_fee) return fill.commission_size;
    if (fee_asset && *fee_asset == fill.symbol.base) return round_1e8(fill.commission_size * fill.last_executed_price);
    if (fill.commission_size > 0.0) {
        log::warn(kTarget, "TCA on_fill: non-USD commission asset, fee skipped",
                  {{"client_order_id", fill.client_order_id},
                   {"order.commission_asset", log::lazy([&] { return primitives::debug_text(fill.commission_asset); })},
                   {"commission_size", fill.commission_size}});
    }
    return 0.0;
}

// Books the fee a later copy of a trade names: where the first stood at the account's rate, its
// notional leaves the rated sums, so the venue's fee takes the rate's place.
void book_named_fee(const Order& copy, bool rated, double contract_value, RatedNotional& maker_rated,
                    RatedNotional& taker_rated, double& maker_fee, double& taker_fee) {
    const bool maker_bucket = copy.time_in_force == primitives::TimeInForce::PostOnly;
    if (rated) {
        RatedNotional& bucket = maker_bucket ? maker_rated : taker_rated;
        double& by_liquidity = copy.trade_is_maker_side ? bucket.maker : bucket.taker;
        const double notional = round_1e8(copy.last_executed_price * copy.last_executed_size * contract_value);
        by_liquidity = std::max(0.0, round_1e8(by_liquidity - notional));
    }
    double& booked = maker_bucket ? maker_fee : taker_fee;
    booked = round_fee(booked + fee_in_quote(copy));
}

bool any_rated(const RatedNotional& r) { return r.maker != 0.0 || r.taker != 0.0; }


}  // namespace

std::optional<TicketTcaResult> TicketTca::add_fill(ActiveTicketTca& rec, const Order& fill,
                                                   const MarketStateMap& market, std::optional<double> held) {
    const double exec_size = fill.last_executed_size;

    // A fill against the ticket's direction is listed but still counted like any other.
    if (fill.side != rec.side) {
        rec.wrong_side_fills.push_back(fill.client_order_id);
        rec.wrong_side_size = round_1e8(rec.wrong_side_size + exec_size);
        log::warn(kTarget, "TCA on_fill: wrong side fill", {{"client_order_id", fill.client_order_id}});
    }

    const double notional = round_1e8(fill.last_executed_price * exec_size * rec.contract_value);
    // Sums are kept to 1e-8 like every other field: 0.01 + 0.019 is 0.029, not 0.029000000000000005.
    rec.fill_notional = round_1e8(rec.fill_notional + notional);
    rec.fill_size = round_1e8(rec.fill_size + exec_size);
    rec.held_size = round_1e8(rec.held_size + (held ? std::abs(*held) : exec_size));
    if (held && fee_finer_than_holding(fill)) rec.fee_residue = round_fee(rec.fee_residue + 1e-8);

    if (rec.held_size - rec.own_size > over_tolerance(rec)) {
        rec.over_fills.push_back(fill.client_order_id);
        log::warn(kTarget, "TCA on_fill: over fill", {{"client_order_id", fill.client_order_id}});
    }

    // Post-only orders are the maker bucket whatever the venue says about the trade.
    const bool maker_bucket = fill.time_in_force == primitives::TimeInForce::PostOnly;
    if (fill.commission_at_rate) {
        RatedNotional& rated = maker_bucket ? rec.maker_rated : rec.taker_rated;
        double& by_liquidity = fill.trade_is_maker_side ? rated.maker : rated.taker;
        by_liquidity = round_1e8(by_liquidity + notional);
    }

    const double fee = fee_in_quote(fill);

    if (maker_bucket) {
        rec.maker_fill_size = round_1e8(rec.maker_fill_size + exec_size);
        rec.maker_fill_notional = round_1e8(rec.maker_fill_notional + notional);
        rec.maker_fill_fee = round_fee(rec.maker_fill_fee + fee);
    } else {
        rec.taker_fill_size = round_1e8(rec.taker_fill_size + exec_size);
        rec.taker_fill_notional = round_1e8(rec.taker_fill_notional + notional);
        rec.taker_fill_fee = round_fee(rec.taker_fill_fee + fee);
    }

    if (!rec.completed_at_ms) return std::nullopt;

    // Completion was declared earlier with fills missing: this fill may balance it.
    if (rec.fill_size + kBalanceEps >= rec.ticket_size) {
        auto m = market.find(fill.symbol);
        if (m == market.end()) return std::nullopt;  // flushed later
        const std::string id = rec.ticket_id;
        return take_result(fill.symbol, id, *rec.completed_at_ms, m->second);
    }
    log::warn(kTarget, "TCA on_fill: not balanced", {{"tca", log::lazy([&] { return primitives::debug_text(rec); })}});
    return std::nullopt;
}

std::optional<TicketTcaResult> TicketTca::complete_fee(const Order& copy, std::string_view ticket_id, bool rated) {
    if (ActiveTicketTca* rec = record_of(copy.symbol, ticket_id)) {
        book_named_fee(copy, rated, rec->contract_value, rec->maker_rated, rec->taker_rated, rec->maker_fill_fee,
                       rec->taker_fill_fee);
        return std::nullopt;
    }
    // The ticket has ended: the result it ended with is corrected, with the rates it was costed at.
    Ended* e = ended_of(copy.symbol, ticket_id);
    if (e == nullptr) {
        log::debug(kTarget, "TCA fee of a fill whose ticket's result is no longer kept",
                   {{"client_order_id", copy.client_order_id}});
        return std::nullopt;
    }
    ActiveTicketTca& rec = e->rec;
    book_named_fee(copy, rated, rec.contract_value, rec.maker_rated, rec.taker_rated, rec.maker_fill_fee,
                   rec.taker_fill_fee);
    return recompute(*e);
}

std::optional<TicketTcaResult> TicketTca::late_fill(const Order& fill, const MarketStateMap& market,
                                                    std::string_view ticket_id, std::optional<double> held) {
    if (!(fill.last_executed_size > 0.0) || ticket_id.empty()) return std::nullopt;
    if (ActiveTicketTca* rec = record_of(fill.symbol, ticket_id)) return add_fill(*rec, fill, market, held);
    Ended* e = ended_of(fill.symbol, ticket_id);
    if (e == nullptr) {
        log::warn(kTarget, "TCA late fill of a ticket whose result is no longer kept",
                  {{"ticket_id", ticket_id}, {"client_order_id", fill.client_order_id}});
        return std::nullopt;
    }
    (void)add_fill(e->rec, fill, {}, held);
    return recompute(*e);
}

TicketTca::Ended* TicketTca::ended_of(const Symbol& symbol, std::string_view ticket_id) {
    const auto e = std::find_if(ended_.rbegin(), ended_.rend(), [&](const Ended& x) {
        return x.result.symbol == symbol && (ticket_id.empty() || x.result.ticket_id == ticket_id);
    });
    return e == ended_.rend() ? nullptr : &*e;
}

const TicketTcaResult& TicketTca::recompute(Ended& e) {
    const TicketTcaResult& was = e.result;
    std::optional<FeeRate> rates;
    if (was.maker_fee_rate || was.taker_fee_rate)
        rates = FeeRate{.taker = was.taker_fee_rate.value_or(0.0), .maker = was.maker_fee_rate.value_or(0.0)};
    e.result = result_from(e.rec, was.symbol, was.complete_ts_ms, was.end_l1, was.end_mid, e.lot_size, rates);
    return e.result;
}

void TicketTca::keep_ended(const ActiveTicketTca& rec, const TicketTcaResult& result, double lot_size) {
    if (ended_.size() >= kEndedKept) ended_.pop_front();
    Ended& e = ended_.emplace_back(Ended{result, rec, lot_size});
    // Ended: a late fill corrects the result, it completes nothing.
    e.rec.completed_at_ms.reset();
}

void TicketTca::note_remainder(const Symbol& symbol, std::string_view ticket_id, double size,
                               std::string_view reason) {
    ActiveTicketTca* rec = record_of(symbol, ticket_id);
    if (rec == nullptr) return;
    rec->remainder_size = size;
    rec->remainder_reason = reason;
}

void TicketTca::mark_expired(const Symbol& symbol) {
    auto it = active_.find(symbol);
    if (it != active_.end()) it->second.is_expired = true;
}

std::optional<TicketTcaResult> TicketTca::finalize(const Symbol& symbol, std::int64_t end_ts_ms,
                                                   const MarketState& market, std::string_view ticket_id) {
    ActiveTicketTca* rec = record_of(symbol, ticket_id);
    if (rec == nullptr) return std::nullopt;
    rec->status = TcaStatus::Cancel;
    return take_result(symbol, ticket_id, end_ts_ms, market);
}

std::optional<TicketTcaResult> TicketTca::finalize_complete(const Symbol& symbol, std::int64_t end_ts_ms,
                                                            const MarketState& market, std::string_view ticket_id) {
    ActiveTicketTca* found = record_of(symbol, ticket_id);
    if (found == nullptr) return std::nullopt;
    ActiveTicketTca& rec = *found;
    rec.status = TcaStatus::Complete;
    if (rec.fill_size + kBalanceEps >= rec.ticket_size) return take_result(symbol, ticket_id, end_ts_ms, market);
    // Fills still in flight: wait for the balancing fill or the flush.
    if (!rec.completed_at_ms) {
        rec.completed_at_ms = end_ts_ms;
        ++deferred_;
    }
    return std::nullopt;
}

std::vector<TicketTcaResult> TicketTca::flush_expired(std::int64_t now_ms, const MarketStateMap& market) {
    std::vector<TicketTcaResult> results;
    if (deferred_ == 0) return results;

    struct Due {
        Symbol symbol;
        std::string ticket_id;  // empty: the symbol's running record
        std::int64_t completed_at;
    };
    std::vector<Due> due;
    for (const auto& [symbol, rec] : active_) {
        if (rec.completed_at_ms && now_ms - *rec.completed_at_ms >= kDeferredFlushMs)
            due.push_back(Due{symbol, {}, *rec.completed_at_ms});
    }
    for (const auto& d : detached_) {
        if (d.rec.completed_at_ms && now_ms - *d.rec.completed_at_ms >= kDeferredFlushMs)
            due.push_back(Due{d.symbol, d.rec.ticket_id, *d.rec.completed_at_ms});
    }
    for (auto& d : due) {
        auto m = market.find(d.symbol);
        if (m == market.end()) {
            log::warn(kTarget, "TCA flush_expired: market_state missing, dropping entry",
                      {{"sym", log::lazy([&s = d.symbol] { return symbol_text(s); })}});
            if (d.ticket_id.empty()) {
                auto it = active_.find(d.symbol);
                if (it != active_.end()) {
                    if (it->second.completed_at_ms) --deferred_;
                    active_.erase(it);
                }
            } else {
                std::erase_if(detached_, [&](const Detached& x) {
                    if (x.rec.ticket_id != d.ticket_id) return false;
                    if (x.rec.completed_at_ms) --deferred_;
                    return true;
                });
            }
            continue;
        }
        if (auto r = take_result(d.symbol, d.ticket_id, d.completed_at, m->second)) results.push_back(std::move(*r));
    }
    return results;
}

std::optional<TicketTcaResult> TicketTca::compute_result(const Symbol& symbol, std::int64_t complete_ts_ms,
                                                         const MarketState& market) {
    return take_result(symbol, {}, complete_ts_ms, market);
}

std::optional<TicketTcaResult> TicketTca::take_result(const Symbol& symbol, std::string_view ticket_id,
                                                      std::int64_t complete_ts_ms, const MarketState& market) {
    std::optional<ActiveTicketTca> taken;
    if (!ticket_id.empty()) {
        auto d = std::find_if(detached_.begin(), detached_.end(),
                              [&](const Detached& x) { return x.rec.ticket_id == ticket_id && x.symbol == symbol; });
        if (d != detached_.end()) {
            taken = std::move(d->rec);
            detached_.erase(d);
        }
    }
    if (!taken) {
        auto it = active_.find(symbol);
        if (it == active_.end() || (!ticket_id.empty() && it->second.ticket_id != ticket_id)) return std::nullopt;
        taken = std::move(it->second);
        active_.erase(it);
    }
    if (taken->completed_at_ms) --deferred_;
    TicketTcaResult r = result_of(*taken, symbol, complete_ts_ms, market);
    keep_ended(*taken, r, market.instrument_info.lot_size);
    return r;
}

namespace {
// The fee of fills sent without one, at the rates given (0, and a warning, without rates).
double rated_fee(const RatedNotional& rated, const TicketTcaResult& r, const std::optional<FeeRate>& rates) {
    if (rated.maker == 0.0 && rated.taker == 0.0) return 0.0;
    if (!rates) {
        log::warn(kTarget, "TCA: fee rates unknown, fills sent without a fee are booked at 0",
                  {{"ticket_id", r.ticket_id}, {"maker_notional", rated.maker}, {"taker_notional", rated.taker}});
        return 0.0;
    }
    return rated.maker * rates->maker + rated.taker * rates->taker;
}
}  // namespace

TicketTcaResult TicketTca::result_of(ActiveTicketTca rec, const Symbol& symbol, std::int64_t complete_ts_ms,
                                     const MarketState& market) const {
    std::optional<double> end_mid;
    std::optional<double> end_l1;
    if (market.book_ticker) {
        end_mid = mid(*market.book_ticker);
        end_l1 = touch(*market.book_ticker, rec.side);
    }
    return result_from(std::move(rec), symbol, complete_ts_ms, end_l1, end_mid, market.instrument_info.lot_size,
                       fee_rates_);
}

TicketTcaResult TicketTca::result_from(ActiveTicketTca rec, const Symbol& symbol, std::int64_t complete_ts_ms,
                                       std::optional<double> end_l1, std::optional<double> end_mid, double lot_size,
                                       const std::optional<FeeRate>& rates) {
    if (end_l1) {
        // The end is the last sample.
        rec.twap_sum += *end_l1;
        rec.twap_count += 1;
    }

    const double sign = rec.side == Side::Buy ? 1.0 : -1.0;
    const bool has_fills = rec.fill_size > 0.0 && rec.contract_value > 0.0;

    TicketTcaResult r;
    r.ticket_id = std::move(rec.ticket_id);
    r.symbol = symbol;
    r.side = rec.side;
    r.status = rec.status;
    r.is_expired = rec.is_expired;
    r.is_resumed = rec.is_resumed;
    r.complete_ts_ms = complete_ts_ms;
    r.l1_benchmark = rec.l1_price;
    r.mid_benchmark = rec.mid_price;
    if (rec.twap_count != 0) r.twap_benchmark = rec.twap_sum / static_cast<double>(rec.twap_count);
    if (rec.vwap_volume > 0.0) r.vwap_benchmark = rec.vwap_notional / rec.vwap_volume;
    r.end_l1 = end_l1;
    r.end_mid = end_mid;
    if (has_fills) r.executed_price = rec.fill_notional / (rec.contract_value * rec.fill_size);
    r.fill_size = rec.fill_size;
    r.fill_notional = rec.fill_notional;
    r.ticket_size = rec.ticket_size;
    r.unfilled_size = round_to_lot(std::max(rec.ticket_size - rec.fill_size, 0.0), lot_size);
    r.contract_value = rec.contract_value;
    if (rates) {
        r.taker_fee_rate = rates->taker;
        r.maker_fee_rate = rates->maker;
    }
    r.maker_fill_size = rec.maker_fill_size;
    r.maker_fill_notional = rec.maker_fill_notional;
    r.fees_at_rate = any_rated(rec.maker_rated) || any_rated(rec.taker_rated);
    r.maker_fill_fee = round_fee(rec.maker_fill_fee + round_1e8(rated_fee(rec.maker_rated, r, rates))) + 0.0;
    r.taker_fill_size = rec.taker_fill_size;
    r.taker_fill_notional = rec.taker_fill_notional;
    r.taker_fill_fee = round_fee(rec.taker_fill_fee + round_1e8(rated_fee(rec.taker_rated, r, rates))) + 0.0;
    // "+ 0.0" turns a negative zero (nothing left unfilled on a sell) into 0.
    r.execution_cost_usd =
        has_fills ? round_1e8((*r.executed_price - rec.l1_price) * sign * rec.fill_size * rec.contract_value) + 0.0
                  : 0.0;
    r.opportunity_cost_usd =
        end_mid ? round_1e8(sign * (*end_mid - rec.l1_price) * r.unfilled_size * rec.contract_value) + 0.0 : 0.0;
    r.duration_ms = complete_ts_ms - rec.start_ts_ms;
    r.market_volume = rec.vwap_volume;
    r.wrong_side_fills = std::move(rec.wrong_side_fills);
    r.wrong_side_size = rec.wrong_side_size;
    r.over_fills = std::move(rec.over_fills);
    const double over = rec.held_size - rec.own_size;
    r.over_size = over > over_tolerance(rec) ? round_1e8(over) : 0.0;
    r.remainder_size = rec.remainder_size;
    r.remainder_reason = std::move(rec.remainder_reason);
    return r;
}

boost::json::object TicketTcaResult::to_json() const {
    boost::json::object o;
    o.reserve(35);
    o.emplace("ticket_id", ticket_id);
    o.emplace("symbol", symbol.concat());
    o.emplace("side", primitives::side_name(side));
    o.emplace("status", tca_status_name(status));
    o.emplace("is_expired", is_expired);
    o.emplace("is_resumed", is_resumed);
    o.emplace("complete_ts_ms", complete_ts_ms);
    o.emplace("l1_benchmark", number(l1_benchmark));
    o.emplace("mid_benchmark", number(mid_benchmark));
    o.emplace("twap_benchmark", number(twap_benchmark));
    o.emplace("vwap_benchmark", number(vwap_benchmark));
    o.emplace("end_l1", number(end_l1));
    o.emplace("end_mid", number(end_mid));
    o.emplace("executed_price", number(executed_price));
    o.emplace("fill_size", number(fill_size));
    o.emplace("fill_notional", number(fill_notional));
    o.emplace("ticket_size", number(ticket_size));
    o.emplace("unfilled_size", number(unfilled_size));
    o.emplace("contract_value", number(contract_value));
    o.emplace("maker_fill_size", number(maker_fill_size));
    o.emplace("maker_fill_notional", number(maker_fill_notional));
    o.emplace("maker_fill_fee", number(maker_fill_fee));
    o.emplace("taker_fill_size", number(taker_fill_size));
    o.emplace("taker_fill_notional", number(taker_fill_notional));
    o.emplace("taker_fill_fee", number(taker_fill_fee));
    o.emplace("taker_fee_rate", number(taker_fee_rate));
    o.emplace("maker_fee_rate", number(maker_fee_rate));
    o.emplace("execution_cost_usd", number(execution_cost_usd));
    o.emplace("opportunity_cost_usd", number(opportunity_cost_usd));
    o.emplace("duration_ms", duration_ms);
    o.emplace("market_volume", number(market_volume));
    o.emplace("wrong_side_fills", texts(wrong_side_fills));
    o.emplace("wrong_side_size", number(wrong_side_size));
    o.emplace("over_fills", texts(over_fills));
    o.emplace("over_size", number(over_size));
    if (remainder_size) {
        o.emplace("remainder_size", number(remainder_size));
        o.emplace("remainder_reason", remainder_reason);
    }
    if (fees_at_rate) o.emplace("fees_at_rate", true);
    return o;
}

void debug_append(std::string& out, TcaStatus v) { out += tca_status_name(v); }

void debug_append(std::string& out, const RatedNotional& v) {
    primitives::DebugRecord(out, "RatedNotional").field("maker", v.maker).field("taker", v.taker);
}

void debug_append(std::string& out, const ActiveTicketTca& v) {
    primitives::DebugRecord(out, "ActiveTicketTca")
        .field("ticket_id", v.ticket_id)
        .field("side", v.side)
        .field("l1_price", v.l1_price)
        .field("mid_price", v.mid_price)
        .field("ticket_size", v.ticket_size)
        .field("own_size", v.own_size)
        .field("contract_value", v.contract_value)
        .field("lot_size", v.lot_size)
        .field("twap_sum", v.twap_sum)
        .field("twap_count", v.twap_count)
        .field("vwap_notional", v.vwap_notional)
        .field("vwap_volume", v.vwap_volume)
        .field("fill_notional", v.fill_notional)
        .field("fill_size", v.fill_size)
        .field("held_size", v.held_size)
        .field("fee_residue", v.fee_residue)
        .field("maker_fill_size", v.maker_fill_size)
        .field("maker_fill_notional", v.maker_fill_notional)
        .field("maker_fill_fee", v.maker_fill_fee)
        .field("taker_fill_size", v.taker_fill_size)
        .field("taker_fill_notional", v.taker_fill_notional)
        .field("taker_fill_fee", v.taker_fill_fee)
        .field("maker_rated", v.maker_rated)
        .field("taker_rated", v.taker_rated)
        .field("wrong_side_fills", v.wrong_side_fills)
        .field("wrong_side_size", v.wrong_side_size)
        .field("over_fills", v.over_fills)
        .field("status", v.status)
        .field("is_resumed", v.is_resumed)
        .field("is_expired", v.is_expired)
        .field("start_ts_ms", v.start_ts_ms)
        .field("completed_at_ms", v.completed_at_ms)
        .field("remainder_size", v.remainder_size)
        .field("remainder_reason", v.remainder_reason);
}

void debug_append(std::string& out, const TicketTcaResult& v) {
    primitives::DebugRecord(out, "TicketTcaResult")
        .field("ticket_id", v.ticket_id)
        .field("symbol", v.symbol)
        .field("side", v.side)
        .field("status", v.status)
        .field("is_expired", v.is_expired)
        .field("is_resumed", v.is_resumed)
        .field("complete_ts_ms", v.complete_ts_ms)
        .field("l1_benchmark", v.l1_benchmark)
        .field("mid_benchmark", v.mid_benchmark)
        .field("twap_benchmark", v.twap_benchmark)
        .field("vwap_benchmark", v.vwap_benchmark)
        .field("end_l1", v.end_l1)
        .field("end_mid", v.end_mid)
        .field("executed_price", v.executed_price)
        .field("fill_size", v.fill_size)
        .field("fill_notional", v.fill_notional)
        .field("ticket_size", v.ticket_size)
        .field("unfilled_size", v.unfilled_size)
        .field("contract_value", v.contract_value)
        .field("maker_fill_size", v.maker_fill_size)
        .field("maker_fill_notional", v.maker_fill_notional)
        .field("maker_fill_fee", v.maker_fill_fee)
        .field("taker_fill_size", v.taker_fill_size)
        .field("taker_fill_notional", v.taker_fill_notional)
        .field("taker_fill_fee", v.taker_fill_fee)
        .field("taker_fee_rate", v.taker_fee_rate)
        .field("maker_fee_rate", v.maker_fee_rate)
        .field("execution_cost_usd", v.execution_cost_usd)
        .field("opportunity_cost_usd", v.opportunity_cost_usd)
        .field("duration_ms", v.duration_ms)
        .field("market_volume", v.market_volume)
        .field("wrong_side_fills", v.wrong_side_fills)
        .field("wrong_side_size", v.wrong_side_size)
        .field("over_fills", v.over_fills)
        .field("over_size", v.over_size)
        .field("remainder_size", v.remainder_size)
        .field("remainder_reason", v.remainder_reason)
        .field("fees_at_rate", v.fees_at_rate);
}

}  // namespace corvanite::ticket_tca
