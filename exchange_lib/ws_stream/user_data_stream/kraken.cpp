#include "exchange_lib/ws_stream/user_data_stream/kraken.hpp"

#include <cstdlib>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::kraken {

namespace asio = boost::asio;
namespace frames = corvanite::kraken::frames;
namespace jr = api::json_read;
using ws_stream::ConnectError;
using ws_stream::Frame;

bool ws_debug() { return std::getenv("KRAKEN_WS_DEBUG") != nullptr; }

KrakenFuturesUserStream::KrakenFuturesUserStream(credential::KrakenCredential credential, events::EventSender event_tx,
                                                 bool demo)
    : credential_(std::move(credential)), event_tx_(std::move(event_tx)), demo_(demo) {
    // The REST client built from the same secret refused it already when it is not Base64.
    if (auto k = corvanite::kraken::SigningKey::create(credential_.api_key, credential_.api_secret)) key_ = std::move(*k);
}

KrakenFuturesUserStream::KrakenFuturesUserStream(KrakenFuturesUserStream&&) noexcept = default;
KrakenFuturesUserStream& KrakenFuturesUserStream::operator=(KrakenFuturesUserStream&&) noexcept = default;
KrakenFuturesUserStream::~KrakenFuturesUserStream() = default;

asio::awaitable<ws_stream::ConnectResult> KrakenFuturesUserStream::connect() {
    auto op = ws_stream::open_url(mkt_data_stream::kraken::futures_ws_url(demo_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> KrakenFuturesUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    subscribed_ = false;
    fills_seen_ = false;
    state_.reset_orders();
    co_await send(frames::challenge_request(credential_.api_key));
}

asio::awaitable<bool> KrakenFuturesUserStream::handle_text(const std::string& text) {
    if (ws_debug()) log::trace(kLogTarget, "kraken futures private frame", {{"frame", frames::masked_frame(text)}});
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) co_return true;
    if (auto challenge = frames::challenge_of(*doc)) {
        if (!key_) {
            log::warn(kLogTarget, "kraken futures: no usable api_secret to sign the challenge; will reconnect");
            co_return false;
        }
        const std::string signature = corvanite::kraken::sign(*key_, *challenge);
        for (std::string& f : frames::futures_subscribe_messages(credential_.api_key, *challenge, signature)) {
            co_await send(std::move(f));
        }
        co_return true;
    }
    if (const boost::json::object* o = doc->if_object()) {
        const auto event = jr::text_field(*o, "event");
        if (event == std::optional<std::string_view>("subscribed")) subscribed_ = true;
        if (event && (*event == "error" || *event == "subscribed_failed" || *event == "challenge_failed")) {
            log::warn(kLogTarget, "kraken futures private feed refused",
                      {{"event", std::string(*event)},
                       {"message", std::string(jr::text_field(*o, "message").value_or(""))}});
            // Refused before anything flowed: start again after the back-off.
            if (!subscribed_) co_return false;
        }
    }
    for (auto& e : state_.handle(*doc, utils::now_ms())) event_tx_.send(std::move(e));
    // The fills snapshot re-sends recent fills with their fees, which the REST read-back lacks:
    // the read-back is asked for only once the snapshot's fills are in, so they are counted first.
    if (!fills_seen_) {
        if (const boost::json::object* o = doc->if_object(); o != nullptr && !jr::text_field(*o, "event")) {
            const auto feed = jr::text_field(*o, "feed");
            if (feed && (*feed == "fills_snapshot" || *feed == "fills")) {
                fills_seen_ = true;
                event_tx_.send(events::ev::PrivateStreamConnected{});
            }
        }
    }
    co_return true;
}

asio::awaitable<bool> KrakenFuturesUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text: {
            const bool ok = co_await handle_text(frame.data);
            co_return ok;
        }
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> KrakenFuturesUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> KrakenFuturesUserStream::keepalive() {
    if (connection_) (void)co_await connection_.ping();
}

asio::awaitable<void> KrakenFuturesUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool KrakenFuturesUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KrakenFuturesUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::kraken
