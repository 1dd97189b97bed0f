#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/okx.hpp"

#include <utility>
#include <vector>

#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::okx {

namespace asio = boost::asio;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string private_url(bool vip, bool simulated) {
    const char* key = simulated ? "okx.demo.ws" : vip ? "okx.colo.ws" : "okx.live.ws";
    return endpoints::get(key) + "/ws/v5/private";
}

std::string subscription(bool spot) {
    std::string out = R"({"op":"subscribe","args":[{"channel":"balance_and_position"},{"channel":"orders","instType":")";
    out.append(spot ? "SPOT" : "SWAP").append("\"}]}");
    return out;
}

OkxUserStream::OkxUserStream(credential::OkxCredential credential, bool vip, bool simulated,
                             events::EventSender event_tx)
    : credential_(std::move(credential)),
      vip_(vip),
      simulated_(simulated),
      symbols_(api_module::make_shared_symbols()),
      event_tx_(std::move(event_tx)) {}

OkxUserStream::OkxUserStream(OkxUserStream&&) noexcept = default;
OkxUserStream& OkxUserStream::operator=(OkxUserStream&&) noexcept = default;
OkxUserStream::~OkxUserStream() = default;

void OkxUserStream::set_spot(api_module::SharedSymbols symbols) {
    spot_ = true;
    if (symbols) symbols_ = std::move(symbols);
}

std::optional<bool> OkxUserStream::judge_login(const std::string& text) {
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return std::nullopt;
    const auto answer = ws_api::okx::login_answer(*doc);
    if (!answer) return std::nullopt;
    if (!answer->accepted)
        log::warn(kLogTarget, "okx user stream login refused", {{"code", answer->code}, {"msg", answer->msg}});
    return answer->accepted;
}

asio::awaitable<ws_stream::ConnectResult> OkxUserStream::connect() {
    auto make_frame = [this] { return ws_api::okx::msg::login(credential_, utils::now_s()); };
    auto judge = [this](const std::string& text) { return judge_login(text); };
    net::WsRequest request{private_url(vip_, simulated_), {}};
    auto op = ws_stream::open_and_log_in(inbox_, std::move(request), make_frame, kLoginTimeoutMs, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    using ws_stream::LoginAnswer;
    if (r->answer == LoginAnswer::Refused) co_return tl::unexpected(ConnectError{std::string(kLoginRejected), true, true});
    if (r->answer != LoginAnswer::Accepted) {
        const bool closed = r->answer == LoginAnswer::Closed;
        log::warn(kLogTarget, "okx user stream login failed",
                  {{"error", closed ? "connection closed" : "no answer within 5 s"}});
        co_return tl::unexpected(ConnectError{std::string(closed ? kLoginRejected : kLoginTimeout), false, true});
    }
    connection_ = std::move(r->connection);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> OkxUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    co_return;
}

asio::awaitable<bool> OkxUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text: {
            if (frame.data == "pong") co_return true;
            if (ws_stream::refused(ws_stream::refusal::okx, "okx user stream", frame.data)) co_return false;
            const boost::json::value* doc = parser_.parse(frame.data);
            if (doc == nullptr) co_return true;
            const std::vector<primitives::Symbol> symbols = spot_ ? symbols_->snapshot() : std::vector<primitives::Symbol>{};
            for (auto& event : corvanite::okx::user::dispatch(*doc, symbols, spot_)) event_tx_.send(std::move(event));
            co_return true;
        }
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> OkxUserStream::send(std::string text) { co_await ws_stream::send_if_open(connection_, std::move(text)); }

asio::awaitable<void> OkxUserStream::keepalive() { co_await send("ping"); }

asio::awaitable<void> OkxUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool OkxUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, OkxUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::okx
