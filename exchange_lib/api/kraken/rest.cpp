#include "exchange_lib/api/kraken/rest.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/runtime/async_lock.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/proxy/proxy.hpp"

namespace corvanite::kraken {

namespace asio = boost::asio;
namespace json = boost::json;
namespace jr = api::json_read;

namespace {

runtime::AsyncLock& futures_lock() {
    static runtime::AsyncLock lock;
    return lock;
}

tl::expected<KrakenFuturesClient, std::string> make_client(const asio::any_io_executor& ex, bool demo,
                                                           std::optional<credential::KrakenCredential> credential) {
    KrakenFuturesClient client{futures_rest_base_url(demo), std::nullopt, proxy::exchange_http_client(ex)};
    if (credential) {
        auto key = SigningKey::create(std::move(credential->api_key), credential->api_secret);
        if (!key) return tl::unexpected("kraken-futures " + key.error());
        client.key = std::move(*key);
    }
    return client;
}

ApiError sending_error(const net::HttpError& e) { return api::transport_error(e); }

}  // namespace

std::string futures_rest_base_url(bool demo) {
    return endpoints::get(demo ? "kraken.futures_demo.rest" : "kraken.futures.rest");
}

tl::expected<KrakenFuturesClient, std::string> KrakenFuturesClient::create(
    const asio::any_io_executor& ex, std::optional<credential::KrakenCredential> credential) {
    return make_client(ex, false, std::move(credential));
}

tl::expected<KrakenFuturesClient, std::string> KrakenFuturesClient::create_demo(
    const asio::any_io_executor& ex, std::optional<credential::KrakenCredential> credential) {
    return make_client(ex, true, std::move(credential));
}

std::string build_query(const api::QueryParams& params) { return api::build_query_string(params); }

namespace futures_rest_detail {

// The request arrives with its URL written: base + "/derivatives" + path, then "?" and the
// query at `query_at` when there is one. What is signed is read from it in place.
asio::awaitable<ApiResult<json::value>> send_built(net::HttpClient http, net::HttpRequest request,
                                                   std::size_t path_at, std::size_t query_at, const SigningKey* key,
                                                   api::host_backoff::Pass pass) {
    if (auto held = api::host_backoff::held_error(request.url, pass)) co_return tl::unexpected(std::move(*held));

    runtime::AsyncLock::Guard guard;
    if (key != nullptr) {
        if (!net::header_value_ok(key->api_key())) co_return tl::unexpected(ApiError::parse("invalid APIKey header"));
        guard = co_await futures_lock().acquire();
        // A call refused while this one waited for the lock has set the back-off by now.
        if (auto held = api::host_backoff::held_error(request.url, pass)) co_return tl::unexpected(std::move(*held));
        char digits[24];
        const std::string_view nonce(
            digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, next_nonce()).ptr - digits));
        const std::string_view url = request.url;
        const std::string_view path = url.substr(path_at, query_at == 0 ? std::string_view::npos : query_at - 1 - path_at);
        const std::string_view query = query_at == 0 ? std::string_view{} : url.substr(query_at);
        const Signature auth = authent_text(*key, query, nonce, path);
        net::add_header(request, "APIKey", key->api_key());
        net::add_header(request, "Authent", auth.view());
        net::add_header(request, "Nonce", nonce);
    }

    auto sent = co_await http.send(std::move(request));
    if (!sent) co_return tl::unexpected(sending_error(sent.error()));
    auto result = read_reply(*sent);
    api::host_backoff::note(sent->request.url, sent->status, result);
    guard.release();  // the answer is in, its back-off noted: the next signed request may draw its nonce
    net::give_back(std::move(*sent));  // the answer has been read: its room serves the next one
    co_return result;
}

asio::awaitable<ApiResult<json::value>> refuse(ApiError error) { co_return tl::unexpected(std::move(error)); }

// Writes the URL into a reused request before any coroutine starts, so neither the client's
// strings nor the query are copied into a frame.
asio::awaitable<ApiResult<json::value>> send_text(const net::HttpClient& http, std::string_view base_url,
                                                  std::string_view method, std::string_view path,
                                                  std::string_view query, const SigningKey* key,
                                                  api::host_backoff::Pass pass = api::host_backoff::Pass::None) {
    net::HttpRequest request = net::take_request();
    if (method == "GET") {
        request.method = net::Method::Get;
    } else if (method == "POST") {
        request.method = net::Method::Post;
    } else {
        return refuse(ApiError::network("unsupported method: " + std::string(method)));
    }
    request.timeout = kRequestTimeout;
    request.url.reserve(base_url.size() + 12 + path.size() + 1 + query.size());
    request.url.append(base_url).append("/derivatives");
    const std::size_t path_at = request.url.size();
    request.url.append(path);
    std::size_t query_at = 0;
    if (!query.empty()) {
        request.url.push_back('?');
        query_at = request.url.size();
        request.url.append(query);
    }
    return send_built(http, std::move(request), path_at, query_at, key, pass);
}

}  // namespace futures_rest_detail

asio::awaitable<ApiResult<json::value>> send_request(net::HttpClient http, std::string base_url, std::string method,
                                                     std::string path, api::QueryParams params,
                                                     const SigningKey* key) {
    return futures_rest_detail::send_text(http, base_url, method, path, build_query(params), key);
}

asio::awaitable<ApiResult<json::value>> send_request(const KrakenFuturesClient& client, std::string method,
                                                     std::string path, api::QueryParams params, bool signed_call) {
    return futures_rest_detail::send_text(client.http, client.base_url, method, path, build_query(params),
                                          signed_call ? client.key_ptr() : nullptr);
}

asio::awaitable<ApiResult<json::value>> send_query_request(const KrakenFuturesClient& client, std::string_view method,
                                                           std::string_view path, std::string query,
                                                           bool signed_call, api::host_backoff::Pass pass) {
    auto sending = futures_rest_detail::send_text(client.http, client.base_url, method, path, query,
                                                  signed_call ? client.key_ptr() : nullptr, pass);
    json_text::frame::give_back(std::move(query));
    return sending;
}

asio::awaitable<ApiResult<json::value>> send_public_request(net::HttpClient http, std::string url) {
    if (auto held = api::host_backoff::held_error(url)) co_return tl::unexpected(std::move(*held));
    net::HttpRequest request;
    request.method = net::Method::Get;
    request.url = url;
    request.timeout = kRequestTimeout;
    auto sent = co_await http.send(std::move(request));
    if (!sent) {
        const auto& e = sent.error();
        if (e.head_received) co_return tl::unexpected(ApiError::parse(e.message));
        if (e.kind == net::HttpError::Kind::Timeout) co_return tl::unexpected(ApiError::timeout());
        co_return tl::unexpected(ApiError::network(e.message));
    }
    auto result = read_reply(*sent);
    api::host_backoff::note(url, sent->status, result);
    co_return result;
}

namespace {

ApiResult<json::value> read_futures_reply(const net::HttpResponse& response) {
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    json::value doc;
    if (!response.body.empty()) {
        auto parsed = api::parse_json_body(response.body);
        if (!parsed) return tl::unexpected(std::move(parsed.error()));
        doc = std::move(*parsed);
    }
    const bool ok_status = response.status >= 200 && response.status <= 299;
    bool result_error = false;
    if (const auto* obj = jr::as_object(doc)) {
        const auto result = jr::text_field(*obj, "result");
        result_error = result && *result == "error";
    }
    if (ok_status && !result_error) return doc;
    return tl::unexpected(map_error(response.status, doc, response.body));
}

}  // namespace

ApiResult<json::value> read_reply(const net::HttpResponse& response) {
    return api::with_status(read_futures_reply(response), response.status, response.body);
}

ApiError map_error(int status, const json::value& doc, std::string_view body) {
    std::string_view text = body;
    if (const auto* obj = jr::as_object(doc)) {
        if (auto e = jr::text_field(*obj, "error")) {
            text = *e;
        } else if (const auto* errors = jr::array_field(*obj, "errors"); errors && !errors->empty()) {
            const json::value& first = errors->front();
            if (const auto* fo = jr::as_object(first); fo && jr::text_field(*fo, "message")) {
                text = *jr::text_field(*fo, "message");
            } else if (auto s = jr::text(&first)) {
                text = *s;
            }
        }
    }
    struct Row {
        std::string_view text;
        ApiError::Kind kind;
    };
    static constexpr std::array<Row, 10> kTable = {{
        {"selfFill", ApiError::PostOnlyRejected},
        {"postWouldExecute", ApiError::PostOnlyRejected},
        {"noSuchOrder", ApiError::OrderNotFound},
        {"orderNotFound", ApiError::OrderNotFound},
        {"orderForEditNotFound", ApiError::OrderNotFound},
        {"tooManyRequests", ApiError::RateLimited},
        {"apiLimitExceeded", ApiError::RateLimited},
        {"insufficientFunds", ApiError::InsufficientMargin},
        {"insufficientAvailableFunds", ApiError::InsufficientMargin},
        {"wouldCauseLiquidation", ApiError::InsufficientMargin},
    }};
    for (const Row& row : kTable) {
        if (text != row.text) continue;
        switch (row.kind) {
            case ApiError::PostOnlyRejected: return ApiError::post_only_rejected();
            case ApiError::OrderNotFound: return ApiError::order_not_found();
            case ApiError::RateLimited: return ApiError::rate_limited();
            default: return ApiError::insufficient_margin();
        }
    }
    for (std::string_view auth : {"Unauthorized", "invalidAccount", "authenticationError", "requireAuthentication",
                                  "invalidAuthentication"}) {
        if (text == auth) return ApiError::api(status, "auth: " + std::string(text));
    }
    return ApiError::api(status, std::string(text));
}

ApiResult<std::int64_t> interval_ms(std::string_view interval) {
    struct Row {
        std::string_view text;
        std::int64_t ms;
    };
    static constexpr std::array<Row, 9> kIntervals = {{{"1m", 60000},
                                                       {"5m", 300000},
                                                       {"15m", 900000},
                                                       {"30m", 1800000},
                                                       {"1h", 3600000},
                                                       {"4h", 14400000},
                                                       {"12h", 43200000},
                                                       {"1d", 86400000},
                                                       {"1w", 604800000}}};
    for (const Row& row : kIntervals) {
        if (row.text == interval) return row.ms;
    }
    return tl::unexpected(ApiError::parse("unsupported interval: " + std::string(interval)));
}

bool signing_lock_held() { return futures_lock().held(); }
std::size_t signing_lock_waiting() { return futures_lock().waiting(); }

}  // namespace corvanite::kraken
