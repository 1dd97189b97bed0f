#include "exchange_lib/ws_stream/user_data_stream/aster.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::aster {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace rest = corvanite::aster::rest;
using primitives::ApiError;
using primitives::ApiResult;
using ws_stream::ConnectError;
using ws_stream::Frame;

constexpr std::string_view kLogTarget = "corvanite::user_data_stream::aster";

std::string scrub(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

bool is_spot(const AsterClientKind& c) { return c.index() == 2; }

// After each balance, the position of every traded pair on that base (ETH for both ETHBTC and
// ETHUSDT); a balance of an asset no traded pair has as base gives none.
std::vector<events::ExecutorEvent> with_spot_positions(std::vector<events::ExecutorEvent> in,
                                                       const api_module::SharedSymbols& traded) {
    const bool balances = std::any_of(in.begin(), in.end(), [](const events::ExecutorEvent& e) {
        return std::holds_alternative<events::ev::BalanceUpdate>(e);
    });
    if (!balances || !traded) return in;
    const std::vector<primitives::Symbol> symbols = traded->snapshot();
    std::vector<events::ExecutorEvent> out;
    out.reserve(in.size() + symbols.size());
    for (events::ExecutorEvent& e : in) {
        const auto* b = std::get_if<events::ev::BalanceUpdate>(&e);
        if (b == nullptr) {
            out.push_back(std::move(e));
            continue;
        }
        const primitives::Asset asset = b->asset;
        const primitives::Balance balance = b->balance;
        out.push_back(std::move(e));
        for (const primitives::Symbol& s : symbols) {
            if (s.base != asset) continue;
            out.push_back(
                events::ev::PositionUpdate{s, primitives::Position{balance.amount, 0.0, balance.update_ts_ms}});
        }
    }
    return out;
}

std::string rest_host(const AsterClientKind& c) {
    switch (c.index()) {
        case 0: return std::get<0>(c).base_url();
        case 1: return std::get<1>(c).base_url();
        default: return std::get<2>(c).base_url();
    }
}

bool testnet_of(const AsterClientKind& c) {
    return std::visit([](const auto& client) { return client.testnet; }, c);
}

}  // namespace

std::string listen_key_url(const AsterClientKind& client, std::string_view listen_key) {
    std::string url = corvanite::aster::stream_base_url(is_spot(client), testnet_of(client));
    url += "/ws/";
    url += listen_key;
    return url;
}

AsterUserStream::AsterUserStream(AsterClientKind client, api_module::SharedSymbols traded_symbols,
                                 events::EventSender events)
    : client_(std::move(client)), traded_symbols_(std::move(traded_symbols)), events_(std::move(events)) {}

AsterUserStream::AsterUserStream(AsterUserStream&&) noexcept = default;
AsterUserStream& AsterUserStream::operator=(AsterUserStream&&) noexcept = default;
AsterUserStream::~AsterUserStream() = default;

asio::awaitable<ws_stream::ConnectResult> AsterUserStream::connect() {
    auto free = api::host_backoff::wait_free(rest_host(client_));
    co_await std::move(free);
    auto key_op = rest::create_listen_key(client_);
    ApiResult<std::string> key = co_await std::move(key_op);
    if (!key) {
        co_return tl::unexpected(
            ConnectError{primitives::debug_text(key.error()), key.error().kind() == ApiError::Api});
    }
    listen_key_ = std::move(*key);
    auto open_op = ws_stream::open_url(listen_key_url(client_, *listen_key_), inbox_.sender());
    tl::expected<ws_stream::Connection, net::WsError> c = co_await std::move(open_op);
    if (!c) co_return tl::unexpected(ConnectError{scrub(c.error().debug_text(), *listen_key_), false});
    connection_ = std::move(*c);
    log::debug(kLogTarget, "user data stream connected", {{"spot", is_spot(client_)}});
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> AsterUserStream::subscribe() {
    last_message_ms_ = ws_stream::now_ms();
    renewed_ms_ = last_message_ms_;
    co_return;
}

asio::awaitable<bool> AsterUserStream::recv(Frame frame) {
    last_message_ms_ = ws_stream::now_ms();
    switch (frame.kind) {
        case Frame::Kind::Closed:
            log::debug(kLogTarget, "user data stream lost",
                       {{"e", log::lazy([&] { return listen_key_ ? scrub(frame.data, *listen_key_) : frame.data; })}});
            co_return false;
        case Frame::Kind::Text: co_return handle_text(frame.data);
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

bool AsterUserStream::handle_text(const std::string& text) {
    std::vector<events::ExecutorEvent> out;
    if (is_spot(client_)) {
        // The spot stream sends the events bare; the spot reader takes them in an envelope.
        std::string wrapped;
        wrapped.reserve(text.size() + 10);
        wrapped.append("{\"event\":").append(text).push_back('}');
        static const user_data_stream::binance::BaseAssetMap kNoBases;
        out = with_spot_positions(
            user_data_stream::binance::parse_spot_event(parser_, wrapped, kNoBases, primitives::Exchange::Aster),
            traded_symbols_);
    } else {
        out = user_data_stream::binance::parse_futures_event(parser_, text);
    }
    if (!out.empty()) {
        for (auto& ev : out) events_.send(std::move(ev));
        return true;
    }
    const bj::value* doc = parser_.parse(text);
    const bj::object* obj = doc ? doc->if_object() : nullptr;
    const bj::value* e = obj ? obj->if_contains("e") : nullptr;
    if (e != nullptr && e->is_string() && e->get_string() == "listenKeyExpired") {
        log::info(kLogTarget, "listen key expired, reconnecting");
        return false;
    }
    return true;
}

asio::awaitable<void> AsterUserStream::send(std::string text) {
    auto op = connection_.send_text(text);
    (void)co_await std::move(op);
}

asio::awaitable<void> AsterUserStream::keepalive() {
    auto ping = connection_.ping();
    (void)co_await std::move(ping);
    const std::int64_t now = ws_stream::now_ms();
    if (now - renewed_ms_ < kRenewEveryMs || !listen_key_) co_return;
    renewed_ms_ = now;
    auto ex = co_await asio::this_coro::executor;
    (void)runtime::spawn(ex, keepalive_listen_key(client_, *listen_key_, inbox_.sender()));
}

asio::awaitable<void> keepalive_listen_key(AsterClientKind client, std::string listen_key, ws_stream::FrameSink inbox) {
    auto op = rest::keepalive_listen_key(client, std::move(listen_key));
    ApiResult<void> renewed = co_await std::move(op);
    // Only the venue's refusal means the key is gone; a transport failure waits for the next tick.
    if (renewed || renewed.error().kind() != ApiError::Api) co_return;
    log::warn(kLogTarget, "listen key renewal refused, reconnecting",
              {{"error", log::lazy([&] { return renewed.error().message(); })}});
    inbox.send(Frame{Frame::Kind::Closed, 0, "listen key renewal refused"});
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, AsterUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::aster
