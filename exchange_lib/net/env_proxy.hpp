#pragma once
// Proxies named by the environment, for HTTP clients without a configured proxy.
#include <string>
#include <string_view>

namespace corvanite::net::env_proxy {

struct Settings {
    std::string http;      // http_proxy, else HTTP_PROXY
    std::string https;     // https_proxy, else HTTPS_PROXY
    std::string all;       // all_proxy, else ALL_PROXY
    std::string no_proxy;  // no_proxy, else NO_PROXY

    bool any() const { return !http.empty() || !https.empty() || !all.empty(); }
};

// Reads the variables now; the lower-case form wins when both forms are set.
Settings from_environment();

// The proxy for a request with this URL scheme and host, or "" for a direct connection.
std::string_view select(const Settings& settings, std::string_view scheme, std::string_view host);

// Whether a NO_PROXY list (entries separated by commas or blanks) exempts the host: "*" exempts
// every host; a name matches itself and its sub-domains (a leading "." is ignored); an IP
// address matches itself or a CIDR block ("10.0.0.0/8"). Case does not matter; an IPv6 host may
// be given in brackets.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace corvanite::net::env_proxy
