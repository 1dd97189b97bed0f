#include "exchange_lib/config/proxy_url.hpp"

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/utils/redact.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

namespace corvanite::proxy_url {

namespace {

using Fail = tl::unexpected<std::string>;

Fail fail(const char* why) { return Fail(std::string(why)); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

// Characters that can never appear in a host.
bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::string percent_decode_bytes(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// One part of a dotted IPv4 address in decimal, octal (leading 0) or hex (0x); false if invalid.
bool ipv4_number(std::string_view s, std::uint64_t& out) {
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    out = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return false;
        out = out * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (out > 0xFFFFFFFFull) out = 0x100000000ull;  // saturate: too large either way
    }
    return true;
}

// Whether the last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
    std::string_view h = host;
    if (!h.empty() && h.back() == '.') h.remove_suffix(1);
    if (h.empty()) return false;
    std::string_view last = h.substr(h.rfind('.') == std::string_view::npos ? 0 : h.rfind('.') + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2)) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    return false;
}

tl::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    std::array<std::uint64_t, 5> parts{};
    std::size_t n = 0;
    std::string_view rest = host;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    while (true) {
        const std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        if (part.empty() || n == 4) return fail("invalid IPv4 host");
        if (!ipv4_number(part, parts[n++])) return fail("invalid IPv4 host");
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (parts[i] > 255) return fail("invalid IPv4 host");
    }
    const std::uint64_t limit = 1ull << (8 * (5 - n));
    if (parts[n - 1] >= limit) return fail("invalid IPv4 host");
    std::uint64_t v = parts[n - 1];
    for (std::size_t i = 0; i + 1 < n; ++i) v += parts[i] << (8 * (3 - i));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned((v >> 24) & 255), unsigned((v >> 16) & 255),
                  unsigned((v >> 8) & 255), unsigned(v & 255));
    return std::string(buf);
}

tl::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
    std::string text(inner);
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return fail("invalid IPv6 host");
    std::array<unsigned, 8> piece{};
    for (int i = 0; i < 8; ++i) piece[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    // Compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (piece[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && piece[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", piece[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

tl::expected<std::string, std::string> parse_host(std::string_view text, bool special) {
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']') return fail("invalid IPv6 host");
        return parse_ipv6(text.substr(1, text.size() - 2));
    }
    if (!special) {
        for (unsigned char c : text) {
            if (forbidden_host(c)) return fail("invalid host");
        }
        return std::string(text);
    }
    if (text.empty()) return fail("missing host");
    std::string host = percent_decode_bytes(text);
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return fail("non-ASCII host names are not supported");
        if (forbidden_domain(u)) return fail("invalid host");
        c = lower(c);
    }
    if (host.empty()) return fail("missing host");
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

}  // namespace

bool Url::special() const { return default_port(scheme).has_value(); }

std::optional<std::uint16_t> Url::port() const {
    if (explicit_port && explicit_port == default_port(scheme)) return std::nullopt;
    return explicit_port;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

tl::expected<Url, std::string> parse(std::string_view raw) {
    // Leading and trailing controls and spaces are dropped, tabs and newlines inside removed.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }
    std::string_view s = input;

    Url url;
    if (s.empty() || !is_alpha(s[0])) return fail("no scheme");
    std::size_t i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i >= s.size() || s[i] != ':') return fail("no scheme");
    for (char c : s.substr(0, i)) url.scheme.push_back(lower(c));
    s.remove_prefix(i + 1);

    const bool special = url.special();
    auto is_sep = [special](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
    bool has_authority = false;
    if (special) {
        while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
        has_authority = true;
    } else if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
        s.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < s.size() && !is_sep(s[end])) ++end;
        std::string_view authority = s.substr(0, end);
        s.remove_prefix(end);

        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            const std::size_t colon = userinfo.find(':');
            url.username = std::string(userinfo.substr(0, colon));
            if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
            authority.remove_prefix(at + 1);
            if (authority.empty()) return fail("missing host");
        }

        // The host ends at the first ':' outside brackets.
        std::size_t host_end = 0;
        bool in_brackets = false;
        for (; host_end < authority.size(); ++host_end) {
            const char c = authority[host_end];
            if (c == '[') in_brackets = true;
            else if (c == ']') in_brackets = false;
            else if (c == ':' && !in_brackets) break;
        }
        std::string_view host_text = authority.substr(0, host_end);
        if (host_end < authority.size()) {
            std::string_view port = authority.substr(host_end + 1);
            if (!port.empty()) {
                std::uint32_t value = 0;
                for (char c : port) {
                    if (!is_digit(c)) return fail("invalid port");
                    value = value * 10 + static_cast<std::uint32_t>(c - '0');
                    if (value > 65535) return fail("port out of range");
                }
                url.explicit_port = static_cast<std::uint16_t>(value);
            }
        }
        auto host = parse_host(host_text, special);
        if (!host) return tl::unexpected(std::move(host.error()));
        if (host->empty() && (url.has_credentials() || url.explicit_port)) return fail("missing host");
        url.host = std::move(*host);
    }

    std::string_view path = s.substr(0, s.find('#'));
    const bool slash = special && (path.empty() || path.front() == '?');
    url.path_and_query.reserve(path.size() + 1);
    if (slash) url.path_and_query.push_back('/');
    url.path_and_query.append(path.data(), path.size());
    return url;
}

tl::expected<HttpProxy, std::string> read_http_proxy(std::string_view text) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u) return fail("out of memory");
    const std::string owned(text);
    const CURLUcode rc =
        curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    HttpProxy proxy;
    proxy.scheme = part(CURLUPART_SCHEME).value_or("");
    for (char& c : proxy.scheme) c = lower(c);
    proxy.host = part(CURLUPART_HOST).value_or("");
    proxy.username = part(CURLUPART_USER).value_or("");
    proxy.password = part(CURLUPART_PASSWORD);
    if (auto port = part(CURLUPART_PORT)) {
        unsigned value = 0;
        for (char c : *port) value = value * 10 + static_cast<unsigned>(c - '0');
        if (port->empty() || port->size() > 5 || value > 65535) return fail("port out of range");
        proxy.port = static_cast<std::uint16_t>(value);
    }
    return proxy;
}

namespace {

bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr const char* kEscapeHint =
    " (write '@', ':' and '/' inside the user name or password as %40, %3A and %2F)";

}  // namespace

tl::expected<void, std::string> validate(std::string_view text) {
    if (text.empty()) return fail("proxy URL is empty");
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return fail("proxy URL contains white space or control characters");
    }
    // The WebSocket tunnel's reading first: it decides which schemes can be used at all.
    auto url = parse(text);
    if (!url && url.error() == "no scheme") return fail("proxy URL has no scheme (expected http://host:port)");
    if (url) {
        const std::string& scheme = url->scheme;
        if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
            return fail("a SOCKS proxy cannot carry WebSocket connections; configure an http:// proxy");
        }
        if (scheme == "https") {
            return fail("an HTTPS proxy cannot carry WebSocket connections; configure an http:// proxy");
        }
        if (scheme != "http") return fail("unsupported proxy URL scheme (expected http://host:port)");
    }
    const bool has_at = text.find('@') != std::string_view::npos;
    // Then the HTTP client's reading, with the HTTP library's own parser.
    auto http = read_http_proxy(text);
    if (!http) return Fail("invalid proxy URL: " + http.error() + (has_at ? kEscapeHint : ""));
    if (!url) return Fail("invalid proxy URL: " + url.error() + (has_at ? kEscapeHint : ""));
    if (!url->host || url->host->empty() || http->host.empty()) {
        return fail("proxy URL missing host (expected http://host:port)");
    }
    if (url->explicit_port && *url->explicit_port == 0) {
        return fail("proxy URL port out of range (expected 1-65535)");
    }
    // Both must reach the same proxy with the same credentials, or REST calls and WebSocket
    // connections would take different ways.
    if (!same_host(*url->host, http->host) || url->explicit_port != http->port || url->username != http->username ||
        url->password.value_or("") != http->password.value_or("")) {
        return Fail(std::string("invalid proxy URL: it can be read in two ways") + kEscapeHint);
    }
    return {};
}

std::optional<std::string> basic_token(std::string_view username, const std::optional<std::string>& password) {
    if (username.empty() && !password) return std::nullopt;
    std::string plain = percent_decode_bytes(username);
    plain += ':';
    if (password) plain += percent_decode_bytes(*password);
    return encoding::base64_encode(encoding::as_bytes(plain));
}

void remember_login(std::string_view url) {
    auto proxy = read_http_proxy(url);
    if (!proxy || !proxy->password || proxy->password->empty()) return;
    ::corvanite::redact::remember(*proxy->password);
    ::corvanite::redact::remember(percent_decode_bytes(*proxy->password));
    if (auto token = basic_token(proxy->username, proxy->password)) ::corvanite::redact::remember(*token);
}

std::string redact(std::string_view url) { return ::corvanite::redact::url(url); }

}  // namespace corvanite::proxy_url
