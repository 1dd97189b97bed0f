#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/bybit.hpp"

#include <utility>
#include <vector>

#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/bybit/replies.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::bybit {

namespace asio = boost::asio;
using ws_stream::ConnectError;
using ws_stream::Frame;

namespace {

constexpr std::string_view kPing = R"({"op":"ping"})";

}  // namespace

std::string private_url(bool testnet) {
    return endpoints::get(testnet ? "bybit.testnet.ws_stream" : "bybit.live.ws_stream") + "/v5/private";
}

BybitUserStream::BybitUserStream(credential::BybitCredential credential, bool testnet, events::EventSender event_tx)
    : credential_(std::move(credential)),
      testnet_(testnet),
      symbols_(api_module::make_shared_symbols()),
      event_tx_(std::move(event_tx)) {}

BybitUserStream::BybitUserStream(BybitUserStream&&) noexcept = default;
BybitUserStream& BybitUserStream::operator=(BybitUserStream&&) noexcept = default;
BybitUserStream::~BybitUserStream() = default;

void BybitUserStream::set_spot(api_module::SharedSymbols symbols) {
    spot_ = true;
    if (symbols) symbols_ = std::move(symbols);
}

std::optional<bool> BybitUserStream::judge_auth(const std::string& text) {
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr) return std::nullopt;
    const std::optional<bool> decided = ws_api::bybit::auth_reply(*doc);
    if (decided && !*decided) log::warn(kLogTarget, "bybit user stream auth refused", {{"reply", text}});
    return decided;
}

asio::awaitable<ws_stream::ConnectResult> BybitUserStream::connect() {
    auto make_frame = [this] {
        return ws_api::bybit::msg::auth(credential_, ws_api::bybit::kAuthWindowMs, utils::now_ms());
    };
    auto judge = [this](const std::string& text) { return judge_auth(text); };
    net::WsRequest request{private_url(testnet_), {}};
    auto op = ws_stream::open_and_log_in(inbox_, std::move(request), make_frame, kAuthTimeout, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    if (r->answer != ws_stream::LoginAnswer::Accepted) {
        log::warn(kLogTarget, "bybit user stream auth failed");
        co_return tl::unexpected(
            ConnectError{std::string(kAuthRejected), r->answer == ws_stream::LoginAnswer::Refused, true});
    }
    connection_ = std::move(r->connection);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BybitUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    std::string frame(spot_ ? kSpotSubscription : kLinearSubscription);
    co_await send(std::move(frame));
}

asio::awaitable<bool> BybitUserStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text: {
            if (ws_stream::refused(ws_stream::refusal::bybit, "bybit user stream", frame.data)) co_return false;
            const std::vector<primitives::Symbol> symbols = spot_ ? symbols_->snapshot() : std::vector<primitives::Symbol>{};
            for (auto& event : dispatch_text(parser_, frame.data, symbols, spot_)) event_tx_.send(std::move(event));
            co_return true;
        }
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> BybitUserStream::send(std::string text) { co_await ws_stream::send_if_open(connection_, std::move(text)); }

asio::awaitable<void> BybitUserStream::keepalive() {
    std::string ping(kPing);
    co_await send(std::move(ping));
}

asio::awaitable<void> BybitUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool BybitUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BybitUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::bybit
