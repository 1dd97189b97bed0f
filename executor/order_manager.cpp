#include "executor/order_manager.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"

namespace corvanite::order_manager {

namespace {

constexpr std::string_view kTarget = "executor::order_manager";
constexpr std::string_view kQuiet = "Quiet";

using primitives::OrderStatus;
using primitives::debug_text;

bool differs(double a, double b) { return std::abs(a - b) > kPriceSizeEps; }
bool matches(double a, double b) { return std::abs(a - b) < kPriceSizeEps; }

bool is_closed(OrderState s) { return !is_live(s); }

bool venue_final(OrderStatus::Kind k) {
    return k == OrderStatus::Filled || k == OrderStatus::Canceled || k == OrderStatus::Expired;
}

std::string optional_text(const std::optional<double>& v) { return debug_text(v); }

}  // namespace

MonoMs clock_ms() { return MonoMs(runtime::mono_ms()); }

void debug_append(std::string& out, MonoMs v) { out += std::to_string(v.ms); }

std::string_view order_state_name(OrderState s) {
    switch (s) {
        case OrderState::OnFly: return "OnFly";
        case OrderState::Open: return "Open";
        case OrderState::Filled: return "Filled";
        case OrderState::Canceled: return "Canceled";
        case OrderState::Error: return "Error";
    }
    return "OnFly";
}

// ---- table operations ---------------------------------------------------------------------

namespace {
std::uint64_t id_key(std::string_view client_order_id) { return detail::TextHash{}(client_order_id); }
std::uint64_t venue_key_of(const TrackedOrder& t) {
    return t.exchange_order && !t.exchange_order->order_id.empty() ? id_key(t.exchange_order->order_id) : 0;
}
}  // namespace

void OrderManager::ClosedFilter::clear_for(std::size_t n) {
    made_for_ = std::max<std::size_t>(64, n);
    held_ = 0;
    // About ten bits an id at its fullest: a fresh id looks closed about once in thirty. The
    // size keeps still while the count hovers about a power of two.
    const std::size_t words = std::bit_ceil(made_for_ * 2 * 10 / 64);
    if (words > words_.size() || 4 * words < words_.size()) {
        words_.assign(words, 0);
    } else {
        std::fill(words_.begin(), words_.end(), 0);
    }
}

bool OrderManager::maybe_closed(std::string_view client_order_id) const {
    return closed_ids_.may_hold(id_key(client_order_id));
}

std::pair<OrderManager::Nodes*, OrderManager::Nodes::iterator> OrderManager::locate(std::string_view client_order_id) {
    if (auto it = orders_.open_.find(client_order_id); it != orders_.open_.end()) return {&orders_.open_, it};
    if (!maybe_closed(client_order_id)) return {nullptr, {}};
    if (auto it = orders_.closed_.find(client_order_id); it != orders_.closed_.end()) return {&orders_.closed_, it};
    return {nullptr, {}};
}

TrackedOrder* OrderManager::find_mut(std::string_view client_order_id) {
    auto [map, it] = locate(client_order_id);
    return map == nullptr ? nullptr : &it->second;
}

const TrackedOrder* OrderManager::find(std::string_view client_order_id) const {
    if (auto it = orders_.open_.find(client_order_id); it != orders_.open_.end()) return &it->second;
    if (!maybe_closed(client_order_id)) return nullptr;
    if (auto it = orders_.closed_.find(client_order_id); it != orders_.closed_.end()) return &it->second;
    return nullptr;
}

void OrderManager::file(std::string_view client_order_id) {
    auto [map, it] = locate(client_order_id);
    if (map == nullptr) return;
    Nodes& to = it->second.live() ? orders_.open_ : orders_.closed_;
    if (map != &to) to.insert(map->extract(it));
}

OrderManager::LiveRange OrderManager::live() const {
    if (live_.stale) {
        live_.entries.clear();
        for (const auto& entry : orders_.open_) live_.entries.push_back(&entry);
        live_.kept = live_.entries.size();
        live_.stale = false;
    }
    return LiveRange(&live_.entries);
}

void OrderManager::compact_live() const {
    std::erase_if(live_.entries, [](const Entry* e) { return !e->second.live(); });
    live_.kept = live_.entries.size();
}

void OrderManager::tidy_live() {
    constexpr std::size_t kSlack = 64;
    if (!live_.stale && live_.entries.size() >= 2 * live_.kept + kSlack) compact_live();
}

namespace {
// A fresh OnFly record in `t`, its strings written over the old ones' storage.
void renew(TrackedOrder& t, const OrderRequest& request, MonoMs now) {
    OrderRequest held = std::move(t.request);
    t = TrackedOrder{};
    t.request = std::move(held);
    t.request = request;
    t.state = OrderState::OnFly;
    t.sent_ts_ms = now;
}
}  // namespace

namespace {
std::uint64_t next_sent_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

TrackedOrder* OrderManager::track_new(const OrderRequest& request, MonoMs now) {
    if (maybe_closed(request.client_order_id) && orders_.closed_.contains(request.client_order_id)) return nullptr;
    Nodes::iterator it;
    bool inserted = false;
    if (spare_.empty()) {
        std::tie(it, inserted) = orders_.open_.try_emplace(request.client_order_id);
    } else {
        Nodes::node_type node = spare_.take();
        node.key().assign(request.client_order_id);
        auto placed = orders_.open_.insert(std::move(node));
        it = placed.position;
        inserted = placed.inserted;
        if (!inserted) spare_.keep(std::move(placed.node));
    }
    if (!inserted) return nullptr;
    renew(it->second, request, now);
    index_new(*it);
    sent_stamp_ = next_sent_stamp();
    return &it->second;
}

const TrackedOrder& OrderManager::track_order(const OrderRequest& request, MonoMs now) {
    if (TrackedOrder* t = track_new(request, now)) return *t;
    TrackedOrder& t = *find_mut(request.client_order_id);
    renew(t, request, now);
    sent_stamp_ = next_sent_stamp();
    file(request.client_order_id);
    reindex();
    return t;
}

void OrderManager::recycle(Nodes& from, Nodes::iterator it) { spare_.keep(from.extract(it)); }

void OrderManager::drop_new(std::string_view client_order_id) {
    auto it = orders_.open_.find(client_order_id);
    if (it == orders_.open_.end()) return;
    // Added last, so it is the index's last entry unless the index awaits a rebuild anyway.
    if (!live_.entries.empty() && live_.entries.back() == &*it) {
        live_.entries.pop_back();
    } else {
        reindex();
    }
    recycle(orders_.open_, it);
}

void OrderManager::on_order_update(const Order& update, MonoMs now) {
    TrackedOrder* t = find_mut(update.client_order_id);
    if (t == nullptr) return;
    const std::string& coid = update.client_order_id;
    const OrderStatus::Kind status = update.status.kind();

    // A placement reported failed (a lost connection or a time-out is reported that way) that
    // the exchange shows working after all: it must not stay on the book untracked. Kept as
    // Open with its cancel due, like an adopted order.
    if (t->state == OrderState::Error &&
        (status == OrderStatus::New || status == OrderStatus::PartiallyFilled)) {
        log::warn(kTarget, "order live after failed placement, canceling", {{"coid", coid}});
        return adopt(update, now, true);
    }

    // An order closed on the venue's "no such order" answer to a cancel: the venue's own word on
    // how it ended is kept (a fill it may have made is taken below).
    if (t->state == OrderState::Canceled && (status == OrderStatus::Canceled || status == OrderStatus::Expired) &&
        !(t->exchange_order && venue_final(t->exchange_order->status.kind()))) {
        const bool new_venue_id =
            !update.order_id.empty() && (!t->exchange_order || t->exchange_order->order_id != update.order_id);
        t->exchange_order = update;
        if (new_venue_id) requeue_closed(*t, coid);
        log::debug(kTarget, "order cancel confirmed", {{"coid", coid}});
        return;
    }

    // A fill may still arrive for an order we saw canceled; every other late update is noise.
    if (is_closed(t->state)) {
        const bool fill_after_cancel = t->state == OrderState::Canceled &&
                                       (status == OrderStatus::PartiallyFilled || status == OrderStatus::Filled);
        // A placement reported failed may have reached the venue after all: how it ended
        // there (a fill above all) is the truth, whenever it arrives.
        const bool after_failed_placement = t->state == OrderState::Error;
        if (!fill_after_cancel && !after_failed_placement) {
            log::debug(kTarget, "order update after terminal",
                       {{"coid", coid}, {"state", order_state_name(t->state)}});
            return;
        }
    }

    if (t->exchange_order) {
        const Order& old = *t->exchange_order;
        if (old.last_update_ts_ms > update.last_update_ts_ms) return;
        const bool status_changed = !(old.status == update.status);
        const bool price_size_changed = differs(old.price, update.price) || differs(old.size, update.size);
        const bool filled_changed = !(old.filled_size == update.filled_size);
        if (!status_changed && !price_size_changed && !filled_changed) return;
    }

    // A still-closed order given a venue id it did not have: its slot must name the new id.
    const bool requeue = status == OrderStatus::Other && is_closed(t->state) &&
                         (t->exchange_order ? std::string_view(t->exchange_order->order_id) : std::string_view()) !=
                             update.order_id;
    t->exchange_order = update;

    bool amend_confirmed = false;
    if (t->modify_sent_ts_ms && matches(update.size, t->request.size) && matches(update.price, t->request.price)) {
        t->modify_sent_ts_ms.reset();
        amend_confirmed = true;
    }

    const OrderState old_state = t->state;
    if (is_closed(old_state) && (status == OrderStatus::New || status == OrderStatus::PartiallyFilled)) reindex();
    switch (status) {
        case OrderStatus::New:
        case OrderStatus::PartiallyFilled: t->state = OrderState::Open; break;
        case OrderStatus::Filled:
            t->state = OrderState::Filled;
            mark_closed(*t, coid, now);
            break;
        case OrderStatus::Canceled:
        case OrderStatus::Expired:
            t->state = OrderState::Canceled;
            mark_closed(*t, coid, now);
            break;
        case OrderStatus::Other: break;
    }
    // Closing filed it already.
    if (is_closed(old_state) && t->live()) file(coid);
    if (old_state != OrderState::Open && t->state == OrderState::Open) t->acked_ts_ms = now;

    if (status == OrderStatus::Other) {
        if (requeue) requeue_closed(*t, coid);
        log::warn(kTarget, "unknown order state",
                  {{"coid", coid}, {"state", log::lazy([&] { return debug_text(update.status); })}});
        return;
    }
    const bool ack_status = status == OrderStatus::New || status == OrderStatus::PartiallyFilled;
    const bool cancel_status = status == OrderStatus::Canceled || status == OrderStatus::Expired;
    switch (old_state) {
        case OrderState::OnFly:
            if (ack_status) {
                log::info(kTarget, "order acknowledged", {{"coid", coid}});
            } else if (status == OrderStatus::Filled) {
                log::info(kTarget, "order completed on ack", {{"coid", coid}, {"filled_size", update.filled_size}});
            } else if (cancel_status) {
                log::info(kTarget, "order canceled", {{"coid", coid}});
            }
            break;
        case OrderState::Open:
            if (cancel_status) {
                log::info(kTarget, "order canceled", {{"coid", coid}});
            } else if (amend_confirmed) {
                log::info(kTarget, "order modify acknowledged",
                          {{"coid", coid}, {"price", update.price}, {"size", update.size}});
            } else {
                log::info(kTarget, "order execution",
                          {{"coid", coid},
                           {"last_exec_size", update.last_executed_size},
                           {"acc_exec_size", update.filled_size},
                           {"cancel_pending", t->cancel_pending()}});
            }
            break;
        case OrderState::Canceled:
            // A partial fill reopens the order quietly; it keeps its closing time.
            if (status == OrderStatus::Filled)
                log::warn(kQuiet, "fill correcting canceled state",
                          {{"coid", coid}, {"filled_size", update.filled_size}});
            break;
        case OrderState::Error:
            if (status == OrderStatus::Filled)
                log::warn(kTarget, "order filled after failed placement",
                          {{"coid", coid}, {"filled_size", update.filled_size}});
            else if (cancel_status)
                log::info(kTarget, "order canceled", {{"coid", coid}});
            break;
        case OrderState::Filled: break;
    }
}

void OrderManager::track_zombie(const Order& order, MonoMs now) {
    TrackedOrder t;
    t.request.client_order_id = order.client_order_id;
    t.request.symbol = order.symbol;
    t.request.time_in_force = order.time_in_force;
    t.request.size = order.size;
    t.request.price = order.price;
    t.request.side = order.side;
    t.request.reduce_only = order.reduce_only;
    t.state = OrderState::Open;
    t.sent_ts_ms = now;
    t.acked_ts_ms = now;
    t.exchange_order = order;
    t.cancel_sent_ts_ms = now;
    if (auto [map, it] = locate(order.client_order_id); map != nullptr) {
        it->second = std::move(t);
        file(order.client_order_id);
    } else {
        orders_.open_.emplace(order.client_order_id, std::move(t));
    }
    reindex();
}

void OrderManager::adopt(const Order& order, MonoMs now, bool cancel_due) {
    TrackedOrder* t = find_mut(order.client_order_id);
    if (t == nullptr) {
        track_zombie(order, now);
        t = find_mut(order.client_order_id);
    } else {
        t->state = OrderState::Open;
        t->acked_ts_ms = now;
        t->exchange_order = order;
        t->closed_ts_ms.reset();
        t->modify_sent_ts_ms.reset();
        file(order.client_order_id);
        reindex();
    }
    if (cancel_due) {
        t->cancel_sent_ts_ms = now;
    } else {
        t->cancel_sent_ts_ms.reset();
    }
}

void OrderManager::on_cancel_error(std::string_view client_order_id, const ApiError& error, MonoMs now) {
    TrackedOrder* t = find_mut(client_order_id);
    if (t == nullptr || is_closed(t->state)) return;
    // Any other error leaves the cancel pending: the stale-cancel sweep sends it again.
    if (error.kind() == ApiError::OrderNotFound) {
        t->state = OrderState::Canceled;
        mark_closed(*t, client_order_id, now);
    }
}

void OrderManager::on_modify_error(std::string_view client_order_id, const ApiError& error, MonoMs now) {
    TrackedOrder* t = find_mut(client_order_id);
    if (t == nullptr || is_closed(t->state)) return;
    if (t->exchange_order) {
        t->request.size = t->exchange_order->size;
        t->request.price = t->exchange_order->price;
    }
    t->modify_sent_ts_ms.reset();
    if (error.kind() == ApiError::OrderNotFound) {
        t->state = OrderState::Canceled;
        mark_closed(*t, client_order_id, now);
    }
}

void OrderManager::mark_rejected(std::string_view client_order_id, MonoMs now) {
    TrackedOrder* t = find_mut(client_order_id);
    if (t == nullptr || t->state != OrderState::OnFly) return;
    t->state = OrderState::Error;
    mark_closed(*t, client_order_id, now);
}

void OrderManager::mark_cancel_sent(std::string_view client_order_id, MonoMs now) {
    if (TrackedOrder* t = find_mut(client_order_id)) t->cancel_sent_ts_ms = now;
}

void OrderManager::note_order_id(std::string_view client_order_id, std::string_view order_id) {
    TrackedOrder* t = find_mut(client_order_id);
    if (t == nullptr || !t->exchange_order || !t->exchange_order->order_id.empty()) return;
    t->exchange_order->order_id.assign(order_id);
    requeue_closed(*t, client_order_id);
}

namespace {
bool same_order(const OrderRequest& a, const OrderRequest& b) {
    return a.symbol == b.symbol && a.side == b.side && a.reduce_only == b.reduce_only && matches(a.size, b.size);
}
}  // namespace

void OrderManager::note_below_minimum(std::string_view client_order_id) {
    const TrackedOrder* t = find(client_order_id);
    if (t == nullptr || refused_below_minimum(t->request)) return;
    if (below_minimum_.size() == kBelowMinimumKept) below_minimum_.erase(below_minimum_.begin());
    below_minimum_.push_back(t->request);
}

bool OrderManager::refused_below_minimum(const OrderRequest& request) const {
    return std::any_of(below_minimum_.begin(), below_minimum_.end(),
                       [&](const OrderRequest& r) { return same_order(r, request); });
}

std::vector<TrackedOrder> OrderManager::expire_unacked(MonoMs now) {
    // OnFly orders are live: the walk of the live ones finds them all.
    std::vector<std::string> due;
    for (const auto& [coid, t] : live()) {
        if (t.state == OrderState::OnFly && now - t.sent_ts_ms > kUnackedTimeoutMs) due.push_back(coid);
    }
    std::vector<TrackedOrder> removed;
    for (const std::string& coid : due) {
        auto it = orders_.open_.find(coid);
        if (it == orders_.open_.end()) continue;
        log::warn(kTarget, "order timed out, removing", {{"coid", coid}});
        removed.push_back(std::move(it->second));
        recycle(orders_.open_, it);
        reindex();
    }
    return removed;
}

namespace {
// Room for any venue's client order id, so an id written into a kept string allocates nothing.
constexpr std::size_t kIdRoom = 48;
}  // namespace

void OrderManager::ClosingQueue::grow_to(std::size_t slots) {
    // Unrolled into the larger ring, oldest first.
    std::vector<Closing> grown(slots);
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    for (std::size_t i = count_; i < slots; ++i) grown[i].client_order_id.reserve(kIdRoom);
    slots_ = std::move(grown);
    head_ = 0;
}

void OrderManager::ClosingQueue::reserve_more(std::size_t more) {
    if (slots_.size() - count_ < more) grow_to(std::max(2 * slots_.size(), count_ + more));
}

void OrderManager::ClosingQueue::push_back(MonoMs at, std::uint64_t key, std::uint64_t venue_key,
                                          std::string_view client_order_id) {
    if (count_ == slots_.size()) grow_to(std::max<std::size_t>(16, 2 * slots_.size()));
    Closing& slot = slots_[(head_ + count_) % slots_.size()];
    slot.at = at;
    slot.key = key;
    slot.venue_key = venue_key;
    slot.client_order_id.assign(client_order_id);
    ++count_;
}

bool OrderManager::keep_room() {
    closing_.reserve_more(kRoomAhead);
    if (closed_ids_.full() || closed_venue_ids_.full()) {
        closed_ids_.clear_for(closing_.size());
        closed_venue_ids_.clear_for(closing_.size());
        closing_.for_each([&](const Closing& c) {
            closed_ids_.add(c.key);
            if (c.venue_key != 0) closed_venue_ids_.add(c.venue_key);
        });
    }
    if (live_.entries.capacity() < live_.entries.size() + kRoomAhead)
        live_.entries.reserve(2 * (live_.entries.size() + kRoomAhead));
    if (unlogged_.capacity() < unlogged_.size() + kRoomAhead) unlogged_.reserve(2 * (unlogged_.size() + kRoomAhead));
    // Room in both maps: each order passes through both.
    for (auto [map, room] : {std::pair{&orders_.open_, &open_room_}, std::pair{&orders_.closed_, &closed_room_}}) {
        if (map->size() + kRoomAhead <= *room) continue;
        // A quarter more at a time: a rehash of the closed map reaches every closed order.
        map->reserve(map->size() + map->size() / 4 + 2 * kRoomAhead);
        *room = static_cast<std::size_t>(static_cast<float>(map->bucket_count()) * map->max_load_factor());
    }
    if (spare_.size() >= kRoomAhead && !topping_up_) return true;
    // A few entries a call, so that a frame arriving meanwhile waits for a few, not for all;
    // once begun, the spares are topped up to twice the room.
    topping_up_ = true;
    Nodes scratch;  // nodes made in a map of their own: the table sees none until an order takes one
    for (int i = 0; i < 8 && spare_.size() < 2 * kRoomAhead; ++i) {
        std::string key;
        key.reserve(kIdRoom);
        key.assign(std::to_string(spare_.size()));
        auto it = scratch.try_emplace(std::move(key)).first;
        it->second.request.client_order_id.reserve(kIdRoom);
        spare_.keep(scratch.extract(it));
    }
    topping_up_ = spare_.size() < 2 * kRoomAhead;
    return !topping_up_;
}

void OrderManager::mark_closed(TrackedOrder& t, std::string_view client_order_id, MonoMs now) {
    t.closed_ts_ms = now;
    const std::uint64_t key = id_key(client_order_id);
    const std::uint64_t venue_key = venue_key_of(t);
    closing_.push_back(now, key, venue_key, client_order_id);
    closed_ids_.add(key);
    if (venue_key != 0) closed_venue_ids_.add(venue_key);
    file(client_order_id);
}

void OrderManager::requeue_closed(const TrackedOrder& t, std::string_view client_order_id) {
    if (t.live() || !t.closed_ts_ms) return;
    const std::uint64_t venue_key = venue_key_of(t);
    closing_.push_back(*t.closed_ts_ms, id_key(client_order_id), venue_key, client_order_id);
    if (venue_key != 0) closed_venue_ids_.add(venue_key);
}

const TrackedOrder* OrderManager::find_by_order_id(std::string_view order_id) const {
    if (order_id.empty()) return nullptr;
    for (const auto& [coid, t] : orders_.open_)
        if (t.exchange_order && t.exchange_order->order_id == order_id) return &t;
    // Every closed order has a slot naming its venue id as it stands.
    const std::uint64_t key = id_key(order_id);
    if (!closed_venue_ids_.may_hold(key)) return nullptr;
    const TrackedOrder* found = nullptr;
    closing_.find_latest([&](const Closing& c) {
        if (c.venue_key != key) return false;
        const TrackedOrder* t = find(c.client_order_id);
        if (t == nullptr || t->live() || !t->exchange_order || t->exchange_order->order_id != order_id) return false;
        found = t;
        return true;
    });
    return found;
}

template <class Take>
void OrderManager::sweep_closed(MonoMs now, Take&& take) {
    // The index loses its closed entries while they all still exist.
    if (!live_.stale) compact_live();
    // Oldest close first, so a sweep costs the orders it removes, not the table.
    while (!closing_.empty() && now - closing_.front().at >= kClosedRetentionMs) {
        const MonoMs at = closing_.front().at;
        auto [map, it] = locate(closing_.front().client_order_id);
        closing_.pop_front();
        // Gone, reopened, closed again later or replaced under its id since: not this close.
        if (map == nullptr || it->second.closed_ts_ms != at) continue;
        // A fill after its cancel makes an order live again without a new close: the index
        // may point at it.
        if (it->second.live()) reindex();
        take(it->second);
        recycle(*map, it);
    }
}

std::vector<TrackedOrder> OrderManager::collect_stale(MonoMs now) {
    std::vector<TrackedOrder> removed;
    sweep_closed(now, [&](TrackedOrder& t) { removed.push_back(std::move(t)); });
    return removed;
}

std::size_t OrderManager::drop_stale(MonoMs now) {
    std::size_t n = 0;
    sweep_closed(now, [&](TrackedOrder&) { ++n; });
    return n;
}

std::vector<CancelTarget> OrderManager::stale_cancels(MonoMs now) const {
    std::vector<CancelTarget> due;
    for (const auto& [coid, t] : live()) {
        if (t.state != OrderState::Open || !t.cancel_sent_ts_ms) continue;
        const MonoMs sent = *t.cancel_sent_ts_ms;
        if (sent == kCancelWanted || now - sent > kCancelResendMs) due.push_back({t.request.symbol, coid});
    }
    return due;
}

namespace {
void log_order_placed(const OrderRequest& request) {
    log::info(kTarget, "order placed",
              {{"coid", request.client_order_id},
               {"symbol", log::lazy([&] { return debug_text(request.symbol); })},
               {"side", primitives::side_name(request.side)},
               {"size", request.size},
               {"price", request.price},
               {"tif", log::lazy([&] { return debug_text(request.time_in_force); })}});
}
}  // namespace

void OrderManager::note_placed(const OrderRequest& request) {
    const std::string& id = request.client_order_id;
    if (id.size() > PlacedId{}.text.size()) {
        log_order_placed(request);
        return;
    }
    PlacedId& slot = unlogged_.emplace_back();
    id.copy(slot.text.data(), id.size());
    slot.size = id.size();
}

void OrderManager::log_placed() {
    for (const PlacedId& p : unlogged_) {
        const std::string_view id(p.text.data(), p.size);
        if (const TrackedOrder* t = find(id)) {
            log_order_placed(t->request);
        } else {
            log::info(kTarget, "order placed", {{"coid", id}});
        }
    }
    unlogged_.clear();
}

void OrderManager::log_hourly_stats() {
    log::info(kTarget, "hourly order stats", {{"placed", placed}, {"canceled", canceled}, {"modified", modified}});
    placed = 0;
    canceled = 0;
    modified = 0;
}

std::vector<CancelTarget> OrderManager::live_orders() const {
    std::vector<CancelTarget> live;
    for (const auto& [coid, t] : orders_.open_) live.push_back({t.request.symbol, coid});
    return live;
}

// ---- sending operations -------------------------------------------------------------------

bool OrderContext::place_order(OrderRequest request) {
    const MonoMs now = clock_ms();
    if (dry_run_) {
        log::info(kTarget, "order simulated (dry-run)",
                  {{"symbol", log::lazy([&] { return debug_text(request.symbol); })},
                   {"side", primitives::side_name(request.side)},
                   {"size", request.size},
                   {"price", request.price}});
        orders_.track_order(request, now);
        return true;
    }
    if (orders_.placements_held(request.symbol)) {
        log::debug(kTarget, "order not sent: the venue has not yet said what the symbol's orders did",
                   {{"symbol", log::lazy([&] { return debug_text(request.symbol); })}, {"size", request.size}});
        return false;
    }
    if (orders_.refused_below_minimum(request)) {
        log::debug(kTarget, "order not sent: the venue refused it as below its minimum",
                   {{"symbol", log::lazy([&] { return debug_text(request.symbol); })}, {"size", request.size}});
        return false;
    }
    const TrackedOrder* t = orders_.track_new(request, now);
    if (t != nullptr) {
        // The table keeps its own copy, so the request itself goes on to the adapter; a
        // refused order is taken out again.
        bool admitted = false;
        try {
            admitted = api_.submit_order(std::move(request));
        } catch (...) {
            orders_.drop_new(t->request.client_order_id);
            throw;
        }
        if (!admitted) {
            orders_.drop_new(t->request.client_order_id);
            return false;
        }
    } else {
        // The entry under this id is only replaced once the new order is admitted.
        if (!api_.submit_order(request)) return false;
        t = &orders_.track_order(request, now);
    }
    orders_.note_placed(t->request);
    ++orders_.placed;
    return true;
}

void OrderContext::cancel_order(std::string_view client_order_id) {
    TrackedOrder* t = orders_.find_mut(client_order_id);
    if (t == nullptr || !t->live() || t->cancel_pending()) return;
    const MonoMs now = clock_ms();
    if (dry_run_) {
        t->state = OrderState::Canceled;
        orders_.mark_closed(*t, client_order_id, now);
        return;
    }
    if (t->state == OrderState::Open) {
        // Sent whether or not the adapter admits it: a dropped cancel is repeated by the
        // stale-cancel sweep.
        (void)api_.submit_cancel(t->request.symbol, std::string(client_order_id));
        t->cancel_sent_ts_ms = now;
        ++orders_.canceled;
        return;
    }
    // Not acknowledged yet: the sweep sends the cancel once the order is Open.
    t->cancel_sent_ts_ms = kCancelWanted;
}

template <class Match>
void OrderContext::cancel_matching(Match&& match) {
    std::vector<std::string> ids;
    for (const auto& [coid, t] : orders_.live())
        if (t.live() && match(t.request)) ids.push_back(coid);
    for (const auto& id : ids) cancel_order(id);
}

void OrderContext::cancel_all_orders() {
    cancel_matching([](const OrderRequest&) { return true; });
}

void OrderContext::cancel_symbol_orders(const Symbol& symbol) {
    cancel_matching([&](const OrderRequest& r) { return r.symbol == symbol; });
}

void OrderContext::cancel_side_orders(const Symbol& symbol, Side side) {
    cancel_matching([&](const OrderRequest& r) { return r.symbol == symbol && r.side == side; });
}

void OrderContext::cancel_orders_at_price(const Symbol& symbol, Side side, double price) {
    cancel_matching(
        [&](const OrderRequest& r) { return r.symbol == symbol && r.side == side && matches(r.price, price); });
}

bool OrderContext::modify_order(std::string_view client_order_id, std::optional<double> new_price,
                                std::optional<double> new_size) {
    TrackedOrder* t = orders_.find_mut(client_order_id);
    if (t == nullptr) return false;
    if (t->state != OrderState::Open || t->cancel_pending() || t->modify_sent_ts_ms) return false;
    if (!new_price && !new_size) return false;
    const bool price_change = new_price && differs(*new_price, t->request.price);
    const bool size_change = new_size && differs(*new_size, t->request.size);
    if (!price_change && !size_change) return false;

    if (new_price) t->request.price = *new_price;
    if (new_size) t->request.size = *new_size;
    if (dry_run_) return true;

    if (api_.submit_amend(t->request)) {
        t->modify_sent_ts_ms = clock_ms();
        ++orders_.modified;
        log::info(kTarget, "order modify sent",
                  {{"coid", t->request.client_order_id},
                   {"new_price", log::lazy([&] { return optional_text(new_price); })},
                   {"new_size", log::lazy([&] { return optional_text(new_size); })}});
        return true;
    }
    // Refused: the request goes back to what the exchange holds.
    if (t->exchange_order) {
        t->request.size = t->exchange_order->size;
        t->request.price = t->exchange_order->price;
    }
    return false;
}

std::size_t OrderContext::cancel_live_orders_at_stop() {
    // Nothing will cancel these later: neither the executor's back-off nor its host's hold may
    // keep them back.
    api_.admission().stopping = true;
    const MonoMs now = clock_ms();
    std::vector<CancelTarget> live = orders_.live_orders();
    for (auto& c : live) {
        (void)api_.submit_cancel(std::move(c.symbol), c.client_order_id);
        orders_.mark_cancel_sent(c.client_order_id, now);
    }
    return live.size();
}

std::size_t OrderContext::resend_stale_cancels(MonoMs now) {
    std::vector<CancelTarget> due = orders_.stale_cancels(now);
    for (auto& c : due) {
        (void)api_.submit_cancel(std::move(c.symbol), c.client_order_id);
        orders_.mark_cancel_sent(c.client_order_id, now);
    }
    return due.size();
}

// ---- debug text ---------------------------------------------------------------------------

void debug_append(std::string& out, OrderState v) { out += order_state_name(v); }

void debug_append(std::string& out, const TrackedOrder& v) {
    primitives::DebugRecord(out, "TrackedOrder")
        .field("request", v.request)
        .field("state", v.state)
        .field("sent_ts_ms", v.sent_ts_ms)
        .field("exchange_order", v.exchange_order)
        .field("closed_ts_ms", v.closed_ts_ms)
        .field("cancel_sent_ts_ms", v.cancel_sent_ts_ms)
        .field("modify_sent_ts_ms", v.modify_sent_ts_ms);
}

}  // namespace corvanite::order_manager
