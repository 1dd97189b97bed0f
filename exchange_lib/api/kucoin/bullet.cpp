#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"

namespace corvanite::kucoin {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;

namespace {

constexpr std::uint64_t kDefaultPingMs = 18000;
// A shorter period would flood the venue with pings (or give none at all when it rounds to 0).
constexpr std::int64_t kMinPingMs = 1000;

asio::awaitable<ApiResult<KucoinBulletToken>> fetch(const KucoinClient& c, std::string path, bool signed_call) {
    auto op = send_request(c, "POST", std::move(path), {}, std::nullopt, signed_call);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return get_bullet_token(*reply);
}

}  // namespace

ApiResult<KucoinBulletToken> get_bullet_token(const bj::value& data) {
    const bj::object* o = data.if_object();
    const auto token = o != nullptr ? jr::text_field(*o, "token") : std::nullopt;
    if (!token) return tl::unexpected(ApiError::parse("bullet: missing token"));
    const bj::array* servers = jr::array_field(*o, "instanceServers");
    if (servers == nullptr || servers->empty()) return tl::unexpected(ApiError::parse("bullet: empty instanceServers"));
    const bj::object* first = servers->front().if_object();
    const auto endpoint = first != nullptr ? jr::text_field(*first, "endpoint") : std::nullopt;
    if (!endpoint) return tl::unexpected(ApiError::parse("bullet: missing endpoint"));
    KucoinBulletToken out{std::string(*token), std::string(*endpoint), kDefaultPingMs};
    if (const auto ping = jr::integer_field(*first, "pingInterval"); ping && *ping >= kMinPingMs) {
        out.ping_interval_ms = static_cast<std::uint64_t>(*ping);
    }
    return out;
}

std::optional<ApiError> stream_endpoint_refusal(std::string_view endpoint, std::string_view rest_base_url) {
    if (endpoint.starts_with("wss://")) return std::nullopt;
    if (endpoint.starts_with("ws://") && rest_base_url.starts_with("http://")) return std::nullopt;
    return ApiError::parse("bullet: stream endpoint is not a wss:// URL: " + std::string(endpoint));
}

asio::awaitable<ApiResult<KucoinBulletToken>> KucoinClient::bullet_public() const {
    co_return co_await fetch(*this, "/api/v1/bullet-public", false);
}

asio::awaitable<ApiResult<KucoinBulletToken>> KucoinClient::bullet_private() const {
    co_return co_await fetch(*this, "/api/v1/bullet-private", credentials.has_value());
}

}  // namespace corvanite::kucoin
