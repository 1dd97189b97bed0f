#pragma once
// The connection protocol both KuCoin streams share: a fresh token per connect (public or
// private "bullet"), the URL built from it, the wait for the venue's welcome before any
// subscribe frame, pings at 4/5 of the token's interval, and ids that keep rising across
// reconnects (the venue pairs its answers by them).
//
//     ws_stream::kucoin::Link link;
//     auto r = co_await link.connect(client, /*private_token=*/false);
//     co_await link.subscribe(topics, /*private_channel=*/false);
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::ws_stream::kucoin {

inline constexpr std::chrono::milliseconds kWelcomeWait{5000};

// {"id":"12","type":"ping"}
std::string ping_frame(std::uint64_t id);
// {"id":"3","type":"subscribe","topic":...,"privateChannel":false,"response":true}
std::string subscribe_frame(std::uint64_t id, std::string_view topic, bool private_channel);
// endpoint?token=<token>&connectId=<ms>, as the venue gives them (no encoding).
std::string stream_url(const corvanite::kucoin::KucoinBulletToken& token, std::int64_t connect_id);

class Link {
public:
    // Token, then the connection; the token's ping interval is kept even when opening fails.
    boost::asio::awaitable<ConnectResult> connect(const corvanite::kucoin::KucoinClient& client, bool private_token);
    // Starts the silence clock, waits for the welcome (at most 5 s) and sends one frame per
    // topic. Without a welcome the connection is dropped, and the run loop reconnects.
    boost::asio::awaitable<void> subscribe(const std::vector<std::string>& topics, bool private_channel);
    boost::asio::awaitable<void> keepalive();
    boost::asio::awaitable<void> send(std::string text);
    void close() { connection_ = Connection(); }

    std::chrono::milliseconds keepalive_period() const {
        return std::chrono::milliseconds(static_cast<std::int64_t>(ping_interval_ms_ * 4 / 5));
    }
    bool is_stale(std::int64_t now) const {
        return stale_or_closed(connected(), last_message_ms_, now, kDefaultStaleTimeoutMs);
    }
    bool connected() const noexcept { return static_cast<bool>(connection_); }
    void touch() { last_message_ms_ = now_ms(); }
    // Gives the connection up at the loop's next check (a refused subscription).
    void give_up() { last_message_ms_ = 0; }
    Inbox& inbox() noexcept { return inbox_; }
    std::uint64_t last_id() const noexcept { return next_id_; }
    std::uint64_t ping_interval_ms() const noexcept { return ping_interval_ms_; }

private:
    boost::asio::awaitable<bool> await_welcome();

    Inbox inbox_;
    Connection connection_;
    std::int64_t last_message_ms_ = 0;  // ws_stream::now_ms readings
    std::uint64_t ping_interval_ms_ = 18000;
    std::uint64_t next_id_ = 0;
};

}  // namespace corvanite::ws_stream::kucoin
