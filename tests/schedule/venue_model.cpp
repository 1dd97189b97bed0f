#include "tests/schedule/venue_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvanite::schedule {

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

namespace {

namespace ev = events::ev;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderStatus;
using primitives::Side;

double signed_size(Side side, double size) { return side == Side::Buy ? size : -size; }

const char* words_name(Words w) {
    switch (w) {
        case Words::Timed: return "derivative, position words with the venue's time";
        case Words::Untimed: return "derivative, untimed position words";
        case Words::Spot: return "spot, untimed holding words";
    }
    return "?";
}

const char* ticket_name(TicketKind t) {
    switch (t) {
        case TicketKind::Maker: return "maker";
        case TicketKind::Taker: return "taker";
        case TicketKind::Twap: return "twap";
    }
    return "?";
}

}  // namespace

Shape Shape::draw(Rng& rng) {
    Shape s;
    const double w = rng.unit();
    s.words = w < 0.4 ? Words::Timed : w < 0.65 ? Words::Untimed : Words::Spot;
    const double t = rng.unit();
    s.ticket = t < 0.5 ? TicketKind::Maker : t < 0.7 ? TicketKind::Taker : TicketKind::Twap;
    const double lot = 0.001;
    const double size = static_cast<double>(s.ticket == TicketKind::Taker ? rng.range(10, 50) : rng.range(20, 100)) * lot;
    const bool buy = rng.chance(0.6);
    if (s.words == Words::Spot) {
        // A spot account sells only what it holds.
        s.init = buy ? 0.0 : size;
        s.target = buy ? size : 0.0;
    } else {
        s.init = rng.chance(0.3) ? static_cast<double>(rng.range(-20, 20)) * lot : 0.0;
        s.target = std::round((s.init + (buy ? size : -size)) / lot) * lot;
    }
    s.time_ms = s.ticket == TicketKind::Maker ? 120'000 : s.ticket == TicketKind::Taker ? rng.range(2, 4) * 10'000
                                                                                        : rng.range(6, 12) * 10'000;
    s.faults_until = s.time_ms * rng.range(3, 6) / 10 / 100 * 100;
    if (rng.chance(0.5)) {
        s.outage_from = rng.range(0, s.faults_until / 100) * 100;
        s.outage_to = std::min(s.outage_from + rng.range(50, 600) * 100, s.time_ms * 7 / 10 / 100 * 100);
        s.faults_until = std::max(s.faults_until, s.outage_to);
    }
    if (rng.chance(0.1)) {
        s.outside_at = rng.range(10, std::max<std::int64_t>(11, s.faults_until / 100)) * 100;
        s.outside = static_cast<double>(rng.range(1, 5)) * lot * (rng.chance(0.5) ? 1.0 : -1.0);
        // Never below an empty spot wallet.
        if (s.words == Words::Spot) s.outside = std::abs(s.outside);
    }
    s.push_lost = rng.unit() * 0.15;
    s.push_late = rng.unit() * 0.3;
    s.read_stale = rng.unit() * 0.5;
    s.answer_late = rng.unit() * 0.2;
    s.answer_never = rng.unit() * 0.1;
    s.tie = rng.unit() * 0.4;
    return s;
}

std::string Shape::text() const {
    std::string out = std::string(ticket_name(ticket)) + " " + num(init) + " -> " + num(target) + " in " +
                      num(static_cast<double>(time_ms) / 1000) + " s; " + words_name(words) + "; faults until " +
                      num(static_cast<double>(faults_until) / 1000) + " s";
    if (outage_from < outage_to)
        out += "; stream away " + num(static_cast<double>(outage_from) / 1000) + "-" +
               num(static_cast<double>(outage_to) / 1000) + " s";
    if (outside != 0.0) out += "; outside trade " + num(outside) + " at " + num(static_cast<double>(outside_at) / 1000) + " s";
    out += "; push lost " + num(push_lost) + " late " + num(push_late) + ", read stale " + num(read_stale) +
           ", answer late " + num(answer_late) + " never " + num(answer_never) + ", tie " + num(tie);
    return out;
}

Venue::Venue(const Shape& shape, Rng& rng, primitives::Symbol symbol, double lot, double bid, double ask,
             std::function<void(std::string)> trace)
    : shape_(shape), rng_(rng), symbol_(std::move(symbol)), lot_(lot), bid_(bid), ask_(ask), trace_(std::move(trace)) {
    position_ = shape.init;
    history_.emplace_back(0, position_);
}

void Venue::at(std::int64_t due, std::optional<events::ExecutorEvent> event, std::function<void()> act,
               std::string note) {
    agenda_.emplace(std::make_pair(due, seq_++), Item{std::move(event), std::move(act), std::move(note)});
}

bool Venue::next_due(std::int64_t upto, Item& out) {
    if (agenda_.empty() || agenda_.begin()->first.first > upto) return false;
    out = std::move(agenda_.begin()->second);
    agenda_.erase(agenda_.begin());
    return true;
}

std::int64_t Venue::next_time() const { return agenda_.empty() ? -1 : agenda_.begin()->first.first; }

bool Venue::quiet(std::int64_t now) const {
    return agenda_.empty() || agenda_.begin()->first.first > now + 1000;
}

void Venue::push(std::int64_t now, events::ExecutorEvent event, std::string note) {
    if (!stream_up(now)) {
        if (trace_) trace_("venue   push lost, stream away: " + note);
        return;
    }
    std::int64_t latency = rng_.range(5, 60);
    if (faults_on(now)) {
        if (rng_.chance(shape_.push_lost)) {
            if (trace_) trace_("venue   push lost: " + note);
            return;
        }
        if (rng_.chance(shape_.push_late)) {
            latency = rng_.range(500, 4000);
            tail(now + latency);
        }
    }
    // One channel's pushes come in the order sent (one socket, one sequence); the account's
    // channel and the orders' may run apart.
    const bool account = std::holds_alternative<ev::PositionUpdate>(event) || std::holds_alternative<ev::BalanceUpdate>(event);
    std::int64_t& last = account ? last_account_push_ : last_order_push_;
    const std::int64_t due = std::max(now + latency, last);
    last = due;
    at(due, std::move(event), {}, trace_ ? "push " + note : std::string());
}

void Venue::answer(std::int64_t due, events::ExecutorEvent event, std::string note) {
    at(due, std::move(event), {}, trace_ ? "answer " + note : std::string());
}

Order Venue::state_of(const VenueOrder& o, InfoSource source) const {
    Order out;
    out.symbol = symbol_;
    out.order_id = o.order_id;
    out.client_order_id = o.request.client_order_id;
    out.side = o.request.side;
    out.size = o.request.size;
    out.price = o.request.price;
    out.time_in_force = o.request.time_in_force;
    out.filled_size = o.filled;
    out.avg_price = o.filled > 0 ? o.request.price : 0.0;
    if (o.filled >= o.request.size - kEps) {
        out.status = OrderStatus::Filled;
    } else if (o.done) {
        out.status = o.ioc ? OrderStatus::Expired : OrderStatus::Canceled;
    } else {
        out.status = o.filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    }
    out.commission_asset = symbol_.quote;
    out.create_ts_ms = o.changed_ms;
    out.last_update_ts_ms = o.changed_ms;
    out.info_source = source;
    return out;
}

std::string Venue::name(const std::string& client_order_id) const {
    auto it = orders_.find(client_order_id);
    return it == orders_.end() ? client_order_id : it->second.name;
}

double Venue::can_still_trade(Side side) const {
    double open = 0.0;
    for (const auto& [coid, o] : orders_)
        if (!o.done && (o.booked || o.will_book) && o.request.side == side) open += o.request.size - o.filled;
    return open;
}

std::int64_t Venue::stamp(std::int64_t now) {
    std::int64_t ms = kEpochMs + now;
    if (last_venue_ms_ >= ms) ms = rng_.chance(shape_.tie) ? last_venue_ms_ : last_venue_ms_ + 1;
    last_venue_ms_ = ms;
    return ms;
}

void Venue::place(const primitives::OrderRequest& request, std::int64_t now) {
    VenueOrder o;
    o.request = request;
    o.name = "c" + std::to_string(++next_name_);
    o.ioc = request.time_in_force.kind() == primitives::TimeInForce::Ioc;
    const std::string coid = request.client_order_id;
    enum { Answered, Late, Never } fate = Answered;
    if (faults_on(now)) {
        if (rng_.chance(shape_.answer_never)) {
            fate = Never;
        } else if (rng_.chance(shape_.answer_late)) {
            fate = Late;
        }
    }
    std::int64_t book_in = rng_.range(10, 150);
    if (fate == Never) {
        const double b = rng_.unit();
        if (b < 0.3) {
            book_in = rng_.range(1000, 40'000);  // booked late, inside the window a lookup may still see it
            tail(now + book_in);
        } else if (b < 0.5) {
            o.will_book = false;
        }
    }
    if (trace_)
        trace_("venue   gets " + o.name + " " + (request.side == Side::Buy ? "buy " : "sell ") + num(request.size) +
               " @" + num(request.price) + (o.ioc ? " IOC" : " post-only") +
               (fate == Never ? (o.will_book ? ", answer never comes, booked in " + num(book_in / 1000.0) + " s"
                                             : ", answer never comes, never booked")
                              : fate == Late ? ", answer late" : ""));
    orders_.emplace(coid, std::move(o));
    if (orders_.at(coid).will_book) at(now + book_in, std::nullopt, [this, coid, now, book_in] { book(coid, now + book_in); }, "");
    if (fate == Never) {
        // The order-entry layer gives up on the reply.
        const std::int64_t due = now + rng_.range(3000, 12'000);
        tail(due);
        answer(due, ev::PlaceOrderError{coid, primitives::ApiError::timeout()},
               name(coid) + " placement timed out");
        return;
    }
    const std::int64_t due = now + book_in + (fate == Late ? rng_.range(1500, 8000) : rng_.range(5, 100));
    if (fate == Late) tail(due);
    at(due, std::nullopt,
       [this, coid, due] {
           Order ack = state_of(orders_.at(coid), InfoSource::NewOrderApi);
           ack.status = OrderStatus::New;  // an acknowledgement: the order as it was booked
           ack.filled_size = 0.0;
           ack.avg_price = 0.0;
           answer(due, ev::OrderResponse{std::make_unique<Order>(std::move(ack))}, name(coid) + " accepted");
       },
       "");
}

void Venue::book(const std::string& coid, std::int64_t now) {
    VenueOrder& o = orders_.at(coid);
    if (o.done) return;
    o.booked = true;
    o.order_id = "v" + std::to_string(++next_order_id_);
    o.changed_ms = stamp(now);
    if (trace_) trace_("venue   books " + o.name + " as " + o.order_id);
    if (!o.ioc) {
        push(now, ev::OrderUpdate{std::make_unique<Order>(state_of(o, InfoSource::WebSocket))}, o.name + " NEW");
        return;
    }
    // An IOC meets the book at once: all of it, part of it, or nothing.
    const double lots = std::round(o.request.size / lot_);
    const double u = rng_.unit();
    const double fill = u < 0.8 ? lots : u < 0.95 ? std::floor(lots * rng_.unit()) : 0.0;
    if (fill > 0) trade(o, fill * lot_, now);
    if (!o.done) {
        o.done = true;
        o.changed_ms = stamp(now);
        push(now, ev::OrderUpdate{std::make_unique<Order>(state_of(o, InfoSource::WebSocket))}, o.name + " EXPIRED");
    }
}

void Venue::trade(VenueOrder& o, double size, std::int64_t now) {
    // Ties split a fill into trades of one millisecond.
    const std::int64_t ms = stamp(now);
    VenueTrade t{"t" + std::to_string(++next_trade_id_), o.request.client_order_id, o.order_id, o.request.side, size,
                 o.request.price, ms};
    trades_.push_back(t);
    position_ += signed_size(t.side, size);
    history_.emplace_back(ms, position_);
    last_trade_at_ = now;
    o.filled += size;
    o.changed_ms = ms;
    if (o.filled >= o.request.size - kEps) o.done = true;
    if (trace_) trace_("venue   trade " + t.id + " " + o.name + " " + num(size) + " at " + std::to_string(ms - kEpochMs) + ", position " + num(position_));
    Order state = state_of(o, InfoSource::WebSocket);
    Order fill = state;
    fill.last_executed_size = size;
    fill.last_executed_price = t.price;
    fill.trade_id = t.id;
    fill.trade_is_maker_side = !o.ioc;
    fill.last_update_ts_ms = ms;
    const std::string what = o.name + " " + std::string(state.status.name()) + " " + t.id + " " + num(size);
    if (shape_.words == Words::Spot) {
        // A spot stream sends the order's state and the trade apart.
        push(now, ev::OrderUpdate{std::make_unique<Order>(std::move(state))}, o.name + " state");
        push(now, ev::OrderFill{std::make_unique<Order>(std::move(fill))}, "fill " + what);
    } else {
        push(now, ev::OrderUpdate{std::make_unique<Order>(std::move(fill))}, "update " + what);
    }
    position_word(now, ms);
}

void Venue::position_word(std::int64_t now, std::int64_t venue_ms) {
    const bool timed = shape_.words == Words::Timed;
    primitives::Position p{position_, (bid_ + ask_) / 2, timed ? venue_ms : 0};
    push(now, ev::PositionUpdate{symbol_, p},
         "position " + num(position_) + (timed ? " at " + std::to_string(venue_ms - kEpochMs) : std::string(" (untimed)")));
}

void Venue::outside_trade(std::int64_t now) {
    const std::int64_t ms = stamp(now);
    const Side side = shape_.outside > 0 ? Side::Buy : Side::Sell;
    // Placed by hand on the same account: the account's stream pushes it and its trade list
    // lists it like any other; it has no client order id of ours.
    const VenueTrade t{"t" + std::to_string(++next_trade_id_), "", "h" + std::to_string(++next_order_id_), side,
                       std::abs(shape_.outside), side == Side::Buy ? ask_ : bid_, ms};
    trades_.push_back(t);
    position_ += shape_.outside;
    outside_total_ += shape_.outside;
    last_outside_at_ = now;
    history_.emplace_back(ms, position_);
    last_trade_at_ = now;
    if (trace_) trace_("venue   outside trade " + t.id + " " + num(shape_.outside) + ", position " + num(position_));
    Order fill = by_hand(t);
    if (shape_.words == Words::Spot) {
        Order state = fill;
        state.last_executed_size = 0.0;
        state.trade_id.clear();
        push(now, ev::OrderUpdate{std::make_unique<Order>(std::move(state))}, "outside order state");
        push(now, ev::OrderFill{std::make_unique<Order>(std::move(fill))}, "fill outside " + t.id);
    } else {
        push(now, ev::OrderUpdate{std::make_unique<Order>(std::move(fill))}, "update outside " + t.id);
    }
    position_word(now, ms);
}

Order Venue::by_hand(const VenueTrade& t) const {
    Order o;
    o.symbol = symbol_;
    o.order_id = t.order_id;
    o.side = t.side;
    o.size = t.size;
    o.price = t.price;
    o.time_in_force = primitives::TimeInForce::Ioc;
    o.filled_size = t.size;
    o.avg_price = t.price;
    o.status = OrderStatus::Filled;
    o.commission_asset = symbol_.quote;
    o.create_ts_ms = t.venue_ms;
    o.last_update_ts_ms = t.venue_ms;
    o.info_source = InfoSource::WebSocket;
    o.last_executed_size = t.size;
    o.last_executed_price = t.price;
    o.trade_id = t.id;
    return o;
}

void Venue::cancel(const std::string& coid, std::int64_t now) {
    const std::int64_t arrive = now + rng_.range(10, 150);
    at(arrive, std::nullopt,
       [this, coid, arrive] {
           auto it = orders_.find(coid);
           const bool late = faults_on(arrive) && rng_.chance(shape_.answer_late);
           const std::int64_t due = arrive + (late ? rng_.range(1500, 6000) : rng_.range(10, 150));
           if (late) tail(due);
           if (it == orders_.end() || !it->second.booked || it->second.done) {
               if (trace_) trace_("venue   cancel of " + name(coid) + ": no such order");
               answer(due, ev::CancelOrderError{coid, primitives::ApiError::order_not_found()},
                      name(coid) + " cancel: no such order");
               return;
           }
           VenueOrder& o = it->second;
           o.done = true;
           o.changed_ms = stamp(arrive);
           if (trace_) trace_("venue   cancels " + o.name);
           answer(due, ev::OrderResponse{std::make_unique<Order>(state_of(o, InfoSource::CancelOrderApi))},
                  o.name + " canceled");
           push(arrive, ev::OrderUpdate{std::make_unique<Order>(state_of(o, InfoSource::WebSocket))}, o.name + " CANCELED");
       },
       "");
}

void Venue::refuse_amend(const std::string& coid, std::int64_t now) {
    answer(now + rng_.range(10, 150), ev::ModifyOrderError{coid, primitives::ApiError::api(-1, "amend not supported")},
           name(coid) + " amend refused");
}

double Venue::position_at(std::int64_t venue_ms, std::int64_t* last_ms) const {
    double p = history_.front().second;
    *last_ms = 0;
    for (const auto& [ms, after] : history_) {
        if (ms > venue_ms) break;
        p = after;
        *last_ms = ms;
    }
    return p;
}

void Venue::read_account(std::int64_t now, std::int64_t asked_mono) {
    const std::int64_t due = now + rng_.range(50, 600);
    at(due, std::nullopt,
       [this, due, asked_mono] {
           // The venue's REST view may lag its own pushes by a few seconds.
           const std::int64_t lag = faults_on(due) && rng_.chance(shape_.read_stale) ? rng_.range(200, 3000) : 0;
           std::int64_t last_ms = 0;
           const double size = position_at(kEpochMs + due - lag, &last_ms);
           events::PositionMap rows;
           const bool timed = shape_.words == Words::Timed;
           // The symbol's row, at 0 too (as a read asked for that symbol lists it); a timed row
           // names the time of its last change.
           rows.emplace(symbol_, primitives::Position{size, (bid_ + ask_) / 2, timed ? std::max(last_ms, kEpochMs - 60'000) : 0});
           // Stamped with when it was asked, as the executor's account reads are.
           ev::PositionSnapshot snapshot{std::move(rows), asked_mono};
           answer(due, std::move(snapshot),
                  "account read: position " + num(size) + (lag ? " (" + std::to_string(lag) + " ms stale)" : std::string()) +
                      (timed ? " at " + std::to_string(std::max(last_ms, kEpochMs - 60'000) - kEpochMs) : std::string()));
       },
       "");
}

void Venue::read_open_orders(std::int64_t now, std::int64_t asked_mono) {
    const std::int64_t due = now + rng_.range(50, 600);
    at(due, std::nullopt,
       [this, due, asked_mono] {
           ev::OpenOrdersSnapshot list;
           list.asked_ms = asked_mono;
           std::string names;
           for (const auto& [coid, o] : orders_) {
               if (!o.booked || o.done) continue;
               primitives::OpenOrder row;
               row.symbol = symbol_;
               row.order_id = o.order_id;
               row.client_order_id = coid;
               row.side = o.request.side;
               row.size = o.request.size;
               row.price = o.request.price;
               row.status = o.filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
               row.filled_size = o.filled;
               row.time_in_force = o.request.time_in_force;
               row.last_update_ts_ms = o.changed_ms;
               list.orders.push_back(std::move(row));
               names += " " + o.name;
           }
           answer(due, std::move(list), "open orders:" + (names.empty() ? std::string(" none") : names));
       },
       "");
}

void Venue::read_back(std::uint64_t ask, std::int64_t since_wall_ms, std::int64_t now) {
    std::int64_t delay = rng_.range(100, 600);
    if (faults_on(now)) {
        const double u = rng_.unit();
        if (u < 0.15) {
            delay = rng_.range(15'000, 45'000);  // refused, asked again after the host's back-off, then answered
        } else if (u < 0.4) {
            delay = rng_.range(1500, 6000);  // slow
        }
    }
    const std::int64_t due = std::max(last_answer_ + 1, now + delay);
    last_answer_ = due;
    if (faults_on(now)) tail(due);
    at(due, std::nullopt,
       [this, ask, since_wall_ms, due] {
           int n = 0;
           for (const VenueTrade& t : trades_) {
               if (t.venue_ms < since_wall_ms || t.venue_ms > kEpochMs + due) continue;
               if (t.client_order_id.empty()) {
                   Order copy = by_hand(t);
                   copy.info_source = InfoSource::QueryOrderApi;
                   copy.status = OrderStatus::other("Fill");
                   answer(due, ev::OrderFill{std::make_unique<Order>(std::move(copy))}, "read-back outside " + t.id + " " + num(t.size));
                   ++n;
                   continue;
               }
               const VenueOrder& o = orders_.at(t.client_order_id);
               Order copy = state_of(o, InfoSource::QueryOrderApi);
               copy.status = OrderStatus::other("Fill");
               copy.last_executed_size = t.size;
               copy.last_executed_price = t.price;
               copy.trade_id = t.id;
               copy.trade_is_maker_side = !o.ioc;
               copy.last_update_ts_ms = t.venue_ms;
               answer(due, ev::OrderFill{std::make_unique<Order>(std::move(copy))}, "read-back " + o.name + " " + t.id + " " + num(t.size));
               ++n;
           }
           answer(due, ev::FillReadBackDone{ask}, "read-back " + std::to_string(ask) + " done, " + std::to_string(n) + " trades");
       },
       "");
}

void Venue::look_up(const std::string& coid, std::int64_t now) {
    const std::int64_t due = now + rng_.range(50, 500);
    at(due, std::nullopt,
       [this, coid, due] {
           auto it = orders_.find(coid);
           if (it == orders_.end() || !it->second.booked) {
               answer(due, ev::OrderLookedUp{coid, symbol_, nullptr, {}, false}, "lookup " + name(coid) + ": not known");
               return;
           }
           Order o = state_of(it->second, InfoSource::QueryOrderApi);
           const std::string what = "lookup " + it->second.name + ": " + std::string(o.status.name()) + " " + num(o.filled_size);
           answer(due, ev::OrderLookedUp{coid, symbol_, std::make_unique<Order>(std::move(o)), {}, false}, what);
       },
       "");
}

void Venue::step(std::int64_t now) {
    if (shape_.outage_from < shape_.outage_to && now == shape_.outage_to) {
        if (trace_) trace_("venue   private stream back");
        at(now + rng_.range(5, 50), ev::PrivateStreamConnected{}, {}, trace_ ? "stream connected" : "");
    }
    if (shape_.outside != 0.0 && now == shape_.outside_at) outside_trade(now);
    for (auto& [coid, o] : orders_) {
        if (!o.booked || o.done || o.ioc || !rng_.chance(0.03)) continue;
        const double rest = std::round((o.request.size - o.filled) / lot_);
        const double lots = rest <= 1 || rng_.chance(0.6) ? rest : static_cast<double>(rng_.range(1, static_cast<std::int64_t>(rest) - 1));
        trade(o, lots * lot_, now);
        if (!o.done && rng_.chance(shape_.tie)) {
            // The rest trades against another taker in the same millisecond.
            trade(o, std::round((o.request.size - o.filled) / lot_) * lot_, now);
        }
    }
}

}  // namespace corvanite::schedule
