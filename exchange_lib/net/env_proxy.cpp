#include "exchange_lib/net/env_proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "exchange_lib/config/proxy_url.hpp"

namespace corvanite::net::env_proxy {

namespace {

std::string read_pair(const char* lower, const char* upper) {
    const char* v = std::getenv(lower);
    if (v == nullptr || *v == '\0') v = std::getenv(upper);
    return v == nullptr ? std::string() : std::string(v);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view strip_brackets(std::string_view h) {
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
    return h;
}

// Parses an IP address into 4 or 16 bytes; returns the byte count, 0 when not an address.
int parse_ip(std::string_view text, unsigned char (&out)[16]) {
    if (text.empty() || text.size() > 45) return 0;
    char buf[46];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    if (inet_pton(AF_INET, buf, out) == 1) return 4;
    if (inet_pton(AF_INET6, buf, out) == 1) return 16;
    return 0;
}

bool cidr_match(std::string_view entry, std::string_view host) {
    const std::size_t slash = entry.find('/');
    unsigned char net[16], addr[16];
    const int n = parse_ip(strip_brackets(entry.substr(0, slash)), net);
    if (n == 0 || parse_ip(host, addr) != n) return false;
    int bits = n * 8;
    if (slash != std::string_view::npos) {
        std::string_view b = entry.substr(slash + 1);
        if (b.empty() || b.size() > 3) return false;
        bits = 0;
        for (char c : b) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > n * 8) return false;
    }
    for (int i = 0; i < n && bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((net[i] & mask) != (addr[i] & mask)) return false;
    }
    return true;
}

}  // namespace

Settings from_environment() {
    Settings s;
    s.http = read_pair("http_proxy", "HTTP_PROXY");
    s.https = read_pair("https_proxy", "HTTPS_PROXY");
    s.all = read_pair("all_proxy", "ALL_PROXY");
    s.no_proxy = read_pair("no_proxy", "NO_PROXY");
    for (const std::string* url : {&s.http, &s.https, &s.all}) {
        if (!url->empty()) proxy_url::remember_login(*url);
    }
    return s;
}

std::string_view select(const Settings& settings, std::string_view scheme, std::string_view host) {
    std::string_view proxy;
    if (iequals(scheme, "https")) proxy = settings.https;
    else if (iequals(scheme, "http")) proxy = settings.http;
    if (proxy.empty()) proxy = settings.all;
    if (proxy.empty()) return {};
    if (!settings.no_proxy.empty() && no_proxy_matches(settings.no_proxy, host)) return {};
    return proxy;
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
    host = strip_brackets(host);
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t end = list.find_first_of(", \t", pos);
        std::string_view entry = list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        unsigned char scratch[16];
        if (entry.find('/') != std::string_view::npos || parse_ip(strip_brackets(entry), scratch) != 0) {
            if (cidr_match(entry, host)) return true;
            continue;
        }
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
        if (entry.empty()) continue;
        if (iequals(host, entry)) return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            iequals(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

}  // namespace corvanite::net::env_proxy
