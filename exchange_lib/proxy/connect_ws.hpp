#pragma once
// The one way the system opens a WebSocket client connection: directly, or, with a configured
// proxy, through an HTTP CONNECT tunnel with TLS on top. Both give the same connection type.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/net/ws_connection.hpp"

namespace corvanite::proxy {

using ConnectResult = tl::expected<net::WsConnection, net::WsError>;

// Reads the process-wide proxy setting once, then connects as `connect_ws_with` does. The whole
// attempt is bounded by `deadline` (a `Timeout` error); it is not retried. Cancelled by the
// caller, it ends with Asio's cancellation exception (operation_aborted) after closing what it
// had opened.
boost::asio::awaitable<ConnectResult> connect_ws(net::WsRequest request,
                                                 std::chrono::milliseconds deadline = net::kConnectDeadline);

// Two connect_ws at once, for a stream that needs both connections: completes when both have.
boost::asio::awaitable<std::pair<ConnectResult, ConnectResult>> connect_ws_both(net::WsRequest first,
                                                                               net::WsRequest second);

// Connects with an explicit proxy choice (`options.proxy`), ignoring the process-wide setting.
boost::asio::awaitable<ConnectResult> connect_ws_with(net::WsRequest request, net::WsConnectOptions options);

// The CONNECT request for the target, with a "Proxy-Authorization: Basic" line when a token is
// given.
std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& basic_token);

// The Basic token for a proxy URL's user name and password (proxy_url::basic_token): the one
// the tunnel sends is the one the redaction masks.
std::optional<std::string> basic_token(std::string_view username, const std::optional<std::string>& password);

}  // namespace corvanite::proxy
