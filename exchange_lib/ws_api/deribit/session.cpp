#include "exchange_lib/ws_api/deribit/session.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "exchange_lib/ws_api/login_reply.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::deribit {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::InstrumentKind;

namespace {

constexpr TaskTexts kTexts{
    .target = kTaskTarget,
    .bad_url = "deribit ws_api bad url",
    .connect_timeout = "deribit ws_api connect timeout",
    .connect_failed = "deribit ws_api connect failed",
    .connected = "deribit ws_api connected",
    .login_ok = "deribit ws_api authenticated",
    .login_failed = "deribit ws_api login failed",
    .login_timeout = "auth timeout",
    .place_sent = "deribit ws_api place order",
    .cancel_sent = "deribit ws_api cancel order",
    .modify_sent = "deribit ws_api edit order",
    .frame_written = "deribit ws_api request",
    .timed_out = "deribit ws_api response timeout",
    .connection_error = "deribit ws_api connection error",
    .disconnected = "deribit ws_api disconnected",
    .disconnected_after_error = true,
};

// A reply's id as text, whether Deribit wrote it as a string or a number.
std::optional<std::string> reply_id(const bj::object& obj) {
    const bj::value* id = obj.if_contains("id");
    if (id == nullptr) return std::nullopt;
    if (id->is_string()) return std::string(id->get_string());
    if (id->is_uint64()) return std::to_string(id->get_uint64());
    if (id->is_int64() && id->get_int64() >= 0) return std::to_string(id->get_int64());
    return std::nullopt;
}

struct Login {
    bool accepted = false;
    std::int64_t expires_in_s = 0;
    std::string refresh_token;
    std::int32_t code = 0;
    std::string message;
};

Login read_login(const bj::object& obj) {
    Login out;
    auto result = msg::parse_result(obj);
    if (!result) {
        const bj::value* error = obj.if_contains("error");
        if (error != nullptr) {
            auto e = corvanite::deribit::read_rpc_error(*error);
            out.code = e.code;
            out.message = std::move(e.message);
        }
        return out;
    }
    const bj::object* r = result->if_object();
    if (r == nullptr || !jr::text_field(*r, "access_token")) {
        out.message = "reply without access_token";
        return out;
    }
    out.accepted = true;
    out.expires_in_s = jr::integer_field(*r, "expires_in").value_or(0);
    out.refresh_token = std::string(jr::text_field(*r, "refresh_token").value_or(""));
    return out;
}

bool is_final(const bj::value& result) {
    const bj::object* r = result.if_object();
    const bj::value* order = r != nullptr ? r->if_contains("order") : nullptr;
    const bj::object* o = order != nullptr ? order->if_object() : nullptr;
    const auto state = o != nullptr ? jr::text_field(*o, "order_state") : std::nullopt;
    return state && final_state(*state);
}

std::optional<std::string> placed_order_id(const bj::value& result) {
    const bj::object* r = result.if_object();
    const bj::value* order = r != nullptr ? r->if_contains("order") : nullptr;
    const bj::object* o = order != nullptr ? order->if_object() : nullptr;
    const auto id = o != nullptr ? jr::text_field(*o, "order_id") : std::nullopt;
    if (!id) return std::nullopt;
    return std::string(*id);
}

// The matching engine takes an order request up only before this; later it answers "timed_out".
std::int64_t valid_until() { return utils::now_ms() + api::order_validity::kDeribitMs; }

// An answer to a placement or an edit names the order as the matching engine left it and the
// trades it made: the venue's word on the order, sent on as the pushes would bring it (they
// may never come). A trade pushed as well counts once, by its trade id.
void send_answer(const bj::value& result, const PendingRequest& pending, const TaskCore& core) {
    const bj::object* r = result.if_object();
    if (r == nullptr) return;
    const bj::value* order = r->if_contains("order");
    if (const bj::object* o = order != nullptr ? order->if_object() : nullptr) {
        if (auto answered = corvanite::deribit::stream::parse_order(*o)) {
            answered->client_order_id = pending.client_order_id;
            answered->info_source = pending.request_type == RequestType::Place ? primitives::InfoSource::NewOrderApi
                                                                               : primitives::InfoSource::ModifyOrderApi;
            core.send(events::ev::OrderResponse{std::make_unique<primitives::Order>(std::move(*answered))});
        }
    }
    const bj::array* trades = jr::array_field(*r, "trades");
    if (trades == nullptr) return;
    for (const bj::value& t : *trades) {
        const bj::object* o = t.if_object();
        if (o == nullptr) continue;
        auto fill = corvanite::deribit::parsers::parse_fill(*o, primitives::InfoSource::WebSocket);
        if (!fill) continue;
        fill->client_order_id = pending.client_order_id;
        core.send(events::ev::OrderFill{std::make_unique<primitives::Order>(std::move(*fill))});
    }
}

class Session {
public:
    explicit Session(const SessionConfig& config)
        : url_(ws_url(config.testnet)),
          credential_(config.credential),
          order_ids_(config.order_ids ? config.order_ids : make_order_ids()),
          kind_(config.kind) {}

    net::WsRequest request() const { return net::WsRequest{url_, {}}; }

    // The login frame (never logged), its answer, then the heartbeat set-up, whose answer
    // nobody waits for.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore& core) {
        core_ = &core;
        const std::string id = std::to_string(core.next_id());
        if (auto sent = co_await link.write(msg::auth(id, credential_)); !sent) co_return tl::unexpected(sent.error().message);
        auto judge = [this, &core, id](const std::string& text) -> std::optional<bool> {
            const bj::value* doc = parser_.parse(text);
            const bj::object* obj = doc != nullptr ? doc->if_object() : nullptr;
            if (obj == nullptr || reply_id(*obj) != id) return std::nullopt;
            Login answer = read_login(*obj);
            if (!answer.accepted) {
                log::warn(kTaskTarget, "deribit ws_api login refused",
                          {{"conn_idx", core.conn_idx()}, {"code", answer.code}, {"msg", answer.message}});
                return false;
            }
            note_login(answer);
            return true;
        };
        auto wait = await_login_reply(link, "auth rejected", std::move(judge));
        auto logged_in = co_await std::move(wait);
        if (!logged_in) co_return logged_in;
        const std::string hb_id = std::to_string(core.next_id());
        if (auto sent = co_await link.write(msg::set_heartbeat(hb_id, kHeartbeatInterval)); !sent)
            co_return tl::unexpected(sent.error().message);
        co_return true;
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        std::string id = std::to_string(core.next_id());
        std::string frame;
        switch (request_type(request)) {
            case RequestType::Place: {
                const OrderRequest& order = std::get<req::Place>(request).order;
                frame = msg::place_order(id, order, kind_, valid_until());
                last_place_ = order;  // in place: allocates once
                break;
            }
            case RequestType::Cancel: frame = msg::cancel_by_label(id, client_order_id(request)); break;
            case RequestType::Modify: {
                const OrderRequest& order = std::get<req::Modify>(request).order;
                const auto order_id = order_ids_->find(order.client_order_id);
                if (!order_id) {
                    log::warn(kTaskTarget, "deribit ws_api modify: unknown order_id (no place response yet)",
                              {{"conn_idx", core.conn_idx()}, {"client_order_id", order.client_order_id}});
                    return tl::unexpected(ApiError::order_not_found());
                }
                frame = msg::edit(id, *order_id, order, kind_, valid_until());
                break;
            }
        }
        return Outgoing{std::move(id), std::move(frame), {}};
    }

    // Builds the last order frame again and gives its buffer back: nothing is sent and no
    // id is used.
    void warm() const {
        if (!last_place_) return;
        json_text::frame::give_back(msg::place_order("0", *last_place_, kind_, valid_until()));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind != Incoming::Kind::Text) co_return std::nullopt;
        co_return handle_message(in.data, core);
    }

    // Heartbeat answers and login renewals are written here, where writes take their turn.
    std::optional<runtime::Clock::duration> keepalive_period() const { return kDutyPeriod; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) {
        while (tests_owed_ > 0) {
            --tests_owed_;
            auto sent = co_await link.write(msg::test(std::to_string(next_id_of_core())));
            if (!sent) co_return sent;
        }
        if (renew_due() && !renew_id_) {
            renew_id_ = std::to_string(next_id_of_core());
            const std::string frame = refresh_token_.empty() ? msg::auth(*renew_id_, credential_)
                                                             : msg::refresh_auth(*renew_id_, refresh_token_);
            co_return co_await link.write(frame);
        }
        co_return tl::expected<void, net::WsError>();
    }

private:
    void note_login(const Login& answer) {
        refresh_token_ = answer.refresh_token;
        renew_at_.reset();
        if (answer.expires_in_s > 0) {
            const auto life = std::chrono::seconds(answer.expires_in_s);
            // Short tokens are renewed half-way through.
            const auto ahead = life > 2 * kRenewAhead ? runtime::Clock::duration(kRenewAhead)
                                                      : runtime::Clock::duration(life / 2);
            renew_at_ = runtime::Clock::now() + life - ahead;
        }
    }
    bool renew_due() const { return renew_at_ && runtime::Clock::now() >= *renew_at_; }

    // Ids come from the task's core, remembered at login: keepalive is not handed it.
    std::uint64_t next_id_of_core() { return core_ != nullptr ? core_->next_id() : fallback_id_++; }

    std::optional<std::string> handle_message(const std::string& text, TaskCore& core) {
        core_ = &core;
        const bj::value* doc = parser_.parse(text);
        const bj::object* obj = doc != nullptr ? doc->if_object() : nullptr;
        if (obj == nullptr) {
            log::warn(kTaskTarget, "deribit ws_api parse failed", {{"conn_idx", core.conn_idx()}, {"text", text}});
            return std::nullopt;
        }
        if (jr::text_field(*obj, "method") == std::optional<std::string_view>("heartbeat")) {
            const bj::value* params = obj->if_contains("params");
            const bj::object* p = params != nullptr ? params->if_object() : nullptr;
            if (p != nullptr && jr::text_field(*p, "type") == std::optional<std::string_view>("test_request")) ++tests_owed_;
            return std::nullopt;
        }
        const auto id = reply_id(*obj);
        if (!id) return std::nullopt;
        if (renew_id_ && *id == *renew_id_) {
            renew_id_.reset();
            Login answer = read_login(*obj);
            if (!answer.accepted) {
                log::warn(kTaskTarget, "deribit ws_api login renewal refused",
                          {{"conn_idx", core.conn_idx()}, {"code", answer.code}, {"msg", answer.message}});
                return std::string("auth renewal refused");
            }
            note_login(answer);
            return std::nullopt;
        }
        // The heartbeat set-up's answer, test answers and replies after expiry match nothing.
        auto pending = core.pending().take(RequestKey{*id});
        if (!pending) return std::nullopt;
        auto result = msg::parse_result(*obj);
        if (result && !obj->contains("result")) result = tl::unexpected(ApiError::parse("reply without result"));
        if (result) result = judge(*pending, std::move(*result));
        if (result) {
            log::debug(kTaskTarget, "deribit ws_api request accepted",
                       {{"conn_idx", core.conn_idx()},
                        {"req_id", *id},
                        {"client_order_id", pending->client_order_id},
                        {"request_type", request_type_name(pending->request_type)}});
            if (pending->request_type != RequestType::Cancel) send_answer(*result, *pending, core);
            return std::nullopt;
        }
        // Every refusal is worth a WARN with Deribit's own code and text, never the frame.
        const bj::value* error = obj->if_contains("error");
        const auto rpc = error != nullptr && !error->is_null() ? corvanite::deribit::read_rpc_error(*error)
                                                               : corvanite::deribit::RpcError{0, result.error().message()};
        log::warn(kTaskTarget, "deribit ws_api error response",
                  {{"conn_idx", core.conn_idx()},
                   {"req_id", *id},
                   {"client_order_id", pending->client_order_id},
                   {"request_type", request_type_name(pending->request_type)},
                   {"code", rpc.code},
                   {"msg", rpc.message},
                   {"error", log::lazy([&] { return result.error().message(); })}});
        core.answer(pending->request_type, std::move(pending->client_order_id), std::move(result.error()));
        return std::nullopt;
    }

    // What an accepted reply means for the order-id map, and a cancel that cancelled nothing.
    primitives::ApiResult<bj::value> judge(const PendingRequest& pending, bj::value result) {
        switch (pending.request_type) {
            case RequestType::Place:
                if (is_final(result)) {
                    order_ids_->erase(pending.client_order_id);
                } else if (auto order_id = placed_order_id(result)) {
                    order_ids_->insert(pending.client_order_id, std::move(*order_id));
                }
                break;
            case RequestType::Modify:
                if (is_final(result)) order_ids_->erase(pending.client_order_id);
                break;
            case RequestType::Cancel: {
                // cancel_by_label answers how many orders it cancelled.
                const auto count = jr::integer(&result);
                if (count && *count == 0) return tl::unexpected(ApiError::order_not_found());
                order_ids_->erase(pending.client_order_id);
                break;
            }
        }
        return result;
    }

    std::string url_;
    credential::DeribitCredential credential_;
    SharedOrderIds order_ids_;
    InstrumentKind kind_;
    api::FrameParser parser_;
    // The last order placed, for warm(). Written by build only.
    mutable std::optional<OrderRequest> last_place_;
    TaskCore* core_ = nullptr;
    std::uint64_t fallback_id_ = 1;
    std::size_t tests_owed_ = 0;
    std::string refresh_token_;
    std::optional<runtime::Clock::time_point> renew_at_;
    std::optional<std::string> renew_id_;
};

}  // namespace

std::string ws_url(bool testnet) {
    return endpoints::get(testnet ? "deribit.testnet.ws" : "deribit.live.ws") + "/ws/api/v2";
}

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::deribit
