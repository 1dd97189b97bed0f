#pragma once
// KuCoin private stream (futures or spot): a signed private token per connect, the account's
// private topics after the venue's welcome, and each push to OrderUpdate / OrderFill /
// PositionUpdate / BalanceUpdate events in push order. After each (re)subscription the
// executor is told, so it reads back the fills a gap may have hidden.
//
//     auto s = user_data_stream::kucoin::KucoinUserStream::new_futures(ex, credential, false, tx);
//     auto spot = user_data_stream::kucoin::KucoinUserStream::new_spot(std::move(s), symbols);
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/api/kucoin/stream_link.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_data_stream::kucoin {

// The private topics in subscription order.
std::vector<std::string> private_topics(bool spot);

class KucoinUserStream {
public:
    static KucoinUserStream new_futures(const boost::asio::any_io_executor& ex, credential::KucoinCredential credential,
                                        bool testnet, events::EventSender tx);
    // The spot form: spot host, spot topics, and `symbols` (the adapter's list) for positions.
    static KucoinUserStream new_spot(KucoinUserStream futures_form, api_module::SharedSymbols symbols);
    // On a given client (tests).
    KucoinUserStream(corvanite::kucoin::KucoinClient client, bool spot, api_module::SharedSymbols symbols,
                     events::EventSender tx);

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return link_.keepalive_period(); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const { return link_.is_stale(now_ms); }
    ws_stream::Inbox& inbox() noexcept { return link_.inbox(); }
    const events::EventSender& event_sender() const noexcept { return events_; }
    // Only once subscribed: a connection refused its welcome never reached the topics.
    void on_subscribed() {
        if (link_.connected()) events_.send(events::ev::PrivateStreamConnected{});
    }

    bool is_spot() const noexcept { return spot_; }
    const corvanite::kucoin::KucoinClient& client() const noexcept { return client_; }

private:
    void handle_text(const std::string& text);

    corvanite::kucoin::KucoinClient client_;
    bool spot_ = false;
    api_module::SharedSymbols symbols_;
    events::EventSender events_;
    ws_stream::kucoin::Link link_;
};

static_assert(ws_stream::WsStream<KucoinUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KucoinUserStream stream);

}  // namespace corvanite::user_data_stream::kucoin
