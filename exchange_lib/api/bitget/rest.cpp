#include "exchange_lib/api/bitget/rest.hpp"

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

namespace corvanite::bitget {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;

namespace {

std::optional<net::Method> method_of(std::string_view m) {
    if (m == "GET") return net::Method::Get;
    if (m == "POST") return net::Method::Post;
    if (m == "DELETE") return net::Method::Delete;
    return std::nullopt;
}

}  // namespace

std::string rest_base_url() { return endpoints::get("bitget.live.rest"); }

BitgetClient BitgetClient::create(const asio::any_io_executor& ex, std::optional<credential::BitgetCredential> creds) {
    return with_mode(ex, std::move(creds), BitgetAccountMode::Classic);
}

BitgetClient BitgetClient::with_mode(const asio::any_io_executor& ex, std::optional<credential::BitgetCredential> creds,
                                     BitgetAccountMode mode) {
    return BitgetClient{rest_base_url(), std::move(creds), proxy::exchange_http_client(ex), mode};
}

BitgetSpotClient BitgetSpotClient::create(const asio::any_io_executor& ex,
                                          std::optional<credential::BitgetCredential> creds) {
    return with_mode(ex, std::move(creds), BitgetAccountMode::Classic);
}

BitgetSpotClient BitgetSpotClient::with_mode(const asio::any_io_executor& ex,
                                             std::optional<credential::BitgetCredential> creds,
                                             BitgetAccountMode mode) {
    BitgetSpotClient c;
    static_cast<BitgetClient&>(c) = BitgetClient::with_mode(ex, std::move(creds), mode);
    return c;
}

namespace {

ApiResult<bj::value> read_bitget_answer(net::HttpResult& result) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    if (result->status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(result->retry_after())));
    auto parsed = api::parse_json_body(result->body);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const bj::object* envelope = parsed->if_object();
    std::string_view code;
    if (envelope != nullptr) code = jr::text_field(*envelope, "code").value_or("");
    if (code == "00000") {
        const bj::value* data = jr::field(*envelope, "data");
        return data != nullptr ? *data : bj::value(nullptr);
    }
    std::string message = "bitget ";
    message.append(code).append(": ");
    const auto msg = envelope != nullptr ? jr::text_field(*envelope, "msg") : std::nullopt;
    message.append(msg ? *msg : std::string_view(result->body));
    return tl::unexpected(map_error_code(utils::int32_or_zero(code), std::move(message)));
}

}  // namespace

ApiResult<bj::value> read_response(net::HttpResult result) {
    auto out = read_bitget_answer(result);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

asio::awaitable<ApiResult<bj::value>> send_request(net::HttpClient http, std::string base_url,
                                                   const credential::BitgetCredential* creds, std::string method,
                                                   std::string path, api::QueryParams query,
                                                   std::optional<std::string> body, HostHold hold) {
    const std::string query_text = api::build_query_string(query);
    const std::string_view body_text = body ? std::string_view(*body) : std::string_view();

    net::HttpRequest request;
    request.timeout = kRequestTimeout;
    request.url.reserve(base_url.size() + path.size() + query_text.size() + 1);
    request.url.append(base_url).append(path);
    if (!query_text.empty()) request.url.append("?").append(query_text);
    if (creds != nullptr) {
        auto headers = auth_headers(*creds, method, path, query_text, body_text);
        if (!headers) co_return tl::unexpected(std::move(headers.error()));
        request.headers = std::move(*headers);
    } else {
        request.headers.push_back({"Content-Type", "application/json"});
    }
    request.headers.push_back({"Accept", "application/json"});
    const auto verb = method_of(method);
    if (!verb) co_return tl::unexpected(ApiError::network("unsupported method: " + method));
    request.method = *verb;
    if (body && !body->empty()) request.body = std::move(*body);

    if (auto held = api::host_backoff::held_error(base_url, hold)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent));
    api::host_backoff::note(base_url, status, result);
    co_return result;
}

asio::awaitable<ApiResult<bj::value>> send_request(const BitgetClient& client, std::string method, std::string path,
                                                   api::QueryParams query, std::optional<std::string> body,
                                                   bool signed_call, HostHold hold) {
    return send_request(client.http, client.base_url, signed_call ? client.credential_ptr() : nullptr,
                        std::move(method), std::move(path), std::move(query), std::move(body), hold);
}

}  // namespace corvanite::bitget
