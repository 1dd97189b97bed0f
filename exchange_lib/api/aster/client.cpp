#include "exchange_lib/api/aster/client.hpp"

#include <atomic>
#include <charconv>
#include <utility>

#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::aster {

namespace asio = boost::asio;

namespace {

using ErrorMap = ApiError (*)(std::int32_t, std::string);

ApiError error_from_body(std::string_view body, ErrorMap map) {
    auto parsed = api::parse_json_body(body);
    if (!parsed) return std::move(parsed.error());
    std::int32_t code = 0;
    std::string msg = "unknown error";
    if (const auto* obj = parsed->if_object()) {
        if (const auto* c = obj->if_contains("code"); c != nullptr && c->is_int64()) {
            code = static_cast<std::int32_t>(static_cast<std::uint32_t>(c->get_int64()));
        }
        if (const auto* m = obj->if_contains("msg"); m != nullptr && m->is_string()) msg = std::string(m->get_string());
    }
    return map(code, std::move(msg));
}

namespace {

ApiResult<boost::json::value> read_aster_answer(net::HttpResult& result, ErrorMap map) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 418 || response.status == 429) {
        return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    }
    if (response.status >= 200 && response.status <= 299) return api::parse_json_body(response.body);
    return tl::unexpected(error_from_body(response.body, map));
}

}  // namespace

ApiResult<boost::json::value> read_response(net::HttpResult result, ErrorMap map) {
    auto out = read_aster_answer(result, map);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

// The signature must never leave in an error text, even where a transport echoes the URL.
void redact(ApiError& error, std::string_view secret_part) {
    if (secret_part.empty()) return;
    if (error.kind() != ApiError::Network && error.kind() != ApiError::Parse) return;
    std::string text = error.text();
    bool changed = false;
    for (auto at = text.find(secret_part); at != std::string::npos; at = text.find(secret_part, at + 3)) {
        text.replace(at, secret_part.size(), "***");
        changed = true;
    }
    if (!changed) return;
    const int status = error.http_status();
    error = error.kind() == ApiError::Network ? ApiError::network(std::move(text)) : ApiError::parse(std::move(text));
    error.set_http_status(status);
}

asio::awaitable<ApiResult<boost::json::value>> send_with(std::optional<std::string> api_key, std::string method,
                                                         std::string url, net::HttpClient http, ErrorMap map,
                                                         std::string secret_part,
                                                         api::host_backoff::Pass pass = api::host_backoff::Pass::None) {
    const auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(verb.error());
    if (auto held = api::host_backoff::held_error(url, pass)) co_return tl::unexpected(std::move(*held));
    net::HttpRequest request;
    request.method = *verb;
    request.timeout = kRequestTimeout;
    request.url = url;
    if (api_key) request.headers.push_back(net::Header{"X-MBX-APIKEY", std::move(*api_key)});
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent), map);
    api::host_backoff::note(url, status, result);
    if (!result) redact(result.error(), secret_part);
    co_return result;
}

std::string with_query(std::string base, std::string_view path, std::string_view query) {
    base.append(path);
    if (!query.empty()) base.append("?").append(query);
    return base;
}

// `query` is the caller's encoded parameters; the wallet's part and signature are appended.
template <class Client>
asio::awaitable<ApiResult<boost::json::value>> wallet_signed(const Client& c, std::string method, std::string path,
                                                             std::string query,
                                                             api::host_backoff::Pass pass = api::host_backoff::Pass::None) {
    if (!c.credential) {
        co_return tl::unexpected(ApiError::api(0, "aster credential required for signed request"));
    }
    const auto& cred = *c.credential;
    auto signed_query = sign::sign_query(query, cred.user, cred.signer, client::nonce_us(), cred.private_key, c.testnet);
    if (!signed_query) co_return tl::unexpected(ApiError::parse("aster sign: " + signed_query.error().message()));
    const auto at = query.rfind("&signature=");
    std::string signature = at == std::string::npos ? std::string() : query.substr(at + 11);
    std::string url = with_query(c.base_url(), path, query);
    json_text::frame::give_back(std::move(query));
    co_return co_await send_with(std::nullopt, std::move(method), std::move(url), c.http, &client::map_error_code,
                                 std::move(signature), pass);
}

}  // namespace

std::string futures_base_url(bool testnet) {
    return endpoints::get(testnet ? "aster.futures_testnet.rest" : "aster.futures.rest");
}
std::string spot_base_url(bool testnet) { return endpoints::get(testnet ? "aster.spot_testnet.rest" : "aster.spot.rest"); }
std::string stream_base_url(bool spot, bool testnet) {
    if (spot) return endpoints::get(testnet ? "aster.spot_testnet.ws" : "aster.spot.ws");
    return endpoints::get(testnet ? "aster.futures_testnet.ws" : "aster.futures.ws");
}

AsterClient AsterClient::create(const asio::any_io_executor& ex, std::optional<credential::AsterCredential> credential,
                                bool testnet) {
    return AsterClient{std::move(credential), proxy::exchange_http_client(ex), testnet};
}

AsterSpotClient AsterSpotClient::create(const asio::any_io_executor& ex,
                                        std::optional<credential::AsterCredential> credential, bool testnet) {
    return AsterSpotClient{std::move(credential), proxy::exchange_http_client(ex), testnet};
}

AsterV1Client AsterV1Client::create(const asio::any_io_executor& ex,
                                    std::optional<credential::AsterV1Credential> credential, bool testnet) {
    AsterV1Client c{std::move(credential), proxy::exchange_http_client(ex), testnet, std::nullopt};
    if (c.credential) {
        c.signer.emplace(credential::BinanceCredential{c.credential->source, c.credential->api_key,
                                                       c.credential->api_secret, std::nullopt});
    }
    return c;
}

ClientTag tag_for_entry(std::string_view entry_name) {
    if (entry_name == "aster-perp-v1") return ClientTag::V1;
    if (entry_name.ends_with("spot")) return ClientTag::Spot;
    return ClientTag::V3;
}

std::string build_query(const Params& params) { return binance::build_query(params); }

namespace client {

ApiError map_error_code(std::int32_t code, std::string msg) {
    switch (code) {
        case -2019: return ApiError::insufficient_margin();
        case -2013:
        case -2011: return ApiError::order_not_found();
        case -1015: return ApiError::too_many_orders();
        case -1003: return ApiError::rate_limited();
        case -1000:
        case -1001:
        case -1006:
        case -1007:
        case -1008: return std::move(ApiError::api(code, std::move(msg)).set_server_failure());
        case -4116: return ApiError::duplicate_order(code, std::move(msg));
        default: return ApiError::api(code, std::move(msg));
    }
}

namespace {
std::atomic<std::uint64_t> g_last_nonce{0};
}

std::uint64_t nonce_after(std::uint64_t now_us) {
    std::uint64_t last = g_last_nonce.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t next = now_us > last ? now_us : last + 1;
        if (g_last_nonce.compare_exchange_weak(last, next, std::memory_order_relaxed)) return next;
    }
}

std::uint64_t nonce_us() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return nonce_after(us > 0 ? static_cast<std::uint64_t>(us) : 0);
}

asio::awaitable<ApiResult<boost::json::value>> send(std::string method, std::string url, net::HttpClient http) {
    return send_with(std::nullopt, std::move(method), std::move(url), std::move(http), &map_error_code, {});
}

asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterClient& c, std::string method,
                                                              std::string path, Params params) {
    return send(std::move(method), with_query(c.base_url(), path, aster::build_query(params)), c.http);
}

asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterClient& c, std::string method,
                                                              std::string path, Params params) {
    return wallet_signed(c, std::move(method), std::move(path), aster::build_query(params));
}

asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterClient& c, std::string method,
                                                                    std::string path, std::string query,
                                                                    api::host_backoff::Pass pass) {
    return wallet_signed(c, std::move(method), std::move(path), std::move(query), pass);
}

}  // namespace client

namespace client_spot {

asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterSpotClient& c, std::string method,
                                                              std::string path, Params params) {
    return client::send(std::move(method), with_query(c.base_url(), path, aster::build_query(params)), c.http);
}

asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterSpotClient& c, std::string method,
                                                              std::string path, Params params) {
    return wallet_signed(c, std::move(method), std::move(path), aster::build_query(params));
}

asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterSpotClient& c, std::string method,
                                                                    std::string path, std::string query,
                                                                    api::host_backoff::Pass pass) {
    return wallet_signed(c, std::move(method), std::move(path), std::move(query), pass);
}

}  // namespace client_spot

namespace client_v1 {

asio::awaitable<ApiResult<boost::json::value>> send(std::optional<std::string> api_key, std::string method,
                                                    std::string url, net::HttpClient http) {
    return send_with(std::move(api_key), std::move(method), std::move(url), std::move(http), &client::map_error_code,
                     {});
}

asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterV1Client& c, std::string method,
                                                              std::string path, Params params) {
    return send(std::nullopt, std::move(method), with_query(c.base_url(), path, aster::build_query(params)), c.http);
}

asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterV1Client& c, std::string method,
                                                              std::string path, Params params) {
    return signed_query_request(c, std::move(method), std::move(path), aster::build_query(params));
}

asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterV1Client& c, std::string method,
                                                                    std::string path, std::string query,
                                                                    api::host_backoff::Pass pass) {
    if (!c.credential || !c.signer) {
        co_return tl::unexpected(ApiError::api(0, "aster v1 credential required for signed request"));
    }
    if (!query.empty()) query.push_back('&');
    char digits[24];
    static_assert(api::order_validity::kAsterRecvWindowMs == 5000);
    query.append("recvWindow=5000&timestamp=")
        .append(digits, std::to_chars(digits, digits + sizeof digits, utils::now_ms()).ptr);
    const std::size_t before = query.size();
    c.signer->sign_query(query);
    std::string signature = query.substr(before + std::string_view("&signature=").size());
    std::string url = with_query(c.base_url(), path, query);
    json_text::frame::give_back(std::move(query));
    co_return co_await send_with(c.credential->api_key, std::move(method), std::move(url), c.http,
                                 &client::map_error_code, std::move(signature), pass);
}

}  // namespace client_v1

}  // namespace corvanite::aster
