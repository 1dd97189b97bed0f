#include "exchange_lib/api/host_backoff.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::api::host_backoff {

namespace {

constexpr std::string_view kTarget = "corvanite::api::host_backoff";
// Keeps a hold in nanoseconds from overflowing; no venue asks for more.
constexpr std::int64_t kLongestHoldMs = 24LL * 3600 * 1000;

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::int64_t> until;  // host → runtime::Clock ns
    // Whether `until` holds any host: every request asks, and almost always none is held, so
    // the answer costs no lock and no host text then.
    std::atomic<bool> any{false};
};

Registry& registry() {
    static Registry r;
    return r;
}

std::int64_t now_ns() noexcept { return runtime::Clock::now().time_since_epoch().count(); }

// Held in nanoseconds and told in whole milliseconds rounded up: a hold kept or read in
// truncated milliseconds ends up to one early, and a request sent on its last millisecond
// is refused again.
std::int64_t remaining_for(const std::string& host) {
    Registry& r = registry();
    const std::int64_t now = now_ns();
    std::lock_guard lock(r.mutex);
    const auto it = r.until.find(host);
    if (it == r.until.end()) return 0;
    if (it->second <= now) {
        r.until.erase(it);
        r.any.store(!r.until.empty(), std::memory_order_release);
        return 0;
    }
    return (it->second - now + 999'999) / 1'000'000;
}

}  // namespace

std::string host_of(std::string_view url) {
    std::size_t start = 0;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    std::string out(url.substr(0, end));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return out;
}

void hold(std::string_view url, std::int64_t wait_ms) {
    if (wait_ms <= 0) return;
    std::string host = host_of(url);
    const std::int64_t until = now_ns() + std::min(wait_ms, kLongestHoldMs) * 1'000'000;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::int64_t& at = r.until[host];
        r.any.store(true, std::memory_order_release);
        if (until <= at) return;
        at = until;
    }
    log::warn(kTarget, "venue host backing off", {{"host", host}, {"backoff_ms", wait_ms}});
}

std::int64_t remaining_ms(std::string_view url) {
    if (!registry().any.load(std::memory_order_acquire)) return 0;
    return remaining_for(host_of(url));
}

std::optional<primitives::ApiError> held_error(std::string_view url, Pass pass) {
    if (pass == Pass::Stop) return std::nullopt;
    const std::int64_t left = remaining_ms(url);
    if (left <= 0) return std::nullopt;
    return primitives::ApiError::rate_limited(left);
}

std::int64_t held_until_ns(std::string_view url) {
    if (!registry().any.load(std::memory_order_acquire)) return 0;
    const std::string host = host_of(url);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.until.find(host);
    return it == r.until.end() ? 0 : it->second;
}

boost::asio::awaitable<void> wait_free(std::string url, std::int64_t not_before_ms) {
    const std::int64_t own = std::max<std::int64_t>(not_before_ms, 0) * 1'000'000;
    for (;;) {
        // A hold may be lengthened while this sleeps: look again at its end.
        const std::int64_t until = std::max(own, held_until_ns(url));
        if (until <= now_ns()) co_return;
        co_await runtime::sleep_until(runtime::Clock::time_point(runtime::Clock::duration(until)));
    }
}

std::int64_t after_hold_ms(std::string_view url, std::int64_t pause_ms) {
    return runtime::mono_ms() + remaining_ms(url) + std::max<std::int64_t>(pause_ms, 0);
}

void clear() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.until.clear();
    r.any.store(false, std::memory_order_release);
}

}  // namespace corvanite::api::host_backoff
