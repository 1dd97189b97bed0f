#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/gateio.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/gateio/session.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::gateio {

namespace asio = boost::asio;
namespace jr = api::json_read;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::vector<Subscription> subscriptions(bool spot, std::string_view user_id, bool single_currency) {
    if (spot) {
        return {{"spot.orders", R"(["!all"])"}, {"spot.usertrades", R"(["!all"])"}, {"spot.balances", "[]"}};
    }
    std::string uid;
    json_text::append_string(uid, user_id);
    std::vector<Subscription> out{{"futures.orders", "[" + uid + R"(,"!all"])"},
                                  {"futures.usertrades", "[" + uid + R"(,"!all"])"},
                                  {"futures.positions", "[" + uid + R"(,"!all"])"}};
    if (!single_currency) out.push_back({"futures.balances", "[" + uid + "]"});
    return out;
}

std::string subscribe_message(const credential::GateioCredential& credential, std::string_view channel,
                              std::string_view payload, std::int64_t now_s) {
    std::string signed_text = "channel=";
    signed_text.append(channel).append("&event=subscribe&time=").append(std::to_string(now_s));
    const auto mac = credential::hmac_sha512(credential.api_secret, signed_text);
    std::string out = "{";
    json_text::frame::int_member(out, "time", now_s, true);
    json_text::frame::text_member(out, "channel", channel);
    json_text::frame::text_member(out, "event", "subscribe");
    json_text::frame::key(out, "payload");
    out.append(payload);
    json_text::frame::key(out, "auth");
    out.push_back('{');
    json_text::frame::text_member(out, "method", "api_key", true);
    json_text::frame::text_member(out, "KEY", credential.api_key);
    json_text::frame::text_member(out, "SIGN", encoding::hex_encode(encoding::Bytes(mac.data(), mac.size())));
    out.append("}}");
    return out;
}

GateioUserStream::GateioUserStream(credential::GateioCredential credential, std::string user_id, bool testnet,
                                   events::EventSender event_tx)
    : credential_(std::move(credential)),
      user_id_(std::move(user_id)),
      testnet_(testnet),
      symbols_(api_module::make_shared_symbols()),
      event_tx_(std::move(event_tx)) {}

GateioUserStream::GateioUserStream(GateioUserStream&&) noexcept = default;
GateioUserStream& GateioUserStream::operator=(GateioUserStream&&) noexcept = default;
GateioUserStream::~GateioUserStream() = default;

void GateioUserStream::set_spot(api_module::SharedSymbols symbols) {
    spot_ = true;
    if (symbols) symbols_ = std::move(symbols);
}

asio::awaitable<ws_stream::ConnectResult> GateioUserStream::connect() {
    auto op = ws_stream::open_url(ws_api::gateio::ws_url(spot_, testnet_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> GateioUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    const std::vector<Subscription> channels = subscriptions(spot_, user_id_, single_currency_);
    awaiting_channels_ = channels.size();
    for (const Subscription& s : channels) {
        co_await send(subscribe_message(credential_, s.channel, s.payload, utils::now_s()));
    }
}

void GateioUserStream::note_subscribed(const boost::json::value& doc) {
    if (awaiting_channels_ == 0) return;
    const boost::json::object* o = doc.if_object();
    if (o == nullptr || jr::text_field(*o, "event") != std::optional<std::string_view>("subscribe")) return;
    const boost::json::value* result = jr::field(*o, "result");
    const boost::json::object* r = result != nullptr ? jr::as_object(*result) : nullptr;
    if (r == nullptr || jr::text_field(*r, "status") != std::optional<std::string_view>("success")) return;
    if (--awaiting_channels_ == 0) event_tx_.send(events::ev::PrivateStreamConnected{});
}

void GateioUserStream::handle_text(const std::string& text) {
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return;
    note_subscribed(*doc);
    corvanite::gateio::user::BaseMap base_map;
    if (spot_) {
        for (const primitives::Symbol& s : symbols_->snapshot()) base_map.insert_or_assign(s.base, s);
    }
    for (auto& event : corvanite::gateio::user::dispatch(*doc, spot_, base_map, utils::now_ms())) {
        event_tx_.send(std::move(event));
    }
}

asio::awaitable<bool> GateioUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text:
            // A refused channel would show only as missing events: it is asked for again.
            if (ws_stream::refused(ws_stream::refusal::gateio, "gateio user stream", frame.data)) co_return false;
            handle_text(frame.data);
            co_return true;
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> GateioUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> GateioUserStream::keepalive() { co_await send(ws_api::gateio::msg::ping(spot_, utils::now_s())); }

asio::awaitable<void> GateioUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool GateioUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, GateioUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::gateio
