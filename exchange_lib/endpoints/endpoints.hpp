#pragma once
// Every venue host, WebSocket address and the product service's base address, as data.
//
// Keys are "<venue>.<section>.<role>" ("binance.futures.rest", "binance.futures_testnet.rest",
// "okx.demo.ws_api", "service.base"). A section names the market and environment: the live
// market ("futures", "spot") or "live" for single-market venues, and a suffix or name for the
// others ("_testnet", "_demo", "_sandbox", "_mm", "testnet", "demo"). Roles: "rest" (HTTPS
// base), "ws_api" (order entry), "ws_stream" (public market data), "ws_user" (private
// streams), "ws" where one host serves all of them, plus a few venue-specific ones.
//
// A value is an origin: scheme, host and, where the venue needs one, port ("wss://ws.okx.com:8443"),
// with no trailing slash; callers append the paths that the venue's protocol fixes.
//
// The environment variable CORVANITE_ENDPOINTS names a TOML file whose dotted keys replace
// entries (binance.futures.rest = "http://127.0.0.1:18080"); http:// and ws:// are accepted
// there so that tests and end-to-end runs reach loopback fakes.
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace corvanite::endpoints {

// The current value of a key. Throws std::out_of_range naming the key when it is unknown
// (a programming error: keys are fixed texts). The reference stays valid for the whole
// process, also after an override replaces the value.
const std::string& get(std::string_view key);

// The host part of a key's value ("api.kucoin.com" for "https://api.kucoin.com").
std::string host(std::string_view key);

// Every known key, in table order.
std::vector<std::string_view> keys();
bool known(std::string_view key);

// Reads the file named by CORVANITE_ENDPOINTS (nothing to do when unset or empty) and applies
// it; returns the replaced keys in file order, or an error naming the file and the offending
// key. Nothing is replaced when any entry is refused.
tl::expected<std::vector<std::string>, std::string> load_overrides();
// The same for a given file.
tl::expected<std::vector<std::string>, std::string> load_overrides_file(const std::string& path);

// Checks a value for a key: an unknown key, or a URL that is malformed or of the wrong kind
// for the key (https/http for REST bases, wss/ws for WebSocket addresses), gives the error.
tl::expected<void, std::string> check(std::string_view key, std::string_view value);

// Test hook: replaces one entry in-process (checked like a file entry) / restores every
// entry to its built-in value.
tl::expected<void, std::string> set_override(std::string_view key, std::string_view value);
void reset();

}  // namespace corvanite::endpoints
