#pragma once
// The process-wide proxy setting and the builder of every exchange REST client's HTTP client.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/net/http_client.hpp"

namespace corvanite::proxy {

// Stores the proxy URL (or no proxy) once; later calls are ignored. Safe from any thread.
void set_proxy_url(std::optional<std::string> url);

// The stored URL, exactly as configured; none while unset or set to no proxy. The text lives
// until the process ends.
std::optional<std::string_view> proxy_url();

// Decodes "%XX" escapes (user name and password of a proxy URL). Malformed escapes stay as
// they are; when the decoded bytes are not UTF-8 the input comes back unchanged.
std::string percent_decode(std::string_view text);

// A new HTTP client with its own connection pool, using the configured proxy for every request
// when there is one the HTTP client accepts, the environment's proxy variables otherwise.
net::HttpClient exchange_http_client(boost::asio::any_io_executor executor);
// The same with a private event loop, for code that only makes blocking calls.
net::HttpClient exchange_http_client();

}  // namespace corvanite::proxy
