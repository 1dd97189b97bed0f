#include "exchange_lib/ws_api/okx/session.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "exchange_lib/ws_api/answered.hpp"
#include "exchange_lib/ws_api/login_reply.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::okx {

namespace asio = boost::asio;
namespace jr = api::json_read;

namespace {

constexpr TaskTexts kTexts{
    .target = kTaskTarget,
    .login_ok = "ws_api login successful",
    .login_failed = "ws_api login failed",
    .login_timeout = "login timeout",
    .cleanup_done = "ws_api pending cleanup",
    .disconnected_after_error = true,
};

// The venue does not process an order or amend request after this.
std::int64_t exp_time() { return utils::now_ms() + api::order_validity::kOkxMs; }

class Session {
public:
    explicit Session(const SessionConfig& config)
        : url_(private_ws_url(config.simulated, config.colocation)),
          credential_(config.credential),
          codes_(config.inst_id_codes ? config.inst_id_codes : std::make_shared<InstIdCodes>()),
          td_mode_(config.kind == primitives::InstrumentKind::Spot ? "cash" : "cross"),
          simulated_(config.simulated) {}

    net::WsRequest request() const {
        net::WsRequest r{url_, {}};
        if (simulated_) r.headers.push_back({"x-simulated-trading", "1"});
        return r;
    }

    // The login frame, then frames until a "login" event or OKX's "error" event decides. The
    // frame holds the passphrase and a signature and is never logged.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore& core) {
        log::trace(kTaskTarget, "ws_api sending login", {{"conn_idx", core.conn_idx()}});
        const std::string frame = msg::login(credential_, utils::now_s());
        if (auto sent = co_await link.write(frame); !sent) co_return tl::unexpected(sent.error().message);
        auto judge = [this, &core](const std::string& text) -> std::optional<bool> {
            const boost::json::value* doc = parser_.parse(text);
            if (doc == nullptr) return std::nullopt;
            auto answer = login_answer(*doc);
            if (!answer) return std::nullopt;
            if (!answer->accepted) {
                log::warn(kTaskTarget, "ws_api login refused",
                          {{"conn_idx", core.conn_idx()}, {"code", answer->code}, {"msg", answer->msg}});
            }
            return answer->accepted;
        };
        auto wait = await_login_reply(link, "login rejected", std::move(judge));
        co_return co_await std::move(wait);
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        std::string req_id = std::to_string(core.next_id());
        const primitives::Symbol& sym = symbol(request);
        const auto code = codes_->find(sym);
        if (!code) {
            log::error(kTaskTarget, "ws_api instIdCode not found for symbol",
                       {{"conn_idx", core.conn_idx()},
                        {"symbol", sym.concat()},
                        {"client_order_id", client_order_id(request)}});
            return tl::unexpected(ApiError::parse("instIdCode not found for " + sym.concat()));
        }
        std::string frame;
        switch (request_type(request)) {
            case RequestType::Place:
                frame = msg::order(req_id, std::get<req::Place>(request).order, *code, td_mode_, exp_time());
                last_place_ = std::get<req::Place>(request).order;  // in place: allocates once
                break;
            case RequestType::Cancel: frame = msg::cancel_order(req_id, client_order_id(request), *code); break;
            case RequestType::Modify: {
                const auto& order = std::get<req::Modify>(request).order;
                frame = msg::amend_order(req_id, order.client_order_id, *code, order.price, order.size, exp_time());
                break;
            }
        }
        return Outgoing{std::move(req_id), std::move(frame), {}};
    }

    // Builds the last order frame again and gives its buffer back: nothing is sent and no
    // id is used.
    void warm() const {
        if (!last_place_) return;
        const auto code = codes_->find(last_place_->symbol);
        if (!code) return;
        json_text::frame::give_back(msg::order("0", *last_place_, *code, td_mode_, exp_time()));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind == Incoming::Kind::Text) handle_message(in.data, core);
        co_return std::nullopt;
    }

    std::optional<runtime::Clock::duration> keepalive_period() const { return kPingPeriod; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) { co_return co_await link.write(kPingFrame); }

private:
    void handle_message(const std::string& text, TaskCore& core) {
        if (text == "pong") return;
        log::trace(kTaskTarget, "ws_api response", {{"conn_idx", core.conn_idx()}, {"text", text}});
        const boost::json::value* doc = parser_.parse(text);
        if (doc == nullptr) {
            log::warn(kTaskTarget, "ws_api failed to parse message", {{"conn_idx", core.conn_idx()}, {"text", text}});
            return;
        }
        const boost::json::object* obj = doc->if_object();
        const auto req_id = obj ? jr::text_field(*obj, "id") : std::nullopt;
        if (!req_id) return;
        auto pending = take_answered(core, kTaskTarget, *req_id);
        if (!pending) return;
        auto error = parse_order_reply(*obj);
        if (!error) {
            const boost::json::array* data = jr::array_field(*obj, "data");
            if (data != nullptr && !data->empty()) {
                log_accepted(kTaskTarget, core.conn_idx(), *req_id, *pending);
                return;
            }
            log::warn(kTaskTarget, "ws_api response missing or empty data",
                      {{"conn_idx", core.conn_idx()}, {"req_id", *req_id}, {"client_order_id", pending->client_order_id}});
            error = ApiError::parse("missing or empty data array");
        }
        // Every refusal is worth a WARN with OKX's own code and text, never the frame.
        log::warn(kTaskTarget, error->kind() == ApiError::Api ? "ws_api error response" : "ws_api expected error",
                  {{"conn_idx", core.conn_idx()},
                   {"req_id", *req_id},
                   {"client_order_id", pending->client_order_id},
                   {"request_type", request_type_name(pending->request_type)},
                   {"code", log::lazy([&] { return reply_code(*obj); })},
                   {"msg", log::lazy([&] { return reply_msg(*obj); })},
                   {"error", log::lazy([&] { return error->message(); })}});
        core.answer(pending->request_type, std::move(pending->client_order_id), std::move(*error));
    }

    // data[0]'s sCode and sMsg where OKX put them, else the top-level code and msg.
    static const boost::json::object* first_data(const boost::json::object& obj) {
        const boost::json::array* data = jr::array_field(obj, "data");
        return data != nullptr && !data->empty() ? (*data)[0].if_object() : nullptr;
    }
    static std::string reply_code(const boost::json::object& obj) {
        const boost::json::object* d = first_data(obj);
        if (d != nullptr) {
            if (auto s = jr::text_field(*d, "sCode"); s && *s != "0") return std::string(*s);
        }
        return std::string(jr::text_field(obj, "code").value_or(""));
    }
    static std::string reply_msg(const boost::json::object& obj) {
        const boost::json::object* d = first_data(obj);
        if (d != nullptr) {
            if (auto s = jr::text_field(*d, "sMsg"); s && !s->empty()) return std::string(*s);
        }
        return std::string(jr::text_field(obj, "msg").value_or(""));
    }

    std::string url_;
    credential::OkxCredential credential_;
    SharedInstIdCodes codes_;
    std::string td_mode_;
    // The last order placed, for warm(). Written by build only.
    mutable std::optional<primitives::OrderRequest> last_place_;
    bool simulated_ = false;
    api::FrameParser parser_;
};

}  // namespace

std::string private_ws_url(bool simulated, bool colocation) {
    const char* key = simulated ? "okx.demo.ws" : colocation ? "okx.colo.ws_api" : "okx.live.ws";
    return endpoints::get(key) + "/ws/v5/private";
}

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::okx
