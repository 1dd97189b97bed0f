#include "exchange_lib/utils/redact.hpp"

#include <array>

namespace corvanite::redact {

namespace {

constexpr std::string_view kMasked = "***";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }
bool scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
bool name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-' || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool known_scheme(std::string_view s) {
    static constexpr std::array<std::string_view, 9> kSchemes = {"http",   "https",   "ws",     "wss",    "ftp",
                                                                 "socks4", "socks4a", "socks5", "socks5h"};
    if (s.size() > 7) return false;
    char buf[8];
    for (std::size_t i = 0; i < s.size(); ++i) buf[i] = lower(s[i]);
    const std::string_view l(buf, s.size());
    for (std::string_view k : kSchemes) {
        if (k == l) return true;
    }
    return false;
}

// Length of the scheme and its ':' when `u` starts with a scheme that makes it a URL: a known
// one, or any followed by "//". 0 otherwise.
std::size_t scheme_length(std::string_view u) {
    if (u.empty() || !is_alpha(u[0])) return 0;
    std::size_t i = 1;
    while (i < u.size() && scheme_char(u[i])) ++i;
    if (i >= u.size() || u[i] != ':') return 0;
    if (known_scheme(u.substr(0, i)) || u.substr(i + 1, 2) == "//") return i + 1;
    return 0;
}

// Masks the values of secret "name=value" pairs in `s`, appending to `out`.
void mask_params(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (!name_char(s[i]) || (i > 0 && name_char(s[i - 1]))) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && name_char(s[j])) ++j;
        out.append(s.substr(i, j - i));
        if (j < s.size() && s[j] == '=' && secret_name(s.substr(i, j - i))) {
            out.push_back('=');
            std::size_t k = j + 1;
            static constexpr std::string_view kEnd = "&#\"'<>`,;)]} \t\r\n";
            while (k < s.size() && kEnd.find(s[k]) == std::string_view::npos) ++k;
            if (k > j + 1) out.append(kMasked);
            j = k;
        }
        i = j;
    }
}

// Offset of the '@' that ends the userinfo in `rest` (the URL after its scheme and slashes).
std::size_t userinfo_end(std::string_view rest) {
    const std::string_view head = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t auth_end = head.find_first_of("/\\");
    const std::string_view authority = head.substr(0, auth_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) return at;
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos || authority.front() == '[') return std::string_view::npos;
    const std::string_view tail = authority.substr(colon + 1);
    bool port = true;
    for (char c : tail) port = port && is_digit(c);
    // Not host:port, so a password cut short by an unescaped '/', '?' or '#': it runs to the last '@'.
    if (!port) return rest.rfind('@');
    // "user:1234/5678@host": a digits-only start of such a password looks like a port.
    if (auth_end == std::string_view::npos || authority.substr(0, colon).find('.') != std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::string_view segment = head.substr(auth_end + 1, head.find_first_of("/\\", auth_end + 1) - auth_end - 1);
    const std::size_t at = segment.rfind('@');
    return at == std::string_view::npos ? at : auth_end + 1 + at;
}

// Index one past the JSON string that opens at `open`, or the text's end.
std::size_t string_end(std::string_view t, std::size_t open) {
    std::size_t i = open + 1;
    while (i < t.size()) {
        if (t[i] == '\\') {
            i += 2;
        } else if (t[i] == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return t.size();
}

std::size_t skip_blanks(std::string_view t, std::size_t i) {
    while (i < t.size() && blank(t[i])) ++i;
    return i;
}

// Index one past the JSON value that starts at `i` (a string, an object or array, a literal).
std::size_t value_end(std::string_view t, std::size_t i) {
    if (t[i] == '"') return string_end(t, i);
    if (t[i] == '{' || t[i] == '[') {
        std::size_t depth = 0;
        for (std::size_t j = i; j < t.size();) {
            const char c = t[j];
            if (c == '"') {
                j = string_end(t, j);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return j + 1;
            ++j;
        }
        return t.size();
    }
    std::size_t j = i;
    while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && !blank(t[j])) ++j;
    return j;
}

// A key with its escapes resolved; a code point outside ASCII becomes '?', which no secret
// name holds.
bool secret_key(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return secret_name(raw);
    std::string key;
    for (std::size_t i = 0; i < raw.size() && key.size() <= 64; ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            key.push_back(raw[i]);
            continue;
        }
        const char e = raw[++i];
        if (e == 'u' && i + 4 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2]) && is_hex(raw[i + 3]) &&
            is_hex(raw[i + 4])) {
            int cp = 0;
            for (int k = 1; k <= 4; ++k) cp = cp * 16 + hex_value(raw[i + k]);
            key.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
            i += 4;
        } else {
            key.push_back(e);
        }
    }
    return secret_name(key);
}

// Where a URL starts inside a token that holds an '@': at the first scheme, else at the
// token's start when a ':' comes before the '@' (a proxy written without scheme).
std::size_t url_start(std::string_view token) {
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i > 0 && scheme_char(token[i - 1])) continue;
        if (scheme_length(token.substr(i)) > 0) return i;
    }
    const std::size_t colon = token.find(':');
    return colon < token.find('@') ? 0 : std::string_view::npos;
}

}  // namespace

bool secret_name(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "signature", "sign",          "listenkey", "secret", "apisecret", "secretkey",
        "privatekey", "apipassphrase", "passphrase", "password", "token", "accesstoken"};
    char buf[16];
    std::size_t n = 0;
    for (char c : name) {
        if (c == '_' || c == '-') continue;
        if (n == sizeof buf) return false;
        buf[n++] = lower(c);
    }
    const std::string_view key(buf, n);
    for (std::string_view k : kNames) {
        if (k == key) return true;
    }
    return false;
}

std::string url(std::string_view u) {
    std::string out;
    out.reserve(u.size());
    std::size_t start = scheme_length(u);
    while (start > 0 && start < u.size() && (u[start] == '/' || u[start] == '\\')) ++start;
    out.append(u.substr(0, start));
    std::string_view rest = u.substr(start);
    const std::size_t at = userinfo_end(rest);
    if (at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        out.append(userinfo.substr(0, userinfo.find(':')));
        out.append(":***@");
        rest.remove_prefix(at + 1);
    }
    mask_params(out, rest);
    return out;
}

std::string json(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '"') {
            out.push_back(t[i++]);
            continue;
        }
        const std::size_t end = string_end(t, i);
        const std::string_view token = t.substr(i, end - i);
        out.append(token);
        i = end;
        if (token.size() < 2 || token.back() != '"') continue;
        std::size_t k = skip_blanks(t, i);
        if (k >= t.size() || t[k] != ':' || !secret_key(token.substr(1, token.size() - 2))) continue;
        k = skip_blanks(t, k + 1);
        if (k >= t.size()) continue;
        const std::size_t v = value_end(t, k);
        if (v == k) continue;
        out.append(t.substr(i, k - i));
        out.append("\"***\"");
        i = v;
    }
    return out;
}

std::string text(std::string_view t) {
    std::string masked;
    if (t.find('"') != std::string_view::npos) {
        masked = json(t);
        t = masked;
    }
    static constexpr std::string_view kDelimiters = " \t\r\n\"'<>`";
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (kDelimiters.find(t[i]) != std::string_view::npos) {
            out.push_back(t[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && kDelimiters.find(t[j]) == std::string_view::npos) ++j;
        const std::string_view token = t.substr(i, j - i);
        const std::size_t start = token.find('@') == std::string_view::npos ? std::string_view::npos : url_start(token);
        if (start == std::string_view::npos) {
            mask_params(out, token);
        } else {
            mask_params(out, token.substr(0, start));
            out.append(url(token.substr(start)));
        }
        i = j;
    }
    return out;
}

}  // namespace corvanite::redact
