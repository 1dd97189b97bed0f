#pragma once
// Bitget private stream: classic accounts "/v2/ws/private" (channels orders, fill, positions,
// account), unified accounts "/v3/ws/private" (topics order, fill, position, account), always
// on the live host. The login (a signed frame, answered within 5 s) happens in connect, so a
// refused or silent login logs WARN with the venue's code and waits the run loop's lengthened
// delay before the next try. "ping" every 25 s; its "pong" is a text frame and keeps a quiet
// account up; 30 s without a text frame reconnects.
//
//     BitgetUserStream s(credential, event_tx, uta);
//     s.set_spot(symbols);   // spot: the adapter's shared list of traded symbols
//     runtime::TaskHandle h = user_data_stream::bitget::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::bitget {

inline constexpr std::string_view kLogTarget = corvanite::bitget::user::kLogTarget;
inline constexpr std::string_view kLoginFailed = "bitget user stream login failed";
inline constexpr std::string_view kUtaLoginFailed = "bitget UTA user stream login failed";

// "wss://<host>/v2/ws/private" (classic) or "/v3/ws/private" (unified).
std::string private_url(bool uta, bool demo);

// One frame read while waiting for the login answer: accepted, refused, or not the answer
// ("pong", other events, text that is not JSON).
std::optional<corvanite::bitget::user::LoginReply> parse_login_reply(api::FrameParser& parser, std::string_view text);

class BitgetUserStream {
public:
    static constexpr std::chrono::milliseconds kLoginTimeout{5000};

    BitgetUserStream(credential::BitgetCredential credential, events::EventSender event_tx, bool uta,
                     bool demo = false);
    BitgetUserStream(BitgetUserStream&&) noexcept;
    BitgetUserStream& operator=(BitgetUserStream&&) noexcept;
    ~BitgetUserStream();

    // Spot: spot channels, and base-asset positions for the symbols of `symbols`.
    void set_spot(api_module::SharedSymbols symbols);
    bool is_spot() const noexcept { return spot_; }
    bool is_uta() const noexcept { return uta_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Starts the silence clock and sends the subscription frame.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(25000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

private:
    void handle_text(std::string_view text);

    credential::BitgetCredential credential_;
    events::EventSender event_tx_;
    bool uta_ = false;
    bool demo_ = false;
    bool spot_ = false;
    api_module::SharedSymbols symbols_;
    corvanite::bitget::user::SymbolSet position_symbols_;  // classic futures: the last snapshot's symbols
    std::int64_t last_msg_ms_ = 0;                          // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<BitgetUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BitgetUserStream stream);

}  // namespace corvanite::user_data_stream::bitget
