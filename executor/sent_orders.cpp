#include "executor/sent_orders.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "exchange_lib/log/log.hpp"

namespace corvanite::sent_orders {

namespace {

constexpr std::string_view kSentLogTarget = "executor::sent_orders";

std::uint64_t sent_hash(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Zeroed by calloc: the pages of a large table are only touched as it fills.
template <class T>
std::unique_ptr<T[], FreeDeleter> zeroed(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(p));
}

// Open addressing with linear probing over record numbers, never more than half full, so it
// never grows. A slot holds the low bits of its key's hash (its home and a quick test) and its
// record + 1 (0: empty).
class SentIndex {
public:
    static constexpr std::size_t kAbsent = ~std::size_t{0};
    struct Slot {
        std::uint32_t hash;
        std::uint32_t at;
    };

    explicit SentIndex(std::size_t entries)
        : mask_(std::bit_ceil(std::max<std::size_t>(16, 2 * entries)) - 1), slots_(zeroed<Slot>(mask_ + 1)) {}

    // The slot whose record `same` accepts, or kAbsent.
    template <class Same>
    std::size_t find(std::uint32_t hash, Same&& same) const {
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.at == 0) return kAbsent;
            if (s.hash == hash && same(s.at - 1)) return i;
        }
    }
    void insert(std::uint32_t hash, std::uint32_t record) {
        std::size_t i = hash & mask_;
        while (slots_[i].at != 0) i = (i + 1) & mask_;
        slots_[i] = Slot{hash, record + 1};
    }
    std::uint32_t record_at(std::size_t slot) const { return slots_[slot].at - 1; }
    void point(std::size_t slot, std::uint32_t record) { slots_[slot].at = record + 1; }
    // Backward shift: the slots after the hole that probed past it move up, so no marker of a
    // removed key lengthens later probes.
    void erase(std::size_t i) {
        for (std::size_t j = (i + 1) & mask_; slots_[j].at != 0; j = (j + 1) & mask_) {
            const std::size_t home = slots_[j].hash & mask_;
            const bool home_after_hole = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (home_after_hole) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{0, 0};
    }

private:
    std::size_t mask_;
    std::unique_ptr<Slot[], FreeDeleter> slots_;
};

}  // namespace

void IdText::assign(std::string_view s) noexcept {
    const std::size_t n = std::min(s.size(), kRoom);
    if (n > 0) std::memcpy(text_, s.data(), n);
    size_ = s.size() > kRoom ? kCut : static_cast<std::uint8_t>(n);
}

bool IdText::holds(std::string_view s, std::uint64_t hash, std::uint64_t own_hash) const noexcept {
    if (s.size() <= kRoom) return !cut() && std::string_view(text_, size_) == s;
    return cut() && hash == own_hash && std::memcmp(text_, s.data(), kRoom) == 0;
}

struct SentOrders::Store {
    struct Record {
        SentOrder order;
        std::uint64_t venue_hash;
        std::uint32_t older;  // sending order
        std::uint32_t newer;
        // The ticket's orders: `ticket_prev` of the first is the last; `ticket_next` of the last is none.
        std::uint32_t ticket_prev;
        std::uint32_t ticket_next;
        std::uint32_t symbol;  // its entry in `symbols`
        // The symbol's ended orders, by last activity.
        std::uint32_t ended_prev;
        std::uint32_t ended_next;
        bool venue_indexed;  // the venue-id index points here
    };
    static_assert(std::is_trivially_destructible_v<Record>);

    struct SymbolEntry {
        primitives::Symbol symbol;
        std::uint32_t open = 0;  // orders held that have not ended
        std::uint32_t ended_first = kNone;
        std::uint32_t ended_last = kNone;  // the latest activity
        // Unconfirmed orders held whose venue id is not known, and the earliest sending among
        // those counted since the count was last 0.
        std::uint32_t unconfirmed = 0;
        std::int64_t unconfirmed_since = 0;
    };

    struct RecordsDeleter {
        std::size_t n;
        void operator()(Record* p) const noexcept { std::allocator<Record>().deallocate(p, n); }
    };

    explicit Store(std::size_t cap)
        : capacity(std::min<std::size_t>(std::max<std::size_t>(cap, 1), kNone - 1)),
          records(std::allocator<Record>().allocate(capacity), RecordsDeleter{capacity}),
          by_client(capacity),
          by_venue(capacity),
          by_ticket(capacity),
          symbol_index(kSymbolSlots, 0) {
        symbols.reserve(kSymbolSlots / 4 * 3);
    }

    static constexpr std::size_t kSymbolSlots = 1024;

    std::size_t capacity;
    // Constructed as first used, below `fresh`: the pages are only touched as it fills.
    std::unique_ptr<Record[], RecordsDeleter> records;
    std::uint32_t fresh = 0;
    std::uint32_t free_first = kNone;  // through `older`
    std::uint32_t held = 0;
    std::uint32_t oldest = kNone;
    std::uint32_t newest = kNone;
    SentIndex by_client;
    SentIndex by_venue;
    SentIndex by_ticket;  // to a ticket's first order
    // Symbols are few and stay once seen.
    std::vector<SymbolEntry> symbols;
    std::vector<std::uint32_t> symbol_index;  // entry + 1; 0: empty

    Record& at(std::uint32_t r) { return records[r]; }
    const Record& at(std::uint32_t r) const { return records[r]; }

    std::size_t client_slot(std::string_view coid, std::uint64_t h) const {
        return by_client.find(static_cast<std::uint32_t>(h),
                              [&](std::uint32_t r) { return at(r).order.client_order_id == coid; });
    }
    std::uint32_t find_client(std::string_view coid) const {
        if (coid.empty() || coid.size() > IdText::kRoom) return kNone;
        const std::size_t slot = client_slot(coid, sent_hash(coid));
        return slot == SentIndex::kAbsent ? kNone : by_client.record_at(slot);
    }
    std::size_t venue_slot(std::string_view oid, std::uint64_t h) const {
        return by_venue.find(static_cast<std::uint32_t>(h),
                             [&](std::uint32_t r) { return at(r).order.order_id.holds(oid, h, at(r).venue_hash); });
    }
    std::size_t ticket_slot(std::string_view ticket, std::uint64_t h) const {
        return by_ticket.find(static_cast<std::uint32_t>(h),
                              [&](std::uint32_t r) { return at(r).order.ticket_id == ticket; });
    }

    // The symbol's entry, or none when no order of it was ever held.
    const SymbolEntry* find_symbol(const primitives::Symbol& s) const {
        const std::size_t mask = symbol_index.size() - 1;
        for (std::size_t i = std::hash<primitives::Symbol>{}(s) & mask;; i = (i + 1) & mask) {
            if (symbol_index[i] == 0) return nullptr;
            if (symbols[symbol_index[i] - 1].symbol == s) return &symbols[symbol_index[i] - 1];
        }
    }

    std::uint32_t symbol_entry(const primitives::Symbol& s) {
        const std::size_t mask = symbol_index.size() - 1;
        for (std::size_t i = std::hash<primitives::Symbol>{}(s) & mask;; i = (i + 1) & mask) {
            if (symbol_index[i] == 0) {
                symbols.push_back(SymbolEntry{s});
                symbol_index[i] = static_cast<std::uint32_t>(symbols.size());
                if (4 * symbols.size() > 3 * symbol_index.size()) grow_symbols();
                return static_cast<std::uint32_t>(symbols.size() - 1);
            }
            if (symbols[symbol_index[i] - 1].symbol == s) return symbol_index[i] - 1;
        }
    }
    // Past the symbols sized for: once per doubling in an executor's life.
    void grow_symbols() {
        std::vector<std::uint32_t> bigger(symbol_index.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t e = 0; e < symbols.size(); ++e) {
            std::size_t i = std::hash<primitives::Symbol>{}(symbols[e].symbol) & mask;
            while (bigger[i] != 0) i = (i + 1) & mask;
            bigger[i] = e + 1;
        }
        symbol_index.swap(bigger);
    }

    static std::int64_t activity(const SentOrder& o) { return std::max(o.sent_ms, o.ended_ms.value_or(o.sent_ms)); }

    // Into the symbol's ended orders, after the last one no more recent; the wall clock rarely
    // steps back, so that is almost always the end.
    void link_ended(std::uint32_t r) {
        Record& rec = at(r);
        SymbolEntry& e = symbols[rec.symbol];
        const std::int64_t when = activity(rec.order);
        std::uint32_t before = e.ended_last;
        while (before != kNone && activity(at(before).order) > when) before = at(before).ended_prev;
        rec.ended_prev = before;
        rec.ended_next = before == kNone ? e.ended_first : at(before).ended_next;
        (before == kNone ? e.ended_first : at(before).ended_next) = r;
        (rec.ended_next == kNone ? e.ended_last : at(rec.ended_next).ended_prev) = r;
    }
    void unlink_ended(std::uint32_t r) {
        Record& rec = at(r);
        SymbolEntry& e = symbols[rec.symbol];
        (rec.ended_prev == kNone ? e.ended_first : at(rec.ended_prev).ended_next) = rec.ended_next;
        (rec.ended_next == kNone ? e.ended_last : at(rec.ended_next).ended_prev) = rec.ended_prev;
    }

    void link_ticket(std::uint32_t r) {
        Record& rec = at(r);
        const std::string_view ticket = rec.order.ticket_id;
        const std::uint64_t h = sent_hash(ticket);
        rec.ticket_next = kNone;
        const std::size_t slot = ticket_slot(ticket, h);
        if (slot == SentIndex::kAbsent) {
            rec.ticket_prev = r;
            by_ticket.insert(static_cast<std::uint32_t>(h), r);
            return;
        }
        Record& first = at(by_ticket.record_at(slot));
        rec.ticket_prev = first.ticket_prev;
        at(first.ticket_prev).ticket_next = r;
        first.ticket_prev = r;
    }
    void unlink_ticket(std::uint32_t r) {
        Record& rec = at(r);
        const std::string_view ticket = rec.order.ticket_id;
        const std::size_t slot = ticket_slot(ticket, sent_hash(ticket));
        const std::uint32_t first = by_ticket.record_at(slot);
        if (first == r) {
            if (rec.ticket_next == kNone) return by_ticket.erase(slot);
            at(rec.ticket_next).ticket_prev = rec.ticket_prev;
            by_ticket.point(slot, rec.ticket_next);
            return;
        }
        at(rec.ticket_prev).ticket_next = rec.ticket_next;
        (rec.ticket_next == kNone ? at(first).ticket_prev : at(rec.ticket_next).ticket_prev) = rec.ticket_prev;
    }

    // Points the venue-id index at `r` for its id; another order said to have the same id
    // loses the index.
    void index_venue_id(std::uint32_t r, std::string_view oid) {
        Record& rec = at(r);
        if (rec.order.unconfirmed && rec.order.order_id.empty()) uncount_unconfirmed(rec);
        rec.venue_hash = sent_hash(oid);
        rec.order.order_id.assign(oid);
        if (const std::size_t slot = venue_slot(oid, rec.venue_hash); slot != SentIndex::kAbsent) {
            at(by_venue.record_at(slot)).venue_indexed = false;
            by_venue.point(slot, r);
        } else {
            by_venue.insert(static_cast<std::uint32_t>(rec.venue_hash), r);
        }
        rec.venue_indexed = true;
    }
    void unindex_venue_id(std::uint32_t r) {
        Record& rec = at(r);
        if (!rec.venue_indexed) return;
        const std::size_t slot = by_venue.find(static_cast<std::uint32_t>(rec.venue_hash),
                                               [&](std::uint32_t other) { return other == r; });
        if (slot != SentIndex::kAbsent) by_venue.erase(slot);
        rec.venue_indexed = false;
    }

    // An unconfirmed order without a venue id enters or leaves its symbol's count.
    void count_unconfirmed(Record& rec) {
        SymbolEntry& e = symbols[rec.symbol];
        if (e.unconfirmed++ == 0 || rec.order.sent_ms < e.unconfirmed_since) e.unconfirmed_since = rec.order.sent_ms;
    }
    void uncount_unconfirmed(Record& rec) { --symbols[rec.symbol].unconfirmed; }

    std::uint32_t take_record() {
        if (held == capacity) forget(oldest);
        if (free_first != kNone) {
            const std::uint32_t r = free_first;
            free_first = at(r).older;
            return r;
        }
        std::construct_at(&records[fresh]);
        return fresh++;
    }

    void forget(std::uint32_t r) {
        Record& rec = at(r);
        (rec.older == kNone ? oldest : at(rec.older).newer) = rec.newer;
        (rec.newer == kNone ? newest : at(rec.newer).older) = rec.older;
        const std::string_view coid = rec.order.client_order_id;
        by_client.erase(client_slot(coid, sent_hash(coid)));
        unindex_venue_id(r);
        unlink_ticket(r);
        if (rec.order.unconfirmed && rec.order.order_id.empty()) uncount_unconfirmed(rec);
        if (rec.order.ended_ms) {
            unlink_ended(r);
        } else {
            --symbols[rec.symbol].open;
        }
        rec.older = free_first;
        free_first = r;
        --held;
    }

    // The venue said the order ended, after a trade or with its trades untold.
    void end(std::uint32_t r, std::int64_t now_ms) {
        Record& rec = at(r);
        if (rec.order.ended_ms) return;
        rec.order.ended_ms = now_ms;
        --symbols[rec.symbol].open;
        link_ended(r);
    }
};

SentOrders::SentOrders(std::size_t capacity) : s_(std::make_unique<Store>(capacity)) {}
SentOrders::SentOrders(SentOrders&&) noexcept = default;
SentOrders& SentOrders::operator=(SentOrders&&) noexcept = default;
SentOrders::~SentOrders() = default;

bool SentOrders::note_sent(const NewSentOrder& order) {
    const std::string_view coid = order.client_order_id;
    if (coid.empty()) return false;
    if (coid.size() > IdText::kRoom || order.ticket_id.size() > IdText::kRoom) {
        log::warn(kSentLogTarget, "sent order id too long to keep: its trades are known only while the table holds it",
                  {{"client_order_id", coid}, {"ticket_id", order.ticket_id}});
        return false;
    }
    const std::uint64_t h = sent_hash(coid);
    Store& s = *s_;
    if (s.client_slot(coid, h) != SentIndex::kAbsent) return false;
    const std::uint32_t r = s.take_record();
    Store::Record& rec = s.at(r);
    rec.order.client_order_id.assign(coid);
    rec.order.order_id.assign({});
    rec.order.ticket_id.assign(order.ticket_id);
    rec.order.symbol = order.symbol;
    rec.order.side = order.side;
    rec.order.time_in_force = order.time_in_force;
    rec.order.size = order.size;
    rec.order.filled = 0.0;
    rec.order.sent_ms = order.sent_ms;
    rec.order.ended_ms.reset();
    rec.order.unconfirmed = false;
    rec.order.not_known = false;
    rec.venue_hash = 0;
    rec.venue_indexed = false;
    rec.older = s.newest;
    rec.newer = kNone;
    (s.newest == kNone ? s.oldest : s.at(s.newest).newer) = r;
    s.newest = r;
    rec.symbol = s.symbol_entry(order.symbol);
    ++s.symbols[rec.symbol].open;
    rec.ended_prev = rec.ended_next = kNone;
    s.by_client.insert(static_cast<std::uint32_t>(h), r);
    s.link_ticket(r);
    if (!order.order_id.empty()) s.index_venue_id(r, order.order_id);
    ++s.held;
    return true;
}

void SentOrders::note_order_id(std::string_view client_order_id, std::string_view order_id) {
    if (order_id.empty()) return;
    Store& s = *s_;
    const std::uint32_t r = s.find_client(client_order_id);
    if (r == kNone) return;
    Store::Record& rec = s.at(r);
    if (rec.venue_indexed && rec.order.order_id.holds(order_id, sent_hash(order_id), rec.venue_hash)) return;
    s.unindex_venue_id(r);
    s.index_venue_id(r, order_id);
}

void SentOrders::note_venue_word(const primitives::Order& order, std::int64_t now_ms) {
    Store& s = *s_;
    const std::uint32_t r = s.find_client(order.client_order_id);
    if (r == kNone) return;
    note_order_id(order.client_order_id, order.order_id);
    SentOrder& o = s.at(r).order;
    if (order.size > 0.0) o.size = order.size;
    o.filled = std::max(o.filled, order.filled_size);
    // "Filled" is the whole order, whatever size its notice names (Kraken's end-of-order push names none).
    if (order.status.kind() == primitives::OrderStatus::Filled) o.filled = std::max(o.filled, o.size);
    if (!order.status.ended()) return;
    // Ended without a trade, in the venue's own account of the order (a reply to a cancel may
    // leave the filled size out): nothing of it can come any more.
    const bool account = order.info_source == primitives::InfoSource::WebSocket ||
                         order.info_source == primitives::InfoSource::QueryOrderApi;
    if (account && !(order.filled_size > 0.0) && order.status.kind() != primitives::OrderStatus::Filled)
        return s.forget(r);
    s.end(r, now_ms);
}

void SentOrders::note_refused(std::string_view client_order_id) {
    Store& s = *s_;
    if (const std::uint32_t r = s.find_client(client_order_id); r != kNone) s.forget(r);
}

void SentOrders::note_unconfirmed(std::string_view client_order_id) {
    Store& s = *s_;
    const std::uint32_t r = s.find_client(client_order_id);
    if (r == kNone) return;
    Store::Record& rec = s.at(r);
    if (rec.order.unconfirmed) return;
    rec.order.unconfirmed = true;
    if (rec.order.order_id.empty()) s.count_unconfirmed(rec);
}

void SentOrders::note_not_known(std::string_view client_order_id, std::int64_t now_ms) {
    Store& s = *s_;
    const std::uint32_t r = s.find_client(client_order_id);
    if (r == kNone) return;
    s.at(r).order.not_known = true;
    s.end(r, now_ms);
}

bool SentOrders::has_unconfirmed(const primitives::Symbol& symbol) const noexcept {
    const Store::SymbolEntry* e = s_->find_symbol(symbol);
    return e != nullptr && e->unconfirmed > 0;
}

std::int64_t SentOrders::unconfirmed_since(const primitives::Symbol& symbol) const noexcept {
    const Store::SymbolEntry* e = s_->find_symbol(symbol);
    return e != nullptr && e->unconfirmed > 0 ? e->unconfirmed_since : 0;
}

const SentOrder* SentOrders::find(std::string_view client_order_id) const {
    const std::uint32_t r = s_->find_client(client_order_id);
    return r == kNone ? nullptr : &s_->at(r).order;
}

const SentOrder* SentOrders::find_by_order_id(std::string_view order_id) const {
    if (order_id.empty()) return nullptr;
    const std::size_t slot = s_->venue_slot(order_id, sent_hash(order_id));
    return slot == SentIndex::kAbsent ? nullptr : &s_->at(s_->by_venue.record_at(slot)).order;
}

std::vector<primitives::Symbol> SentOrders::symbols_since(std::int64_t since_ms) const {
    std::vector<primitives::Symbol> out;
    for_each_symbol_since(since_ms, [&](const primitives::Symbol& symbol) { out.push_back(symbol); });
    return out;
}

void SentOrders::forget_sent_before(std::int64_t before_ms) {
    Store& s = *s_;
    while (s.oldest != kNone && s.at(s.oldest).order.sent_ms < before_ms) s.forget(s.oldest);
}

std::size_t SentOrders::size() const noexcept { return s_->held; }
std::size_t SentOrders::capacity() const noexcept { return s_->capacity; }

std::uint32_t SentOrders::ticket_head(std::string_view ticket_id) const noexcept {
    if (ticket_id.size() > IdText::kRoom) return kNone;
    const std::size_t slot = s_->ticket_slot(ticket_id, sent_hash(ticket_id));
    return slot == SentIndex::kAbsent ? kNone : s_->by_ticket.record_at(slot);
}

std::uint32_t SentOrders::next_of_ticket(std::uint32_t r) const noexcept { return s_->at(r).ticket_next; }

const SentOrder& SentOrders::order_at(std::uint32_t r) const noexcept { return s_->at(r).order; }

std::size_t SentOrders::symbol_count() const noexcept { return s_->symbols.size(); }

bool SentOrders::symbol_active_since(std::size_t i, std::int64_t since_ms) const noexcept {
    const Store::SymbolEntry& e = s_->symbols[i];
    if (e.open > 0) return true;
    return e.ended_last != kNone && Store::activity(s_->at(e.ended_last).order) >= since_ms;
}

const primitives::Symbol& SentOrders::symbol_at(std::size_t i) const noexcept { return s_->symbols[i].symbol; }

}  // namespace corvanite::sent_orders
