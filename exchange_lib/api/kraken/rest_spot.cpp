#include "exchange_lib/api/kraken/rest_spot.hpp"

#include <charconv>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/runtime/async_lock.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/proxy/proxy.hpp"

namespace corvanite::kraken {

namespace asio = boost::asio;
namespace json = boost::json;
namespace jr = api::json_read;

namespace {

runtime::AsyncLock& spot_lock() {
    static runtime::AsyncLock lock;
    return lock;
}

}  // namespace

std::string spot_rest_base_url() { return endpoints::get("kraken.spot.rest"); }

tl::expected<KrakenSpotClient, std::string> KrakenSpotClient::create(
    const asio::any_io_executor& ex, std::optional<credential::KrakenSpotCredential> credential) {
    KrakenSpotClient client{spot_rest_base_url(), std::nullopt, proxy::exchange_http_client(ex)};
    if (credential) {
        auto key = SigningKey::create(std::move(credential->api_key), credential->api_secret);
        if (!key) return tl::unexpected("kraken-spot " + key.error());
        client.key = std::move(*key);
    }
    return client;
}

namespace client_spot {

asio::awaitable<ApiResult<json::value>> public_request(const KrakenSpotClient& client, std::string_view method,
                                                       api::QueryParams params) {
    net::HttpRequest request;
    request.method = net::Method::Get;
    request.timeout = kRequestTimeout;
    request.url.append(client.base_url).append("/0/public/").append(method);
    const std::string query = api::form_encode(params);
    if (!query.empty()) request.url.append("?").append(query);
    if (auto held = api::host_backoff::held_error(client.base_url)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await client.http.send(std::move(request));
    if (!sent) co_return tl::unexpected(map_http_error(sent.error()));
    auto result = parse_envelope(*sent);
    api::host_backoff::note(client.base_url, sent->status, result);
    co_return result;
}

asio::awaitable<ApiResult<json::value>> private_request(const KrakenSpotClient& client, std::string_view method,
                                                        api::QueryParams params) {
    return private_form_request(client, method, api::form_encode(params));
}

asio::awaitable<ApiResult<json::value>> private_form_request(const KrakenSpotClient& client, std::string_view method,
                                                             std::string form, api::host_backoff::Pass pass) {
    if (!client.key) {
        co_return tl::unexpected(ApiError::api(401, "Kraken Spot " + std::string(method) + ": missing credential"));
    }
    if (auto held = api::host_backoff::held_error(client.base_url, pass)) co_return tl::unexpected(std::move(*held));
    if (!net::header_value_ok(client.key->api_key())) co_return tl::unexpected(ApiError::parse("invalid API-Key header"));

    // A reused request: its URL, body and header texts keep the room of earlier ones.
    net::HttpRequest request = net::take_request();
    request.method = net::Method::Post;
    request.timeout = kRequestTimeout;
    request.url.append(client.base_url).append("/0/private/").append(method);
    const std::string_view path = std::string_view(request.url).substr(client.base_url.size());

    runtime::AsyncLock::Guard guard = co_await spot_lock().acquire();
    // A call refused while this one waited for the lock has set the back-off by now.
    if (auto held = api::host_backoff::held_error(client.base_url, pass)) co_return tl::unexpected(std::move(*held));
    char digits[24];
    const std::string_view nonce(digits, static_cast<std::size_t>(
                                             std::to_chars(digits, digits + sizeof digits, spot_next_nonce()).ptr - digits));
    request.body.append("nonce=").append(nonce);
    if (!form.empty()) request.body.append("&").append(form);
    json_text::frame::give_back(std::move(form));
    const Signature signature = spot_sign_text(*client.key, path, nonce, request.body);
    net::add_header(request, "API-Key", client.key->api_key());
    net::add_header(request, "API-Sign", signature.view());
    net::add_header(request, "Content-Type", "application/x-www-form-urlencoded");

    auto sent = co_await client.http.send(std::move(request));
    if (!sent) co_return tl::unexpected(map_http_error(sent.error()));
    auto result = parse_envelope(*sent);
    api::host_backoff::note(client.base_url, sent->status, result);
    guard.release();  // the answer is in, its back-off noted: the next private request may draw its nonce
    net::give_back(std::move(*sent));  // the answer has been read: its room serves the next one
    co_return result;
}

namespace {

ApiResult<json::value> read_spot_envelope(const net::HttpResponse& response) {
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    json::value doc;
    if (!response.body.empty()) {
        auto parsed = api::parse_json_body(response.body);
        if (!parsed) return tl::unexpected(std::move(parsed.error()));
        doc = std::move(*parsed);
    }
    const bool ok_status = response.status >= 200 && response.status <= 299;
    std::string_view text = response.body;
    bool failed = !ok_status;
    if (const auto* obj = jr::as_object(doc)) {
        if (const auto* errors = jr::array_field(*obj, "error"); errors && !errors->empty()) {
            failed = true;
            if (auto first = jr::text(&errors->front())) text = *first;
        }
    }
    if (!failed) return doc;
    return tl::unexpected(map_error(response.status, text));
}

}  // namespace

ApiResult<json::value> parse_envelope(const net::HttpResponse& response) {
    return api::with_status(read_spot_envelope(response), response.status, response.body);
}

ApiError map_error(std::int32_t code, std::string_view text) {
    const auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
    if (has("Rate limit") || has("Too many requests")) return ApiError::rate_limited();
    if (has("Insufficient funds")) return ApiError::insufficient_margin();
    if (has("Unknown order") || has("Order not found")) return ApiError::order_not_found();
    if (has("Post only")) return ApiError::post_only_rejected();
    // The engine or API is offline or busy, or the request ran past its deadline.
    if (text.starts_with("EService:Unavailable") || text.starts_with("EService:Busy") ||
        text.starts_with("EService:Deadline elapsed") || text.starts_with("EGeneral:Internal error")) {
        return std::move(ApiError::api(code, std::string(text)).set_server_failure());
    }
    if (text.starts_with("EAPI") || text.starts_with("EGeneral:Permission")) {
        return ApiError::api(code, "auth: " + std::string(text));
    }
    return ApiError::api(code, std::string(text));
}

ApiError map_http_error(const net::HttpError& error) { return api::transport_error(error); }

bool signing_lock_held() { return spot_lock().held(); }
std::size_t signing_lock_waiting() { return spot_lock().waiting(); }

}  // namespace client_spot

}  // namespace corvanite::kraken
