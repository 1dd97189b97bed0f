#include "executor/ticket_table.hpp"

#include <cstring>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include "exchange_lib/utils/text.hpp"

namespace corvanite::ticket_table {

namespace json = boost::json;

namespace {

// A packed record: each value a tag, then its bytes. Numbers are kept bit for bit and in their
// own kind, so a record read back is the record written, member order included.
enum Tag : unsigned char { kNull, kFalse, kTrue, kInt, kUint, kDouble, kString, kArray, kObject };

void put_size(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

void put_text(std::string& out, std::string_view text) {
    put_size(out, text.size());
    out.append(text);
}

template <class T>
void put_raw(std::string& out, T x) {
    char b[sizeof x];
    std::memcpy(b, &x, sizeof x);
    out.append(b, sizeof x);
}

void pack(std::string& out, const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: out.push_back(static_cast<char>(kNull)); break;
        case json::kind::bool_: out.push_back(static_cast<char>(v.get_bool() ? kTrue : kFalse)); break;
        case json::kind::int64:
            out.push_back(static_cast<char>(kInt));
            put_raw(out, v.get_int64());
            break;
        case json::kind::uint64:
            out.push_back(static_cast<char>(kUint));
            put_raw(out, v.get_uint64());
            break;
        case json::kind::double_:
            out.push_back(static_cast<char>(kDouble));
            put_raw(out, v.get_double());
            break;
        case json::kind::string:
            out.push_back(static_cast<char>(kString));
            put_text(out, v.get_string());
            break;
        case json::kind::array:
            out.push_back(static_cast<char>(kArray));
            put_size(out, v.get_array().size());
            for (const json::value& el : v.get_array()) pack(out, el);
            break;
        case json::kind::object:
            out.push_back(static_cast<char>(kObject));
            put_size(out, v.get_object().size());
            for (const auto& kv : v.get_object()) {
                put_text(out, kv.key());
                pack(out, kv.value());
            }
            break;
    }
}

// Reads what pack wrote; the bytes never leave the table, so they are trusted.
struct Reader {
    const char* p;

    std::size_t size() {
        std::size_t n = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(*p++);
            n |= static_cast<std::size_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return n;
        }
    }
    std::string_view text() {
        const std::size_t n = size();
        std::string_view s(p, n);
        p += n;
        return s;
    }
    template <class T>
    T raw() {
        T x;
        std::memcpy(&x, p, sizeof x);
        p += sizeof x;
        return x;
    }
    json::object object() {
        const std::size_t n = size();
        json::object o;
        o.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view key = text();
            o.emplace(key, value());
        }
        return o;
    }
    json::value value() {
        switch (static_cast<Tag>(*p++)) {
            case kNull: return nullptr;
            case kFalse: return false;
            case kTrue: return true;
            case kInt: return raw<std::int64_t>();
            case kUint: return raw<std::uint64_t>();
            case kDouble: return raw<double>();
            case kString: return json::string(text());
            case kArray: {
                const std::size_t n = size();
                json::array a;
                a.reserve(n);
                for (std::size_t i = 0; i < n; ++i) a.push_back(value());
                return a;
            }
            case kObject: return object();
        }
        return nullptr;
    }
};

const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

bool is_finished(std::string_view status) { return status == "COMPLETE" || status == "CANCEL"; }

template <class Map, class Item>
void place_in(Map& map, std::string_view key, const Item& item, bool add) {
    if (add) {
        auto it = map.find(key);
        if (it == map.end()) it = map.try_emplace(std::string(key)).first;
        it->second.insert(item);
        return;
    }
    auto it = map.find(key);
    if (it == map.end()) return;
    it->second.erase(item);
    if (it->second.empty()) map.erase(it);
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

TicketTable::Entry* TicketTable::find(std::string_view ticket_id) {
    auto it = records_.find(ticket_id);
    return it == records_.end() ? nullptr : &it->second;
}

const TicketTable::Entry* TicketTable::find(std::string_view ticket_id) const {
    auto it = records_.find(ticket_id);
    return it == records_.end() ? nullptr : &it->second;
}

TicketTable::Entry& TicketTable::put(std::string ticket_id, json::object record) {
    auto [it, fresh] = records_.try_emplace(std::move(ticket_id));
    Entry& e = it->second;
    if (!fresh) {
        unindex(e);
        e = Entry{};
    }
    e.id = &it->first;
    e.live = std::move(record);
    e.seq = ++next_seq_;
    settle(e);
    return e;
}

json::object& TicketTable::unpacked(Entry& e) {
    if (e.packed) {
        e.live = unpack(e);
        e.packed = false;
    }
    return e.live;
}

json::object TicketTable::unpack(const Entry& e) {
    Reader r{e.bytes.data()};
    ++r.p;  // the object's tag
    return r.object();
}

json::value TicketTable::copy_of(const Entry& e) const {
    if (!e.packed) return json::value(e.live);
    return json::value(unpack(e));
}

// A copy of the record, when it names itself by the id it was asked for.
std::optional<json::object> TicketTable::named_record(const Entry& e, std::string_view ticket_id) {
    json::object r = e.packed ? unpack(e) : e.live;
    const json::value* id = member(r, "ticket_id");
    if (id == nullptr || !id->is_string() || id->get_string() != ticket_id) return std::nullopt;
    return r;
}

void TicketTable::insert(std::string ticket_id, json::object record) {
    std::lock_guard lock(mutex_);
    put(std::move(ticket_id), std::move(record));
}

std::optional<std::string> TicketTable::insert_replacing(std::string ticket_id, json::object record) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    const json::value* exchange = member(record, "exchange");
    const json::value* symbol = member(record, "symbol");
    if (exchange != nullptr && exchange->is_string() && symbol != nullptr && symbol->is_string()) {
        auto it = active_by_instrument_.find(instrument_key(exchange->get_string(), utils::to_upper(symbol->get_string())));
        if (it != active_by_instrument_.end()) {
            for (const auto& [seq, e] : it->second) {
                if (e->keys.status == "OPEN") {
                    found = *e->id;
                    break;
                }
                if (!found) found = *e->id;
            }
        }
    }
    put(std::move(ticket_id), std::move(record));
    return found;
}

bool TicketTable::erase(std::string_view ticket_id) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(ticket_id);
    if (it == records_.end()) return false;
    unindex(it->second);
    records_.erase(it);
    return true;
}

void TicketTable::clear() {
    std::lock_guard lock(mutex_);
    by_time_.clear();
    by_status_.clear();
    by_symbol_.clear();
    tca_by_time_.clear();
    tca_by_symbol_.clear();
    active_.clear();
    active_by_instrument_.clear();
    records_.clear();
}

std::optional<json::object> TicketTable::get(std::string_view ticket_id) const {
    std::lock_guard lock(mutex_);
    const Entry* e = find(ticket_id);
    if (e == nullptr) return std::nullopt;
    return e->packed ? unpack(*e) : e->live;
}

bool TicketTable::contains(std::string_view ticket_id) const {
    std::lock_guard lock(mutex_);
    return find(ticket_id) != nullptr;
}

std::size_t TicketTable::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::size_t TicketTable::active_count() const {
    std::lock_guard lock(mutex_);
    return active_.size();
}

// ---- indexes -------------------------------------------------------------------------------

std::string TicketTable::instrument_key(std::string_view exchange, std::string_view symbol_key) {
    std::string key;
    key.reserve(exchange.size() + 1 + symbol_key.size());
    key.append(exchange);
    key.push_back('\0');
    key.append(symbol_key);
    return key;
}

namespace {

// A record's keys as just written, read in place.
struct Seen {
    std::int64_t time = 0;
    bool time_is_int = false;
    std::optional<std::string_view> status;
    std::optional<std::string_view> symbol;
    std::optional<std::string_view> exchange;
    bool has_tca = false;
    std::int64_t tca_time = 0;
};

std::optional<std::string_view> text_of(const json::object& r, std::string_view key) {
    const json::value* v = member(r, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

Seen seen_in(const json::object& r) {
    Seen s;
    if (const json::value* v = member(r, "last_update_time_ms"); v != nullptr && v->is_int64()) {
        s.time = v->get_int64();
        s.time_is_int = true;
    }
    s.status = text_of(r, "status");
    s.symbol = text_of(r, "symbol");
    s.exchange = text_of(r, "exchange");
    if (const json::value* v = member(r, "tca"); v != nullptr && v->is_object()) {
        s.has_tca = true;
        if (const json::value* t = member(v->get_object(), "complete_ts_ms"); t != nullptr && t->is_int64())
            s.tca_time = t->get_int64();
    }
    return s;
}

template <class Set, class Key>
void retime_in(Set& set, const Key& was, std::int64_t time) {
    auto node = set.extract(was);
    if (node.empty()) return;
    node.value().time = time;
    set.insert(std::move(node));
}

}  // namespace

void TicketTable::settle(Entry& e) {
    if (e.packed) return;  // unpacked by a write that never came
    const Seen s = seen_in(e.live);
    Keys& k = e.keys;
    const bool fresh = !e.indexed;
    const bool active = s.status && (*s.status == "NEW" || *s.status == "OPEN");
    const bool status_moved = fresh || s.status.has_value() != k.has_status || (s.status && *s.status != k.status);
    // The key is upper case: any other case of the same symbol is the same key.
    const bool symbol_moved =
        fresh || s.symbol.has_value() != k.has_symbol || (s.symbol && !utils::iequals(*s.symbol, k.symbol_key));
    const bool exchange_moved =
        fresh || s.exchange.has_value() != k.has_exchange || (s.exchange && *s.exchange != k.exchange);
    const bool order_moved = status_moved || symbol_moved;
    const bool tca_moved = symbol_moved || s.has_tca != k.has_tca || s.tca_time != k.tca_time;
    const bool active_moved = symbol_moved || exchange_moved || active != k.active;

    if (!fresh) {
        if (order_moved) {
            index_order(e, k, false);
        } else if (s.time != k.time) {
            // The common write (an executed size, a time): the same nodes, moved, nothing allocated.
            const Order was{k.time, e.seq, &e};
            retime_in(by_time_, was, s.time);
            if (k.has_status) retime_in(by_status_.find(k.status)->second, was, s.time);
            if (k.has_symbol) retime_in(by_symbol_.find(k.symbol_key)->second, was, s.time);
        }
        if (tca_moved) index_tca(e, k, false);
        if (active_moved) index_active(e, k, false);
    }
    k.time = s.time;
    k.time_is_int = s.time_is_int;
    k.active = active;
    k.has_tca = s.has_tca;
    k.tca_time = s.tca_time;
    if (status_moved) {
        k.has_status = s.status.has_value();
        k.status.assign(s.status.value_or(std::string_view()));
    }
    if (symbol_moved) {
        k.has_symbol = s.symbol.has_value();
        k.symbol_key = s.symbol ? utils::to_upper(*s.symbol) : std::string();
    }
    if (exchange_moved) {
        k.has_exchange = s.exchange.has_value();
        k.exchange.assign(s.exchange.value_or(std::string_view()));
    }
    if (order_moved) index_order(e, k, true);
    if (tca_moved) index_tca(e, k, true);
    if (active_moved) index_active(e, k, true);
    e.indexed = true;

    if (k.has_status && is_finished(k.status)) {
        // Kept for ticket.query to the end of the run: packed, it costs a fraction of the object.
        e.bytes.clear();
        pack(e.bytes, json::value(std::move(e.live)));
        e.bytes.shrink_to_fit();
        e.live = json::object();
        e.packed = true;
    } else if (!e.bytes.empty()) {
        std::string().swap(e.bytes);
    }
}

void TicketTable::index_order(Entry& e, const Keys& k, bool add) {
    const Order o{k.time, e.seq, &e};
    if (add) by_time_.insert(o);
    else by_time_.erase(o);
    if (k.has_status) place_in(by_status_, k.status, o, add);
    if (k.has_symbol) place_in(by_symbol_, k.symbol_key, o, add);
}

void TicketTable::index_tca(Entry& e, const Keys& k, bool add) {
    if (!k.has_tca) return;
    const Order o{k.tca_time, e.seq, &e};
    if (add) tca_by_time_.insert(o);
    else tca_by_time_.erase(o);
    if (k.has_symbol) place_in(tca_by_symbol_, k.symbol_key, o, add);
}

void TicketTable::index_active(Entry& e, const Keys& k, bool add) {
    if (!k.active) return;
    if (add) active_.emplace(e.seq, &e);
    else active_.erase(e.seq);
    if (!k.has_exchange || !k.has_symbol) return;
    const std::string key = instrument_key(k.exchange, k.symbol_key);
    if (add) {
        active_by_instrument_[key].emplace(e.seq, &e);
        return;
    }
    auto it = active_by_instrument_.find(key);
    if (it == active_by_instrument_.end()) return;
    it->second.erase(e.seq);
    if (it->second.empty()) active_by_instrument_.erase(it);
}

void TicketTable::unindex(Entry& e) {
    if (!e.indexed) return;
    index_order(e, e.keys, false);
    index_tca(e, e.keys, false);
    index_active(e, e.keys, false);
    e.indexed = false;
}

// ---- what requests ask ---------------------------------------------------------------------

TicketTable::Ended TicketTable::end_active(std::optional<std::string_view> exchange,
                                           std::optional<std::string_view> symbol, std::string_view cancel_reason,
                                           std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    const std::string wanted = symbol ? utils::to_upper(*symbol) : std::string();
    std::vector<Entry*> hit;
    if (exchange && symbol) {
        auto it = active_by_instrument_.find(instrument_key(*exchange, wanted));
        if (it != active_by_instrument_.end())
            for (const auto& [seq, e] : it->second) hit.push_back(e);
    } else {
        for (const auto& [seq, e] : active_) {
            if (symbol && !(e->keys.has_symbol && e->keys.symbol_key == wanted)) continue;
            if (exchange && !(e->keys.has_exchange && e->keys.exchange == *exchange)) continue;
            hit.push_back(e);
        }
    }
    Ended out;
    for (Entry* e : hit) {
        if (e->keys.has_exchange) out.entries.insert(e->keys.exchange);
        Reindex after{*this, *e};
        json::object& r = unpacked(*e);
        r["status"] = "CANCEL";
        r["cancel_reason"] = cancel_reason;
        r["last_update_time_ms"] = now_ms;
        ++out.count;
    }
    return out;
}

std::vector<json::value> TicketTable::newest(const Query& q) const {
    std::lock_guard lock(mutex_);
    std::vector<json::value> out;
    if (q.limit == 0) return out;
    const std::string symbol = q.symbol ? utils::to_upper(*q.symbol) : std::string();
    const auto wanted = [&](const Entry& e) {
        if (q.status && !(e.keys.has_status && e.keys.status == *q.status)) return false;
        if (q.symbol && !(e.keys.has_symbol && e.keys.symbol_key == symbol)) return false;
        if (q.from_ms && e.keys.time < *q.from_ms) return false;
        if (q.to_ms && (!e.keys.time_is_int || e.keys.time > *q.to_ms)) return false;
        return true;
    };
    if (q.ticket_id) {
        const Entry* e = find(*q.ticket_id);
        if (e == nullptr || !wanted(*e)) return out;
        if (auto r = named_record(*e, *q.ticket_id)) out.push_back(std::move(*r));
        return out;
    }
    const OrderSet* set = &by_time_;
    if (q.status) {
        auto it = by_status_.find(*q.status);
        if (it == by_status_.end()) return out;
        set = &it->second;
    }
    if (q.symbol) {
        auto it = by_symbol_.find(symbol);
        if (it == by_symbol_.end()) return out;
        if (it->second.size() < set->size()) set = &it->second;
    }
    auto it = q.to_ms ? set->lower_bound(Order{*q.to_ms, std::numeric_limits<std::uint64_t>::max(), nullptr})
                      : set->begin();
    for (; it != set->end(); ++it) {
        const Entry& e = *it->entry;
        if (q.from_ms && e.keys.time < *q.from_ms) break;
        if (!wanted(e)) continue;
        out.push_back(copy_of(e));
        if (q.limit > 0 && out.size() >= static_cast<std::uint64_t>(q.limit)) break;
    }
    return out;
}

std::vector<json::value> TicketTable::newest_tca(const Query& q) const {
    std::lock_guard lock(mutex_);
    std::vector<json::value> out;
    if (q.limit == 0) return out;
    const std::string symbol = q.symbol ? utils::to_upper(*q.symbol) : std::string();
    // The window reads the ticket's last update, a missing one as 0; the order is the TCA's own.
    const auto wanted = [&](const Entry& e) {
        if (!e.keys.has_tca) return false;
        if (q.symbol && !(e.keys.has_symbol && e.keys.symbol_key == symbol)) return false;
        if (q.from_ms && e.keys.time < *q.from_ms) return false;
        if (q.to_ms && e.keys.time > *q.to_ms) return false;
        return true;
    };
    const auto tca_of = [&](const Entry& e) -> json::value {
        if (!e.packed) return e.live.at("tca");
        json::object r = unpack(e);
        return std::move(r.at("tca"));
    };
    if (q.ticket_id) {
        const Entry* e = find(*q.ticket_id);
        if (e == nullptr || !wanted(*e)) return out;
        if (auto r = named_record(*e, *q.ticket_id)) out.push_back(std::move(r->at("tca")));
        return out;
    }
    const OrderSet* set = &tca_by_time_;
    if (q.symbol) {
        auto it = tca_by_symbol_.find(symbol);
        if (it == tca_by_symbol_.end()) return out;
        set = &it->second;
    }
    for (const Order& o : *set) {
        if (!wanted(*o.entry)) continue;
        out.push_back(tca_of(*o.entry));
        if (q.limit > 0 && out.size() >= static_cast<std::uint64_t>(q.limit)) break;
    }
    return out;
}

}  // namespace corvanite::ticket_table
