#include "executor/strategy/signal_v20/signal_v20.hpp"

#include <iterator>
#include <type_traits>

namespace corvanite::strategy::signal_v20 {

namespace {

namespace ev = events::ev;
namespace sm = signal_modifiers;
namespace ss = substrategies;

std::vector<sm::Modifier> default_modifiers() {
    return {sm::ExpiryPush{kFallbackTicketS}, sm::ScheduleLag{kFallbackTicketS, 10.0}};
}

enum class Reach { None, All, One };

}  // namespace

SignalV20Config default_config() {
    SignalV20Config c;
    c.pauses = SymbolParams{kTakerPauseMs, kMakerPauseMs, kActivityPauseMs};
    c.substrategies.emplace_back(ss::SignalTaker(
        ss::EdgeCache(ss::SignalKind::YPred, 1.0, default_modifiers(), kTargetWindowS),
        ss::SignalTakerParams{5.0, 0.5, std::nullopt}));
    c.substrategies.emplace_back(ss::MakerV1(
        ss::EdgeCache(ss::SignalKind::YPred, 1.0, default_modifiers(), kTargetWindowS),
        ss::MakerV1Params{std::nullopt, 1.0, 0.0, 20.0, 1.0, 0.25, 0.5, 0x5eed'0f'0a11ULL}));
    return c;
}

void SignalV20::sync_symbols(const StrategyContext& ctx) {
    for (const auto& [symbol, managed] : ctx.tickets) {
        if (!is_live(managed, Strategy::SignalV20) || symbols_.contains(symbol)) continue;
        symbols_.emplace(symbol, SymbolStrategy(symbol, config_.pauses, config_.substrategies));
    }
    // A symbol taken over by a ticket of another strategy is that strategy's alone.
    for (auto it = symbols_.begin(); it != symbols_.end();) {
        auto t = ctx.tickets.find(it->first);
        const bool foreign = t != ctx.tickets.end() && t->second.is_open() && t->second.ticket.strategy != Strategy::SignalV20;
        it = foreign ? symbols_.erase(it) : std::next(it);
    }
}

void SignalV20::run(StrategyContext& ctx, const Symbol& symbol, const events::ExecutorEvent& event) {
    auto it = symbols_.find(symbol);
    if (it != symbols_.end()) it->second.on_event(ctx, event);
}

void SignalV20::on_event(StrategyContext& ctx, const events::ExecutorEvent& event) {
    const Symbol* one = nullptr;
    const Reach reach = std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::TimeTick>) {
                return e.level == events::TickLevel::Ms10 ? Reach::None : Reach::All;
            } else if constexpr (std::is_same_v<E, ev::PlaceOrderError> || std::is_same_v<E, ev::CancelOrderError> ||
                                 std::is_same_v<E, ev::ModifyOrderError> || std::is_same_v<E, ev::PositionUpdate> ||
                                 std::is_same_v<E, ev::PositionSnapshot> || std::is_same_v<E, ev::NewTicket> ||
                                 std::is_same_v<E, ev::CancelTicket> || std::is_same_v<E, ev::TicketSnapshot> ||
                                 std::is_same_v<E, ev::RpcRequest>) {
                return Reach::All;
            } else if constexpr (std::is_same_v<E, ev::MarketData>) {
                one = &e.msg.symbol;
                return Reach::One;
            } else if constexpr (std::is_same_v<E, ev::OrderUpdate>) {
                if (!e.order) return Reach::None;
                one = &e.order->symbol;
                return Reach::One;
            } else if constexpr (std::is_same_v<E, ev::Signal>) {
                one = &e.signal.symbol;
                return Reach::One;
            } else {
                return Reach::None;
            }
        },
        event);
    if (reach == Reach::None) return;
    sync_symbols(ctx);
    if (reach == Reach::One) return run(ctx, *one, event);
    for (auto& [symbol, strategy] : symbols_) strategy.on_event(ctx, event);
}

}  // namespace corvanite::strategy::signal_v20
