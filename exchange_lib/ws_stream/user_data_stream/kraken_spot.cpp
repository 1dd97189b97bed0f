#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kraken_spot.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kraken.hpp"

namespace corvanite::user_data_stream::kraken_spot {

namespace asio = boost::asio;
namespace frames = corvanite::kraken::frames;
namespace jr = api::json_read;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string private_ws_url() { return endpoints::get("kraken.spot.ws_user") + "/v2"; }

KrakenSpotUserStream::KrakenSpotUserStream(corvanite::kraken::KrakenSpotClient client, events::EventSender event_tx)
    : client_(std::move(client)), event_tx_(std::move(event_tx)), symbols_(api_module::make_shared_symbols()) {}

KrakenSpotUserStream::KrakenSpotUserStream(KrakenSpotUserStream&&) noexcept = default;
KrakenSpotUserStream& KrakenSpotUserStream::operator=(KrakenSpotUserStream&&) noexcept = default;
KrakenSpotUserStream::~KrakenSpotUserStream() = default;

void KrakenSpotUserStream::set_symbols(api_module::SharedSymbols symbols) {
    if (symbols) symbols_ = std::move(symbols);
}

asio::awaitable<ws_stream::ConnectResult> KrakenSpotUserStream::connect() {
    auto op = ws_stream::open_url(private_ws_url(), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> KrakenSpotUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    state_.reset_orders();
    auto token = co_await corvanite::kraken::client_spot::get_websockets_token(client_);
    if (!token) {
        log::warn(kLogTarget, "kraken spot: GetWebSocketsToken failed; will reconnect", {{"e", token.error().message()}});
        token_.reset();
        // Stale at once: the loop closes this connection and the back-off spaces the retries.
        last_msg_ms_ = 0;
        co_return;
    }
    token_ = std::move(*token);
    co_await send(frames::spot_executions_subscription(*token_));
    co_await send(frames::spot_balances_subscription(*token_));
}

bool KrakenSpotUserStream::handle_text(const std::string& text) {
    if (user_data_stream::kraken::ws_debug()) {
        log::trace(kLogTarget, "kraken spot private frame", {{"frame", frames::masked_frame(text)}});
    }
    if (ws_stream::refused(ws_stream::refusal::kraken_spot, "kraken spot user stream", text)) return false;
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return true;
    for (auto& e : state_.handle(*doc, symbols_->snapshot(), utils::now_ms())) event_tx_.send(std::move(e));
    return true;
}

asio::awaitable<bool> KrakenSpotUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text: co_return handle_text(frame.data);
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> KrakenSpotUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> KrakenSpotUserStream::keepalive() {
    ++last_req_id_;
    co_await send(frames::spot_ping(last_req_id_));
}

asio::awaitable<void> KrakenSpotUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool KrakenSpotUserStream::is_stale(std::int64_t now_ms) const {
    // Without a token nothing was subscribed: answered pings and greetings must not keep such a
    // connection open, or the account would go unheard for good.
    if (!token_) return true;
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KrakenSpotUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::kraken_spot
