#include "exchange_lib/api/deribit/rest.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/redact.hpp"

namespace corvanite::deribit {

namespace asio = boost::asio;
namespace jr = api::json_read;

namespace {

constexpr std::string_view kAuthMethod = "public/auth";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// Error texts of a login may quote the request (a proxy's or server's error page): the secret,
// as sent and as written, never goes on.
ApiError masked(ApiError e, const api::QueryParams& params) {
    if (e.kind() != ApiError::Network && e.kind() != ApiError::Parse) return e;
    std::string text = e.text();
    for (const auto& [name, value] : params) {
        if (!redact::secret_name(name) || value.empty()) continue;
        std::string encoded;
        api::append_form_escaped(encoded, value);
        replace_all(text, encoded, "***");
        replace_all(text, value, "***");
    }
    if (redact::may_hold_secret(text)) text = redact::text(text);
    if (text == e.text()) return e;
    ApiError out = e.kind() == ApiError::Network ? ApiError::network(std::move(text)) : ApiError::parse(std::move(text));
    return std::move(out.set_http_status(e.http_status()));
}

}  // namespace

// ---- token cache ---------------------------------------------------------------------------

asio::awaitable<void> TokenCache::lock() {
    runtime::Receiver<char> turn;
    {
        std::lock_guard guard(mutex_);
        if (!held_) {
            held_ = true;
            co_return;
        }
        auto [tx, rx] = runtime::unbounded_channel<char>();
        waiters_.push_back(std::move(tx));
        turn = std::move(rx);
    }
    // unlock() hands the lock over by sending; it stays held meanwhile.
    (void)co_await turn.async_recv();
}

void TokenCache::unlock() {
    std::lock_guard guard(mutex_);
    while (!waiters_.empty()) {
        runtime::Sender<char> next = std::move(waiters_.front());
        waiters_.pop_front();
        // A waiter that went away (its task was aborted) cannot take the turn.
        if (next.send(0)) return;
    }
    held_ = false;
}

std::optional<CachedToken> TokenCache::get() const {
    std::lock_guard guard(mutex_);
    return token_;
}

void TokenCache::store(CachedToken token) {
    std::lock_guard guard(mutex_);
    token_ = std::move(token);
}

void TokenCache::drop(std::string_view access_token) {
    std::lock_guard guard(mutex_);
    if (token_ && token_->access_token == access_token) token_.reset();
}

namespace {
// Releases the cache's lock however the login ends (an abort included).
struct CacheTurn {
    TokenCache& cache;
    ~CacheTurn() { cache.unlock(); }
};
}  // namespace

// ---- client --------------------------------------------------------------------------------

std::string mainnet_rest_url() { return endpoints::get("deribit.live.rest"); }
std::string testnet_rest_url() { return endpoints::get("deribit.testnet.rest"); }

namespace client {

DeribitClient new_client(const asio::any_io_executor& ex, std::string base_url,
                         std::optional<credential::DeribitCredential> credential) {
    return DeribitClient{std::move(base_url), std::move(credential), proxy::exchange_http_client(ex),
                         std::make_shared<TokenCache>()};
}

DeribitClient new_mainnet(const asio::any_io_executor& ex, std::optional<credential::DeribitCredential> credential) {
    return new_client(ex, mainnet_rest_url(), std::move(credential));
}

DeribitClient new_testnet(const asio::any_io_executor& ex, std::optional<credential::DeribitCredential> credential) {
    return new_client(ex, testnet_rest_url(), std::move(credential));
}

asio::awaitable<ApiResult<std::string>> access_token(const DeribitClient& client) {
    if (!client.credential) co_return tl::unexpected(ApiError::parse("deribit: credential required for a private call"));
    TokenCache& cache = *client.token_cache;
    co_await cache.lock();
    CacheTurn turn{cache};
    // The time before the request: the stored expiry is never later than the server's.
    const std::int64_t now = runtime::mono_ms();
    if (auto cached = cache.get(); cached && cached->expiry_ms - now > kTokenMarginMs) co_return cached->access_token;
    api::QueryParams params{{"grant_type", "client_credentials"},
                            {"client_id", client.credential->client_id},
                            {"client_secret", client.credential->client_secret}};
    auto result = co_await call(client.http, client.base_url, std::string(kAuthMethod), std::move(params), std::nullopt);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    const boost::json::object* obj = result->if_object();
    const auto token = obj != nullptr ? jr::text_field(*obj, "access_token") : std::nullopt;
    if (!token) co_return tl::unexpected(ApiError::parse("deribit auth: missing access_token"));
    const std::int64_t expires_in = obj->contains("expires_in") ? jr::integer_field(*obj, "expires_in").value_or(0) : 0;
    // A lifetime that would overflow counts as none: the next call logs in again.
    const std::int64_t life_ms = expires_in > 0 && expires_in < INT64_C(1) << 40 ? expires_in * 1000 : 0;
    CachedToken fresh{std::string(*token), now + life_ms};
    cache.store(fresh);
    co_return std::move(fresh.access_token);
}

}  // namespace client

// ---- calls ---------------------------------------------------------------------------------

ApiError map_error_code(std::int32_t code, std::string message) {
    switch (code) {
        case 10028: return ApiError::rate_limited();
        case 10009: return ApiError::insufficient_margin();
        // retry, internal_server_error, temporarily_unavailable, timed_out.
        case 10040:
        case 11094:
        case 13028:
        case 13888: return std::move(ApiError::api(code, std::move(message)).set_server_failure());
        // 10029 is "not_owner_of_order" in Deribit's table, not a rate limit.
        default: return ApiError::api(code, std::move(message));
    }
}

bool is_authorization_error(const ApiError& e) {
    if (e.kind() != ApiError::Api) return false;
    switch (e.code()) {
        case 10000:  // authorization_required
        case 13004:  // invalid_credentials
        case 13009:  // unauthorized: a wrong or expired token
            return true;
        default: return false;
    }
}

RpcError read_rpc_error(const boost::json::value& error) {
    RpcError out;
    const boost::json::object* obj = error.if_object();
    if (obj != nullptr) {
        if (auto code = jr::integer_field(*obj, "code")) out.code = static_cast<std::int32_t>(*code);
    }
    const auto message = obj != nullptr ? jr::text_field(*obj, "message") : std::nullopt;
    out.message = message ? std::string(*message) : std::string("unknown error");
    const boost::json::value* data = obj != nullptr ? obj->if_contains("data") : nullptr;
    if (data != nullptr && data->is_object()) {
        if (auto reason = jr::text_field(data->get_object(), "reason")) out.message.append(": ").append(*reason);
    }
    return out;
}

asio::awaitable<ApiResult<boost::json::value>> call(net::HttpClient http, std::string base_url, std::string method,
                                                    api::QueryParams params, std::optional<std::string> access_token) {
    net::HttpRequest request;
    request.method = net::Method::Get;
    request.timeout = kRequestTimeout;
    request.url.append(base_url).append("/api/v2/").append(method);
    if (request.url.find("://") == std::string::npos) {
        co_return tl::unexpected(ApiError::parse("invalid url: relative URL without a base"));
    }
    if (!params.empty()) request.url.append("?").append(api::form_encode(params));
    if (access_token) request.headers.push_back({"Authorization", "Bearer " + *access_token});

    if (auto held = api::host_backoff::held_error(base_url)) co_return tl::unexpected(std::move(*held));
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    ApiResult<boost::json::value> result = [&]() -> ApiResult<boost::json::value> {
        if (!sent) return tl::unexpected(masked(api::transport_error(sent.error()), params));
        if (sent->status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(sent->retry_after())));
        auto parsed = api::parse_json_body(sent->body);
        if (!parsed) return tl::unexpected(masked(std::move(parsed.error()), params));
        const boost::json::object* reply = parsed->if_object();
        if (reply == nullptr) return tl::unexpected(masked(ApiError::parse("deribit reply is not an object: " + sent->body), params));
        const boost::json::value* error = reply->if_contains("error");
        if (error != nullptr && !error->is_null()) {
            RpcError e = read_rpc_error(*error);
            return tl::unexpected(map_error_code(e.code, std::move(e.message)));
        }
        // Neither a result nor an error is no answer: never an empty success.
        const boost::json::value* res = reply->if_contains("result");
        if (res == nullptr) return tl::unexpected(masked(ApiError::parse("deribit reply without a result: " + sent->body), params));
        return *res;
    }();
    result = api::with_status(std::move(result), status);
    api::host_backoff::note(base_url, status, result);
    co_return result;
}

asio::awaitable<ApiResult<boost::json::value>> call_private(const DeribitClient& client, std::string method,
                                                            api::QueryParams params) {
    auto token = co_await client::access_token(client);
    if (!token) co_return tl::unexpected(std::move(token.error()));
    auto result = co_await call(client.http, client.base_url, std::move(method), std::move(params), *token);
    if (!result && is_authorization_error(result.error())) client.token_cache->drop(*token);
    co_return result;
}

}  // namespace corvanite::deribit
