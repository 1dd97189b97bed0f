#include "executor/signal_manager/source.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/signal_manager/datagram.hpp"
#include "executor/signal_manager/registry_db.hpp"

namespace corvanite::signal_manager::source {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::string_view kTarget = "executor::signal_manager::source";

std::string endpoint_text(const udp::endpoint& ep) {
    const auto a = ep.address();
    std::string out;
    if (a.is_v6()) out += '[';
    out += a.to_string();
    if (a.is_v6()) out += ']';
    out += ':';
    out += std::to_string(ep.port());
    return out;
}

// Everything one task keeps between datagrams.
struct Receiver {
    const SignalSourceConfig& config;
    const events::EventSender& events;
    primitives::Exchange exchange;
    std::int64_t last_event_ts_ns = 0;
    bool future_reported = false;

    void on_datagram(std::string_view bytes) {
        const std::string& pod = config.pod;
        auto udp_signal = deserialize_udp_signal(bytes);
        if (!udp_signal) {
            log::warn(kTarget, "failed to parse UDP signal: " + udp_signal.error(), {{"pod", pod}});
            return;
        }
        const std::int64_t ts = udp_signal->event_ts_ns;
        if (ts < last_event_ts_ns) return;  // out of order
        if (ts > utils::now_ns() + kMaxFutureNs) {
            if (!future_reported)
                log::warn(kTarget, "signal event time too far in the future, dropped",
                          {{"pod", pod}, {"event_ts_ns", static_cast<long long>(ts)}});
            future_reported = true;
            return;
        }
        future_reported = false;
        last_event_ts_ns = ts;
        auto signal = to_signal(std::move(*udp_signal), exchange);
        if (!signal) {
            log::warn(kTarget, "failed to parse signal symbol", {{"pod", pod}});
            return;
        }
        if (!config.symbols.contains(signal->symbol)) return;
        (void)events.send(events::ev::Signal{std::move(*signal)});  // a closed channel drops it
    }
};

bool is_link_local(const asio::ip::address& a) {
    return a.is_v6() ? a.to_v6().is_link_local() : (a.to_v4().to_uint() & 0xFFFF0000u) == 0xA9FE0000u;
}

}  // namespace

asio::ip::address published_address(const asio::ip::address& bound) {
    if (!bound.is_unspecified()) return bound;
    const int family = bound.is_v6() ? AF_INET6 : AF_INET;
    const asio::ip::address loopback = bound.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                                     : asio::ip::address(asio::ip::address_v4::loopback());
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return loopback;
    asio::ip::address found = loopback;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        asio::ip::address a;
        if (family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            a = asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
        } else {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            asio::ip::address_v6::bytes_type b;
            std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr), b.begin());
            a = asio::ip::address_v6(b);
        }
        if (a.is_loopback() || a.is_unspecified() || is_link_local(a)) continue;
        found = a;
        break;
    }
    ::freeifaddrs(list);
    return found;
}

asio::awaitable<void> run_source(SignalSourceConfig config, std::shared_ptr<RegistryDatabase> database,
                                 events::EventSender events, primitives::Exchange exchange) {
    auto ex = co_await asio::this_coro::executor;
    const std::string& pod = config.pod;

    // Bind; the port is the system's choice.
    const udp::endpoint bind_ep(config.bind_ip, 0);
    udp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(bind_ep.protocol(), ec);
    if (!ec) socket.bind(bind_ep, ec);
    if (ec) {
        log::error(kTarget, "failed to bind UDP socket: " + ec.message(),
                   {{"pod", pod}, {"bind_addr", endpoint_text(bind_ep)}});
        co_return;
    }
    const udp::endpoint local = socket.local_endpoint(ec);
    if (ec) {
        log::error(kTarget, "failed to get local addr: " + ec.message(), {{"pod", pod}});
        co_return;
    }
    log::info(kTarget, "signal source UDP socket bound", {{"pod", pod}, {"addr", endpoint_text(local)}});

    // Register, three attempts with 1, 2 and 4 s of wait after each failure.
    const asio::ip::address published = config.advertise_ip ? *config.advertise_ip : published_address(local.address());
    Registration registration{config.client_pod_name, published.to_string(), static_cast<std::int32_t>(local.port()),
                              utils::now_ms()};
    bool registered = false;
    for (int attempt = 1; attempt <= kRegistrationAttempts && !registered; ++attempt) {
        auto done = co_await database->async_register_endpoint(pod, registration);
        if (done) {
            log::info(kTarget, "registered with MongoDB", {{"pod", pod}});
            registered = true;
            break;
        }
        const int delay_s = 1 << (attempt - 1);
        log::warn(kTarget,
                  "MongoDB registration failed: " + done.error() + ", retrying in " + std::to_string(delay_s) + "s",
                  {{"pod", pod}, {"attempt", attempt}});
        co_await runtime::sleep_for(std::chrono::seconds(delay_s));
    }
    if (!registered) {
        log::error(kTarget, "MongoDB registration failed after retries", {{"pod", pod}});
        co_return;
    }

    // Receive. One buffer for every datagram; a longer datagram is cut to its size.
    std::vector<char> buffer(kMaxDatagram);
    Receiver receiver{config, events, exchange};
    runtime::Interval keepalive(ex, std::chrono::milliseconds(kKeepaliveMs));
    socket.non_blocking(true, ec);
    while (true) {
        bool tick = false;
        try {
            auto which = co_await runtime::select(socket.async_wait(udp::socket::wait_read, asio::deferred), keepalive);
            tick = which.index() == 1;
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            ec = e.code();
        }
        if (ec) {
            log::error(kTarget, "UDP recv error: " + ec.message(), {{"pod", pod}});
            co_return;
        }

        if (tick) {
            auto kept = co_await database->async_keepalive(pod, config.client_pod_name, utils::now_ms());
            if (!kept) {
                log::warn(kTarget, "keepalive update failed: " + kept.error(), {{"pod", pod}});
            } else if (*kept == 0) {
                // The document is gone (dropped, or a registry that lost its data): without it
                // no producer can find this source.
                log::warn(kTarget, "keepalive matched no registration, registering again", {{"pod", pod}});
                registration.ts_ms = utils::now_ms();
                auto again = co_await database->async_register_endpoint(pod, registration);
                if (again)
                    log::info(kTarget, "registered with MongoDB", {{"pod", pod}});
                else
                    log::warn(kTarget, "MongoDB registration failed: " + again.error(), {{"pod", pod}});
            }
            continue;
        }

        const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec.clear();
            continue;
        }
        if (ec) {
            log::error(kTarget, "UDP recv error: " + ec.message(), {{"pod", pod}});
            co_return;
        }
        receiver.on_datagram(std::string_view(buffer.data(), n));
    }
}

}  // namespace corvanite::signal_manager::source
