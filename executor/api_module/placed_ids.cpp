#include "executor/api_module/placed_ids.hpp"

#include <bit>
#include <functional>

namespace corvanite::api_module {

namespace {
// At most three quarters full: linear probing stays short.
bool over_load(std::size_t used, std::size_t capacity) { return 4 * used > 3 * capacity; }
}  // namespace

PlacedIds::PlacedIds(std::size_t expected)
    : slots_(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2))),
      closed_(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2))) {}

PlacedIds::Key PlacedIds::key_of(std::string_view client_order_id) {
    const Key k = std::hash<std::string_view>{}(client_order_id);
    return k == 0 ? 1 : k;
}

std::uint64_t PlacedIds::owner_for(std::string_view entry) {
    std::lock_guard lock(mutex_);
    return entries_.try_emplace(std::string(entry), entries_.size() + 1).first->second;
}

void PlacedIds::note_sent(std::uint64_t owner, std::string_view client_order_id) {
    if (client_order_id.empty()) return;
    note_sent(owner, key_of(client_order_id));
}

void PlacedIds::note_sent(std::uint64_t owner, Key key) {
    if (owner == 0) return;
    std::lock_guard lock(mutex_);
    if (const std::size_t i = index_of(key); i != slots_.size()) {
        slots_[i].owner = static_cast<std::uint32_t>(owner);
        return;
    }
    insert(Slot{key, static_cast<std::uint32_t>(owner), 0});
}

void PlacedIds::note_closed(std::uint64_t owner, std::string_view client_order_id, std::int64_t now_ms) {
    const Key key = key_of(client_order_id);
    std::lock_guard lock(mutex_);
    expire(now_ms);
    const std::size_t i = index_of(key);
    if (i == slots_.size() || slots_[i].owner != owner || slots_[i].closing != 0) return;
    slots_[i].closing = 1;
    push_closed({now_ms, key});
}

bool PlacedIds::sent_by_other(std::uint64_t me, std::string_view client_order_id) const {
    const Key key = key_of(client_order_id);
    std::lock_guard lock(mutex_);
    const std::size_t i = index_of(key);
    return i != slots_.size() && slots_[i].owner != me;
}

std::size_t PlacedIds::size() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t PlacedIds::index_of(Key key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        if (slots_[i].key == key) return i;
        if (slots_[i].key == 0) return slots_.size();
    }
}

void PlacedIds::insert(Slot slot) {
    if (over_load(used_ + 1, slots_.size())) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.key & mask;
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = slot;
    ++used_;
}

// Backward shift: the entries after the hole that probed past it move up, so no marker of a
// removed entry is left to lengthen later probes.
void PlacedIds::erase(Key key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key & mask;
    while (slots_[i].key != key) {
        if (slots_[i].key == 0) return;
        i = (i + 1) & mask;
    }
    for (std::size_t j = (i + 1) & mask; slots_[j].key != 0; j = (j + 1) & mask) {
        const std::size_t home = slots_[j].key & mask;
        // slots_[j] may fill the hole at i unless its home lies cyclically in (i, j].
        const bool home_after_hole = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (home_after_hole) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = Slot{};
    --used_;
}

void PlacedIds::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
        if (s.key != 0) insert(s);
    }
}

void PlacedIds::push_closed(Closed c) {
    if (closed_count_ == closed_.size()) {
        std::vector<Closed> bigger(closed_.size() * 2);
        for (std::size_t k = 0; k < closed_count_; ++k) bigger[k] = closed_[(closed_head_ + k) % closed_.size()];
        closed_.swap(bigger);
        closed_head_ = 0;
    }
    closed_[(closed_head_ + closed_count_) % closed_.size()] = c;
    ++closed_count_;
}

void PlacedIds::expire(std::int64_t now_ms) {
    while (closed_count_ > 0 && now_ms - closed_[closed_head_].at_ms > kClosedGraceMs) {
        erase(closed_[closed_head_].key);
        closed_head_ = (closed_head_ + 1) % closed_.size();
        --closed_count_;
    }
}

PlacedIds& placed_ids() {
    static PlacedIds registry;
    return registry;
}

}  // namespace corvanite::api_module
