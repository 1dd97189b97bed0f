#include "exchange_lib/ws_api/hyperliquid/task.hpp"

#include <array>
#include <memory>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/builder.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::hyperliquid {

namespace asio = boost::asio;
namespace jr = api::json_read;
namespace hl = corvanite::hyperliquid;
using primitives::ApiResult;
using primitives::OrderRequest;

namespace {

std::string redact_frame(std::string_view frame) { return msg::redact(frame); }

constexpr TaskTexts kTexts{
    .target = kTaskTarget,
    .place_sent = "",
    .cancel_sent = "",
    .modify_sent = "",
    .frame_written = "ws_api post",
    .id_field = "id",
    .disconnected_after_error = true,
    .redact = &redact_frame,
};

constexpr std::string_view kGreeting = "Websocket connection established.";

// Only the first status counts: every frame carries one order.
ApiResult<void> statuses_to_result(const std::vector<hl::HlOrderStatus>& statuses) {
    if (statuses.empty()) return tl::unexpected(ApiError::parse("empty statuses"));
    if (const auto* e = std::get_if<hl::HlError>(&statuses.front())) {
        return tl::unexpected(hl::parsers::map_error_text(e->text));
    }
    return {};
}

// The order as the venue's answer leaves it: resting on the book, or filled (an IOC filled in
// part has ended with the rest cancelled). The answer names no trade ids: its trades come as
// the venue's fills, counted once by their ids.
primitives::Order answered_order(const OrderRequest& request, const hl::HlOrderStatus& status, RequestType type) {
    primitives::Order o;
    o.symbol = request.symbol;
    o.client_order_id = request.client_order_id;
    o.side = request.side;
    o.size = request.size;
    o.price = request.price;
    o.time_in_force = request.time_in_force;
    o.reduce_only = request.reduce_only;
    o.order_type = primitives::OrderType::Limit;
    o.original_order_type = o.order_type;
    o.info_source = type == RequestType::Place ? primitives::InfoSource::NewOrderApi
                                               : primitives::InfoSource::ModifyOrderApi;
    if (const auto* resting = std::get_if<hl::HlResting>(&status)) {
        o.order_id = std::to_string(resting->oid);
        o.status = primitives::OrderStatus::New;
    } else if (const auto* filled = std::get_if<hl::HlFilled>(&status)) {
        o.order_id = std::to_string(filled->oid);
        o.filled_size = filled->total_sz;
        o.avg_price = filled->avg_px;
        const bool whole = filled->total_sz >= request.size * (1.0 - 1e-9);
        const bool immediate = request.time_in_force == primitives::TimeInForce::Ioc;
        o.status = whole ? primitives::OrderStatus::Filled
                         : (immediate ? primitives::OrderStatus::Canceled : primitives::OrderStatus::PartiallyFilled);
    }
    return o;
}

class Session {
public:
    explicit Session(SessionConfig config)
        : url_(ws_url(config.testnet)),
          builder_(default_builder_address(config)),
          config_(std::move(config)) {
        if (!config_.asset_map) config_.asset_map = std::make_shared<AssetMap>();
        if (!config_.now_ms) config_.now_ms = [] { return hl::client::now_ms(); };
    }

    net::WsRequest request() const { return net::WsRequest{url_, {}}; }

    // No login; the first keepalive goes out at once, the loop's timer sends the next ones.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore&) {
        if (auto sent = co_await link.write(kPingFrame); !sent) co_return tl::unexpected(std::string("ping failed"));
        co_return false;
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        // Id and nonce are spent even when the request fails below.
        const std::uint64_t id = core.next_id();
        const std::uint64_t nonce = hl::client::next_nonce(config_.credential.wallet_address, config_.now_ms());
        const RequestType type = request_type(request);
        if (type != RequestType::Cancel) {
            const OrderRequest& order =
                type == RequestType::Place ? std::get<req::Place>(request).order : std::get<req::Modify>(request).order;
            // The venue has no fill-or-kill; sent as IOC it could fill in part.
            if (order.time_in_force == primitives::TimeInForce::Fok) {
                return tl::unexpected(ApiError::api(0, "fill-or-kill is not supported on hyperliquid"));
            }
        }
        const Symbol& sym = symbol(request);
        const auto asset = config_.asset_map->find(sym);
        if (!asset) return tl::unexpected(ApiError::parse("asset index not found for " + sym.concat()));
        // The venue refuses an order action it takes up later than this.
        const std::uint64_t expires = config_.now_ms() + static_cast<std::uint64_t>(api::order_validity::kHyperliquidMs);
        msg::FrameResult<std::string> frame;
        switch (type) {
            case RequestType::Place:
                frame = msg::place_order_frame(id, nonce, std::get<req::Place>(request).order, *asset, builder_,
                                               config_.credential, config_.testnet, expires);
                last_place_ = std::get<req::Place>(request).order;  // in place: allocates once
                last_nonce_ = nonce;
                last_expires_ = expires;
                remember(id, std::get<req::Place>(request).order);
                break;
            case RequestType::Cancel:
                frame = msg::cancel_order_frame(id, nonce, *asset, client_order_id(request), config_.credential,
                                                config_.testnet);
                break;
            case RequestType::Modify:
                frame = msg::modify_order_frame(id, nonce, std::get<req::Modify>(request).order, *asset,
                                                config_.credential, config_.testnet, expires);
                remember(id, std::get<req::Modify>(request).order);
                break;
        }
        if (!frame) return tl::unexpected(ApiError::parse("hyperliquid sign: " + frame.error().message()));
        return Outgoing{RequestKey{id}, std::move(*frame), {}};
    }

    // Builds the last order frame again, digest included, with its own spent nonce, and gives
    // its buffer back: nothing is sent, and neither an id nor a nonce is drawn. The signature
    // is left out: it takes some 30 us, and a frame arriving meanwhile would wait that long.
    void warm() const {
        if (!last_place_) return;
        const auto asset = config_.asset_map->find(last_place_->symbol);
        if (!asset) return;
        const msg::WireNumbers numbers(*last_place_);
        const auto& vault = config_.credential.vault_address;
        auto digest = msg::place_order_digest(numbers, last_nonce_, *last_place_, *asset, builder_, vault,
                                              config_.testnet, last_expires_);
        if (!digest) return;
        json_text::frame::give_back(msg::place_order_text(numbers, 0, last_nonce_, *last_place_, *asset, builder_, vault,
                                                       hl::sign::CompactSignature{}, last_expires_));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind == Incoming::Kind::Text) handle_message(in.data, core);
        co_return std::nullopt;
    }

    std::optional<runtime::Clock::duration> keepalive_period() const { return std::chrono::seconds(50); }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(Link& link) { co_return co_await link.write(kPingFrame); }

private:
    void handle_message(const std::string& text, TaskCore& core) {
        if (text == kGreeting) return;
        const boost::json::value* doc = parser_.parse(text);
        if (doc == nullptr) {
            log::warn(kTaskTarget, "ws_api non-json message", {{"conn_idx", core.conn_idx()}, {"text", text}});
            return;
        }
        const boost::json::object* obj = doc->if_object();
        if (obj == nullptr || jr::text_field(*obj, "channel") != std::optional<std::string_view>("post")) return;
        const boost::json::object* data = nullptr;
        if (const auto* d = jr::field(*obj, "data")) data = d->if_object();
        if (data == nullptr) return;
        const boost::json::value* id_value = jr::field(*data, "id");
        if (id_value == nullptr) return;
        std::uint64_t id = 0;
        if (id_value->is_uint64()) {
            id = id_value->get_uint64();
        } else if (id_value->is_int64() && id_value->get_int64() >= 0) {
            id = static_cast<std::uint64_t>(id_value->get_int64());
        } else {
            return;
        }
        auto pending = core.pending().take(RequestKey{id});
        if (!pending) {
            log::warn(kTaskTarget, "ws_api response for unknown request", {{"conn_idx", core.conn_idx()}, {"id", id}});
            return;
        }
        const boost::json::object* response = nullptr;
        if (const auto* r = jr::field(*data, "response")) response = r->if_object();
        static const boost::json::value kNull;
        const boost::json::value* payload = response ? jr::field(*response, "payload") : nullptr;
        if (payload == nullptr) payload = &kNull;
        if (response != nullptr && jr::text_field(*response, "type") == std::optional<std::string_view>("error")) {
            const auto reason = jr::text(payload);
            complete_request(core, std::move(*pending), id, hl::parsers::map_error_text(reason.value_or("unknown error")));
            return;
        }
        ApiResult<void> result;
        std::optional<hl::HlOrderStatus> answered;
        if (pending->request_type == RequestType::Cancel) {
            result = hl::parsers::parse_cancel_response(*payload);
        } else {
            auto statuses = hl::parsers::parse_order_response(*payload);
            result = statuses ? statuses_to_result(*statuses) : ApiResult<void>(tl::unexpected(std::move(statuses.error())));
            if (result) answered = std::move(statuses->front());
        }
        if (result) {
            log::debug(kTaskTarget, "ws_api request accepted",
                       {{"conn_idx", core.conn_idx()},
                        {"id", id},
                        {"client_order_id", pending->client_order_id},
                        {"request_type", request_type_name(pending->request_type)}});
            // The venue's word on the order: its pushes may never come.
            const OrderRequest* request = answered ? recalled(id) : nullptr;
            if (request != nullptr && request->client_order_id == pending->client_order_id) {
                core.send(events::ev::OrderResponse{std::make_unique<primitives::Order>(
                    answered_order(*request, *answered, pending->request_type))});
            }
            return;
        }
        complete_request(core, std::move(*pending), id, std::move(result.error()));
    }

    // An error the venue's texts do not explain is worth an ERROR; the expected ones a DEBUG.
    static void complete_request(TaskCore& core, PendingRequest pending, std::uint64_t id, ApiError error) {
        const bool unexplained = error.kind() == ApiError::Api;
        log::event(unexplained ? log::Level::Error : log::Level::Debug, kTaskTarget,
                   unexplained ? "ws_api error response" : "ws_api expected error",
                   {{"conn_idx", core.conn_idx()},
                    {"id", id},
                    {"client_order_id", pending.client_order_id},
                    {"request_type", request_type_name(pending.request_type)},
                    {"error", error.message()}});
        core.answer(pending.request_type, std::move(pending.client_order_id), std::move(error));
    }

    // The orders of the latest requests by request id, for the answer that names only the
    // order's venue id and fill. Slots are reused: no allocation once their texts fit.
    struct Sent {
        std::uint64_t id = 0;
        OrderRequest order;
    };
    void remember(std::uint64_t id, const OrderRequest& order) const {
        Sent& slot = sent_[id % sent_.size()];
        slot.id = id;
        slot.order = order;
    }
    const OrderRequest* recalled(std::uint64_t id) const {
        const Sent& slot = sent_[id % sent_.size()];
        return slot.id == id ? &slot.order : nullptr;
    }

    std::string url_;
    std::optional<hl::BuilderInfo> builder_;
    SessionConfig config_;
    api::FrameParser parser_;
    // The last order placed and the nonce it was signed with, for warm(). Written by build only.
    mutable std::optional<OrderRequest> last_place_;
    mutable std::uint64_t last_nonce_ = 0;
    mutable std::uint64_t last_expires_ = 0;
    mutable std::array<Sent, 64> sent_{};
};

}  // namespace

std::string ws_url(bool testnet) {
    return endpoints::get(testnet ? "hyperliquid.testnet.ws" : "hyperliquid.live.ws") + "/ws";
}

std::optional<hl::BuilderInfo> default_builder_address(const SessionConfig& config) {
    const std::string address = config.builder_address ? *config.builder_address : api::builder::address();
    return msg::default_builder(config.credential, config.testnet, address);
}

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::hyperliquid
