#include "executor/strategy/maker_l2.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"

namespace corvanite::strategy::maker_l2 {

namespace {

constexpr std::string_view kTarget = "executor::strategy::maker_l2";

bool same_sign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// ms as a 64-bit integer, saturating; not a number gives 0.
std::int64_t saturating_ms(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

void log_skip(std::string_view message, const Symbol& symbol) {
    log::debug(kTarget, message, {{"symbol", log::lazy([&] { return primitives::debug_text(symbol); })}});
}

// Age of a tracked order: its stamp is on the order manager's own clock, read once per sweep.
std::int64_t order_age_ms(const order_manager::TrackedOrder& t, order_manager::MonoMs table_now) {
    return table_now - t.sent_ts_ms;
}

// The shortest text that reads back as v ("0.2", "2", "1.5").
std::string to_text(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

tl::expected<MakerL2, std::string> MakerL2::create(MakerL2Config config) {
    return create(config, std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32));
}

tl::expected<MakerL2, std::string> MakerL2::create(MakerL2Config config, std::uint64_t seed) {
    if (config.taker_timeout_ratio.has_value() != config.taker_interval.has_value())
        return tl::unexpected(
            std::string("MakerL2Config: taker_timeout_ratio and taker_interval must both be Some or both None"));
    if (!(config.order_target_pos_ratio > 0.0 && config.order_target_pos_ratio <= 1.0))
        return tl::unexpected("MakerL2Config: order_target_pos_ratio must be in (0, 1], got " +
                              to_text(config.order_target_pos_ratio));
    return MakerL2(config, seed);
}

void MakerL2::execute_for_symbol(StrategyContext& ctx, const events::ExecutorEvent& event) {
    if (const auto* refused = std::get_if<events::ev::PlaceOrderError>(&event)) {
        if (refused->unsent) on_unsent_placement(ctx, refused->client_order_id);
        return;
    }
    const auto* tick = std::get_if<events::ev::TimeTick>(&event);
    if (tick == nullptr || tick->level == events::TickLevel::Ms10) return;

    for (const auto& [symbol, ticket] : ctx.tickets)
        if (is_live(ticket, Strategy::MakerL2)) run_symbol(ctx, symbol, ticket);
    sweep_old_orders(ctx);
}

void MakerL2::run_symbol(StrategyContext& ctx, const Symbol& symbol, const ManagedTicket& managed) {
    auto ms = ctx.market.find(symbol);
    if (ms == ctx.market.end()) return log_skip("execute_for_symbol: no market_state", symbol);
    const market_state::MarketState& market = ms->second;
    if (!market.book_ticker) return log_skip("execute_for_symbol: no book_ticker", symbol);

    const primitives::BookTicker& book = *market.book_ticker;
    const primitives::InstrumentInfo& info = market.instrument_info;
    const primitives::IncomingTicket& ticket = managed.ticket;
    const double mid = (book.bid + book.ask) / 2.0;
    const double lot = info.lot_size;
    const double position = position_size(ctx.positions, symbol);
    const std::int64_t now = ctx.now_ms;

    // Taking mode once the set share of the time constraint has gone.
    const double limit = static_cast<double>(ticket.time_constraint_ms.value_or(kDefaultTimeConstraintMs));
    const bool taking = config_.taker_timeout_ratio &&
                        static_cast<double>(now - ticket.created_ts_ms) > limit * *config_.taker_timeout_ratio;

    // Difference to the target; a closing order only brings the position towards zero.
    const double target = round_to_step(ticket.target_position, lot);
    const double diff = target == 0.0 ? -position : target - position;
    bool closing = target == 0.0;
    if (target != 0.0 && std::abs(position) > std::abs(target)) closing = same_sign(position, target);

    // The maker values a size at the mid alone, the contract value aside.
    if (target != 0.0) {
        const bool too_small = lots::below_minima(std::abs(diff), mid, info);
        if (too_small && !closing) {
            ctx.orders.cancel_symbol_orders(symbol);
            return;
        }
    }

    const double d = round_to_step(diff, lot);
    const Side side = d > 0 ? Side::Buy : Side::Sell;
    const bool buy = side == Side::Buy;
    ctx.orders.cancel_side_orders(symbol, buy ? Side::Sell : Side::Buy);

    const auto& table = ctx.orders.orders().live();
    if (taking) {
        ctx.orders.cancel_symbol_orders(symbol);
        for (const auto& [coid, t] : table)
            if (t.live() && t.request.symbol == symbol) return;  // the taking order waits for an empty book
        std::int64_t& next = next_order_ms_[symbol];
        if (now < next) return;
        const double q = std::max(round_to_step(std::abs(d), lot), 0.0);
        if (q > 0 && (!lots::notional_short_of(q, mid, info.min_notional, lot) || closing)) {
            const double price = buy ? book.ask : book.bid;
            if (place(ctx, symbol, TimeInForce::Ioc, !buy, q, price))
                next = now + static_cast<std::int64_t>(config_.taker_interval.value_or(config_.maker_interval));
        }
        return;
    }

    // Resting child size.
    double open = 0.0;
    for (const auto& [coid, t] : table)
        if (t.live() && t.request.symbol == symbol && t.request.side == side)
            open += t.request.size - (t.exchange_order ? t.exchange_order->filled_size : 0.0);
    const double factor = (ticket.target_position == 0.0 || ticket.time_constraint_ms) ? config_.size_multiplier : 1.0;
    const double ticket_size = std::abs(ticket.target_position - managed.init_position);
    const double product = ticket_size * mid * info.contract_value * config_.order_target_pos_ratio;
    double notional = (std::isnan(product) ? info.min_notional : std::max(info.min_notional, product)) * factor;
    if (config_.size_jitter_ratio) notional *= 1.0 + *config_.size_jitter_ratio * (2.0 * uniform01(rng_) - 1.0);
    const double child = ceil_to_step(std::max(info.min_notional, notional) / mid / info.contract_value, lot);
    const double need = std::max(round_to_step(std::abs(d) - open, lot), 0.0);
    // A child never leaves behind a rest that no order could trade: it takes the rest along.
    const double rest_value = std::min(mid, mid * info.contract_value);
    const double q = slice_taking_rest(std::min(child, need), need, mid, rest_value, info);

    const bool may_go = q > 0 && (!lots::below_minima(q, mid, info) || closing);
    if (!may_go) {
        if (auto it = next_order_ms_.find(symbol); it != next_order_ms_.end()) it->second = 0;
        return;
    }

    std::int64_t& next = next_order_ms_[symbol];
    if (now < next || market.bars.empty()) return;

    // Price: the mid, moved away by the recent range, a fixed offset and a jitter.
    double range_sum = 0.0;
    const std::size_t n = std::min<std::size_t>(config_.range_bars, market.bars.size());
    for (std::size_t i = 0; i < n; ++i) range_sum += market.bars[i].high - market.bars[i].low;
    const double range = range_sum / static_cast<double>(config_.range_bars) * config_.range_multiplier;
    const double offset = config_.price_offset_ratio * mid;
    const double jitter = config_.price_jitter_ratio ? *config_.price_jitter_ratio * uniform01(rng_) * mid : 0.0;
    const double raw = buy ? mid - range - offset - jitter : mid + range + offset + jitter;
    auto on_grid = [&](double x) {
        const double step = price_step(x, info);
        return buy ? floor_to_step(x, step) : ceil_to_step(x, step);
    };
    double price = on_grid(raw);
    if (config_.max_price_offset_ratio) {
        const double m = *config_.max_price_offset_ratio;
        const double bound = on_grid(buy ? mid * (1.0 - m) : mid * (1.0 + m));
        price = buy ? std::max(price, bound) : std::min(price, bound);
    }

    if (place(ctx, symbol, TimeInForce::PostOnly, !buy, q, price)) {
        const double u = uniform01(rng_);
        const double interval =
            static_cast<double>(config_.maker_interval) * ((2.0 * u - 1.0) * config_.maker_interval_jitter_ratio + 1.0);
        next = now + saturating_ms(interval);
    }
}

bool MakerL2::place(StrategyContext& ctx, const Symbol& symbol, TimeInForce tif, bool is_sell, double size,
                    double price) {
    if (!(place_order(ctx, symbol, std::move(tif), is_sell, size, price, &placing_) > 0)) return false;
    if (spare_children_.empty()) {
        children_.insert(placing_);
    } else {
        auto node = spare_children_.take();
        node.value().assign(placing_);
        auto placed = children_.insert(std::move(node));
        if (!placed.inserted) spare_children_.keep(std::move(placed.node));
    }
    last_placed_.try_emplace(symbol).first->second.assign(placing_);
    return true;
}

void MakerL2::on_unsent_placement(const StrategyContext& ctx, const std::string& client_order_id) {
    for (auto& [symbol, coid] : last_placed_) {
        if (coid != client_order_id) continue;
        // The interval was taken for an order the venue never saw: only a short pause remains,
        // so the symbol places again soon after a connection is back.
        std::int64_t& next = next_order_ms_[symbol];
        next = std::min(next, ctx.now_ms + kUnsentRetryMs);
        coid.clear();
        return;
    }
}

void MakerL2::sweep_old_orders(StrategyContext& ctx) {
    const auto timeout = static_cast<std::int64_t>(std::min<std::uint64_t>(
        config_.order_timeout, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const order_manager::OrderManager& table = ctx.orders.orders();
    std::vector<std::string> due;
    const order_manager::MonoMs table_now = order_manager::clock_ms();
    for (const auto& [coid, t] : table.live()) {
        if (!t.live()) continue;
        // Its own children go whatever became of their ticket; other orders only on symbols
        // that have no ticket or a maker one.
        if (!children_.contains(coid)) {
            auto ticket = ctx.tickets.find(t.request.symbol);
            if (ticket != ctx.tickets.end() && ticket->second.ticket.strategy != Strategy::MakerL2) continue;
        }
        if (order_age_ms(t, table_now) > timeout) due.push_back(coid);
    }
    for (const auto& coid : due) ctx.orders.cancel_order(coid);
    for (auto it = children_.begin(); it != children_.end();) {
        const order_manager::TrackedOrder* t = table.find(*it);
        if (t != nullptr && t->live()) {
            ++it;
            continue;
        }
        const auto next = std::next(it);
        spare_children_.keep(children_.extract(it));
        it = next;
    }
}

}  // namespace corvanite::strategy::maker_l2
