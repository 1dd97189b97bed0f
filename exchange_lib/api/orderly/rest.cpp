#include "exchange_lib/api/orderly/rest.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::orderly {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;

std::shared_ptr<const OrderlySigner> OrderlySigner::make(credential::OrderlyCredential credential) {
    auto key = credential::orderly_key_from_secret(credential);
    tl::expected<credential::Ed25519SigningKey, std::string> held =
        key ? tl::expected<credential::Ed25519SigningKey, std::string>(*key)
            : tl::expected<credential::Ed25519SigningKey, std::string>(tl::unexpect, key.error().message());
    std::string public_key = held ? credential::orderly_public_key_text(*held) : std::string();
    return std::make_shared<const OrderlySigner>(
        OrderlySigner{std::move(credential), std::move(held), std::move(public_key)});
}

std::string rest_base_url(bool testnet) { return endpoints::get(testnet ? "orderly.testnet.rest" : "orderly.live.rest"); }

OrderlyClient OrderlyClient::with_base_url(const asio::any_io_executor& ex, std::string base_url,
                                           std::optional<credential::OrderlyCredential> creds) {
    OrderlyClient c{std::move(base_url), nullptr, proxy::exchange_http_client(ex)};
    if (creds) c.signer = OrderlySigner::make(std::move(*creds));
    return c;
}

OrderlyClient OrderlyClient::create(const asio::any_io_executor& ex, std::optional<credential::OrderlyCredential> creds,
                                    bool testnet) {
    return with_base_url(ex, rest_base_url(testnet), std::move(creds));
}

OrderlyClient OrderlyClient::new_live(const asio::any_io_executor& ex,
                                      std::optional<credential::OrderlyCredential> creds) {
    return create(ex, std::move(creds), false);
}

OrderlyClient OrderlyClient::new_testnet(const asio::any_io_executor& ex,
                                         std::optional<credential::OrderlyCredential> creds) {
    return create(ex, std::move(creds), true);
}

ApiError map_error_code(std::int64_t code, std::string msg) {
    switch (code) {
        case -1003: return ApiError::rate_limited();
        case -1006: return ApiError::order_not_found();
        case -1101: return ApiError::insufficient_margin();
        // A client_order_id held by an order already sent.
        case -1007: return ApiError::duplicate_order(static_cast<std::int32_t>(code), std::move(msg));
        default: return ApiError::api(static_cast<std::int32_t>(code), std::move(msg));
    }
}

namespace {

ApiResult<bj::value> read_orderly_answer(net::HttpResult& result) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    auto parsed = api::parse_json_body(response.body);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const bj::object* envelope = parsed->if_object();
    const auto success = envelope != nullptr ? jr::boolean_field(*envelope, "success") : std::nullopt;
    if (success == std::optional<bool>(true)) return std::move(*parsed);
    // Without a readable flag the outcome is unknown: never an acceptance, never a plain refusal.
    if (!success && response.status < 400) return tl::unexpected(ApiError::parse("orderly reply without a success flag"));
    std::int64_t code = 0;
    std::string text = response.body;
    if (envelope != nullptr) {
        code = jr::integer_field(*envelope, "code").value_or(0);
        if (const auto message = jr::text_field(*envelope, "message")) text = std::string(*message);
    }
    if (code == -1003) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    return tl::unexpected(map_error_code(code, std::move(text)));
}

}  // namespace

ApiResult<bj::value> read_response(net::HttpResult result) {
    auto out = read_orderly_answer(result);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

ApiResult<std::vector<net::Header>> auth_headers(const OrderlySigner& signer, std::int64_t timestamp_ms,
                                                 std::string_view method, std::string_view path_and_query,
                                                 std::string_view body) {
    if (!signer.key) return tl::unexpected(ApiError::parse("orderly key: " + signer.key.error()));
    const std::string ts = std::to_string(timestamp_ms);
    std::string message;
    message.reserve(ts.size() + method.size() + path_and_query.size() + body.size());
    message.append(ts).append(method).append(path_and_query).append(body);
    const auto sig = signer.key->sign(message);
    std::vector<net::Header> headers;
    headers.reserve(5);
    headers.push_back({"orderly-account-id", signer.credential.account_id});
    headers.push_back({"orderly-key", signer.public_key});
    headers.push_back({"orderly-timestamp", ts});
    headers.push_back({"orderly-signature", encoding::base64_encode_urlsafe_nopad(encoding::Bytes(sig.data(), sig.size()))});
    return headers;
}

asio::awaitable<ApiResult<bj::value>> send_request(net::HttpClient http, std::string base_url, std::string method,
                                                   std::string path, api::QueryParams params,
                                                   std::optional<std::string> body, const OrderlySigner* signer,
                                                   api::host_backoff::Pass pass) {
    auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(std::move(verb.error()));
    const bool with_body = *verb == net::Method::Post || *verb == net::Method::Put;
    std::string endpoint = std::move(path);
    const std::string query = api::build_query_string(params);
    if (!query.empty()) endpoint.append("?").append(query);
    std::string body_text = with_body && body ? std::move(*body) : std::string();

    net::HttpRequest request;
    request.method = *verb;
    request.timeout = kRequestTimeout;
    request.url.reserve(base_url.size() + endpoint.size());
    request.url.append(base_url).append(endpoint);
    request.headers.push_back(
        {"Content-Type", with_body ? "application/json" : "application/x-www-form-urlencoded"});
    if (signer != nullptr) {
        auto headers = auth_headers(*signer, utils::now_ms(), method, endpoint, body_text);
        if (!headers) co_return tl::unexpected(std::move(headers.error()));
        for (auto& h : *headers) request.headers.push_back(std::move(h));
    }
    request.body = std::move(body_text);

    if (auto held = api::host_backoff::held_error(base_url, pass)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent));
    api::host_backoff::note(base_url, status, result);
    co_return result;
}

asio::awaitable<ApiResult<bj::value>> send_request(const OrderlyClient& client, std::string method, std::string path,
                                                   api::QueryParams params, std::optional<std::string> body,
                                                   bool signed_call) {
    if (signed_call && !client.signer) {
        co_return tl::unexpected(ApiError::parse("orderly key: no credential for a signed request"));
    }
    co_return co_await send_request(client.http, client.base_url, std::move(method), std::move(path),
                                    std::move(params), std::move(body), signed_call ? client.signer.get() : nullptr);
}

}  // namespace corvanite::orderly
