#pragma once
// The published ticket records: a map from ticket id to a JSON object behind one mutex,
// shared between an executor (which only updates records) and the daemon (which creates
// them and reads them for its queries). Record members keep their insertion order: a
// written key keeps its place, a new key goes last.
//
// Every write keeps the indexes the daemon's requests read (the active tickets by entry and
// symbol, the order of last updates, the TCA order), so that no request walks every record:
// a run keeps each record to its end, and a request must cost the same at the ten-thousandth
// ticket as at the first. A finished record is held packed, and unpacked when read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace corvanite::ticket_table {

class TicketTable {
public:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    // Creates or replaces a record.
    void insert(std::string ticket_id, boost::json::object record);
    // Creates a placement's record and names the active ticket on the same entry and symbol
    // (any letter case) it would replace: one the executor has taken ("OPEN") before one still
    // on its way ("NEW"); the oldest of either.
    std::optional<std::string> insert_replacing(std::string ticket_id, boost::json::object record);
    bool erase(std::string_view ticket_id);
    void clear();

    // A copy of the record.
    std::optional<boost::json::object> get(std::string_view ticket_id) const;
    bool contains(std::string_view ticket_id) const;
    std::size_t size() const;
    // Tickets whose status is "NEW" or "OPEN".
    std::size_t active_count() const;

    // Runs fn(record) under the lock when the record exists; false when it does not. Keep fn
    // short: the daemon's request tasks wait on the same lock.
    template <class Fn>
    bool update(std::string_view ticket_id, Fn&& fn) {
        std::lock_guard lock(mutex_);
        Entry* e = find(ticket_id);
        if (e == nullptr) return false;
        Reindex after{*this, *e};
        fn(unpacked(*e));
        return true;
    }
    // Runs fn(const record&) under the lock when the record exists.
    template <class Fn>
    bool inspect(std::string_view ticket_id, Fn&& fn) const {
        std::lock_guard lock(mutex_);
        const Entry* e = find(ticket_id);
        if (e == nullptr) return false;
        if (!e->packed) {
            fn(static_cast<const boost::json::object&>(e->live));
        } else {
            const boost::json::object r = unpack(*e);
            fn(r);
        }
        return true;
    }

    // Ends the active tickets that match (each filter when given: the entry exactly, the symbol
    // in any letter case): status "CANCEL", the reason, the time. Counts them and names the
    // entries they were on, for the cancels to forward.
    struct Ended {
        std::size_t count = 0;
        std::set<std::string> entries;
    };
    Ended end_active(std::optional<std::string_view> exchange, std::optional<std::string_view> symbol,
                     std::string_view cancel_reason, std::int64_t now_ms);

    // What ticket.query and tca.query select. The time window reads last_update_time_ms.
    struct Query {
        std::optional<std::string_view> ticket_id;
        std::optional<std::string_view> status;  // ticket.query only
        std::optional<std::string_view> symbol;  // any letter case
        std::optional<std::int64_t> from_ms;
        std::optional<std::int64_t> to_ms;
        std::int64_t limit = 100;  // negative: no limit
    };
    // Copies of the records, newest last_update_time_ms first (a missing or non-integer time
    // counts as 0, and is outside any to_ms); of equal times the later written first.
    std::vector<boost::json::value> newest(const Query& q) const;
    // Copies of the records' "tca" objects, newest complete_ts_ms first.
    std::vector<boost::json::value> newest_tca(const Query& q) const;

private:
    struct Entry;
    // An index position: the sort key, then the later write first among equals.
    struct Order {
        std::int64_t time = 0;
        std::uint64_t seq = 0;
        Entry* entry = nullptr;
        bool operator<(const Order& o) const { return time != o.time ? time > o.time : seq > o.seq; }
    };
    using OrderSet = std::set<Order>;
    template <class V>
    using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

    // What the indexes read of a record.
    struct Keys {
        std::int64_t time = 0;  // last_update_time_ms, 0 when missing or not an integer
        bool time_is_int = false;
        bool active = false;
        bool has_status = false;
        bool has_symbol = false;
        bool has_exchange = false;
        bool has_tca = false;
        std::int64_t tca_time = 0;  // the TCA's complete_ts_ms
        std::string status;
        std::string symbol_key;  // upper case
        std::string exchange;
    };
    struct Entry {
        const std::string* id = nullptr;
        boost::json::object live;  // the record, unless packed
        std::string bytes;         // the record, when packed
        bool packed = false;
        bool indexed = false;
        std::uint64_t seq = 0;
        Keys keys;  // as indexed
    };

    // Re-reads the keys of a record just written, when the write is done (or left by a throw).
    struct Reindex {
        TicketTable& table;
        Entry& entry;
        ~Reindex() { table.settle(entry); }
    };

    Entry* find(std::string_view ticket_id);
    const Entry* find(std::string_view ticket_id) const;
    Entry& put(std::string ticket_id, boost::json::object record);
    boost::json::object& unpacked(Entry& e);
    static boost::json::object unpack(const Entry& e);
    boost::json::value copy_of(const Entry& e) const;
    static std::optional<boost::json::object> named_record(const Entry& e, std::string_view ticket_id);
    void settle(Entry& e);
    void index_order(Entry& e, const Keys& k, bool add);
    void index_tca(Entry& e, const Keys& k, bool add);
    void index_active(Entry& e, const Keys& k, bool add);
    void unindex(Entry& e);
    static std::string instrument_key(std::string_view exchange, std::string_view symbol_key);

    mutable std::mutex mutex_;
    TextMap<Entry> records_;
    std::uint64_t next_seq_ = 0;
    OrderSet by_time_;
    TextMap<OrderSet> by_status_;
    TextMap<OrderSet> by_symbol_;
    OrderSet tca_by_time_;
    TextMap<OrderSet> tca_by_symbol_;
    std::map<std::uint64_t, Entry*> active_;  // oldest first
    TextMap<std::map<std::uint64_t, Entry*>> active_by_instrument_;
};

using SharedTicketTable = std::shared_ptr<TicketTable>;

}  // namespace corvanite::ticket_table
