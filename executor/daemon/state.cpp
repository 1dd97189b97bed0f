#include "executor/daemon/state.hpp"

#include <unistd.h>

#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange_lib/utils/clock.hpp"

namespace corvanite::daemon {

namespace asio = boost::asio;

void ShutdownSignal::trigger() {
    std::unordered_map<std::uint64_t, std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        set_ = true;
        wake.swap(wakers_);
    }
    for (auto& [id, fn] : wake) fn();
}

bool ShutdownSignal::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

asio::awaitable<void> ShutdownSignal::wait() {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (set_) co_return;
        id = next_id_++;
        // Runs on the waiter's executor (a strand), so it never races the wait itself;
        // moving the expiry to the past also ends a wait that has not started yet.
        wakers_.emplace(id, [timer, ex] { asio::post(ex, [timer] { timer->expires_at(asio::steady_timer::time_point::min()); }); });
    }
    struct Unregister {
        ShutdownSignal* self;
        std::uint64_t id;
        ~Unregister() {
            std::lock_guard lock(self->mutex_);
            self->wakers_.erase(id);
        }
    } unregister{this, id};
    for (;;) {
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (is_set()) co_return;
        // A cancellation from outside (a lost select branch) ends the wait too.
        if (ec == asio::error::operation_aborted) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(ec);
        }
    }
}

bool Readiness::is_ready(const std::string& name) const {
    std::lock_guard lock(ready_mutex);
    return ready.contains(name);
}

std::vector<std::string> Readiness::ready_names() const {
    std::lock_guard lock(ready_mutex);
    return {ready.begin(), ready.end()};
}

void Readiness::remove(const std::string& name) {
    {
        std::lock_guard lock(ready_mutex);
        ready.erase(name);
    }
    std::lock_guard lock(lists_mutex);
    instrument_lists.erase(name);
}

DaemonState::DaemonState(public_config::PublicConfig cfg, std::filesystem::path dir, asio::any_io_executor executor,
                         ExecutorRunner run)
    : data_dir(std::move(dir)),
      started_at(runtime::Clock::now()),
      pid(static_cast<std::uint32_t>(::getpid())),
      ex(std::move(executor)),
      runner(std::move(run)),
      config(std::move(cfg)),
      tickets(std::make_shared<ticket_table::TicketTable>()),
      readiness(std::make_shared<Readiness>()) {}

public_config::PublicConfig DaemonState::config_copy() const {
    std::lock_guard lock(config_mutex);
    return config;
}

std::vector<std::string> DaemonState::entry_names() const {
    std::lock_guard lock(config_mutex);
    std::vector<std::string> out;
    out.reserve(config.exchanges.size());
    for (const auto& [name, creds] : config.exchanges) out.push_back(name);
    return out;
}

bool DaemonState::has_entry(const std::string& name) const {
    std::lock_guard lock(config_mutex);
    return config.exchanges.contains(name);
}

void DaemonState::add_entry(const std::string& name, const public_config::ExchangeCredentials& creds) {
    std::lock_guard lock(config_mutex);
    config.exchanges.insert_or_assign(name, creds);
}

std::optional<events::EventSender> DaemonState::route(const std::string& name) const {
    std::lock_guard lock(executors_mutex);
    auto it = executors.find(name);
    if (it == executors.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, events::EventSender>> DaemonState::routes() const {
    std::lock_guard lock(executors_mutex);
    return {executors.begin(), executors.end()};
}

bool DaemonState::is_stopped(const std::string& name) const {
    std::lock_guard lock(stopped_mutex);
    return stopped.contains(name);
}

std::string DaemonState::next_ticket_id() {
    // Two placements in the same nanosecond still get distinct ids.
    const auto now = static_cast<std::uint64_t>(utils::now_ns());
    std::uint64_t last = last_ticket_ns_.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        next = now > last ? now : last + 1;
    } while (!last_ticket_ns_.compare_exchange_weak(last, next, std::memory_order_relaxed));
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "tkt_%llx", static_cast<unsigned long long>(next));
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace corvanite::daemon
