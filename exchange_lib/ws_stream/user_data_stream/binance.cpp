#include "exchange_lib/ws_stream/user_data_stream/binance.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::binance {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace rest = corvanite::binance;
namespace msg = ws_api::binance::msg;
using primitives::ApiError;
using primitives::ApiResult;
using ws_stream::ConnectError;
using ws_stream::Frame;

net::WsRequest request_for(std::string url) {
    net::WsRequest r;
    r.url = std::move(url);
    return r;
}

// `text` with every occurrence of `secret` written "***".
std::string scrub(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

// A venue refusal of the key (bad API key, IP or permission) lengthens the wait before the
// next attempt; a transport failure does not.
ConnectError key_error(const ApiError& e) { return ConnectError{primitives::debug_text(e), e.kind() == ApiError::Api}; }

// g++ 12 may destroy a temporary of a co_await full-expression twice when the awaited
// operation ends by cancellation: arguments and operations are named locals here.

std::string rest_host(const ListenKeyClient& c) {
    return std::visit([](const auto& client) { return client.base_url; }, c.client);
}

asio::awaitable<ApiResult<std::string>> create_key(ListenKeyClient c) {
    if (auto* f = std::get_if<rest::BinanceFuturesClient>(&c.client)) {
        auto op = rest::futures::create_listen_key(std::move(*f));
        co_return co_await std::move(op);
    }
    auto op = rest::portfolio::create_listen_key(std::get<rest::BinancePortfolioClient>(std::move(c.client)));
    co_return co_await std::move(op);
}

std::string_view mode_name(BinanceUserStreamMode mode) {
    switch (mode) {
        case BinanceUserStreamMode::LiveFutures: return "LiveFutures";
        case BinanceUserStreamMode::PortfolioMargin: return "PortfolioMargin";
        case BinanceUserStreamMode::FuturesTestnet: return "FuturesTestnet";
    }
    return "LiveFutures";
}

// Renews the key once. A venue refusal (an unknown or revoked key) ends the connection it was
// renewed for through its inbox: pongs keep the socket alive, so a dead key would otherwise
// leave a silent stream for good. A transport failure waits for the next renewal; an inbox
// replaced by a reconnection since takes the end of a connection that is already gone.
asio::awaitable<void> renew_key(ListenKeyClient c, BinanceUserStreamMode mode, ws_stream::FrameSink inbox) {
    // The key lives an hour: a renewal can wait out its host's back-off.
    auto free = api::host_backoff::wait_free(rest_host(c));
    co_await std::move(free);
    ApiResult<bj::value> renewed;
    if (auto* f = std::get_if<rest::BinanceFuturesClient>(&c.client)) {
        auto op = rest::futures::keepalive_listen_key(std::move(*f));
        renewed = co_await std::move(op);
    } else {
        auto op = rest::portfolio::keepalive_listen_key(std::get<rest::BinancePortfolioClient>(std::move(c.client)));
        renewed = co_await std::move(op);
    }
    if (renewed || renewed.error().kind() != ApiError::Api) co_return;
    log::warn(kLogTarget, "listen key renewal refused, reconnecting",
              {{"mode", mode_name(mode)}, {"error", log::lazy([&] { return renewed.error().message(); })}});
    inbox.send(Frame{Frame::Kind::Closed, 0, "listen key renewal refused"});
}

void trace_frame(std::string_view text) {
    log::trace(kLogTarget, "frame", {{"text", log::lazy([&] { return msg::redact(text); })}});
}

template <class Events>
void send_all(const events::EventSender& tx, Events&& events) {
    for (auto& ev : events) tx.send(std::move(ev));
}

}  // namespace

// ---- futures and portfolio margin --------------------------------------------------------

std::string listen_key_url(BinanceUserStreamMode mode, bool market_maker, std::string_view listen_key) {
    std::string url;
    switch (mode) {
        case BinanceUserStreamMode::LiveFutures:
            url = endpoints::get(market_maker ? "binance.futures_mm.ws_stream" : "binance.futures.ws_stream");
            url += "/private";
            break;
        case BinanceUserStreamMode::PortfolioMargin:
            url = endpoints::get("binance.futures.ws_stream");
            url += "/private/pm";
            break;
        case BinanceUserStreamMode::FuturesTestnet:
            url = endpoints::get("binance.futures_testnet.ws_stream");
            url += "/private";
            break;
    }
    url += "/ws/";
    url += listen_key;
    return url;
}

BinanceUserStream::BinanceUserStream(BinanceUserStreamMode mode, ListenKeyClient client, events::EventSender events,
                                     bool market_maker)
    : mode_(mode), client_(std::move(client)), events_(std::move(events)), market_maker_(market_maker) {}

BinanceUserStream::BinanceUserStream(BinanceUserStream&&) noexcept = default;
BinanceUserStream& BinanceUserStream::operator=(BinanceUserStream&&) noexcept = default;
BinanceUserStream::~BinanceUserStream() = default;

asio::awaitable<ws_stream::ConnectResult> BinanceUserStream::connect() {
    // A new key waits for its host's back-off rather than failing once a second until it ends.
    auto free = api::host_backoff::wait_free(rest_host(client_));
    co_await std::move(free);
    auto key_op = create_key(client_);
    ApiResult<std::string> key = co_await std::move(key_op);
    if (!key) co_return tl::unexpected(key_error(key.error()));
    listen_key_ = std::move(*key);

    auto open_op = ws_stream::open_url(listen_key_url(mode_, market_maker_, *listen_key_), inbox_.sender());
    tl::expected<ws_stream::Connection, net::WsError> c = co_await std::move(open_op);
    if (!c) co_return tl::unexpected(ConnectError{scrub(c.error().debug_text(), *listen_key_), false});
    connection_ = std::move(*c);
    log::debug(kLogTarget, "user data stream connected", {{"mode", mode_name(mode_)}});
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BinanceUserStream::subscribe() {
    last_message_ms_ = ws_stream::now_ms();
    renewed_ms_ = last_message_ms_;
    co_return;
}

asio::awaitable<bool> BinanceUserStream::recv(Frame frame) {
    last_message_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed:
            log::debug(kLogTarget, "user data stream lost",
                       {{"e", log::lazy([&] { return listen_key_ ? scrub(frame.data, *listen_key_) : frame.data; })}});
            co_return false;
        case Frame::Kind::Text: co_return handle_text(frame.data);
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:  // the connection answers pings itself
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

bool BinanceUserStream::handle_text(const std::string& text) {
    trace_frame(text);
    std::vector<events::ExecutorEvent> events = parse_futures_event(parser_, text);
    if (!events.empty()) {
        send_all(events_, events);
        return true;
    }
    // The socket stays open after its key expires but carries no more events: a new key and
    // a new socket are needed, and every frame counting as life would otherwise hide that.
    const bj::value* doc = parser_.parse(text);
    const bj::object* obj = doc ? doc->if_object() : nullptr;
    const bj::value* e = obj ? obj->if_contains("e") : nullptr;
    if (e != nullptr && e->is_string() && e->get_string() == "listenKeyExpired") {
        log::info(kLogTarget, "listen key expired, reconnecting", {{"mode", mode_name(mode_)}});
        return false;
    }
    return true;
}

asio::awaitable<void> BinanceUserStream::send(std::string text) {
    auto op = connection_.send_text(text);
    (void)co_await std::move(op);
}

asio::awaitable<void> BinanceUserStream::keepalive() {
    // The pong counts as a frame; a failed ping shows up as the end of the connection.
    auto ping = connection_.ping();
    (void)co_await std::move(ping);
    const std::int64_t now = ws_stream::now_ms();
    if (now - renewed_ms_ < kRenewEveryMs) co_return;
    renewed_ms_ = now;
    auto ex = co_await asio::this_coro::executor;
    // Detached: the loop does not wait for the renewal.
    (void)runtime::spawn(ex, renew_key(client_, mode_, inbox_.sender()));
}

// ---- spot ------------------------------------------------------------------------------

std::string spot_ws_api_url(bool testnet) {
    std::string url = endpoints::get(testnet ? "binance.spot_testnet.ws_api" : "binance.spot.ws_api");
    url += "/ws-api/v3";
    return url;
}

std::string spot_subscribe_message(const rest::Signer& signer, std::int64_t timestamp_ms) {
    return msg::user_data_subscribe(signer, timestamp_ms);
}

BinanceSpotUserStream::BinanceSpotUserStream(credential::BinanceCredential credential, events::EventSender events,
                                             api_module::SharedSymbols traded_symbols, bool testnet)
    : credential_(std::move(credential)),
      signer_(credential_),
      events_(std::move(events)),
      traded_symbols_(std::move(traded_symbols)),
      testnet_(testnet) {}

BinanceSpotUserStream::BinanceSpotUserStream(BinanceSpotUserStream&&) noexcept = default;
BinanceSpotUserStream& BinanceSpotUserStream::operator=(BinanceSpotUserStream&&) noexcept = default;
BinanceSpotUserStream::~BinanceSpotUserStream() = default;

std::optional<bool> BinanceSpotUserStream::classify_answer(const std::string& text) {
    const bj::value* doc = parser_.parse(text);
    const bj::object* obj = doc ? doc->if_object() : nullptr;
    const bj::value* id = obj ? obj->if_contains("id") : nullptr;
    if (id == nullptr || !id->is_string() || id->get_string() != msg::kUserDataSubscribeId) return std::nullopt;
    const bj::value* status = obj->if_contains("status");
    const bool ok = status != nullptr && ((status->is_int64() && status->get_int64() == 200) ||
                                          (status->is_uint64() && status->get_uint64() == 200));
    if (!ok) log::debug(kLogTarget, "spot user data stream subscribe refused", {{"answer", msg::redact(text)}});
    return ok;
}

asio::awaitable<ws_stream::ConnectResult> BinanceSpotUserStream::connect() {
    auto make_frame = [this] {
        std::string request = spot_subscribe_message(signer_, utils::now_ms());
        trace_frame(request);
        return request;
    };
    auto judge = [this](const std::string& text) { return classify_answer(text); };
    auto op = ws_stream::open_and_log_in(inbox_, request_for(spot_ws_api_url(testnet_)), make_frame,
                                         kSubscribeTimeout, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    if (r->answer != ws_stream::LoginAnswer::Accepted) {
        co_return tl::unexpected(
            ConnectError{std::string(kSubscribeRejected), r->answer == ws_stream::LoginAnswer::Refused, true});
    }
    connection_ = std::move(r->connection);
    log::debug(kLogTarget, "spot user data stream subscribed", {{"testnet", testnet_}});
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BinanceSpotUserStream::subscribe() {
    last_message_ms_ = ws_stream::now_ms();
    co_return;
}

asio::awaitable<bool> BinanceSpotUserStream::recv(Frame frame) {
    last_message_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed:
            log::debug(kLogTarget, "spot user data stream lost", {{"e", frame.data}});
            co_return false;
        case Frame::Kind::Text: {
            trace_frame(frame.data);
            // Read once per frame: a change of the executor's symbols applies from the next one.
            const BaseAssetMap bases =
                base_asset_map(traded_symbols_ ? traded_symbols_->snapshot() : std::vector<primitives::Symbol>());
            send_all(events_, parse_spot_event(parser_, frame.data, bases));
            co_return true;
        }
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:  // the connection answers pings itself
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> BinanceSpotUserStream::send(std::string text) {
    auto op = connection_.send_text(text);
    (void)co_await std::move(op);
}

asio::awaitable<void> BinanceSpotUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool BinanceSpotUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_message_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BinanceUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BinanceSpotUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::binance
