#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/bitget.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::bitget {

namespace asio = boost::asio;
namespace user = corvanite::bitget::user;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string private_url(bool uta, bool demo) {
    std::string url = endpoints::get(demo ? "bitget.demo.ws_user" : "bitget.live.ws_user");
    url.append(uta ? "/v3/ws/private" : "/v2/ws/private");
    return url;
}

std::optional<user::LoginReply> parse_login_reply(api::FrameParser& parser, std::string_view text) {
    if (text == "pong") return std::nullopt;
    const boost::json::value* doc = parser.parse(text);
    if (doc == nullptr) return std::nullopt;
    return user::login_reply(*doc);
}

BitgetUserStream::BitgetUserStream(credential::BitgetCredential credential, events::EventSender event_tx, bool uta,
                                   bool demo)
    : credential_(std::move(credential)),
      event_tx_(std::move(event_tx)),
      uta_(uta),
      demo_(demo),
      symbols_(api_module::make_shared_symbols()) {}

BitgetUserStream::BitgetUserStream(BitgetUserStream&&) noexcept = default;
BitgetUserStream& BitgetUserStream::operator=(BitgetUserStream&&) noexcept = default;
BitgetUserStream::~BitgetUserStream() = default;

void BitgetUserStream::set_spot(api_module::SharedSymbols symbols) {
    spot_ = true;
    if (symbols) symbols_ = std::move(symbols);
}

asio::awaitable<ws_stream::ConnectResult> BitgetUserStream::connect() {
    const std::string_view failed = uta_ ? kUtaLoginFailed : kLoginFailed;
    auto make_frame = [this] { return user::login_frame(credential_, utils::now_ms() / 1000); };
    auto judge = [this, failed](const std::string& text) -> std::optional<bool> {
        const auto reply = parse_login_reply(parser_, text);
        if (!reply) return std::nullopt;
        if (!reply->accepted) log::warn(kLogTarget, failed, {{"code", reply->code}, {"msg", reply->msg}});
        return reply->accepted;
    };
    net::WsRequest request{private_url(uta_, demo_), {}};
    auto op = ws_stream::open_and_log_in(inbox_, std::move(request), make_frame, kLoginTimeout, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    using ws_stream::LoginAnswer;
    if (r->answer == LoginAnswer::Refused) co_return tl::unexpected(ConnectError{std::string(failed), true, true});
    if (r->answer != LoginAnswer::Accepted) {
        const bool closed = r->answer == LoginAnswer::Closed;
        log::warn(kLogTarget, failed, {{"code", closed ? "connection closed" : "no answer within 5 s"}});
        co_return tl::unexpected(ConnectError{std::string(failed), false, true});
    }
    connection_ = std::move(r->connection);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BitgetUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    std::string frame = uta_ ? user::uta_subscription_frame(spot_) : user::subscription_frame(spot_);
    co_await send(std::move(frame));
}

void BitgetUserStream::handle_text(std::string_view text) {
    if (text == "pong") return;
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return;
    user::Events events;
    if (spot_) {
        user::BaseMap traded;
        for (const primitives::Symbol& s : symbols_->snapshot()) traded.insert_or_assign(s.base, s);
        events = uta_ ? user::uta::dispatch_spot(*doc, traded) : user::dispatch_spot(*doc, traded);
    } else if (uta_) {
        if (auto r = user::uta::dispatch_futures(*doc)) events = std::move(*r);
    } else {
        events = user::handle_futures(*doc, position_symbols_);
    }
    for (auto& e : events) event_tx_.send(std::move(e));
}

asio::awaitable<bool> BitgetUserStream::recv(Frame frame) {
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text:
            last_msg_ms_ = ws_stream::now_ms();
            if (ws_stream::refused(ws_stream::refusal::bitget, "bitget user stream", frame.data)) co_return false;
            handle_text(frame.data);
            co_return true;
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> BitgetUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> BitgetUserStream::keepalive() { co_await send("ping"); }

asio::awaitable<void> BitgetUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool BitgetUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BitgetUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::bitget
