#include "exchange_lib/api/bybit/rest.hpp"

#include <utility>

#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::bybit {

namespace asio = boost::asio;

namespace {

template <class Client>
Client make_client(const asio::any_io_executor& ex, std::optional<credential::BybitCredential> creds, bool testnet) {
    return Client{RestClient{rest_base_url(testnet), std::move(creds), proxy::exchange_http_client(ex)}};
}

}  // namespace

std::string build_query(const Params& params) {
    std::string out;
    for (const Param& p : params) {
        if (!out.empty()) out += '&';
        api::append_query_escaped(out, p.key);
        out += '=';
        if (p.verbatim) {
            out += p.value;
        } else {
            api::append_query_escaped(out, p.value);
        }
    }
    return out;
}

std::string rest_base_url(bool testnet) { return endpoints::get(testnet ? "bybit.testnet.rest" : "bybit.live.rest"); }

BybitClient BybitClient::create(const asio::any_io_executor& ex, std::optional<credential::BybitCredential> creds) {
    return make_client<BybitClient>(ex, std::move(creds), false);
}
BybitClient BybitClient::create_testnet(const asio::any_io_executor& ex,
                                        std::optional<credential::BybitCredential> creds) {
    return make_client<BybitClient>(ex, std::move(creds), true);
}
BybitSpotClient BybitSpotClient::create(const asio::any_io_executor& ex,
                                        std::optional<credential::BybitCredential> creds) {
    return make_client<BybitSpotClient>(ex, std::move(creds), false);
}
BybitSpotClient BybitSpotClient::create_testnet(const asio::any_io_executor& ex,
                                                std::optional<credential::BybitCredential> creds) {
    return make_client<BybitSpotClient>(ex, std::move(creds), true);
}

namespace {

asio::awaitable<ApiResult<Answer>> send_answer(net::HttpClient http, std::string base_url, std::string method,
                                               std::string path, Params query, std::optional<std::string> body,
                                               const credential::BybitCredential* creds,
                                               api::host_backoff::Pass pass = api::host_backoff::Pass::None) {
    net::HttpRequest request;
    request.timeout = kRequestTimeout;
    const std::string query_text = build_query(query);
    request.url.reserve(base_url.size() + path.size() + query_text.size() + 1);
    request.url.append(base_url).append(path);
    if (!query_text.empty()) request.url.append("?").append(query_text);

    const bool has_body_payload = method == "POST" || method == "PUT";
    std::string_view payload = query_text;
    if (has_body_payload) payload = body ? std::string_view(*body) : std::string_view();
    if (creds != nullptr) {
        auto headers = auth_headers(*creds, payload, utils::now_ms());
        if (!headers) co_return tl::unexpected(std::move(headers.error()));
        request.headers = std::move(*headers);
    } else {
        request.headers.push_back({"content-type", "application/json"});
    }
    request.headers.push_back({"accept", "application/json"});

    const auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(verb.error());
    request.method = *verb;
    if (body && !body->empty()) request.body = std::move(*body);

    if (auto held = api::host_backoff::held_error(base_url, pass)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_answer(std::move(sent));
    // Bybit's IP limit answers 403.
    api::host_backoff::note(base_url, status, result, 403);
    co_return result;
}

}  // namespace

asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                            std::string method, std::string path, Params query,
                                                            std::optional<std::string> body,
                                                            const credential::BybitCredential* creds,
                                                            api::host_backoff::Pass pass) {
    auto op = send_answer(std::move(http), std::move(base_url), std::move(method), std::move(path), std::move(query),
                          std::move(body), creds, pass);
    auto answer = co_await std::move(op);
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    co_return std::move(answer->result);
}

asio::awaitable<ApiResult<boost::json::value>> send_request(const RestClient& client, std::string method,
                                                            std::string path, Params query,
                                                            std::optional<std::string> body, bool signed_call) {
    return send_request(client.http, client.base_url, std::move(method), std::move(path), std::move(query),
                        std::move(body), signed_call ? client.credential_ptr() : nullptr);
}

asio::awaitable<ApiResult<Answer>> send_request_timed(const RestClient& client, std::string method, std::string path,
                                                      Params query, std::optional<std::string> body, bool signed_call) {
    return send_answer(client.http, client.base_url, std::move(method), std::move(path), std::move(query),
                       std::move(body), signed_call ? client.credential_ptr() : nullptr);
}

}  // namespace corvanite::bybit
