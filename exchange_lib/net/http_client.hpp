#pragma once
// HTTP client for exchange REST calls: libcurl's multi interface driven by an Asio executor.
// One client owns one connection pool (HTTP/1.1 keep-alive and HTTP/2 over TLS); requests are
// awaitables, never a thread each. Copies of a client share its pool; when the last copy goes,
// requests still in flight end with a `Cancelled` error.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace corvanite::net {

// The time-out of a request that names none.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{60000};

enum class Method : std::uint8_t { Get, Post, Put, Delete, Patch };
std::string_view method_name(Method m);

struct Header {
    std::string name;
    std::string value;
};

struct HttpRequest {
    Method method = Method::Get;
    // Sent as written: the path and query reach the wire byte for byte (a bare trailing "?"
    // and escapes such as "%2B" included); only a "#fragment" is left out.
    std::string url;
    std::vector<Header> headers;
    // Sent without a copy. Empty: no body (a POST then carries "Content-Length: 0").
    std::string body;
    // Limit for the whole exchange, from the start of the connect to the last body byte.
    std::chrono::milliseconds timeout = kDefaultRequestTimeout;
};

struct HttpResponse {
    int status = 0;
    // Header lines of the final response, each "Name: value\r\n" as received.
    std::string head;
    std::string body;
    // The request as it was sent, handed back so that its storage can serve the next one
    // (`give_back`).
    HttpRequest request;

    // Value of the first header with this name (ASCII case-insensitive), blanks trimmed.
    std::optional<std::string_view> header(std::string_view name) const;
    std::optional<std::string_view> retry_after() const { return header("Retry-After"); }
};

// Requests kept for reuse on this thread. A request taken here comes empty (no URL, header
// or body) but keeps the room of one given back, so a steady flow of requests built with
// `add_header` allocates nothing for its URL, headers and body.
//
//     net::HttpRequest r = net::take_request();
//     r.url.append(base).append(path);
//     net::add_header(r, "API-Key", key);
//     auto sent = co_await http.send(std::move(r));
//     if (sent) net::give_back(std::move(*sent));
HttpRequest take_request();
void give_back(HttpRequest&& used);
// Gives back the request and the answer's head and body: the next answers on this thread are
// read into their room. A steady flow of requests whose answers are given back allocates nothing
// in the client. The answer must not be read after this.
void give_back(HttpResponse&& used);
// Appends a header whose strings reuse the room of headers given back on this thread.
void add_header(HttpRequest& request, std::string_view name, std::string_view value);

// Whether `value` may stand as a header value as it is: tab and bytes from 0x80 up pass; any
// other control byte or DEL would end or corrupt the header line.
bool header_value_ok(std::string_view value);

struct HttpError {
    enum class Kind : std::uint8_t {
        Timeout,    // the request's time-out passed
        Connect,    // no connection: name resolution, TCP, TLS or proxy hand-shake failed
        Transport,  // any other failure: send, receive, protocol, unusable URL or header
        Cancelled,  // the awaiting operation was cancelled, or the client was dropped
    };
    Kind kind = Kind::Transport;
    std::string message;  // the transport's own description
    // The status line and headers had arrived when the failure happened (a failure while
    // reading the body).
    bool head_received = false;
};

using HttpResult = tl::expected<HttpResponse, HttpError>;

struct HttpClientOptions {
    // Proxy for every request whatever its scheme; the environment's proxy variables (NO_PROXY
    // included) are then ignored. A proxy the HTTP library cannot use makes every request fail
    // (`Connect`) without any connection. None: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and
    // their lower-case forms decide, read when the client is built.
    std::optional<std::string> proxy;
};

// Nothing when the HTTP client can use this proxy URL (schemes http, https, socks4, socks4a,
// socks5, socks5h; a URL without scheme counts as http), else the HTTP library's reason.
tl::expected<void, std::string> check_proxy(std::string_view url);

namespace detail {
struct HttpClientCore;
}  // namespace detail

class HttpClient {
public:
    // Requests run on `executor` (wrapped in a strand, so a thread pool is fine); those sent
    // from the poll lane of its loop (runtime::poll_lane) on that lane, with a pool of their own.
    explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});
    // A client with a private event loop, for code on a blocking thread: `send_blocking`
    // drives the loop on the calling thread.
    explicit HttpClient(HttpClientOptions options = {});

    // Whether the configured proxy was accepted (false also when none was given).
    bool uses_configured_proxy() const;
    // Why the configured proxy was refused (password masked); none when it was accepted or
    // none was given.
    std::optional<std::string> proxy_refused() const;

    boost::asio::awaitable<HttpResult> send(HttpRequest request) const;

    // Waits on the calling thread. With an executor-bound client, the executor must be run by
    // another thread; calling this from the client's own event loop is a programming error
    // (std::logic_error).
    HttpResult send_blocking(HttpRequest request) const;

    boost::asio::any_io_executor executor() const;

private:
    std::shared_ptr<detail::HttpClientCore> core_;
};

}  // namespace corvanite::net
