#include "exchange_lib/ws_api/scripted.hpp"

#include <memory>
#include <utility>

#include <boost/json.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/answered.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::scripted {

namespace asio = boost::asio;
namespace jr = api::json_read;

namespace {

constexpr TaskTexts kTexts{.target = kLogTarget};

ApiError map_error(std::int64_t code, std::string msg) {
    switch (code) {
        case 1:
            return ApiError::order_not_found();
        case 2:
            return ApiError::too_many_orders();
        case 3:
            return ApiError::rate_limited();
        case 4:
            return ApiError::post_only_rejected();
        default:
            return ApiError::api(static_cast<std::int32_t>(code), std::move(msg));
    }
}

void append_order(std::string& out, const OrderRequest& o) {
    out += ",\"cid\":";
    json_text::append_string(out, o.client_order_id);
    out += ",\"symbol\":";
    json_text::append_string(out, o.symbol.concat());
    out += ",\"side\":";
    json_text::append_string(out, primitives::side_name(o.side));
    out += ",\"price\":";
    json_text::append_float(out, o.price);
    out += ",\"size\":";
    json_text::append_float(out, o.size);
    out += o.reduce_only ? ",\"reduce_only\":true" : ",\"reduce_only\":false";
}

class Session {
public:
    explicit Session(Config config) : config_(std::move(config)) {}

    net::WsRequest request() const { return net::WsRequest{config_.url, {}}; }

    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore&) {
        if (!config_.login) co_return false;
        if (!co_await link.write(R"({"op":"login","key":"k"})")) co_return tl::unexpected(std::string("send failed"));
        for (;;) {
            auto in = co_await link.frames().async_recv();
            if (!in || in->kind == Incoming::Kind::End) co_return tl::unexpected(std::string("connection closed"));
            auto v = json_text::parse(in->data);
            if (!v) continue;
            const auto* obj = jr::as_object(*v);
            if (!obj || jr::text_field(*obj, "op") != std::optional<std::string_view>("login")) continue;
            if (jr::boolean_field(*obj, "ok") == true) co_return true;
            co_return tl::unexpected(std::string(jr::text_field(*obj, "msg").value_or("refused")));
        }
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) {
        if (symbol(request).base == "bad") return tl::unexpected(ApiError::api(0, "symbol has no venue code"));
        std::string id = std::to_string(core.next_id());
        id.insert(id.begin(), 's');
        std::string frame = "{\"id\":";
        json_text::append_string(frame, id);
        switch (request_type(request)) {
            case RequestType::Place:
                frame += ",\"op\":\"place\"";
                append_order(frame, std::get<req::Place>(request).order);
                break;
            case RequestType::Cancel: {
                const auto& c = std::get<req::Cancel>(request);
                frame += ",\"op\":\"cancel\",\"cid\":";
                json_text::append_string(frame, c.client_order_id);
                frame += ",\"symbol\":";
                json_text::append_string(frame, c.symbol.concat());
                break;
            }
            case RequestType::Modify:
                frame += ",\"op\":\"modify\"";
                append_order(frame, std::get<req::Modify>(request).order);
                break;
        }
        frame += '}';
        return Outgoing{std::move(id), std::move(frame), {}};
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        const std::size_t conn_idx = core.conn_idx();
        auto v = json_text::parse(in.data);
        const auto* obj = v ? jr::as_object(*v) : nullptr;
        const auto id = obj ? jr::text_field(*obj, "id") : std::nullopt;
        if (!id) {
            log::warn(kLogTarget, "ws_api failed to parse message", {{"conn_idx", conn_idx}, {"text", in.data}});
            co_return std::nullopt;
        }
        auto entry = take_answered(core, kLogTarget, *id);
        if (!entry) co_return std::nullopt;
        const auto* err = jr::field(*obj, "error");
        const auto* err_obj = err ? jr::as_object(*err) : nullptr;
        if (!err_obj) {
            log_accepted(kLogTarget, conn_idx, *id, *entry);
            auto order = std::make_unique<primitives::Order>();
            order->client_order_id = std::move(entry->client_order_id);
            core.send(events::ev::OrderResponse{std::move(order)});
            co_return std::nullopt;
        }
        ApiError error = map_error(jr::integer_field(*err_obj, "code").value_or(0),
                                   std::string(jr::text_field(*err_obj, "msg").value_or("")));
        const std::string shown = error.message();
        const log::Level level = error == ApiError::Api ? log::Level::Error : log::Level::Debug;
        log::event(level, kLogTarget, level == log::Level::Error ? "ws_api error response" : "ws_api expected error",
                   {{"conn_idx", conn_idx},
                    {"req_id", *id},
                    {"client_order_id", entry->client_order_id},
                    {"request_type", request_type_name(entry->request_type)},
                    {"error", shown}});
        core.answer(entry->request_type, std::move(entry->client_order_id), std::move(error));
        co_return std::nullopt;
    }

    std::optional<runtime::Clock::duration> keepalive_period() const { return config_.keepalive_period; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) {
        co_return co_await link.write(R"({"op":"ping"})");
    }
    runtime::Clock::duration cleanup_period() const { return config_.cleanup_period; }
    runtime::Clock::duration expiry() const { return config_.expiry; }

private:
    Config config_;
};

}  // namespace

TaskFactory factory(Config config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::scripted
