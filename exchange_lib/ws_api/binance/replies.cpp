#include "exchange_lib/ws_api/binance/replies.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <utility>

#include "exchange_lib/api/binance/errors.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::binance {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::InfoSource;
using primitives::Order;

ApiError map_error_code(std::int32_t code, std::string msg, std::optional<RequestType> type) {
    if (code == -5022 && type == RequestType::Place) return ApiError::post_only_rejected();
    return corvanite::binance::map_error_code(code, std::move(msg));
}

bool is_expected_rejection(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::OrderNotFound:
        case ApiError::TooManyOrders:
        case ApiError::PostOnlyRejected:
        case ApiError::InsufficientMargin: return true;
        case ApiError::Api: return error.code() == -2010;
        default: return false;
    }
}

Reply classify_reply(FrameParser& parser, std::string_view text) {
    const bj::value* doc = parser.parse(text);
    if (doc == nullptr) return reply::Unreadable{};
    const bj::object* obj = doc->if_object();
    if (obj == nullptr) return reply::Unknown{};
    const auto id = jr::text_field(*obj, "id");
    if (!id) return reply::Unknown{};
    if (id->starts_with("logon_") || id->starts_with("ping_")) return reply::Session{*id};

    if (const bj::value* error = obj->if_contains("error")) {
        reply::Error e{*id, 0, "unknown"};
        if (const bj::object* eo = error->if_object()) {
            // Only the low 32 bits of a wider code are kept, as a 32-bit cast keeps them.
            if (auto code = jr::integer_field(*eo, "code")) {
                e.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(*code));
            }
            if (auto msg = jr::text_field(*eo, "msg")) e.msg = *msg;
        }
        return e;
    }
    if (const bj::value* result = obj->if_contains("result")) return reply::Result{*id, result};
    return reply::Malformed{*id};
}

std::optional<std::string_view> order_reply_id(const Reply& r) {
    if (const auto* e = std::get_if<reply::Error>(&r)) return e->id;
    if (const auto* e = std::get_if<reply::Result>(&r)) return e->id;
    if (const auto* e = std::get_if<reply::Malformed>(&r)) return e->id;
    return std::nullopt;
}

namespace {

InfoSource info_source_of(const PendingRequest* entry) {
    if (entry == nullptr) return InfoSource::NewOrderApi;
    switch (entry->request_type) {
        case RequestType::Place: return InfoSource::NewOrderApi;
        case RequestType::Cancel: return InfoSource::CancelOrderApi;
        case RequestType::Modify: return InfoSource::ModifyOrderApi;
    }
    return InfoSource::NewOrderApi;
}

std::string redacted(std::string_view text) { return msg::redact(text); }

std::optional<events::ExecutorEvent> error_reply(const reply::Error& e, const PendingRequest* entry,
                                                 std::size_t conn_idx) {
    const std::optional<RequestType> type =
        entry ? std::optional<RequestType>(entry->request_type) : std::optional<RequestType>();
    ApiError error = map_error_code(e.code, std::string(e.msg), type);
    if (entry == nullptr) {
        log::warn(kLogTarget, "ws_api error for unknown request",
                  {{"conn_idx", conn_idx}, {"req_id", e.id}, {"code", e.code}, {"msg", e.msg}});
        return events::ExecutorEvent(events::ev::PlaceOrderError{std::string(), std::move(error)});
    }
    const log::Level level = is_expected_rejection(error) ? log::Level::Debug : log::Level::Error;
    const std::string_view message = level == log::Level::Debug ? "ws_api expected error" : "ws_api error response";
    log::event(level, kLogTarget, message,
               {{"conn_idx", conn_idx},
                {"req_id", e.id},
                {"client_order_id", entry->client_order_id},
                {"request_type", request_type_name(entry->request_type)},
                {"code", e.code},
                {"msg", e.msg}});
    return error_event(entry->request_type, entry->client_order_id, std::move(error));
}

}  // namespace

events::ExecutorEvent order_from_result(const bj::value& result, const PendingRequest* entry,
                                        std::string_view req_id, std::size_t conn_idx) {
    auto order = corvanite::binance::parsers::parse_order(result, info_source_of(entry),
                                                          primitives::Exchange::BinanceFutures);
    if (order) {
        log::debug(kLogTarget, "ws_api order update",
                   {{"conn_idx", conn_idx},
                    {"req_id", req_id},
                    {"order_id", order->order_id},
                    {"client_order_id", order->client_order_id},
                    {"status", order->status.is_other() ? std::string_view(order->status.other_text())
                                                        : order->status.name()}});
        return events::ev::OrderResponse{std::make_unique<Order>(std::move(*order))};
    }
    if (entry != nullptr) {
        log::warn(kLogTarget, "ws_api parse error",
                  {{"conn_idx", conn_idx},
                   {"req_id", req_id},
                   {"client_order_id", entry->client_order_id},
                   {"error", log::lazy([&] { return order.error().message(); })}});
        return error_event(entry->request_type, entry->client_order_id, std::move(order.error()));
    }
    log::warn(kLogTarget, "ws_api parse error for unknown request", {{"conn_idx", conn_idx}, {"req_id", req_id}});
    std::string client_order_id;
    if (const bj::object* obj = result.if_object()) {
        if (auto cid = jr::text_field(*obj, "clientOrderId")) client_order_id = *cid;
    }
    return events::ev::PlaceOrderError{std::move(client_order_id), std::move(order.error())};
}

std::optional<events::ExecutorEvent> reply_event(const Reply& r, const PendingRequest* entry, std::size_t conn_idx,
                                                 std::string_view text) {
    struct Visitor {
        const PendingRequest* entry;
        std::size_t conn_idx;
        std::string_view text;

        std::optional<events::ExecutorEvent> operator()(const reply::Unreadable&) const {
            log::warn(kLogTarget, "ws_api failed to parse message",
                      {{"conn_idx", conn_idx}, {"text", log::lazy([this] { return redacted(text); })}});
            return std::nullopt;
        }
        std::optional<events::ExecutorEvent> operator()(const reply::Unknown&) const {
            log::warn(kLogTarget, "ws_api message missing id field", {{"conn_idx", conn_idx}});
            return std::nullopt;
        }
        std::optional<events::ExecutorEvent> operator()(const reply::Session&) const { return std::nullopt; }
        std::optional<events::ExecutorEvent> operator()(const reply::Error& e) const {
            return error_reply(e, entry, conn_idx);
        }
        std::optional<events::ExecutorEvent> operator()(const reply::Result& res) const {
            return order_from_result(*res.result, entry, res.id, conn_idx);
        }
        std::optional<events::ExecutorEvent> operator()(const reply::Malformed& m) const {
            if (entry == nullptr) {
                log::warn(kLogTarget, "ws_api malformed response for unknown request",
                          {{"conn_idx", conn_idx}, {"req_id", m.id}});
                return std::nullopt;
            }
            log::warn(kLogTarget, "ws_api malformed response", {{"conn_idx", conn_idx}, {"req_id", m.id}});
            return error_event(entry->request_type, entry->client_order_id, ApiError::parse("no result or error"));
        }
    };
    return std::visit(Visitor{entry, conn_idx, text}, r);
}

std::optional<events::ExecutorEvent> handle_response(FrameParser& parser, std::string_view text,
                                                     PendingTable& pending, std::size_t conn_idx) {
    log::trace(kLogTarget, "ws_api response",
               {{"conn_idx", conn_idx}, {"text", log::lazy([&] { return redacted(text); })}});
    const Reply r = classify_reply(parser, text);
    std::optional<PendingRequest> entry;
    // The entry goes before anything else is read: a second reply to the same id counts as
    // one for an unknown request.
    if (auto id = order_reply_id(r)) entry = pending.take(RequestKey(std::string(*id)));
    return reply_event(r, entry ? &*entry : nullptr, conn_idx, text);
}

}  // namespace corvanite::ws_api::binance
