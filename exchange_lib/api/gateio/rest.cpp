#include "exchange_lib/api/gateio/rest.hpp"

#include <charconv>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::gateio {

namespace asio = boost::asio;
namespace jr = api::json_read;

namespace {

GateioClient make(const asio::any_io_executor& ex, const char* key, std::optional<GateioCredential> c) {
    return GateioClient{endpoints::get(key), std::move(c), proxy::exchange_http_client(ex)};
}

}  // namespace

GateioClient GateioClient::new_spot(const asio::any_io_executor& ex, std::optional<GateioCredential> c) {
    return make(ex, "gateio.spot.rest", std::move(c));
}
GateioClient GateioClient::new_spot_testnet(const asio::any_io_executor& ex, std::optional<GateioCredential> c) {
    return make(ex, "gateio.spot_testnet.rest", std::move(c));
}
GateioClient GateioClient::new_futures(const asio::any_io_executor& ex, std::optional<GateioCredential> c) {
    return make(ex, "gateio.futures.rest", std::move(c));
}
GateioClient GateioClient::new_futures_testnet(const asio::any_io_executor& ex, std::optional<GateioCredential> c) {
    return make(ex, "gateio.futures_testnet.rest", std::move(c));
}

std::string signature_payload(std::string_view method, std::string_view path, std::string_view query,
                              std::string_view body, std::string_view timestamp) {
    const auto digest = credential::sha512(credential::as_bytes(body));
    std::string out;
    out.reserve(method.size() + path.size() + query.size() + 128 + timestamp.size() + 4);
    out.append(method).push_back('\n');
    out.append(path).push_back('\n');
    out.append(query).push_back('\n');
    encoding::hex_encode_into(encoding::Bytes(digest.data(), digest.size()), out);
    out.push_back('\n');
    out.append(timestamp);
    return out;
}

std::string sign(const GateioCredential& credential, std::string_view method, std::string_view path,
                 std::string_view query, std::string_view body, std::string_view timestamp) {
    const auto mac = credential::hmac_sha512(credential.api_secret,
                                             signature_payload(method, path, query, body, timestamp));
    return encoding::hex_encode(encoding::Bytes(mac.data(), mac.size()));
}

ApiError map_error_label(std::int32_t code, std::string_view label, std::string message) {
    if (label == "ORDER_FINISHED" || label == "ORDER_NOT_FOUND") return ApiError::order_not_found();
    if (label == "TOO_MANY_REQUESTS" || label == "REQUEST_RATE_LIMITED") return ApiError::rate_limited();
    // Futures answers an order over the available balance with INSUFFICIENT_AVAILABLE.
    if (label == "MARGIN_NOT_ENOUGH" || label == "BALANCE_NOT_ENOUGH" || label == "LIQUIDATE_IMMEDIATELY" ||
        label == "INSUFFICIENT_AVAILABLE") {
        return ApiError::insufficient_margin();
    }
    // Futures names a crossing post-only order ORDER_POC_IMMEDIATE, spot POC_FILL_IMMEDIATELY.
    if (label == "POC_FILL_IMMEDIATELY" || label == "ORDER_POC_IMMEDIATE") return ApiError::post_only_rejected();
    std::string msg(label);
    msg.append(": ").append(message);
    if (label == "SERVER_ERROR" || label == "TOO_BUSY") return std::move(ApiError::api(code, std::move(msg)).set_server_failure());
    return ApiError::api(code, std::move(msg));
}

std::optional<std::int64_t> rate_limit_hint(const net::HttpResponse& response, std::int64_t now_ms) {
    if (auto header = response.retry_after()) return api::retry_after_hint(header);
    return api::reset_at_hint(response.header("X-Gate-RateLimit-Reset-Timestamp"), now_ms);
}

namespace {

ApiResult<boost::json::value> read_gateio_answer(net::HttpResult& result, std::int64_t now_ms) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(rate_limit_hint(response, now_ms)));
    boost::json::value value;
    if (!response.body.empty()) {
        auto parsed = api::parse_json_body(response.body);
        if (!parsed) return tl::unexpected(std::move(parsed.error()));
        value = std::move(*parsed);
    }
    if (response.status >= 200 && response.status <= 299) return value;
    const boost::json::object* obj = value.if_object();
    std::string_view label;
    std::string message;
    if (obj != nullptr) {
        label = jr::text_field(*obj, "label").value_or("");
        if (auto m = jr::text_field(*obj, "message")) {
            message = std::string(*m);
        } else if (auto d = jr::text_field(*obj, "detail")) {
            message = std::string(*d);
        } else {
            message = response.body;
        }
    } else {
        message = response.body;
    }
    ApiError error = map_error_label(response.status, label, std::move(message));
    // A rate label under another status waits what the answer's headers name, as a 429 does.
    if (error.kind() == ApiError::RateLimited) error = ApiError::rate_limited(rate_limit_hint(response, now_ms));
    return tl::unexpected(std::move(error));
}

}  // namespace

ApiResult<boost::json::value> read_response(net::HttpResult result, std::int64_t now_ms) {
    auto out = read_gateio_answer(result, now_ms);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

asio::awaitable<ApiResult<boost::json::value>> send_request(const GateioClient& client, std::string method,
                                                            std::string path, api::QueryParams params,
                                                            std::optional<std::string> body,
                                                            const GateioCredential* credential,
                                                            api::host_backoff::Pass pass) {
    const std::string query = api::build_query_string(params);
    net::HttpRequest request;
    request.timeout = kRequestTimeout;
    request.url.reserve(client.base_url.size() + path.size() + query.size() + 1);
    request.url.append(client.base_url).append(path);
    if (!query.empty()) request.url.append("?").append(query);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Accept", "application/json"});
    if (credential != nullptr) {
        std::string ts = std::to_string(utils::now_ms() / 1000);
        std::string signature = sign(*credential, method, path, query, body ? std::string_view(*body) : "", ts);
        if (!net::header_value_ok(credential->api_key)) co_return tl::unexpected(ApiError::parse("invalid KEY header"));
        if (!net::header_value_ok(signature)) co_return tl::unexpected(ApiError::parse("invalid SIGN header"));
        if (!net::header_value_ok(ts)) co_return tl::unexpected(ApiError::parse("invalid Timestamp header"));
        request.headers.push_back({"KEY", credential->api_key});
        request.headers.push_back({"SIGN", std::move(signature)});
        request.headers.push_back({"Timestamp", std::move(ts)});
    }
    auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(std::move(verb.error()));
    request.method = *verb;
    if (body && !body->empty()) request.body = std::move(*body);

    if (auto held = api::host_backoff::held_error(client.base_url, pass)) co_return tl::unexpected(std::move(*held));
    net::HttpClient http = client.http;
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent), utils::now_ms());
    api::host_backoff::note(client.base_url, status, result);
    co_return result;
}

asio::awaitable<ApiResult<boost::json::value>> get(const GateioClient& client, std::string path,
                                                   api::QueryParams params, bool signed_call) {
    return send_request(client, "GET", std::move(path), std::move(params), std::nullopt,
                        signed_call ? client.credential_ptr() : nullptr);
}

}  // namespace corvanite::gateio
