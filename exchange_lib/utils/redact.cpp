#include "exchange_lib/utils/redact.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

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

// A remembered secret text, and its longest run of letters and digits: no writer escapes
// those, so a text without the run holds the secret in no form and needs no unescaping.
struct Remembered {
    std::string text;
    std::string anchor;
};

// Longest first.
constexpr std::size_t kShortestRemembered = 8;
std::mutex g_remembered_mutex;
std::vector<Remembered> g_remembered;
std::atomic<bool> g_any_remembered{false};

std::string alnum_run(std::string_view s) {
    std::string_view best;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        while (j < s.size() && (is_alpha(s[j]) || is_digit(s[j]))) ++j;
        if (j - i > best.size()) best = s.substr(i, j - i);
        i = j + 1;
    }
    return std::string(best);
}

// The code unit of "\uXXXX" at `i`, or -1.
long json_unit(std::string_view t, std::size_t i) {
    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!is_hex(t[k])) return -1;
        v = v * 16 + hex_value(t[k]);
    }
    return v;
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A text with its escapes read, as a peer's echo may write a value: JSON's ("\"", "\\", "\/",
// "\n", "\u003c", surrogate pairs) and percent-encoding's ("%22"). `from[k]` is where the
// escape giving byte k starts in the source; `from[bytes.size()]` is the source's size.
struct Unescaped {
    std::string bytes;
    std::vector<std::size_t> from;
};

// Two memchr scans: much cheaper than find_first_of, which tests each byte in turn.
bool has_escape(std::string_view t) {
    return t.find('\\') != std::string_view::npos || t.find('%') != std::string_view::npos;
}

void unescape(std::string_view t, Unescaped& out) {
    out.bytes.clear();
    out.from.clear();
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t at = i;
        const std::size_t before = out.bytes.size();
        const char c = t[i];
        if (c == '%' && i + 2 < t.size() && is_hex(t[i + 1]) && is_hex(t[i + 2])) {
            out.bytes.push_back(static_cast<char>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2])));
            i += 3;
        } else if (c == '\\' && i + 1 < t.size() && std::string_view("\"\\/bfnrt").find(t[i + 1]) != std::string_view::npos) {
            static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
            out.bytes.push_back(kTo[kFrom.find(t[i + 1])]);
            i += 2;
        } else if (const long u = json_unit(t, i); u >= 0) {
            const long low = (u >= 0xD800 && u < 0xDC00) ? json_unit(t, i + 6) : -1;
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out.bytes, 0x10000 + ((static_cast<unsigned long>(u) - 0xD800) << 10) +
                                           (static_cast<unsigned long>(low) - 0xDC00));
                i += 12;
            } else {
                append_utf8(out.bytes, static_cast<unsigned long>(u));
                i += 6;
            }
        } else {
            out.bytes.push_back(c);
            ++i;
        }
        out.from.insert(out.from.end(), out.bytes.size() - before, at);
    }
    out.from.push_back(t.size());
}

// Where in the source a match of the unescaped bytes [b, e) lies: from its first escape's start
// to its last one's end, so that no escape is cut in two.
std::pair<std::size_t, std::size_t> source_span(const std::vector<std::size_t>& from, std::size_t b, std::size_t e) {
    while (e + 1 < from.size() && from[e] == from[e - 1]) ++e;
    return {from[b], from[e]};
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Every occurrence of a remembered text in `t`, raw or escaped (up to an escaped text inside an
// escaped text: a body quoted in an error that is quoted again). Stops at the first when `first`.
// The caller holds the lock.
void find_remembered(std::string_view t, bool first, Spans& spans) {
    // Searches `where` for every secret whose anchor it holds; false when it holds none, so that
    // no secret can be there escaped either.
    const auto search = [&](std::string_view where, auto&& to_source) {
        bool anchored = false;
        for (const Remembered& r : g_remembered) {
            if (!r.anchor.empty() && where.find(r.anchor) == std::string_view::npos) continue;
            anchored = true;
            const std::string& s = r.text;
            for (std::size_t at = where.find(s); at != std::string_view::npos; at = where.find(s, at + 1)) {
                spans.push_back(to_source(at, at + s.size()));
                if (first) return true;
            }
        }
        return anchored;
    };
    if (!search(t, [](std::size_t b, std::size_t e) { return std::make_pair(b, e); }) || !has_escape(t)) return;
    if (first && !spans.empty()) return;
    thread_local Unescaped once, twice;
    unescape(t, once);
    if (!search(once.bytes, [](std::size_t b, std::size_t e) { return source_span(once.from, b, e); }) ||
        !has_escape(once.bytes) || (first && !spans.empty())) {
        return;
    }
    unescape(once.bytes, twice);
    search(twice.bytes, [](std::size_t b, std::size_t e) {
        const auto [ob, oe] = source_span(twice.from, b, e);
        return source_span(once.from, ob, oe);
    });
}

bool holds_remembered(std::string_view t) {
    if (!g_any_remembered.load(std::memory_order_acquire)) return false;
    Spans spans;
    std::lock_guard lock(g_remembered_mutex);
    find_remembered(t, true, spans);
    return !spans.empty();
}

// `t` with every remembered text replaced by the mask; false when there was none.
bool mask_remembered(std::string_view t, std::string& out) {
    if (!g_any_remembered.load(std::memory_order_acquire)) return false;
    Spans spans;
    {
        std::lock_guard lock(g_remembered_mutex);
        find_remembered(t, false, spans);
    }
    if (spans.empty()) return false;
    // Overlapping matches (a secret holding another, a raw and an escaped reading) are one mask.
    std::sort(spans.begin(), spans.end());
    std::string masked;
    masked.reserve(t.size());
    std::size_t from = 0;
    for (std::size_t k = 0; k < spans.size();) {
        auto [b, e] = spans[k];
        for (++k; k < spans.size() && spans[k].first < e; ++k) e = std::max(e, spans[k].second);
        masked.append(t, from, b - from);
        masked.append(kMasked);
        from = e;
    }
    masked.append(t, from, std::string_view::npos);
    out = std::move(masked);
    return true;
}

// The letter of an escaped line break or tab inside a JSON string ("\r\nsignature=..."): not
// part of the name that follows it.
bool escape_letter(std::string_view s, std::size_t i) {
    return i > 0 && s[i - 1] == '\\' && (s[i] == 'n' || s[i] == 'r' || s[i] == 't');
}

// True when a name may start at `i`: not inside another name.
bool name_start(std::string_view s, std::size_t i) {
    return name_char(s[i]) && !escape_letter(s, i) && (i == 0 || !name_char(s[i - 1]) || escape_letter(s, i - 1));
}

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

// Request headers that carry a key, a signature, a passphrase or a login: every venue's,
// the proxy's and the service's. Compared without case, '_' read as '-'.
constexpr std::array<std::string_view, 21> kHeaderNames = {
    "x-mbx-apikey",   "x-bapi-api-key",    "x-bapi-sign",         "ok-access-key",  "ok-access-sign",
    "ok-access-passphrase", "access-key",  "access-sign",         "access-passphrase", "kc-api-key",
    "kc-api-sign",    "kc-api-passphrase", "key",                 "sign",           "api-key",
    "api-sign",       "orderly-key",       "orderly-signature",   "x-api-key",      "proxy-authorization",
    "authorization"};

// Header names that are also plain words ("missing key: x"): a header only at a line's start.
bool plain_word(std::string_view name) {
    auto same = [&](std::string_view w) {
        if (name.size() != w.size()) return false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (lower(name[i]) != w[i]) return false;
        }
        return true;
    };
    return same("key") || same("sign");
}

// True when only blanks stand between `i` and the start of a line: the text's start, a line
// break, an escaped one ("\r\n" inside a JSON string) or an opening quote or tag.
bool line_start(std::string_view t, std::size_t i) {
    while (i > 0 && (t[i - 1] == ' ' || t[i - 1] == '\t')) --i;
    if (i == 0) return true;
    const char p = t[i - 1];
    if (p == '\n' || p == '\r' || p == '"' || p == '\'' || p == '>') return true;
    return i >= 2 && t[i - 2] == '\\' && (p == 'n' || p == 'r');
}

// End of a header value that starts at `v`: its line's end, raw or escaped (or, for a value
// written in quotes, its closing quote).
std::size_t header_value_end(std::string_view t, std::size_t v) {
    if (v < t.size() && (t[v] == '"' || t[v] == '\'')) {
        const char q = t[v];
        for (std::size_t k = v + 1; k < t.size(); ++k) {
            if (t[k] == '\\') {
                ++k;
            } else if (t[k] == q) {
                return k + 1;
            }
        }
        return t.size();
    }
    std::size_t k = v;
    while (k < t.size()) {
        const char c = t[k];
        // A quote or a bracket may belong to the value itself: only the line's end closes it.
        if (c == '\n' || c == '\r') break;
        if (c == '\\') {
            if (k + 1 < t.size() && (t[k + 1] == 'n' || t[k + 1] == 'r')) break;
            k = std::min(k + 2, t.size());  // an escaped character of a JSON string stays inside
            continue;
        }
        ++k;
    }
    while (k > v && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
    return k;
}

// Masks the values of "Name: value" header lines whose name carries a secret, as a peer that
// echoes the request shows them: raw, inside a JSON string, or quoted ('Name': 'value'); and
// of any member with a secret name in a dump written with single quotes.
std::string header_lines(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (!name_start(t, i)) {
            out.push_back(t[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && name_char(t[j])) ++j;
        const std::string_view name = t.substr(i, j - i);
        out.append(name);
        std::size_t k = j;
        const bool quoted = k < t.size() && i > 0 && (t[k] == '"' || t[k] == '\'') && t[i - 1] == t[k];
        if (quoted) ++k;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        // Any secret name as a quoted key ('passphrase': 'x'); a bare one only when it is a
        // header's, so "invalid signature: ..." stays readable.
        const bool secret = header_name(name) ? !plain_word(name) || line_start(t, i) : quoted && secret_name(name);
        if (k >= t.size() || t[k] != ':' || t.substr(k, 3) == "://" || !secret) {
            i = j;
            continue;
        }
        ++k;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        const std::size_t v = header_value_end(t, k);
        if (v == k) {
            i = j;
            continue;
        }
        out.append(t.substr(j, k - j));
        if (t[k] == '"' || t[k] == '\'') {
            out.push_back(t[k]);
            out.append(kMasked);
            out.push_back(t[k]);
        } else {
            out.append(kMasked);
        }
        i = v;
    }
    return out;
}

// Masks the values of secret "name=value" pairs in `s`, appending to `out`.
void mask_params(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (!name_start(s, i)) {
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
    static constexpr std::array<std::string_view, 14> kNames = {
        "signature",  "sign",          "listenkey",  "secret",   "apisecret", "secretkey",    "privatekey",
        "apipassphrase", "passphrase", "password", "token", "accesstoken", "clientsecret", "refreshtoken"};
    if (header_name(name)) return true;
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

bool header_name(std::string_view name) {
    char buf[24];
    if (name.size() > sizeof buf) return false;
    for (std::size_t i = 0; i < name.size(); ++i) buf[i] = name[i] == '_' ? '-' : lower(name[i]);
    const std::string_view key(buf, name.size());
    for (std::string_view k : kHeaderNames) {
        if (k == key) return true;
    }
    return false;
}

void remember(std::string_view value) {
    if (value.size() < kShortestRemembered) return;
    std::lock_guard lock(g_remembered_mutex);
    if (std::any_of(g_remembered.begin(), g_remembered.end(), [&](const Remembered& r) { return r.text == value; })) {
        return;
    }
    const auto at = std::find_if(g_remembered.begin(), g_remembered.end(),
                                 [&](const Remembered& r) { return r.text.size() < value.size(); });
    g_remembered.insert(at, Remembered{std::string(value), alnum_run(value)});
    g_any_remembered.store(true, std::memory_order_release);
}

std::string remembered(std::string_view t) {
    std::string out;
    if (mask_remembered(t, out)) return out;
    return std::string(t);
}

void forget_remembered() {
    std::lock_guard lock(g_remembered_mutex);
    g_remembered.clear();
    g_any_remembered.store(false, std::memory_order_release);
}

bool may_hold_secret(std::string_view t) {
    if (holds_remembered(t)) return true;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // A URL's userinfo, or a JSON key whose escapes would have to be decoded.
        if (c == '@' || c == '\\') return true;
        if (c != '=' && c != ':') continue;
        std::size_t e = i;
        while (e > 0 && blank(t[e - 1])) --e;
        if (e > 0 && (t[e - 1] == '"' || t[e - 1] == '\'')) --e;
        std::size_t b = e;
        while (b > 0 && name_char(t[b - 1])) --b;
        if (b < e && secret_name(t.substr(b, e - b))) return true;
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
    std::string values;
    if (mask_remembered(t, values)) t = values;
    std::string masked;
    if (t.find('"') != std::string_view::npos) {
        masked = json(t);
        t = masked;
    }
    std::string lines;
    if (t.find(':') != std::string_view::npos) {
        lines = header_lines(t);
        t = lines;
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
