#include "executor/api_module/fill_recovery.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/api_module/ask_again.hpp"

namespace corvanite::api_module {

namespace {

namespace asio = boost::asio;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;

constexpr std::string_view kTarget = "executor::api_module::fill_recovery";

// Each symbol with the earliest time from which its fills are still to be read, in the order
// first asked for.
using WantedFills = std::vector<std::pair<Symbol, std::int64_t>>;

WantedFills::iterator entry_of(WantedFills& w, const Symbol& symbol) {
    return std::find_if(w.begin(), w.end(), [&](const auto& e) { return e.first == symbol; });
}

void merge_wanted(WantedFills& into, const Symbol& symbol, std::int64_t since_ms) {
    const auto it = entry_of(into, symbol);
    if (it == into.end()) {
        into.emplace_back(symbol, since_ms);
    } else {
        it->second = std::min(it->second, since_ms);
    }
}

}  // namespace

struct ReadBack::State {
    mutable std::mutex mutex;
    WantedFills wanted;
    bool running = false;
    std::int64_t not_before_ms = 0;  // runtime::Clock
    std::uint64_t asks = 0;          // read-backs asked for so far
};

namespace {

// Appends one read's fills, each trade once: pages that start at the last time read list its
// trades again. Venues number trades per symbol, so the symbol is part of a trade's name.
void append_once(Fills& into, Fills got) {
    std::set<std::tuple<Symbol, std::string, std::string>> seen;
    for (Order& f : got) {
        if (!f.trade_id.empty() && !seen.emplace(f.symbol, f.order_id, f.trade_id).second) continue;
        into.push_back(std::move(f));
    }
}

// One round over `batch`: every symbol whose read failed comes back, whatever the failure, with
// the failure that kept it (the last one).
struct Round {
    WantedFills unread;
    std::optional<ApiError> refusal;
};

asio::awaitable<Round> read_round(const FillSource& source, const WantedFills& batch, AskAgain& again) {
    Fills fills;
    Round round;
    // A refusal tells nothing of what traded: the symbols it was to cover stay wanted.
    auto failure = [&](ApiError error, const Symbol* symbol) {
        if (symbol != nullptr) {
            for (const auto& [s, since] : batch) {
                if (s == *symbol) merge_wanted(round.unread, s, since);
            }
        } else {
            round.unread = batch;
        }
        round.refusal = error;
        if (again.tell()) source.events.send(events::ev::RestQueryError{kOpUserTrades, std::move(error)});
    };
    if (const auto* per_symbol = std::get_if<ReadSymbolFills>(&source.read)) {
        for (const auto& [symbol, since] : batch) {
            co_await pace_read(source.base_url, source.trade_list);
            api::host_queue::Turn turn = co_await api::host_queue::take(source.base_url, api::host_queue::Place::Ahead);
            auto op = (*per_symbol)(symbol, since);
            FillsResult got = co_await std::move(op);
            turn.end(got);
            if (!got) {
                failure(std::move(got.error()), &symbol);
                continue;
            }
            append_once(fills, std::move(*got));
        }
    } else {
        std::vector<Symbol> symbols;
        std::int64_t since = batch.front().second;
        for (const auto& [symbol, s] : batch) {
            symbols.push_back(symbol);
            since = std::min(since, s);
        }
        co_await pace_read(source.base_url, source.trade_list);
        api::host_queue::Turn turn = co_await api::host_queue::take(source.base_url, api::host_queue::Place::Ahead);
        auto op = std::get<ReadAccountFills>(source.read)(std::move(symbols), since);
        FillsResult got = co_await std::move(op);
        turn.end(got);
        if (got) {
            // One walk for all: each symbol keeps only what its own gap covers.
            WantedFills asked = batch;
            Fills covered;
            for (Order& f : *got) {
                const auto it = entry_of(asked, f.symbol);
                if (it != asked.end() && f.last_update_ts_ms >= it->second) covered.push_back(std::move(f));
            }
            append_once(fills, std::move(covered));
        } else {
            failure(std::move(got.error()), nullptr);
        }
    }
    post_recovered_fills(source.events, std::move(fills));
    co_return round;
}

// A task that ends other than by finding nothing left (its runtime gone) leaves the read-back
// free, so the next ask starts another for what is still wanted.
struct ReadBackRunning {
    std::shared_ptr<ReadBack::State> state;
    bool done = false;
    ~ReadBackRunning();
};

asio::awaitable<void> read_back_task(std::shared_ptr<ReadBack::State> state, FillSource source) {
    ReadBackRunning running{state};
    AskAgain again(kReadBackRetryFirstMs, kReadBackRetryLongestMs);
    for (;;) {
        std::int64_t not_before = 0;
        {
            std::lock_guard lock(state->mutex);
            not_before = state->not_before_ms;
        }
        co_await api::host_backoff::wait_free(source.base_url, not_before);
        WantedFills batch;
        std::uint64_t answered = 0;
        {
            std::lock_guard lock(state->mutex);
            // A gap asked for during the wait may want its own settle pause still.
            if (state->not_before_ms > runtime::mono_ms()) continue;
            // An executor that has gone wants nothing more.
            if (!source.events.has_receiver()) state->wanted.clear();
            batch = std::exchange(state->wanted, {});
            if (batch.empty()) {
                state->running = false;
                running.done = true;
                answered = state->asks;
            }
        }
        if (batch.empty()) {
            // Behind every fill posted: the executor learns the venue's whole answer at once.
            source.events.send(events::ev::FillReadBackDone{answered});
            co_return;
        }
        log::info(kTarget, "reading fills missed while the private stream was away",
                  {{"symbols", static_cast<unsigned long long>(batch.size())},
                   {"since_ms", std::min_element(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
                                    return a.second < b.second;
                                })->second}});
        Round round;
        std::optional<std::string> failed;  // the read failed here, not at the venue
        try {
            round = co_await read_round(source, batch, again);
        } catch (const boost::system::system_error& e) {
            if (is_cancellation(e)) throw;
            failed = e.what();
        } catch (const std::exception& e) {
            failed = e.what();
        } catch (...) {
            failed = "unknown failure";
        }
        if (failed) {
            // It told nothing either: its whole batch is asked again.
            round.unread = batch;
            round.refusal.reset();
            if (again.tell()) log::warn(kTarget, "fills read-back failed, asking again", {{"error", *failed}});
        }
        const std::string why = failed ? *failed : round.refusal ? round.refusal->message() : std::string();
        std::lock_guard lock(state->mutex);
        if (round.unread.empty()) {
            again.answered();
            continue;
        }
        for (const auto& [symbol, since] : round.unread) merge_wanted(state->wanted, symbol, since);
        const std::int64_t pause = again.next_pause();
        // The pause runs from the end of the host's wait, so the read never meets its last instant.
        state->not_before_ms = std::max(state->not_before_ms, api::host_backoff::after_hold_ms(source.base_url, pause));
        log::info(kTarget, "fills not read back yet, asking again",
                  {{"symbols", static_cast<unsigned long long>(round.unread.size())},
                   {"pause_ms", pause},
                   {"error", why}});
    }
}

ReadBackRunning::~ReadBackRunning() {
    if (done) return;
    std::lock_guard lock(state->mutex);
    state->running = false;
}

}  // namespace

void post_recovered_fills(const events::EventSender& tx, Fills fills) {
    std::stable_sort(fills.begin(), fills.end(),
                     [](const Order& a, const Order& b) { return a.last_update_ts_ms < b.last_update_ts_ms; });
    // A read-back fill names its product as a pushed one does, so the same scope keeps it out.
    for (Order& f : fills) {
        const events::Product product = f.product;
        tx.send(events::ev::OrderFill{std::make_unique<Order>(std::move(f)), product});
    }
}

ReadBack::ReadBack() : state_(std::make_shared<State>()) {}
ReadBack::~ReadBack() = default;
ReadBack::ReadBack(ReadBack&&) noexcept = default;
ReadBack& ReadBack::operator=(ReadBack&&) noexcept = default;

void ReadBack::ask(FillSource source, std::vector<Symbol> symbols, std::int64_t since_ms, bool settle) {
    if (symbols.empty()) return;
    std::lock_guard lock(state_->mutex);
    ++state_->asks;
    for (const Symbol& s : symbols) merge_wanted(state_->wanted, s, since_ms);
    if (settle) {
        const std::int64_t settled = runtime::mono_ms() + kRecoverySettle.count();
        state_->not_before_ms = std::max(state_->not_before_ms, settled);
    }
    if (state_->running) return;
    state_->running = true;
    auto runtime = source.runtime;
    runtime::spawn_poll(runtime, read_back_task(state_, std::move(source)));
}

bool ReadBack::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

}  // namespace corvanite::api_module
