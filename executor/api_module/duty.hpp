#pragma once
// The adapters' timed REST duties and the back-offs they must respect: the executor's own
// (its admission) and the one its venue host holds for every client of the process.
//
//     if (poll_held(a.admission, client.base_url)) return;       // a poll: the next round reads
//     spawn_after_backoff(a.runtime, a.admission, client.base_url, get_instruments(...));
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "executor/api_module/admission.hpp"

namespace corvanite::api_module {

// A poll (account, open orders) skips its round while the executor is backing off or its host
// is held: the next round reads afresh.
bool poll_held(const Admission& admission, std::string_view base_url);

// A duty whose round must not be lost (instruments, fee rates, funding fees) waits until the
// executor's back-off and its host's hold have both ended, then runs, on the poll lane of `ex`
// (runtime/task.hpp).
void spawn_after_backoff(const boost::asio::any_io_executor& ex, const Admission& admission, std::string base_url,
                         boost::asio::awaitable<void> duty);

}  // namespace corvanite::api_module
