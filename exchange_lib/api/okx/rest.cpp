#include "exchange_lib/api/okx/rest.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::okx {

namespace asio = boost::asio;

namespace {

std::optional<net::Method> method_of(std::string_view m) {
    if (m == "GET") return net::Method::Get;
    if (m == "POST") return net::Method::Post;
    if (m == "DELETE") return net::Method::Delete;
    return std::nullopt;
}

}  // namespace

std::string rest_base_url() { return endpoints::get("okx.live.rest"); }

OkxClient OkxClient::create(const asio::any_io_executor& ex, std::optional<credential::OkxCredential> creds) {
    return OkxClient{rest_base_url(), std::move(creds), proxy::exchange_http_client(ex), false};
}

OkxClient OkxClient::create_demo(const asio::any_io_executor& ex, std::optional<credential::OkxCredential> creds) {
    return OkxClient{rest_base_url(), std::move(creds), proxy::exchange_http_client(ex), true};
}

namespace {

// How an answer is read: the envelope only when its code is "0", or any envelope.
enum class Reading : std::uint8_t { Success, Envelope };

ApiResult<boost::json::value> read_envelope(net::HttpResult result) {
    if (result && result->status != 429) {
        auto parsed = api::parse_json_body(result->body);
        if (parsed && parsed->is_object() && api::json_read::text_field(parsed->get_object(), "code")) {
            return api::with_status<boost::json::value>(std::move(*parsed), result->status, result->body);
        }
    }
    return read_response(std::move(result));
}

asio::awaitable<ApiResult<boost::json::value>> exchange(net::HttpClient http, std::string base_url,
                                                        const credential::OkxCredential* creds, bool simulated,
                                                        std::string method, std::string path, api::QueryParams params,
                                                        std::optional<std::string> body, api::host_backoff::Pass pass,
                                                        Reading reading) {
    const std::string query = api::build_query_string(params);
    std::string request_path = std::move(path);
    if (!query.empty()) request_path.append("?").append(query);
    net::HttpRequest request;
    request.timeout = kRequestTimeout;
    request.url.reserve(base_url.size() + request_path.size());
    request.url.append(base_url).append(request_path);
    request.headers.push_back({"Content-Type", "application/json"});
    if (simulated) request.headers.push_back({"x-simulated-trading", "1"});
    if (creds != nullptr) {
        auto headers = auth_headers(*creds, method, request_path, body ? std::string_view(*body) : std::string_view(),
                                    utils::now_ms());
        if (!headers) co_return tl::unexpected(std::move(headers.error()));
        for (auto& h : *headers) request.headers.push_back(std::move(h));
    }
    const auto verb = method_of(method);
    if (!verb) co_return tl::unexpected(ApiError::network("unsupported method: " + method));
    request.method = *verb;
    if (body && !body->empty()) request.body = std::move(*body);
    if (auto held = api::host_backoff::held_error(base_url, pass)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = reading == Reading::Envelope ? read_envelope(std::move(sent)) : read_response(std::move(sent));
    api::host_backoff::note(base_url, status, result);
    co_return result;
}

}  // namespace

asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                            const credential::OkxCredential* creds, bool simulated,
                                                            std::string method, std::string path,
                                                            api::QueryParams params,
                                                            std::optional<std::string> body) {
    return exchange(std::move(http), std::move(base_url), creds, simulated, std::move(method), std::move(path),
                    std::move(params), std::move(body), api::host_backoff::Pass::None, Reading::Success);
}

asio::awaitable<ApiResult<boost::json::value>> send_order_request(const OkxClient& client, std::string method,
                                                                  std::string path, std::string body,
                                                                  api::host_backoff::Pass pass) {
    return exchange(client.http, client.base_url, client.credential_ptr(), client.simulated, std::move(method),
                    std::move(path), {}, std::move(body), pass, Reading::Envelope);
}

asio::awaitable<ApiResult<boost::json::value>> send_request(const OkxClient& client, std::string path,
                                                            api::QueryParams params, bool signed_call,
                                                            bool demo_header) {
    return send_request(client.http, client.base_url, signed_call ? client.credential_ptr() : nullptr,
                        demo_header && client.simulated, "GET", std::move(path), std::move(params), std::nullopt);
}

}  // namespace corvanite::okx
