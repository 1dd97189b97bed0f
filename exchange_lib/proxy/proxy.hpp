#pragma once
// The process-wide proxy setting and the builder of every exchange REST client's HTTP client.
#include <optional>
#include <stdexcept>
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

// A configured proxy URL that the HTTP client cannot use. The message masks the password.
class InvalidProxy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new HTTP client with its own connection pool, using the configured proxy for every request,
// the environment's proxy variables when none is configured. A configured proxy that the HTTP
// client cannot use throws `InvalidProxy` (logged at ERROR): exchange traffic never goes
// direct in its place.
net::HttpClient exchange_http_client(boost::asio::any_io_executor executor);
// The same with a private event loop, for code that only makes blocking calls.
net::HttpClient exchange_http_client();

}  // namespace corvanite::proxy
