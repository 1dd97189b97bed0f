#include "exchange_lib/ws_api/gateio/session.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/login_reply.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::gateio {

namespace asio = boost::asio;

namespace {

std::string redact_frame(std::string_view frame) { return msg::redact(frame); }

constexpr TaskTexts kTexts{
    .target = kTaskTarget,
    .bad_url = "gate ws_api bad url",
    .connect_timeout = "gate ws_api connect timeout",
    .connect_failed = "gate ws_api connect failed",
    .connected = "gate ws_api connected",
    .login_ok = "gate ws_api login successful",
    .login_failed = "gate ws_api login failed",
    .login_timeout = "login timeout",
    .place_sent = "gate ws_api place order",
    .cancel_sent = "gate ws_api cancel order",
    .modify_sent = "gate ws_api amend order",
    .frame_written = "gate ws_api request",
    .connection_error = "gate ws_api connection error",
    .disconnected = "gate ws_api disconnected",
    .disconnected_after_error = true,
    .redact = &redact_frame,
};

class Session {
public:
    explicit Session(const SessionConfig& config)
        : url_(ws_url(config.account.has_value(), config.testnet)),
          credential_(config.credential),
          account_(config.account),
          login_channel_(config.account ? "spot.login" : "futures.login") {}

    net::WsRequest request() const { return net::WsRequest{url_, {}}; }

    // The login frame, then frames until the reply on the login channel decides; a keep-alive
    // goes out as soon as the login is accepted.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore& core) {
        log::trace(kTaskTarget, "gate ws_api sending login", {{"conn_idx", core.conn_idx()}});
        const std::string id = std::to_string(core.next_id());
        const std::int64_t now_s = utils::now_s();
        const std::string frame =
            account_ ? msg::spot_login(credential_, id, now_s) : msg::futures_login(credential_, id, now_s);
        if (auto sent = co_await link.write(frame); !sent) co_return tl::unexpected(sent.error().message);
        auto judge = [this, &core](const std::string& text) -> std::optional<bool> {
            const boost::json::value* doc = parser_.parse(text);
            if (doc == nullptr) return std::nullopt;
            if (msg::header_channel(*doc) != std::optional<std::string_view>(login_channel_)) return std::nullopt;
            const auto status = msg::header_status(*doc);
            const bool ok = status == std::optional<std::string_view>("200");
            if (!ok) {
                log::warn(kTaskTarget, "gate ws_api login refused",
                          {{"conn_idx", core.conn_idx()},
                           {"status", std::string(status.value_or(""))},
                           {"label", msg::reply_label(*doc)},
                           {"msg", msg::reply_message(*doc)}});
            }
            return ok;
        };
        auto wait = await_login_reply(link, "login rejected", std::move(judge));
        auto answer = co_await std::move(wait);
        if (answer && *answer) {
            // The first keep-alive goes at once; the loop's timer sends the next ones.
            if (auto sent = co_await link.write(msg::ping(account_.has_value(), utils::now_s())); !sent) {
                co_return tl::unexpected(std::string("ping failed"));
            }
        }
        co_return answer;
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        const std::int64_t now_s = utils::now_s();
        switch (request_type(request)) {
            case RequestType::Place: {
                const auto& order = std::get<req::Place>(request).order;
                std::string id = std::to_string(core.next_id());
                std::string frame = account_ ? msg::spot_order_place(credential_, id, order, *account_, now_s)
                                             : msg::futures_order_place(credential_, id, order, now_s);
                last_place_ = order;  // in place: allocates once
                return Outgoing{std::move(id), std::move(frame), {}};
            }
            case RequestType::Cancel: {
                const auto& cancel = std::get<req::Cancel>(request);
                std::string id = std::to_string(core.next_id());
                std::string frame =
                    account_ ? msg::spot_order_cancel(credential_, id, cancel.symbol, cancel.client_order_id, *account_, now_s)
                             : msg::futures_order_cancel(credential_, id, cancel.client_order_id, now_s);
                return Outgoing{std::move(id), std::move(frame), {}};
            }
            case RequestType::Modify: {
                const auto& order = std::get<req::Modify>(request).order;
                std::string id = std::to_string(core.next_id());
                std::string frame = account_ ? msg::spot_order_amend(credential_, id, order, *account_, now_s)
                                             : msg::futures_order_amend(credential_, id, order, now_s);
                return Outgoing{std::move(id), std::move(frame), {}};
            }
        }
        return tl::unexpected(ApiError::parse("unknown request kind"));
    }

    // Builds and signs the last order frame again and gives its buffer back: nothing is sent
    // and no id is used.
    void warm() const {
        if (!last_place_) return;
        const std::int64_t now_s = utils::now_s();
        std::string frame = account_ ? msg::spot_order_place(credential_, "0", *last_place_, *account_, now_s)
                                     : msg::futures_order_place(credential_, "0", *last_place_, now_s);
        json_text::frame::give_back(std::move(frame));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind == Incoming::Kind::Text) handle_response(in.data, core);
        co_return std::nullopt;
    }

    std::optional<runtime::Clock::duration> keepalive_period() const { return kKeepalivePeriod; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) {
        co_return co_await link.write(msg::ping(account_.has_value(), utils::now_s()));
    }

private:
    void handle_response(const std::string& text, TaskCore& core) {
        const boost::json::value* doc = parser_.parse(text);
        if (doc == nullptr) {
            log::warn(kTaskTarget, "gate ws_api parse failed", {{"conn_idx", core.conn_idx()}, {"text", text}});
            return;
        }
        const auto id = msg::reply_id(*doc);
        if (!id) return;
        const RequestKey key{std::string(*id)};
        // Replies to ids never sent or already expired are dropped quietly.
        if (!core.pending().contains(key)) return;
        msg::Reply reply = msg::parse_response(*doc);
        if (reply.kind == msg::Reply::Kind::Ack) return;
        auto pending = core.pending().take(key);
        if (!pending) return;
        if (reply.kind == msg::Reply::Kind::Accepted) {
            log::debug(kTaskTarget, "gate ws_api request accepted",
                       {{"conn_idx", core.conn_idx()},
                        {"req_id", *id},
                        {"client_order_id", pending->client_order_id},
                        {"request_type", request_type_name(pending->request_type)}});
            return;
        }
        // A refusal is worth a WARN with the venue's own status, label and text, never the frame.
        log::warn(kTaskTarget, "gate ws_api error response",
                  {{"conn_idx", core.conn_idx()},
                   {"req_id", *id},
                   {"client_order_id", pending->client_order_id},
                   {"request_type", request_type_name(pending->request_type)},
                   {"status", std::string(msg::header_status(*doc).value_or(""))},
                   {"label", log::lazy([&] { return msg::reply_label(*doc); })},
                   {"msg", log::lazy([&] { return msg::reply_message(*doc); })},
                   {"error", log::lazy([&] { return reply.error->message(); })}});
        core.answer(pending->request_type, std::move(pending->client_order_id), std::move(*reply.error));
    }

    std::string url_;
    credential::GateioCredential credential_;
    std::optional<std::string> account_;
    std::string login_channel_;
    api::FrameParser parser_;
    // The last order placed, for warm(). Written by build only.
    mutable std::optional<primitives::OrderRequest> last_place_;
};

}  // namespace

std::string ws_url(bool spot, bool testnet) {
    if (spot) return endpoints::get(testnet ? "gateio.spot_testnet.ws" : "gateio.spot.ws") + "/ws/v4/";
    return endpoints::get(testnet ? "gateio.futures_testnet.ws" : "gateio.futures.ws") + "/v4/ws/usdt";
}

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::gateio
