#pragma once
// Parsing, checks and safe display of URLs used for exchange traffic: the configured proxy URL
// and WebSocket target URLs. Pure text work, no network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvanite::proxy_url {

// A URL split the way the URL standard (WHATWG) splits it, for the subset of URLs that name a
// server: scheme, credentials, host, port, path and query. Internationalised (non-ASCII) host
// names are refused rather than converted.
struct Url {
    std::string scheme;                   // lower case
    std::string username;                 // as written, percent-escapes kept
    std::optional<std::string> password;  // as written; absent when there is no ':' in the userinfo
    // Host serialised as the URL standard does: lower case for special schemes (http, https,
    // ws, wss, ftp), IPv4 in dotted decimal, IPv6 in brackets. None when the URL has no
    // authority (a scheme followed by a path, like "proxy.local:3128").
    std::optional<std::string> host;
    // The port exactly as written, even when it equals the scheme's default.
    std::optional<std::uint16_t> explicit_port;
    // Path and query as written ("/" for an empty path of a special scheme); no fragment.
    std::string path_and_query;

    bool special() const;
    bool has_credentials() const { return !username.empty() || password.has_value(); }
    // The port the URL standard reports: the explicit port unless it equals the scheme's default.
    std::optional<std::uint16_t> port() const;
};

// The URL, or a short reason why the text is not one. The reason quotes no part of the text.
tl::expected<Url, std::string> parse(std::string_view text);

// Default port of a special scheme (80 for http and ws, 443 for https and wss, 21 for ftp).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A proxy URL as the HTTP client reads it (the HTTP library's own URL parser; a URL without
// scheme counts as http). Texts as written, percent-escapes kept.
struct HttpProxy {
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::uint16_t> port;  // as written, even when it is the scheme's default
    std::string username;
    std::optional<std::string> password;
};

// The proxy URL, or the HTTP library's reason for refusing it (which quotes no part of it).
tl::expected<HttpProxy, std::string> read_http_proxy(std::string_view url);

// Nothing when the URL can be used as the exchange proxy for REST calls and WebSocket tunnels
// alike: scheme http, "://", optional userinfo, a host and an optional port 1-65535, read the
// same way by the HTTP client and by the tunnel. Otherwise a text naming the problem; it
// quotes no part of the URL, so no password leaks even from a malformed one.
tl::expected<void, std::string> validate(std::string_view url);

// The Basic token for a proxy URL's user name and password as written (percent-escapes are
// decoded first); none when the URL carries no credentials.
std::optional<std::string> basic_token(std::string_view username, const std::optional<std::string>& password);

// Makes the password of a proxy URL a remembered secret text (see redact::remember): as written,
// percent-decoded, and the Basic token the proxy is sent, so a proxy echoing the request's
// Proxy-Authorization value shows nothing of it.
void remember_login(std::string_view url);

// The URL for log lines and answers: userinfo shown as "user:***@".
std::string redact(std::string_view url);

}  // namespace corvanite::proxy_url
