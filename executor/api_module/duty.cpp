#include "executor/api_module/duty.hpp"

#include <algorithm>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::api_module {

namespace {

namespace asio = boost::asio;

asio::awaitable<void> run_after(std::string base_url, std::int64_t not_before_ms, asio::awaitable<void> duty) {
    auto wait = api::host_backoff::wait_free(std::move(base_url), not_before_ms);
    co_await std::move(wait);
    co_await std::move(duty);
}

}  // namespace

bool poll_held(const Admission& admission, std::string_view base_url) {
    return admission.blocked(utils::now_ms()) || api::host_backoff::remaining_ms(base_url) > 0;
}

void spawn_after_backoff(const asio::any_io_executor& ex, const Admission& admission, std::string base_url,
                         asio::awaitable<void> duty) {
    // The executor's back-off is on the wall clock; the wait runs on the runtime clock.
    const std::int64_t left = std::max<std::int64_t>(admission.blocked_until_ms - utils::now_ms(), 0);
    const std::int64_t not_before = left > 0 ? runtime::mono_ms() + left : 0;
    runtime::spawn_poll(ex, run_after(std::move(base_url), not_before, std::move(duty)));
}

}  // namespace corvanite::api_module
