#include "executor/ticket_table.hpp"

namespace corvanite::ticket_table {

void TicketTable::insert(std::string ticket_id, boost::json::object record) {
    std::lock_guard lock(mutex_);
    records_.insert_or_assign(std::move(ticket_id), std::move(record));
}

std::optional<boost::json::object> TicketTable::get(std::string_view ticket_id) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(ticket_id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

bool TicketTable::contains(std::string_view ticket_id) const {
    std::lock_guard lock(mutex_);
    return records_.find(ticket_id) != records_.end();
}

std::size_t TicketTable::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

}  // namespace corvanite::ticket_table
