// One schedule: the executor's real handler, order table, sent-order store, unsettled fills,
// read-back and lookup handling and strategies, against the venue model, with the ledger's
// checks after every event.
#include "tests/schedule/schedule.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/client_order_id.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/lots.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "tests/schedule/venue_model.hpp"

namespace corvanite::schedule {

namespace {

namespace ev = events::ev;
using events::ExecutorEvent;
using primitives::Side;
using primitives::Symbol;
using ticket_executor::TicketExecutor;

const Symbol kSymbol{"btc", "usdt"};
constexpr double kLot = 0.001;
constexpr double kBid = 99.9;
constexpr double kAsk = 100.1;
constexpr double kMinNotional = 1.0;
// How long after the faults stop the strategies' position must equal the venue's: two account
// polls and their answers.
constexpr std::int64_t kSettleAfterFaultsMs = 12'000;
// How long after its end a ticket's TCA may still wait for read-backs.
constexpr std::int64_t kTcaWaitMs = 60'000;
// An outside trade the executor cannot know of yet excuses a gap at completion this long.
constexpr std::int64_t kOutsideExcuseMs = 15'000;

std::string clock_text(std::int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.3f ", static_cast<double>(ms) / 1000.0);
    return buf;
}

events::TickLevel level_at(std::int64_t t) {
    using events::TickLevel;
    // The minute's duties (funding fees, the summary on standard output) are no venue word on a
    // position: the minute ticks as a half-minute.
    if (t % 30'000 == 0) return TickLevel::Seconds30;
    if (t % 10'000 == 0) return TickLevel::Seconds10;
    if (t % 5000 == 0) return TickLevel::Seconds5;
    if (t % 1000 == 0) return TickLevel::Second;
    return TickLevel::Ms100;
}

primitives::InstrumentInfo instrument(bool spot) {
    primitives::InstrumentInfo info;
    info.instrument = {kSymbol, spot ? primitives::InstrumentKind::Spot : primitives::InstrumentKind::Perpetual};
    info.tick_size = 0.1;
    info.lot_size = kLot;
    info.min_order_size = kLot;
    info.min_notional = kMinNotional;
    info.contract_value = 1.0;
    return info;
}

}  // namespace

struct Runner::Impl {
    runtime::TestClock clock;
    boost::asio::io_context io;
    std::shared_ptr<trading_logger::ticket_reporter::TicketReporter> reporter;

    Impl() {
        log::add_directive("off");
        // Reports go nowhere: a name under .invalid is never asked.
        reporter = trading_logger::ticket_reporter::TicketReporter::make_shared(io.get_executor(), "http://service.invalid",
                                                                               "user", "key", false);
    }
};

namespace {

class Run {
public:
    Run(Runner::Impl& env, std::uint64_t seed, bool tracing)
        : env_(env), rng_(seed), shape_(Shape::draw(rng_)), tracing_(tracing),
          venue_(shape_, rng_, kSymbol, kLot, kBid, kAsk,
                 tracing ? std::function<void(std::string)>([this](std::string line) { note(std::move(line)); })
                         : std::function<void(std::string)>()) {
        result_.seed = seed;
        result_.shape = shape_.text();
        utils::pin_wall_clock_ns((kEpochMs + now_) * 1'000'000);
        executor::utils::restart_client_order_ids();
        build(seed);
    }
    ~Run() { utils::pin_wall_clock_ns(0); }

    Result go();

private:
    bool spot() const { return shape_.words == Words::Spot; }
    // Within a lot of the target, or a rest below the venue's minima at the farthest price a
    // strategy places at (half a percent through the book).
    bool rest_unplaceable(double gap) const {
        return gap <= kLot + kEps || lots::below_minima(gap, kBid * 0.995, instrument(spot()));
    }
    int dir() const { return shape_.target > shape_.init ? 1 : -1; }
    void note(std::string line) { trace_ += clock_text(now_) + line + "\n"; }
    void build(std::uint64_t seed);
    void move_to(std::int64_t t);
    void handle(const ExecutorEvent& event, const std::string& what);
    void after_event();
    void harvest();
    void check();
    void check_end();
    void violate(std::string what);
    double seen() const { return seen_; }
    std::optional<boost::json::object> record() const { return table_->get(kTicketId); }
    bool tca_written() const {
        const auto r = record();
        const auto* tca = r ? r->if_contains("tca") : nullptr;
        return tca && tca->is_object();
    }

    static constexpr const char* kTicketId = "tkt_s";

    Runner::Impl& env_;
    Rng rng_;
    Shape shape_;
    bool tracing_;
    std::int64_t now_ = 0;
    Venue venue_;
    Result result_;
    std::string trace_;
    ticket_table::SharedTicketTable table_ = std::make_shared<ticket_table::TicketTable>();
    std::unique_ptr<TicketExecutor> exec_;
    api_module::scripted::Calls* calls_ = nullptr;
    std::optional<log::Capture> capture_;
    std::size_t orders_seen_ = 0, lookups_seen_ = 0, read_backs_seen_ = 0;
    int reads_seen_ = 0, open_lists_seen_ = 0;
    std::string status_;
    std::int64_t ended_at_ = -1;
    double seen_ = 0.0;
    double held_ = 0.0;
};

void Run::build(std::uint64_t seed) {
    auto [tx, rx] = events::event_channel();
    const auto ex = env_.io.get_executor();
    api_module::ApiModule api{api_module::scripted::Adapter(
        ex, api_module::ApiSettings{}, tx, [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; },
        spot())};
    exec_ = std::make_unique<TicketExecutor>(spot() ? primitives::Exchange::Binance : primitives::Exchange::BinanceFutures,
                                             "venue", std::move(api),
                                             rpc_ticket_receiver::RpcTicketReceiver(env_.reporter, ex, tx), table_, tx,
                                             std::move(rx));
    auto& adapter = exec_->api.adapter<api_module::scripted::Adapter>();
    adapter.amends = false;
    adapter.looks_up_by_id = false;  // read-back copies name the client id
    adapter.calls->keep_orders = true;
    calls_ = adapter.calls.get();
    exec_->trading_logger = trading_logger::TradingLogger(env_.reporter);
    exec_->strategies = std::make_unique<ticket_executor::StrategyStates>(seed * 0x2545f4914f6cdd1dULL + 1);
    market_state::MarketState m(instrument(spot()));
    m.book_ticker = primitives::BookTicker{kBid, kAsk, 1.0, 1.0, std::nullopt, 1};
    m.bars.push_front(primitives::Bar{kBid, kAsk, kBid, kAsk, 1.0, kAsk, 0, 59'999});
    exec_->market.insert_or_assign(kSymbol, std::move(m));
    if (tracing_) {
        log::add_directive(std::getenv("SCHED_LOG") ? std::getenv("SCHED_LOG") : "info");
        capture_.emplace();
    }
}

void Run::move_to(std::int64_t t) {
    if (t <= now_) return;
    env_.clock.advance(std::chrono::milliseconds(t - now_));
    now_ = t;
    utils::pin_wall_clock_ns((kEpochMs + now_) * 1'000'000);
}

void Run::handle(const ExecutorEvent& event, const std::string& what) {
    if (tracing_) note("daemon<- " + (what.empty() ? std::string(events::event_name(event)) : what));
    ++result_.events;
    (void)ticket_executor::handler::handle_event(*exec_, event);
    // What the handler posted to its own loop meanwhile.
    while (auto own = exec_->event_rx.try_recv()) {
        if (tracing_) note("daemon<- (own) " + std::string(events::event_name(*own)));
        ++result_.events;
        (void)ticket_executor::handler::handle_event(*exec_, *own);
    }
    after_event();
}

void Run::after_event() {
    if (capture_) {
        for (const log::Captured& c : capture_->events()) {
            std::string line = "log     " + std::string(log::level_name(c.level)) + " " + c.message;
            for (const auto& [k, v] : c.fields) line += " " + k + "=" + v;
            note(line);
        }
        capture_->clear();
    }
    harvest();
    // What the strategies size from, read the way they read it (the same call in every run, so
    // that a traced run replays the untraced one).
    const auto& view = exec_->unsettled.view(exec_->positions, exec_->tickets, order_manager::clock_ms());
    const auto v = view.find(kSymbol);
    const double seen = v == view.end() ? 0.0 : v->second.size;
    const auto h = exec_->positions.find(kSymbol);
    const double held = h == exec_->positions.end() ? 0.0 : h->second.size;
    if (tracing_ && (std::abs(seen - seen_) > kEps || std::abs(held - held_) > kEps))
    {
        std::string waiting;
        exec_->unsettled.each_waiting([&](const std::string& coid, const std::string& trade, double size, std::int64_t ms, bool guess) {
            waiting += " " + venue_.name(coid) + (trade.empty() ? "" : "/" + trade) + " " + num(size) +
                       (ms > 0 ? "@" + std::to_string(ms - kEpochMs) : "") + (guess ? "?" : "");
        });
        note("sees    position " + num(seen) + " (held " + num(held) + "), venue " + num(venue_.position()) +
             (waiting.empty() ? "" : ", waiting:" + waiting));
    }
    seen_ = seen;
    held_ = held;
    check();
}

void Run::harvest() {
    using Call = api_module::scripted::Calls::OrderCall;
    while (orders_seen_ < calls_->orders.size()) {
        const auto [call, request] = calls_->orders[orders_seen_++];
        switch (call) {
            case Call::Place:
                venue_.place(request, now_);
                if (tracing_) note("daemon-> places " + venue_.name(request.client_order_id));
                if ((request.side == Side::Buy ? 1 : -1) != dir() && venue_.outside_total() * dir() <= kEps)
                    violate("placed " + venue_.name(request.client_order_id) + " against the ticket's side (" +
                            (request.side == Side::Buy ? "buy " : "sell ") + num(request.size) +
                            "): what was bought is sold back");
                break;
            case Call::Cancel:
                if (tracing_) note("daemon-> cancels " + venue_.name(request.client_order_id));
                venue_.cancel(request.client_order_id, now_);
                break;
            case Call::Amend: venue_.refuse_amend(request.client_order_id, now_); break;
        }
    }
    while (reads_seen_ < calls_->refresh_account.load()) {
        ++reads_seen_;
        if (tracing_) note("daemon-> reads the account");
        venue_.read_account(now_, runtime::mono_ms());
    }
    while (open_lists_seen_ < calls_->refresh_open_orders.load()) {
        ++open_lists_seen_;
        if (tracing_) note("daemon-> reads the open orders");
        venue_.read_open_orders(now_, runtime::mono_ms());
    }
    while (read_backs_seen_ < calls_->fill_recoveries.size()) {
        const std::int64_t since = calls_->fill_recoveries[read_backs_seen_++].second;
        if (tracing_) note("daemon-> asks read-back " + std::to_string(read_backs_seen_) + " since " + std::to_string(since - kEpochMs));
        venue_.read_back(read_backs_seen_, since, now_);
    }
    while (lookups_seen_ < calls_->lookups.size()) {
        const std::string coid = calls_->lookups[lookups_seen_++].second;
        if (tracing_) note("daemon-> looks up " + venue_.name(coid));
        venue_.look_up(coid, now_);
    }
}

void Run::violate(std::string what) {
    if (!result_.violations.empty()) return;  // the first is the one to read
    result_.violations.push_back("at " + num(static_cast<double>(now_) / 1000.0) + " s: " + what);
    if (tracing_) note("VIOLATION " + result_.violations.back());
}

void Run::check() {
    const double pos = venue_.position();
    const double target = shape_.target;
    // No over-buy, no over-sell: what the venue holds and what our orders can still trade there.
    const double excuse = std::max(0.0, venue_.outside_total() * dir());
    if (dir() > 0) {
        const double reach = pos + venue_.can_still_trade(Side::Buy);
        if (reach > target + excuse + kEps)
            violate("over-buy: venue position " + num(pos) + " + our orders' open " + num(reach - pos) + " > target " + num(target));
    } else {
        const double reach = pos - venue_.can_still_trade(Side::Sell);
        if (reach < target - excuse - kEps)
            violate("over-sell: venue position " + num(pos) + " - our orders' open " + num(pos - reach) + " < target " + num(target));
    }
    // COMPLETE only at the target (within a lot, or a rest the venue would not take).
    std::optional<boost::json::object> r;
    if (status_ != "COMPLETE" && status_ != "CANCEL") {
        r = record();
        const auto* s = r ? r->if_contains("status") : nullptr;
        const std::string status = s && s->is_string() ? std::string(s->as_string()) : std::string();
        if (status != status_) {
            status_ = status;
            if (tracing_) note("record  " + status);
            if (status == "COMPLETE" || status == "CANCEL") ended_at_ = now_;
            const double gap = std::abs(target - pos);
            const bool outside_recent = now_ - venue_.last_outside_at() < kOutsideExcuseMs;
            if (status == "COMPLETE" && !rest_unplaceable(gap) && !outside_recent)
                violate("COMPLETE with the venue's position " + num(pos) + " short of target " + num(target));
            if (status == "CANCEL") violate("the ticket ended canceled");
        }
    }
    // Once the faults have stopped and two polls have come, the strategies see the venue's position.
    // While the ticket works, its fills count for them at once; after it, a trade's word that names
    // no time is taken when two polls agree.
    const bool working = status_ != "COMPLETE" && status_ != "CANCEL";
    const std::int64_t since_trade = working ? 1000 : kSettleAfterFaultsMs;
    // A working ticket's fills lead the held position only towards its target, never past it: an
    // outside trade may take the venue beyond it before the polls bring it.
    double expected = pos;
    if (working && (target - held_) * dir() > kEps) expected = dir() > 0 ? std::min(pos, target) : std::max(pos, target);
    if (now_ >= venue_.faults_over() + kSettleAfterFaultsMs && now_ % 1000 == 0 && venue_.quiet(now_) &&
        now_ - venue_.last_trade_at() >= since_trade && std::abs(seen_ - expected) > kEps)
        violate("the strategies see " + num(seen_) + " (held " + num(held_) + ") while the venue holds " + num(pos) + ", " +
                num(static_cast<double>(now_ - venue_.faults_over()) / 1000.0) + " s after the last fault");
}

void Run::check_end() {
    const double pos = venue_.position();
    if (status_ != "COMPLETE") {
        // A rest the venue would not take leaves the ticket open: no order can reach the target.
        const double gap = std::abs(shape_.target - pos);
        if (rest_unplaceable(gap)) return;
        violate("the ticket did not complete (status " + status_ + "): venue position " + num(pos) + ", target " +
                num(shape_.target));
        return;
    }
    // The record and TCA hold the ticket's own trades at the venue, each once.
    double ours = 0.0, size = 0.0;
    for (const VenueTrade& t : venue_.trades()) {
        if (t.client_order_id.empty()) continue;
        ours += t.side == Side::Buy ? t.size : -t.size;
        size += t.size;
    }
    const auto r = record();
    const auto number = [](const boost::json::value* v) { return v && v->is_number() ? v->to_number<double>() : std::nan(""); };
    const double executed = number(r ? r->if_contains("executed_position") : nullptr);
    if (!(std::abs(executed - ours) <= 1e-8))
        violate("record executed_position " + num(executed) + ", the ticket's trades at the venue " + num(ours));
    const auto* tca = r ? r->if_contains("tca") : nullptr;
    const double filled = tca && tca->is_object() ? number(tca->as_object().if_contains("fill_size")) : std::nan("");
    if (!(std::abs(filled - size) <= 1e-8))
        violate("TCA fill_size " + num(filled) + ", the ticket's trades at the venue " + num(size));
}

Result Run::go() {
    if (tracing_) note("shape   " + shape_.text());
    if (std::abs(shape_.init) > kEps) {
        const bool timed = shape_.words == Words::Timed;
        events::PositionMap rows;
        rows.emplace(kSymbol, primitives::Position{shape_.init, 100.0, timed ? kEpochMs - 60'000 : 0});
        ev::PositionSnapshot snapshot{std::move(rows)};
        if (!timed) snapshot.asked_mono_ms = runtime::mono_ms();
        handle(snapshot, "account read: position " + num(shape_.init));
    }
    handle(ev::PrivateStreamConnected{}, "stream connected");
    table_->insert(kTicketId, boost::json::object{{"ticket_id", kTicketId},
                                                 {"status", "NEW"},
                                                 {"executed_position", 0},
                                                 {"last_update_time_ms", 0},
                                                 {"is_expired", false},
                                                 {"cancel_reason", nullptr}});
    const primitives::Strategy strategy =
        shape_.ticket == TicketKind::Maker ? primitives::Strategy::MakerL2 : primitives::Strategy::SignalTwap;
    // As the daemon's placement request does before the ticket reaches the loop.
    exec_->strategies->ensure(strategy);
    handle(ev::NewTicket{primitives::IncomingTicket{kTicketId, kSymbol, strategy, shape_.target, shape_.time_ms,
                                                    utils::now_ms()}},
           "ticket " + shape_.text());
    const std::int64_t limit = shape_.time_ms + 90'000;
    for (std::int64_t t = 100; t <= limit && result_.violations.empty(); t += 100) {
        Item item;
        for (std::int64_t due = venue_.next_time(); due >= 0 && due <= t; due = venue_.next_time()) {
            move_to(due);
            venue_.next_due(due, item);
            if (item.act) item.act();
            if (item.event) handle(*item.event, item.note);
            if (!result_.violations.empty()) break;
        }
        move_to(t);
        venue_.step(t);
        handle(ev::TimeTick{level_at(t)}, tracing_ && t % 1000 == 0 ? "tick " + num(static_cast<double>(t) / 1000) + " s" : "");
        // A ticket's TCA waits while a read-back may still bring its fills (each one asked holds it
        // a while): the run waits for it as a user would, within the run's limit.
        if (ended_at_ >= 0 && t >= std::max(ended_at_ + 15'000, venue_.faults_over() + kSettleAfterFaultsMs + 5000) &&
            venue_.quiet(t) && (tca_written() || t >= ended_at_ + kTcaWaitMs))
            break;
    }
    env_.io.poll();
    env_.io.restart();
    if (result_.violations.empty()) check_end();
    if (tracing_) {
        log::add_directive("off");
        result_.trace = std::move(trace_);
    }
    return std::move(result_);
}

}  // namespace

Runner::Runner() : impl_(std::make_unique<Impl>()) {}
Runner::~Runner() = default;

Result Runner::run(std::uint64_t seed, bool trace) { return Run(*impl_, seed, trace).go(); }

std::string explain(Runner& runner, std::uint64_t seed) {
    Result r = runner.run(seed, true);
    std::string out = "seed " + std::to_string(seed) + ": " + r.shape + "\n";
    for (const auto& v : r.violations) out += "  " + v + "\n";
    return out + r.trace;
}

}  // namespace corvanite::schedule
