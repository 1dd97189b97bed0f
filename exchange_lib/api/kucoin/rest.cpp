#include "exchange_lib/api/kucoin/rest.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::kucoin {

namespace asio = boost::asio;
namespace jr = api::json_read;

std::string spot_rest_base_url() { return endpoints::get("kucoin.spot.rest"); }
std::string futures_rest_base_url() { return endpoints::get("kucoin.futures.rest"); }

KucoinClient KucoinClient::new_spot(const asio::any_io_executor& ex, std::optional<credential::KucoinCredential> creds) {
    return KucoinClient{spot_rest_base_url(), std::move(creds), proxy::exchange_http_client(ex)};
}

KucoinClient KucoinClient::new_futures(const asio::any_io_executor& ex,
                                       std::optional<credential::KucoinCredential> creds) {
    return KucoinClient{futures_rest_base_url(), std::move(creds), proxy::exchange_http_client(ex)};
}

KucoinClient KucoinClient::new_futures_sandbox(const asio::any_io_executor& ex,
                                               std::optional<credential::KucoinCredential> creds) {
    return KucoinClient{endpoints::get("kucoin.futures_sandbox.rest"), std::move(creds),
                        proxy::exchange_http_client(ex)};
}

KucoinClient KucoinClient::with_base_url(const asio::any_io_executor& ex, std::string base_url,
                                         std::optional<credential::KucoinCredential> creds) {
    return KucoinClient{std::move(base_url), std::move(creds), proxy::exchange_http_client(ex)};
}

ApiError map_error_code(std::int32_t code, std::string msg) {
    switch (code) {
        case 100004: return ApiError::order_not_found();
        // Insufficient balance: 200005 and the codes the venue sends for it on spot (200004)
        // and futures (300003).
        case 200004:
        case 200005:
        case 300003: return ApiError::insufficient_margin();
        case 300001: return ApiError::too_many_orders();
        case 300011:
        case 300012: return ApiError::post_only_rejected();
        case 400100: {
            std::string lower = msg;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("not_exist") != std::string::npos || lower.find("not_allow_to_cancel") != std::string::npos) {
                return ApiError::order_not_found();
            }
            // Spot reports a shortfall of the available balance under this code too.
            if (lower.find("account.available.amount") != std::string::npos) return ApiError::insufficient_margin();
            // A parameter error under the same code must not read as a margin shortfall.
            return ApiError::api(code, std::move(msg));
        }
        default: return ApiError::api(code, std::move(msg));
    }
}

namespace {

ApiResult<boost::json::value> read_kucoin_answer(net::HttpResult& result) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 429) {
        // KuCoin names the wait as a countdown in milliseconds until its quota resets.
        return tl::unexpected(ApiError::rate_limited(api::countdown_ms_hint(response.header("gw-ratelimit-reset"))));
    }
    auto parsed = api::parse_json_body(response.body);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const boost::json::object* envelope = parsed->if_object();
    const auto code = envelope != nullptr ? jr::text_field(*envelope, "code") : std::nullopt;
    if (code && *code == "200000") {
        if (auto* data = envelope->if_contains("data")) return std::move(*data);
        return boost::json::value(nullptr);
    }
    const std::string code_text(code.value_or(""));
    const auto msg = envelope != nullptr ? jr::text_field(*envelope, "msg") : std::nullopt;
    std::string text = "kucoin " + code_text + ": ";
    if (msg) {
        text.append(*msg);
    } else {
        text.append(response.body);
    }
    return tl::unexpected(map_error_code(utils::int32_or_zero(code_text), std::move(text)));
}

}  // namespace

ApiResult<boost::json::value> read_response(net::HttpResult result) {
    auto out = read_kucoin_answer(result);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                            std::string method, std::string path,
                                                            api::QueryParams params, std::optional<std::string> body,
                                                            const credential::KucoinCredential* creds,
                                                            api::host_backoff::Pass pass) {
    const std::string query = api::build_query_string(params);
    std::string endpoint = path;
    if (!query.empty()) endpoint.append("?").append(query);
    std::string body_text = body ? std::move(*body) : std::string();

    net::HttpRequest request;
    request.timeout = kRequestTimeout;
    request.url.reserve(base_url.size() + endpoint.size());
    request.url.append(base_url).append(endpoint);
    if (creds != nullptr) {
        std::string payload;
        if (method == "POST" || method == "PUT") {
            payload = path + body_text;
        } else {
            payload = endpoint;
        }
        auto headers = auth_headers(*creds, method, payload, !KucoinClient::is_futures_url(base_url));
        if (!headers) co_return tl::unexpected(std::move(headers.error()));
        request.headers = std::move(*headers);
    } else {
        request.headers.push_back({"Content-Type", "application/json"});
    }
    request.headers.push_back({"Accept", "application/json"});
    auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(std::move(verb.error()));
    request.method = *verb;
    request.body = std::move(body_text);

    if (auto held = api::host_backoff::held_error(base_url, pass)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent));
    api::host_backoff::note(base_url, status, result);
    co_return result;
}

asio::awaitable<ApiResult<boost::json::value>> send_request(const KucoinClient& client, std::string method,
                                                            std::string path, api::QueryParams params,
                                                            std::optional<std::string> body, bool signed_call) {
    return send_request(client.http, client.base_url, std::move(method), std::move(path), std::move(params),
                        std::move(body), signed_call ? client.credential_ptr() : nullptr);
}

}  // namespace corvanite::kucoin
