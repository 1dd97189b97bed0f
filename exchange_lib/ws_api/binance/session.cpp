#include "exchange_lib/ws_api/binance/session.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"

namespace corvanite::ws_api::binance {

namespace asio = boost::asio;
namespace jr = api::json_read;
using api::FrameParser;
using corvanite::binance::Signer;
using runtime::Clock;

namespace {

constexpr TaskTexts kTexts{
    .target = kLogTarget,
    .bad_url = "",  // an unusable URL is a failed connect like any other
    .login_ok = "ws_api logon successful",
    .login_failed = "ws_api logon failed",
};

// Reads frames until the logon reply decides. Other frames are skipped; the end of the
// connection is a refusal.
asio::awaitable<tl::expected<void, std::string>> await_logon_reply(Link& link, FrameParser& parser,
                                                                   std::string id) {
    for (;;) {
        auto in = co_await link.frames().async_recv();
        if (!in || in->kind == Incoming::Kind::End) co_return tl::unexpected(std::string("logon rejected"));
        if (in->kind != Incoming::Kind::Text) continue;
        const boost::json::value* doc = parser.parse(in->data);
        const boost::json::object* obj = doc ? doc->if_object() : nullptr;
        if (obj == nullptr || jr::text_field(*obj, "id") != std::optional<std::string_view>(id)) continue;
        if (jr::integer_field(*obj, "status") != std::optional<std::int64_t>(200)) {
            co_return tl::unexpected(std::string("logon rejected"));
        }
        co_return tl::expected<void, std::string>();
    }
}

// session.logon with the Ed25519 key; the wait for its answer starts once it is sent.
asio::awaitable<tl::expected<void, std::string>> logon(task::BinanceWsApiContext& ctx, Link& link,
                                                       FrameParser& parser) {
    auto key = task::load_ed25519_key(*ctx.logon);
    if (!key) co_return tl::unexpected(key.error().message());
    const Signer signer(credential::BinanceCredential{{}, ctx.logon->api_key, ctx.logon->api_secret, std::move(*key)});
    const std::size_t conn_idx = ctx.core.conn_idx();
    const std::string frame = msg::session_logon(conn_idx, signer, utils::now_ms());
    std::string id = msg::logon_id(conn_idx);
    log::trace(kLogTarget, "ws_api request",
               {{"conn_idx", conn_idx}, {"req_id", id}, {"msg", log::lazy([&] { return msg::redact(frame); })}});
    if (auto sent = co_await link.write(frame); !sent) co_return tl::unexpected(sent.error().message);
    auto decided = co_await runtime::with_timeout(kLogonDeadline, await_logon_reply(link, parser, std::move(id)));
    if (!decided) co_return tl::unexpected(std::string("logon timeout"));
    co_return std::move(*decided);
}

std::string frame_for(const task::BinanceWsApiContext& ctx, const WsApiRequest& request, std::string_view req_id,
                      bool logged_on) {
    const std::int64_t now = utils::now_ms();
    switch (request_type(request)) {
        case RequestType::Place: {
            const auto& order = std::get<req::Place>(request).order;
            return ctx.is_spot ? msg::order_place_spot(req_id, order, ctx.signer, logged_on, now)
                               : msg::order_place_futures(req_id, order, ctx.signer, logged_on, now);
        }
        case RequestType::Cancel: {
            const auto& cancel = std::get<req::Cancel>(request);
            return msg::order_cancel(req_id, cancel.symbol, cancel.client_order_id, ctx.signer, logged_on, now);
        }
        case RequestType::Modify:
            return msg::order_modify(req_id, std::get<req::Modify>(request).order, ctx.signer, logged_on, now);
    }
    return {};
}

// One request: frame, write, then pending. An error text ends the connection.
asio::awaitable<std::optional<std::string>> serve_request(task::BinanceWsApiContext& ctx, Link& link,
                                                          WsApiRequest request, bool logged_on) {
    TaskCore& core = ctx.core;
    const RequestType type = request_type(request);
    if (ctx.is_spot && type == RequestType::Modify) {
        log::warn(kLogTarget, "spot ws_api received Modify (unsupported); erroring",
                  {{"conn_idx", core.conn_idx()}, {"client_order_id", client_order_id(request)}});
        core.answer(type, client_order_id(request), ApiError::api(0, std::string(kSpotModifyRefusal)));
        co_return std::nullopt;
    }
    std::string req_id = "req_" + std::to_string(core.next_id());
    const RequestKey key(req_id);
    log_request_sent(core, request, key);
    const std::string frame = frame_for(ctx, request, req_id, logged_on);
    log::trace(kLogTarget, "ws_api request",
               {{"conn_idx", core.conn_idx()},
                {"req_id", req_id},
                {"msg", log::lazy([&] { return msg::redact(frame); })}});
    if (!co_await link.write(frame)) {
        core.answer(type, client_order_id(request), ApiError::network("send failed"));
        core.fail_queued("connection lost");
        co_return std::string("send failed");
    }
    core.pending().insert(std::move(req_id), PendingRequest{client_order_id(request), Clock::now(), type});
    co_return std::nullopt;
}

// Requests, replies and the expiry sweep, first ready wins. Ends only with an error.
asio::awaitable<std::string> serve(task::BinanceWsApiContext& ctx, Link& link, FrameParser& parser,
                                   bool logged_on) {
    TaskCore& core = ctx.core;
    auto ex = co_await asio::this_coro::executor;
    runtime::Interval sweep(ex, Clock::duration(kSweepPeriod));
    bool requests_open = true;
    for (;;) {
        auto r = co_await runtime::select(runtime::when(requests_open, core.requests()), link.frames(), sweep);
        switch (r.index()) {
            case 0: {
                auto request = std::move(r).template get<0>();
                // The pool dropped its sender: the socket is still served until it ends.
                if (!request) {
                    requests_open = false;
                    break;
                }
                if (auto e = co_await serve_request(ctx, link, std::move(*request), logged_on)) co_return std::move(*e);
                break;
            }
            case 1: {
                auto in = std::move(r).template get<1>();
                if (!in) co_return std::string("connection closed");
                if (in->kind == Incoming::Kind::End) co_return end_reason(*in);
                if (in->kind != Incoming::Kind::Text) break;
                if (auto event = handle_response(parser, in->data, core.pending(), core.conn_idx())) {
                    core.send(std::move(*event));
                }
                break;
            }
            case 2: {
                const std::size_t expired = core.expire_pending(Clock::now(), kPendingExpiry);
                if (expired > 0) co_return std::to_string(expired) + " pending request(s) timed out";
                break;
            }
            default:
                co_return std::string("connection closed");
        }
    }
}

}  // namespace

std::string ws_api_url(bool spot, bool testnet, bool market_maker) {
    if (spot) {
        return endpoints::get(testnet ? "binance.spot_testnet.ws_api" : "binance.spot.ws_api") + "/ws-api/v3";
    }
    const char* key = testnet ? "binance.futures_testnet.ws_api"
                      : market_maker ? "binance.futures_mm.ws_api"
                                     : "binance.futures.ws_api";
    return endpoints::get(key) + "/ws-fapi/v1";
}

namespace task {

BinanceWsApiContext make_context(TaskInputs inputs, const SessionConfig& config) {
    return BinanceWsApiContext{TaskCore(std::move(inputs), kTexts),
                               ws_api_url(config.spot, config.testnet, config.market_maker),
                               config.spot,
                               Signer(config.credential),
                               config.logon};
}

tl::expected<credential::Ed25519SigningKey, credential::CredentialError> load_ed25519_key(
    const credential::BinanceLogonKey& logon) {
    return credential::parse_pem_private_key(logon.api_secret);
}

asio::awaitable<void> run(BinanceWsApiContext ctx) {
    TaskCore& core = ctx.core;
    if (core.opens_at() > Clock::now()) co_await runtime::sleep_until(core.opens_at());

    net::WsRequest request;
    request.url = ctx.url;
    auto link = co_await connect_phase(core, std::move(request));
    if (!link) {
        core.finish();
        co_return;
    }

    FrameParser parser;
    const bool logged_on = ctx.logon.has_value();
    if (logged_on) {
        auto done = co_await logon(ctx, *link, parser);
        if (!done) {
            log::warn(kLogTarget, "ws_api logon failed", {{"conn_idx", core.conn_idx()}, {"error", done.error()}});
            core.finish();
            co_return;
        }
        log::info(kLogTarget, "ws_api logon successful", {{"conn_idx", core.conn_idx()}});
    }
    core.mark_serving();

    const std::string error = co_await serve(ctx, *link, parser, logged_on);
    log::warn(kLogTarget, "ws_api connection error", {{"conn_idx", core.conn_idx()}, {"error", error}});
    teardown(core, std::nullopt);  // "ws_api disconnected", then what is left is answered
}

}  // namespace task

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return task::run(task::make_context(std::move(inputs), config));
    };
}

}  // namespace corvanite::ws_api::binance
