#pragma once
// The published ticket records: a map from ticket id to a JSON object behind one mutex,
// shared between an executor (which only updates records) and the daemon (which creates
// them and reads them for its queries). Record members keep their insertion order: a
// written key keeps its place, a new key goes last.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/json/object.hpp>

namespace corvanite::ticket_table {

class TicketTable {
public:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Records = std::unordered_map<std::string, boost::json::object, TextHash, std::equal_to<>>;

    // Creates or replaces a record.
    void insert(std::string ticket_id, boost::json::object record);

    // A copy of the record.
    std::optional<boost::json::object> get(std::string_view ticket_id) const;
    bool contains(std::string_view ticket_id) const;
    std::size_t size() const;

    // Runs fn(record) under the lock when the record exists; false when it does not. Keep fn
    // short: the daemon's request tasks wait on the same lock.
    template <class Fn>
    bool update(std::string_view ticket_id, Fn&& fn) {
        std::lock_guard lock(mutex_);
        auto it = records_.find(ticket_id);
        if (it == records_.end()) return false;
        fn(it->second);
        return true;
    }

    // Runs fn(records) under the lock.
    template <class Fn>
    decltype(auto) with_records(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(records_);
    }
    template <class Fn>
    decltype(auto) with_records(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(static_cast<const Records&>(records_));
    }

private:
    mutable std::mutex mutex_;
    Records records_;
};

using SharedTicketTable = std::shared_ptr<TicketTable>;

}  // namespace corvanite::ticket_table
