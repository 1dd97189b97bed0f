#include "executor/api_module/read_budget.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::api_module {

namespace {

struct Row {
    TradeList list;
    ReadBudget budget;
};

// The venues' documented request budgets. Binance: REQUEST_WEIGHT 2,400 a minute on USD-M
// futures, 6,000 on spot and on the portfolio-margin API; userTrades weighs 5, myTrades without
// an order id 20. Hyperliquid: 1,200 a minute per IP, an info request of this kind 20 (and more
// for a long answer). Elsewhere a few reads a second (4, of which the read-back spends its share).
constexpr Row kBudgets[] = {
    {TradeList::BinanceFutures, {2400, 5}},   {TradeList::BinanceSpot, {6000, 20}},
    {TradeList::BinancePortfolio, {6000, 5}}, {TradeList::Hyperliquid, {1200, 20}},
    {TradeList::Undocumented, {240, 1}},
};

struct Slots {
    std::mutex mutex;
    std::unordered_map<std::string, std::int64_t> next_ns;  // per host, on runtime::Clock
};

Slots& slots() {
    static Slots s;
    return s;
}

}  // namespace

ReadBudget read_budget(TradeList list) {
    const auto it = std::find_if(std::begin(kBudgets), std::end(kBudgets), [&](const Row& r) { return r.list == list; });
    return it != std::end(kBudgets) ? it->budget : kBudgets[std::size(kBudgets) - 1].budget;
}

std::int64_t read_gap_ns(TradeList list) {
    const ReadBudget b = read_budget(list);
    const double per_minute = b.weight_per_minute * kReadBackShare / b.read_weight;
    return static_cast<std::int64_t>(60e9 / per_minute);
}

boost::asio::awaitable<void> pace_read(std::string url, TradeList list) {
    const std::int64_t gap = read_gap_ns(list);
    std::int64_t slot = 0;
    {
        Slots& s = slots();
        std::lock_guard lock(s.mutex);
        const std::int64_t now = runtime::Clock::now().time_since_epoch().count();
        std::int64_t& next = s.next_ns[api::host_backoff::host_of(url)];
        slot = std::max(now, next);
        next = slot + gap;
    }
    if (slot > runtime::Clock::now().time_since_epoch().count()) {
        co_await runtime::sleep_until(runtime::Clock::time_point(runtime::Clock::duration(slot)));
    }
}

void clear_read_slots() {
    Slots& s = slots();
    std::lock_guard lock(s.mutex);
    s.next_ns.clear();
}

}  // namespace corvanite::api_module
