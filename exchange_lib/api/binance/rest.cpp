#include "exchange_lib/api/binance/rest.hpp"

#include <charconv>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::binance {

namespace asio = boost::asio;

namespace {

void replace_all(std::string& text, std::string_view needle, std::string_view with) {
    if (needle.empty()) return;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size())) {
        text.replace(at, needle.size(), with);
    }
}

// Transport texts can echo parts of the request; the signature must never leave in an error.
void redact_signature(ApiError& error, std::string_view encoded) {
    if (error.kind() != ApiError::Network && error.kind() != ApiError::Parse) return;
    if (encoded.empty() || error.text().find(encoded) == std::string::npos) return;
    std::string text = error.text();
    replace_all(text, encoded, "***");
    const int status = error.http_status();
    error = error.kind() == ApiError::Network ? ApiError::network(std::move(text)) : ApiError::parse(std::move(text));
    error.set_http_status(status);
}



template <class Client>
Client make_client(const asio::any_io_executor& ex, std::optional<credential::BinanceCredential> credential,
                   std::string base_url) {
    return Client(std::move(credential), std::move(base_url), proxy::exchange_http_client(ex));
}

}  // namespace

RestClient::RestClient(std::optional<credential::BinanceCredential> cred, std::string url, net::HttpClient client)
    : credential(std::move(cred)), base_url(std::move(url)), http(std::move(client)) {
    if (credential) signer.emplace(*credential);
}

std::string futures_base_url() { return endpoints::get("binance.futures.rest"); }
std::string futures_market_maker_base_url() { return endpoints::get("binance.futures_mm.rest"); }
std::string futures_testnet_base_url() { return endpoints::get("binance.futures_testnet.rest"); }
std::string spot_base_url() { return endpoints::get("binance.spot.rest"); }
std::string spot_testnet_base_url() { return endpoints::get("binance.spot_testnet.rest"); }
std::string portfolio_base_url() { return endpoints::get("binance.portfolio.rest"); }

namespace futures {
BinanceFuturesClient BinanceFuturesClient::create(const asio::any_io_executor& ex,
                                                  std::optional<credential::BinanceCredential> credential) {
    return make_client<BinanceFuturesClient>(ex, std::move(credential), futures_base_url());
}
BinanceFuturesClient BinanceFuturesClient::create_market_maker(const asio::any_io_executor& ex,
                                                               credential::BinanceCredential credential) {
    return make_client<BinanceFuturesClient>(ex, std::move(credential), futures_market_maker_base_url());
}
BinanceFuturesClient BinanceFuturesClient::create_testnet(const asio::any_io_executor& ex,
                                                          std::optional<credential::BinanceCredential> credential) {
    return make_client<BinanceFuturesClient>(ex, std::move(credential), futures_testnet_base_url());
}
}  // namespace futures

namespace spot {
BinanceSpotClient BinanceSpotClient::create(const asio::any_io_executor& ex,
                                            std::optional<credential::BinanceCredential> credential) {
    return make_client<BinanceSpotClient>(ex, std::move(credential), spot_base_url());
}
BinanceSpotClient BinanceSpotClient::create_testnet(const asio::any_io_executor& ex,
                                                    std::optional<credential::BinanceCredential> credential) {
    return make_client<BinanceSpotClient>(ex, std::move(credential), spot_testnet_base_url());
}
bool BinanceSpotClient::is_testnet() const { return base_url == endpoints::get("binance.spot_testnet.rest"); }
}  // namespace spot

namespace portfolio {
BinancePortfolioClient BinancePortfolioClient::create(const asio::any_io_executor& ex,
                                                      credential::BinanceCredential credential) {
    return make_client<BinancePortfolioClient>(ex, std::move(credential), portfolio_base_url());
}
}  // namespace portfolio

asio::awaitable<ApiResult<std::string>> send_request(net::HttpClient http, std::string base_url, std::string method,
                                                     std::string path, Params params, std::optional<Signer> signer,
                                                     api::host_backoff::Pass pass) {
    const auto verb = api::request_method(method);
    if (!verb) co_return tl::unexpected(verb.error());
    if (auto held = api::host_backoff::held_error(base_url, pass)) co_return tl::unexpected(std::move(*held));

    // The URL is built in one buffer and the query part of that same buffer is signed.
    net::HttpRequest request;
    request.method = *verb;
    request.timeout = kRequestTimeout;
    std::string& url = request.url;
    url.reserve(base_url.size() + path.size() + 384);
    url.append(base_url).append(path).push_back('?');
    const std::size_t query_at = url.size();
    append_query(url, params);
    std::string signature;  // as it stands in the URL, to keep it out of error texts
    if (signer) {
        const std::size_t before = url.size();
        signer->append_signature(url, query_at);
        signature = url.substr(before + std::string_view("&signature=").size());
        request.headers.push_back(net::Header{"X-MBX-APIKEY", signer->api_key()});
    }

    auto sent = co_await http.send(std::move(request));
    const int status = sent ? sent->status : 0;
    auto result = read_response(std::move(sent));
    api::host_backoff::note(base_url, status, result);
    if (!result) redact_signature(result.error(), signature);
    co_return result;
}

asio::awaitable<ApiResult<boost::json::value>> request_json(net::HttpClient http, std::string base_url,
                                                            std::string method, std::string path, Params params,
                                                            std::optional<Signer> signer,
                                                            api::host_backoff::Pass pass) {
    auto body = co_await send_request(std::move(http), std::move(base_url), std::move(method), std::move(path),
                                      std::move(params), std::move(signer), pass);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    co_return parse_json_body(*body);
}

asio::awaitable<ApiResult<std::string>> send_request(const RestClient& client, std::string method, std::string path,
                                                     Params params, Auth auth) {
    return send_request(client.http, client.base_url, std::move(method), std::move(path), std::move(params),
                        auth == Auth::Signed ? client.signer : std::nullopt, client.pass);
}

asio::awaitable<ApiResult<boost::json::value>> request_json(const RestClient& client, std::string method,
                                                            std::string path, Params params, Auth auth) {
    return request_json(client.http, client.base_url, std::move(method), std::move(path), std::move(params),
                        auth == Auth::Signed ? client.signer : std::nullopt, client.pass);
}

std::string timestamp_now() {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, utils::now_ms());
    return std::string(buf, r.ptr);
}

}  // namespace corvanite::binance
