#include "exchange_lib/ws_api/binance/session.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/login_reply.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"

namespace corvanite::ws_api::binance {

namespace asio = boost::asio;
namespace jr = api::json_read;
using api::FrameParser;
using corvanite::binance::Signer;

namespace {

constexpr TaskTexts kTexts{
    .target = kLogTarget,
    .bad_url = "",  // an unusable URL is a failed connect like any other
    .login_ok = "ws_api logon successful",
    .login_failed = "ws_api logon failed",
    .login_timeout = "logon timeout",
    .disconnected_after_error = true,
    .redact = &msg::redact,
};

// One order-entry connection: an Ed25519 key logs on once and then sends unsigned frames;
// any other key signs every frame. A reply overdue ends the connection.
class Session {
public:
    static constexpr bool kExpiryEndsConnection = true;

    explicit Session(const SessionConfig& config)
        : url_(ws_api_url(config.spot, config.testnet, config.market_maker)),
          spot_(config.spot),
          market_(config.spot ? primitives::Exchange::Binance : primitives::Exchange::BinanceFutures),
          signer_(config.credential),
          logon_(config.logon) {}

    net::WsRequest request() const { return net::WsRequest{url_, {}}; }

    // session.logon with the Ed25519 key; false when the credential signs each frame.
    asio::awaitable<tl::expected<bool, std::string>> login(Link& link, TaskCore& core) {
        if (!logon_) co_return false;
        auto key = task::load_ed25519_key(*logon_);
        if (!key) co_return tl::unexpected(key.error().message());
        const Signer signer(credential::BinanceCredential{{}, logon_->api_key, logon_->api_secret, std::move(*key)});
        const std::size_t conn_idx = core.conn_idx();
        const std::string frame = msg::session_logon(conn_idx, signer, utils::now_ms());
        std::string id = msg::logon_id(conn_idx);
        log::trace(kLogTarget, "ws_api request",
                   {{"conn_idx", conn_idx}, {"req_id", id}, {"msg", log::lazy([&] { return msg::redact(frame); })}});
        if (auto sent = co_await link.write(frame); !sent) co_return tl::unexpected(sent.error().message);
        auto judge = [this, id = std::move(id)](const std::string& text) -> std::optional<bool> {
            const boost::json::value* doc = parser_.parse(text);
            const boost::json::object* obj = doc ? doc->if_object() : nullptr;
            if (obj == nullptr || jr::text_field(*obj, "id") != std::optional<std::string_view>(id)) return std::nullopt;
            return jr::integer_field(*obj, "status") == std::optional<std::int64_t>(200);
        };
        auto wait = await_login_reply(link, "logon rejected", std::move(judge));
        co_return co_await std::move(wait);
    }

    tl::expected<Outgoing, ApiError> build(const WsApiRequest& request, TaskCore& core) const {
        const RequestType type = request_type(request);
        if (spot_ && type == RequestType::Modify) {
            log::warn(kLogTarget, "spot ws_api received Modify (unsupported); erroring",
                      {{"conn_idx", core.conn_idx()}, {"client_order_id", client_order_id(request)}});
            return tl::unexpected(ApiError::api(0, std::string(kSpotModifyRefusal)));
        }
        std::string req_id = "req_" + std::to_string(core.next_id());
        std::string frame = frame_for(request, req_id);
        // Assigned in place: the strings keep their room, so this allocates once.
        if (type == RequestType::Place) last_place_ = std::get<req::Place>(request).order;
        return Outgoing{std::move(req_id), std::move(frame), {}};
    }

    // Builds and signs the last order frame again and gives its buffer back: nothing is sent
    // and no id is used.
    void warm() const {
        if (!last_place_) return;
        const bool logged_on = logon_.has_value();
        const std::int64_t now = utils::now_ms();
        std::string frame = spot_ ? msg::order_place_spot("req_0", *last_place_, signer_, logged_on, now)
                                  : msg::order_place_futures("req_0", *last_place_, signer_, logged_on, now);
        json_text::frame::give_back(std::move(frame));
    }

    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, Link&, TaskCore& core) {
        if (in.kind != Incoming::Kind::Text) co_return std::nullopt;
        if (auto event = handle_response(parser_, in.data, core.pending(), core.conn_idx(), market_)) {
            core.send(std::move(*event));
        }
        co_return std::nullopt;
    }

    runtime::Clock::duration cleanup_period() const { return kSweepPeriod; }
    runtime::Clock::duration expiry() const { return kPendingExpiry; }

private:
    std::string frame_for(const WsApiRequest& request, std::string_view req_id) const {
        const bool logged_on = logon_.has_value();
        const std::int64_t now = utils::now_ms();
        switch (request_type(request)) {
            case RequestType::Place: {
                const auto& order = std::get<req::Place>(request).order;
                return spot_ ? msg::order_place_spot(req_id, order, signer_, logged_on, now)
                             : msg::order_place_futures(req_id, order, signer_, logged_on, now);
            }
            case RequestType::Cancel: {
                const auto& cancel = std::get<req::Cancel>(request);
                return msg::order_cancel(req_id, cancel.symbol, cancel.client_order_id, signer_, logged_on, now);
            }
            case RequestType::Modify:
                return msg::order_modify(req_id, std::get<req::Modify>(request).order, signer_, logged_on, now);
        }
        return {};
    }

    std::string url_;
    bool spot_ = false;
    // Where the replies' symbols are looked up.
    primitives::Exchange market_;
    // The credential prepared for signing order frames (unused once logged on).
    Signer signer_;
    std::optional<credential::BinanceLogonKey> logon_;
    // The last order placed, for warm(). Written by build only.
    mutable std::optional<primitives::OrderRequest> last_place_;
    // One reader for the logon reply and every order reply of the connection.
    FrameParser parser_;
};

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

tl::expected<credential::Ed25519SigningKey, credential::CredentialError> load_ed25519_key(
    const credential::BinanceLogonKey& logon) {
    return credential::parse_pem_private_key(logon.api_secret);
}

}  // namespace task

TaskFactory factory(SessionConfig config) {
    return [config = std::move(config)](TaskInputs inputs) -> asio::awaitable<void> {
        return run_task(TaskCore(std::move(inputs), kTexts), Session(config));
    };
}

}  // namespace corvanite::ws_api::binance
