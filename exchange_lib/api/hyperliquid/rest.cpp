#include "exchange_lib/api/hyperliquid/rest.hpp"

#include <mutex>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::hyperliquid {

namespace asio = boost::asio;

HyperliquidClient HyperliquidClient::create(const asio::any_io_executor& ex,
                                            std::optional<credential::HyperliquidCredential> credential,
                                            bool testnet) {
    HyperliquidClient c{std::move(credential), proxy::exchange_http_client(ex)};
    c.testnet = testnet;
    return c;
}

std::string HyperliquidClient::base_url() const {
    return endpoints::get(testnet ? "hyperliquid.testnet.rest" : "hyperliquid.live.rest");
}

std::string to_json(const ExchangeRequest& request) {
    std::string out;
    out.reserve(request.action_json.size() + 256);
    out += "{\"action\":";
    out += request.action_json;
    out += ",\"nonce\":";
    out += std::to_string(request.nonce);
    out += ",\"signature\":";
    append_json(out, request.signature);
    out += ",\"vaultAddress\":";
    if (request.vault_address) {
        json_text::append_string(out, *request.vault_address);
    } else {
        out += "null";
    }
    out += ",\"expiresAfter\":";
    if (request.expires_after) {
        out += std::to_string(*request.expires_after);
    } else {
        out += "null";
    }
    out.push_back('}');
    return out;
}

namespace client {

void set_coin_map(const HyperliquidClient& client, CoinMap map) { client.coin_map->replace(std::move(map)); }

std::uint64_t now_ms_at(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return now_ms_at(std::chrono::system_clock::now()); }

std::uint64_t next_nonce(std::string_view signer, std::uint64_t now) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::uint64_t> last_by_signer;
    std::lock_guard lock(mutex);
    std::uint64_t& last = last_by_signer[utils::to_lower(signer)];
    last = now > last ? now : last + 1;
    return last;
}

}  // namespace client

namespace {

ApiResult<boost::json::value> read_hyperliquid_answer(net::HttpResult& sent) {
    if (!sent) return tl::unexpected(api::transport_error(sent.error()));
    if (sent->status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(sent->retry_after())));
    if (sent->status < 200 || sent->status > 299) return tl::unexpected(ApiError::api(sent->status, sent->body));
    return api::parse_json_body(sent->body);
}

ApiResult<boost::json::value> read_response(net::HttpResult sent) {
    auto out = read_hyperliquid_answer(sent);
    return api::with_status(std::move(out), api::answer_status(sent), sent ? std::string_view(sent->body) : std::string_view());
}

}  // namespace

asio::awaitable<ApiResult<boost::json::value>> send_json(net::HttpClient http, std::string url, std::string body,
                                                         api::host_backoff::Pass pass) {
    net::HttpRequest request;
    request.method = net::Method::Post;
    request.timeout = kRequestTimeout;
    request.url = std::move(url);
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(body);
    if (auto held = api::host_backoff::held_error(request.url, pass)) co_return tl::unexpected(std::move(*held));
    const std::string target = request.url;
    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent));
    api::host_backoff::note(target, status, result);
    co_return result;
}

asio::awaitable<ApiResult<boost::json::value>> post_info(net::HttpClient http, std::string base_url,
                                                         boost::json::value body) {
    base_url += "/info";
    return send_json(std::move(http), std::move(base_url), json_text::compact(body));
}

asio::awaitable<ApiResult<boost::json::value>> post_exchange(net::HttpClient http, std::string base_url,
                                                             boost::json::value body) {
    base_url += "/exchange";
    return send_json(std::move(http), std::move(base_url), json_text::compact(body));
}

asio::awaitable<ApiResult<boost::json::value>> post_exchange(net::HttpClient http, std::string base_url,
                                                             const ExchangeRequest& body) {
    base_url += "/exchange";
    return send_json(std::move(http), std::move(base_url), to_json(body));
}

}  // namespace corvanite::hyperliquid
