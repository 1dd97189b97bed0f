#include "exchange_lib/ws_stream/user_data_stream/deribit.hpp"

#include <algorithm>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/deribit/session.hpp"
#include "exchange_lib/ws_stream/login.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::deribit {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;
namespace stream = corvanite::deribit::stream;
using primitives::InstrumentKind;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::vector<std::string> channels(InstrumentKind kind) {
    if (kind == InstrumentKind::Spot)
        return {"user.changes.spot.USDC.raw", "user.changes.spot.USDT.raw", "user.portfolio.any"};
    return {"user.changes.future.USDC.raw", "user.portfolio.USDC"};
}

DeribitUserStream::DeribitUserStream(credential::DeribitCredential credential, bool testnet, InstrumentKind kind,
                                     events::EventSender event_tx, api_module::SharedSymbols symbols,
                                     ws_api::deribit::SharedOrderIds order_ids)
    : credential_(std::move(credential)),
      testnet_(testnet),
      kind_(kind),
      event_tx_(std::move(event_tx)),
      symbols_(symbols ? std::move(symbols) : api_module::make_shared_symbols()),
      order_ids_(std::move(order_ids)) {}

DeribitUserStream::DeribitUserStream(DeribitUserStream&&) noexcept = default;
DeribitUserStream& DeribitUserStream::operator=(DeribitUserStream&&) noexcept = default;
DeribitUserStream::~DeribitUserStream() = default;

std::optional<bool> DeribitUserStream::judge_login(const std::string& text, const std::string& id) {
    const bj::value* doc = parser_.parse(text);
    const bj::object* obj = doc != nullptr ? doc->if_object() : nullptr;
    if (obj == nullptr || stream::reply_id(*obj) != id) return std::nullopt;
    const bj::value* error = obj->if_contains("error");
    if (error != nullptr && !error->is_null()) {
        const auto e = corvanite::deribit::read_rpc_error(*error);
        log::warn(kLogTarget, "deribit user stream login refused", {{"code", e.code}, {"msg", e.message}});
        return false;
    }
    const bj::value* result = obj->if_contains("result");
    const bj::object* r = result != nullptr ? result->if_object() : nullptr;
    if (r == nullptr || !jr::text_field(*r, "access_token")) {
        log::warn(kLogTarget, "deribit user stream login refused", {{"code", 0}, {"msg", "reply without access_token"}});
        return false;
    }
    return true;
}

asio::awaitable<ws_stream::ConnectResult> DeribitUserStream::connect() {
    const std::string id = std::to_string(next_request_id_++);
    auto make_frame = [this, id] {
        std::string params = R"({"grant_type":"client_credentials","client_id":)";
        params.append(json_text::quote(credential_.client_id)).append(R"(,"client_secret":)");
        params.append(json_text::quote(credential_.client_secret)).push_back('}');
        return stream::request(std::stoull(id), "public/auth", params);
    };
    auto judge = [this, id](const std::string& text) { return judge_login(text, id); };
    net::WsRequest request{ws_api::deribit::ws_url(testnet_), {}};
    auto op = ws_stream::open_and_log_in(inbox_, std::move(request), make_frame, kLoginTimeout, judge);
    auto r = co_await std::move(op);
    if (!r) co_return tl::unexpected(std::move(r.error()));
    using ws_stream::LoginAnswer;
    if (r->answer != LoginAnswer::Accepted) {
        const char* why = r->answer == LoginAnswer::Refused  ? "login refused"
                          : r->answer == LoginAnswer::Closed ? "connection closed during login"
                                                             : "no login answer within 5 s";
        if (r->answer != LoginAnswer::Refused) log::warn(kLogTarget, "deribit user stream login failed", {{"error", why}});
        co_return tl::unexpected(ConnectError{std::string("deribit user stream ") + why, r->answer == LoginAnswer::Refused, true});
    }
    connection_ = std::move(r->connection);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> DeribitUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    co_await send(stream::request(next_request_id_++, "public/set_heartbeat", R"({"interval":30})"));
    const std::uint64_t id = next_request_id_++;
    subscription_id_ = std::to_string(id);
    co_await send(stream::subscribe_request(id, "private/subscribe", channels(kind_)));
}

bool DeribitUserStream::check_subscription(const bj::object& reply) {
    subscription_id_.reset();
    const bj::value* error = reply.if_contains("error");
    if (error != nullptr && !error->is_null()) {
        const auto e = corvanite::deribit::read_rpc_error(*error);
        log::warn(kLogTarget, "deribit user stream subscription refused", {{"code", e.code}, {"msg", e.message}});
        return false;
    }
    const auto confirmed = stream::confirmed_channels(reply);
    for (const std::string& wanted : channels(kind_)) {
        if (std::find(confirmed.begin(), confirmed.end(), wanted) == confirmed.end()) {
            log::warn(kLogTarget, "deribit user stream subscription incomplete", {{"missing", wanted}});
            return false;
        }
    }
    return true;
}

asio::awaitable<bool> DeribitUserStream::recv(Frame frame) {
    // Every frame is a sign of life; on a quiet account the heartbeats keep it so.
    last_msg_ms_ = ws_stream::now_ms();
    if (frame.kind == Frame::Kind::Closed) co_return false;
    if (frame.kind != Frame::Kind::Text) co_return true;
    const bj::value* doc = parser_.parse(frame.data);
    const bj::object* obj = doc != nullptr ? doc->if_object() : nullptr;
    if (obj == nullptr) co_return true;
    if (stream::heartbeat_of(*doc) == stream::Heartbeat::TestRequest) {
        co_await send(std::string(stream::kHeartbeatAnswer));
        co_return true;
    }
    if (subscription_id_ && stream::reply_id(*obj) == subscription_id_) co_return check_subscription(*obj);
    stream::BaseAssetMap bases;
    if (kind_ == InstrumentKind::Spot) {
        for (const auto& s : symbols_->snapshot()) bases.insert_or_assign(s.base, s);
    }
    for (auto& event : stream::user_dispatch(*doc, bases)) {
        if (order_ids_ != nullptr) {
            if (const auto* u = std::get_if<events::ev::OrderUpdate>(&event)) {
                const auto status = u->order->status.kind();
                if (status == primitives::OrderStatus::Filled || status == primitives::OrderStatus::Canceled ||
                    status == primitives::OrderStatus::Expired || u->order->status == primitives::OrderStatus::other("rejected"))
                    order_ids_->erase(u->order->client_order_id);
            }
        }
        event_tx_.send(std::move(event));
    }
    co_return true;
}

asio::awaitable<void> DeribitUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> DeribitUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool DeribitUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms, kStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, DeribitUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::deribit
