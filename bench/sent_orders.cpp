// The executor's memory of the orders it sent, held at 1,000 and at 65,536 orders (its
// capacity, which a busy executor reaches within a day): what one order, one ticket end and
// one read-back cost must not grow with the orders held. Orders are spread over twenty symbols
// and tickets of sixteen orders, ids as long as the longest venue forms (Hyperliquid's client
// ids, UUID venue ids); three orders in four have traded and ended, the rest still work.
//
//   BM_SentNote          a new order noted and the oldest let go, the count held steady
//   BM_SentFindClient    a lookup by client id (held ids, and as many unknown ones)
//   BM_SentFindVenue     a lookup by the venue's id
//   BM_SentTicketOrders  the orders of one ticket, as a ticket end asks
//   BM_SentSymbolsSince  the symbols of orders sent, or not ended, since a time: a read-back
//
// allocs_per_op counts the heap allocations of each operation (0 expected, the read-back's
// list of symbols aside).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/sent_orders.hpp"

namespace {

using namespace corvanite;
using sent_orders::NewSentOrder;
using sent_orders::SentOrders;

constexpr int kSymbols = 20;
constexpr int kPerTicket = 16;

std::string client_id(std::int64_t i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x0000000000000000%016llx", static_cast<unsigned long long>(1'700'000'000'000'000'000 + i));
    return buf;
}
std::string venue_id(std::int64_t i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "5f1c2a3b-%04x-4c6d-8e9f-%012llx", static_cast<unsigned>(i % 65536),
                  static_cast<unsigned long long>(i));
    return buf;
}
std::string ticket_id(std::int64_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "tkt_%llx", static_cast<unsigned long long>(0x1800000000000000 + i / kPerTicket));
    return buf;
}
const std::vector<primitives::Symbol>& symbols() {
    static const std::vector<primitives::Symbol> list = [] {
        const char* bases[kSymbols] = {"btc", "eth", "sol", "xrp", "doge", "ada", "avax", "link", "dot", "ltc",
                                       "bch", "trx", "near", "atom", "apt", "arb", "op", "sui", "fil", "etc"};
        std::vector<primitives::Symbol> out;
        for (const char* b : bases) out.push_back({b, "usdt"});
        return out;
    }();
    return list;
}

// The texts of order i, made before the timing.
struct Texts {
    std::string client, venue, ticket;
};
Texts texts(std::int64_t i) { return {client_id(i), venue_id(i), ticket_id(i)}; }

primitives::Order venue_word(const Texts& t, bool traded) {
    primitives::Order o;
    o.client_order_id = t.client;
    o.order_id = t.venue;
    o.size = 1.0;
    o.status = traded ? primitives::OrderStatus::Filled : primitives::OrderStatus::New;
    o.filled_size = traded ? 1.0 : 0.0;
    o.info_source = primitives::InfoSource::WebSocket;
    return o;
}

// Order i as sent at time i ms: acknowledged with its venue id; three in four filled.
void note(SentOrders& sent, std::int64_t i, const Texts& t) {
    sent.note_sent(NewSentOrder{t.client, symbols()[static_cast<std::size_t>(i % kSymbols)], primitives::Side::Buy,
                                primitives::TimeInForce::PostOnly, 0.01, t.ticket, i});
    sent.note_venue_word(venue_word(t, i % 4 != 0), i);
}

// A store holding `held` orders, 0 .. held-1.
void fill(SentOrders& sent, std::int64_t held) {
    for (std::int64_t i = 0; i < held; ++i) note(sent, i, texts(i));
}

void quiet() { log::add_directive("executor::sent_orders=error"); }

void BM_SentNote(benchmark::State& state) {
    quiet();
    const std::int64_t held = state.range(0);
    SentOrders sent;
    fill(sent, held);
    // Texts for the orders to come, made up front; reused round the ring, each long gone by then.
    constexpr std::int64_t kAhead = 1 << 17;
    std::vector<Texts> next;
    next.reserve(kAhead);
    for (std::int64_t i = 0; i < kAhead; ++i) next.push_back(texts(held + i));
    std::int64_t i = held;
    std::vector<primitives::Order> words;
    words.reserve(kAhead);
    for (std::int64_t k = 0; k < kAhead; ++k) words.push_back(venue_word(next[static_cast<std::size_t>(k)], (held + k) % 4 != 0));
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        const std::size_t k = static_cast<std::size_t>((i - held) % kAhead);
        const Texts& t = next[k];
        sent.note_sent(NewSentOrder{t.client, symbols()[static_cast<std::size_t>(i % kSymbols)], primitives::Side::Buy,
                                    primitives::TimeInForce::PostOnly, 0.01, t.ticket, i});
        sent.note_venue_word(words[k], i);
        sent.forget_sent_before(i - held + 1);
        ++i;
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(state.iterations()));
    state.counters["held"] = static_cast<double>(sent.size());
}

// One lookup per iteration, by the id `name_of` makes: held ids and as many no longer held (or
// never), in a spread order.
template <class Name, class Find>
void find_ids(benchmark::State& state, Name&& name_of, Find&& find) {
    quiet();
    const std::int64_t held = state.range(0);
    SentOrders sent;
    fill(sent, held);
    std::vector<std::string> ids;
    for (std::int64_t k = 0; k < 4096; ++k) ids.push_back(name_of(k % 2 == 0 ? (k * 7919) % held : held + k));
    std::size_t k = 0;
    std::size_t found = 0;
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        const auto* o = find(sent, ids[k]);
        found += o != nullptr;
        benchmark::DoNotOptimize(o);
        k = (k + 1) % ids.size();
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(state.iterations()));
    state.counters["found_pct"] = 100.0 * static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_SentFindClient(benchmark::State& state) {
    find_ids(state, client_id, [](const SentOrders& sent, const std::string& id) { return sent.find(id); });
}

void BM_SentFindVenue(benchmark::State& state) {
    find_ids(state, venue_id, [](const SentOrders& sent, const std::string& id) { return sent.find_by_order_id(id); });
}

void BM_SentTicketOrders(benchmark::State& state) {
    quiet();
    const std::int64_t held = state.range(0);
    SentOrders sent;
    fill(sent, held);
    std::vector<std::string> tickets;
    for (std::int64_t k = 0; k < 1024; ++k) tickets.push_back(ticket_id((k * 7919 * kPerTicket) % held));
    std::size_t k = 0;
    std::size_t orders = 0;
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        sent.for_each_of_ticket(tickets[k], [&](const sent_orders::SentOrder& o) {
            benchmark::DoNotOptimize(&o);
            ++orders;
        });
        k = (k + 1) % tickets.size();
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(state.iterations()));
    state.counters["orders"] = static_cast<double>(orders) / static_cast<double>(state.iterations());
}

void BM_SentSymbolsSince(benchmark::State& state) {
    quiet();
    const std::int64_t held = state.range(0);
    SentOrders sent;
    fill(sent, held);
    std::size_t symbols_found = 0;
    std::int64_t since = held / 2;
    for (auto _ : state) {
        const auto out = sent.symbols_since(since);
        symbols_found += out.size();
        since = since + 1 < held ? since + 1 : held / 2;
    }
    state.counters["symbols"] = static_cast<double>(symbols_found) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SentNote)->Arg(1000)->Arg(65536);
BENCHMARK(BM_SentFindClient)->Arg(1000)->Arg(65536);
BENCHMARK(BM_SentFindVenue)->Arg(1000)->Arg(65536);
BENCHMARK(BM_SentTicketOrders)->Arg(1000)->Arg(65536);
BENCHMARK(BM_SentSymbolsSince)->Arg(1000)->Arg(65536);

}  // namespace
