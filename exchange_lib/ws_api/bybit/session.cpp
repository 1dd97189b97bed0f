#include "exchange_lib/ws_api/bybit/session.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/bybit/replies.hpp"
#include "exchange_lib/ws_api/answered.hpp"
#include "exchange_lib/ws_api/login_reply.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::bybit {

namespace asio = boost::asio;
namespace jr = api::json_read;

namespace {

constexpr TaskTexts kTexts{
    .target = kTaskTarget,
    .login_ok = "ws_api auth successful",
    .login_failed = "ws_api auth failed",
    .login_timeout = "auth timeout",
    .cleanup_done = "ws_api pending cleanup",
    .disconnected_after_error = true,
};

bool expected_error(const ApiError& e) {
    return e.kind() == ApiError::RateLimited || e.kind() == ApiError::OrderNotFound ||
           e.kind() == ApiError::InsufficientMargin;
}

class Session {
public:
    explicit Session(const SessionConfig& config)
        : url_(trade_ws_url(config.testnet)), credential_(config.credential), spot_(config.spot) {}

    net::WsRequest request() const { return net::WsRequest{url_, {}}; }

    // The auth frame, then frames until the "auth" answer decides. The frame holds a
    // signature and is never logged.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore& core) {
        log::trace(kTaskTarget, "ws_api sending auth", {{"conn_idx", core.conn_idx()}});
        const std::string frame = msg::auth(credential_, kAuthWindowMs, utils::now_ms());
        if (auto sent = co_await link.write(frame); !sent) co_return tl::unexpected(sent.error().message);
        auto judge = [this, &core](const std::string& text) -> std::optional<bool> {
            const boost::json::value* doc = parser_.parse(text);
            if (doc == nullptr) return std::nullopt;
            const auto decided = auth_reply(*doc);
            if (decided && !*decided) {
                log::warn(kTaskTarget, "ws_api auth refused",
                          {{"conn_idx", core.conn_idx()}, {"reply", log::lazy([&] { return text; })}});
            }
            return decided;
        };
        auto wait = await_login_reply(link, "auth rejected", std::move(judge));
        co_return co_await std::move(wait);
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        std::string req_id = std::to_string(core.next_id());
        const std::string native = exchange::bybit::symbol_to_native(symbol(request), spot_);
        const std::int64_t now = utils::now_ms();
        std::string frame;
        switch (request_type(request)) {
            case RequestType::Place:
                frame = msg::order_create(req_id, std::get<req::Place>(request).order, native, spot_, now);
                // Assigned in place: the strings keep their room, so this allocates once.
                last_place_ = std::get<req::Place>(request).order;
                break;
            case RequestType::Cancel:
                frame = msg::order_cancel(req_id, client_order_id(request), native, spot_, now);
                break;
            case RequestType::Modify: {
                const auto& order = std::get<req::Modify>(request).order;
                frame = msg::order_amend(req_id, order.client_order_id, native, order.price, order.size, spot_, now);
                break;
            }
        }
        return Outgoing{std::move(req_id), std::move(frame), {}};
    }

    // Builds the last order frame again and gives its buffer back: nothing is sent and no
    // id is used.
    void warm() const {
        if (!last_place_) return;
        const std::string native = exchange::bybit::symbol_to_native(last_place_->symbol, spot_);
        json_text::frame::give_back(msg::order_create("0", *last_place_, native, spot_, utils::now_ms()));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind == Incoming::Kind::Text) handle_response(in.data, core);
        co_return std::nullopt;
    }

    std::optional<runtime::Clock::duration> keepalive_period() const { return kPingPeriod; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) { co_return co_await link.write(kPingFrame); }

private:
    void handle_response(const std::string& text, TaskCore& core) {
        const boost::json::value* doc = parser_.parse(text);
        if (doc == nullptr) {
            log::warn(kTaskTarget, "ws_api failed to parse message", {{"conn_idx", core.conn_idx()}, {"text", text}});
            return;
        }
        const boost::json::object* obj = doc->if_object();
        const auto req_id = obj ? jr::text_field(*obj, "reqId") : std::nullopt;
        if (!req_id) return;  // pongs and other control answers
        log::trace(kTaskTarget, "ws_api response", {{"conn_idx", core.conn_idx()}, {"text", text}});
        auto pending = take_answered(core, kTaskTarget, *req_id);
        if (!pending) return;
        auto error = map_reply_error(*doc);
        if (!error) {
            log_accepted(kTaskTarget, core.conn_idx(), *req_id, *pending);
            return;
        }
        // Every refusal is worth a WARN with Bybit's own code and text, never the frame.
        log::warn(kTaskTarget, expected_error(*error) ? "ws_api expected error" : "ws_api error response",
                  {{"conn_idx", core.conn_idx()},
                   {"req_id", *req_id},
                   {"client_order_id", pending->client_order_id},
                   {"request_type", request_type_name(pending->request_type)},
                   {"code", log::lazy([&] {
                        const boost::json::value* code = obj->if_contains("retCode");
                        return code != nullptr ? json_text::compact(*code) : std::string("null");
                    })},
                   {"ret_msg", jr::text_field(*obj, "retMsg").value_or("")},
                   {"error", log::lazy([&] { return error->message(); })}});
        core.answer(pending->request_type, std::move(pending->client_order_id), std::move(*error));
    }

    std::string url_;
    credential::BybitCredential credential_;
    bool spot_ = false;
    api::FrameParser parser_;
    // The last order placed, for warm(). Written by build only.
    mutable std::optional<primitives::OrderRequest> last_place_;
};

}  // namespace

std::string trade_ws_url(bool testnet) {
    return endpoints::get(testnet ? "bybit.testnet.ws_api" : "bybit.live.ws_api") + "/v5/trade";
}

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::bybit
