#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/orderly.hpp"

#include <utility>

#include "exchange_lib/api/orderly/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::orderly {

namespace asio = boost::asio;
namespace user = corvanite::orderly::user;
using ws_stream::ConnectError;
using ws_stream::Frame;

OrderlyUserStream::OrderlyUserStream(credential::OrderlyCredential credential, bool testnet,
                                     events::EventSender event_tx)
    : signer_(corvanite::orderly::OrderlySigner::make(std::move(credential))),
      testnet_(testnet),
      event_tx_(std::move(event_tx)) {}

OrderlyUserStream::OrderlyUserStream(OrderlyUserStream&&) noexcept = default;
OrderlyUserStream& OrderlyUserStream::operator=(OrderlyUserStream&&) noexcept = default;
OrderlyUserStream::~OrderlyUserStream() = default;

std::string OrderlyUserStream::url() const {
    return user::stream_url(endpoints::get(testnet_ ? "orderly.testnet.ws_user" : "orderly.live.ws_user"),
                            signer_->credential.account_id);
}

std::optional<bool> OrderlyUserStream::judge_auth(const std::string& text) {
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return std::nullopt;
    const auto answer = user::auth_answer(*doc);
    if (!answer) return std::nullopt;
    if (!answer->accepted)
        log::warn(kLogTarget, "orderly user stream authentication refused", {{"code", answer->code}, {"msg", answer->msg}});
    return answer->accepted;
}

asio::awaitable<ws_stream::ConnectResult> OrderlyUserStream::connect() {
    // A secret that cannot sign is refused like a rejected key: retried with the growing delay.
    if (!signer_->key) {
        log::warn(kLogTarget, "orderly user stream cannot authenticate", {{"error", "orderly key: " + signer_->key.error()}});
        co_return tl::unexpected(ConnectError{std::string(kAuthRejected), true, true});
    }
    auto signer = signer_;
    auto make_frame = [signer] { return user::auth_frame(*signer, utils::now_ms()).value_or(std::string()); };
    auto judge = [this](const std::string& text) { return judge_auth(text); };
    net::WsRequest request{url(), {}};
    auto op = ws_stream::open_and_log_in(inbox_, std::move(request), make_frame, kAuthTimeoutMs, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    using ws_stream::LoginAnswer;
    if (r->answer == LoginAnswer::Refused) co_return tl::unexpected(ConnectError{std::string(kAuthRejected), true, true});
    if (r->answer != LoginAnswer::Accepted) {
        const bool closed = r->answer == LoginAnswer::Closed;
        log::warn(kLogTarget, "orderly user stream authentication failed",
                  {{"error", closed ? "connection closed" : "no answer within 5 s"}});
        co_return tl::unexpected(ConnectError{std::string(kAuthRejected), false, true});
    }
    connection_ = std::move(r->connection);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> OrderlyUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    co_await send(user::subscribe_frame());
    co_await send(user::position_subscribe_frame());
}

asio::awaitable<bool> OrderlyUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    if (frame.kind == Frame::Kind::Closed) co_return false;
    if (frame.kind != Frame::Kind::Text) co_return true;
    if (ws_stream::refused(ws_stream::refusal::orderly, "orderly user stream", frame.data)) co_return false;
    const boost::json::value* doc = parser_.parse(frame.data);
    if (doc == nullptr) co_return true;
    if (const auto* o = doc->if_object()) {
        const auto* event = o->if_contains("event");
        if (event != nullptr && event->is_string() && event->get_string() == "ping") {
            const auto* ts = o->if_contains("ts");
            const std::int64_t t = ts != nullptr && ts->is_int64() ? ts->get_int64() : utils::now_ms();
            co_await send(R"({"event":"pong","ts":)" + std::to_string(t) + "}");
            co_return true;
        }
    }
    for (auto& event : user::dispatch(*doc)) event_tx_.send(std::move(event));
    co_return true;
}

asio::awaitable<void> OrderlyUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> OrderlyUserStream::keepalive() { co_await send(user::ping_frame()); }

asio::awaitable<void> OrderlyUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool OrderlyUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, OrderlyUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::orderly
