#include "exchange_lib/endpoints/endpoints.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <toml++/toml.h>

#include "exchange_lib/utils/redact.hpp"

namespace corvanite::endpoints {
namespace {

struct Builtin {
    std::string_view key;
    std::string_view value;
};

// Live, test and demo addresses of every venue. Where a venue serves several roles from one
// host the roles still get their own keys when the venue's protocol names them apart, so a
// test can point each at its own fake. Values ending in ".invalid" are placeholders for
// addresses this build does not know; nothing chooses them by default.
constexpr Builtin kTable[] = {
    // Binance: USD-M futures (live, market maker, testnet), spot (live, testnet), portfolio margin.
    {"binance.futures.rest", "https://fapi.binance.com"},
    {"binance.futures.ws_api", "wss://ws-fapi.binance.com"},
    {"binance.futures.ws_stream", "wss://fstream.binance.com"},
    {"binance.futures_mm.rest", "https://fapi-mm.binance.com"},
    {"binance.futures_mm.ws_api", "wss://ws-fapi-mm.binance.com"},
    {"binance.futures_mm.ws_stream", "wss://fstream-mm.binance.com"},
    {"binance.futures_testnet.rest", "https://testnet.binancefuture.com"},
    {"binance.futures_testnet.ws_api", "wss://testnet.binancefuture.com"},
    {"binance.futures_testnet.ws_stream", "wss://fstream.binancefuture.com"},
    {"binance.spot.rest", "https://api.binance.com"},
    {"binance.spot.ws_api", "wss://ws-api.binance.com:443"},
    {"binance.spot.ws_stream", "wss://stream.binance.com:9443"},
    {"binance.spot_testnet.rest", "https://testnet.binance.vision"},
    {"binance.spot_testnet.ws_api", "wss://ws-api.testnet.binance.vision"},
    {"binance.spot_testnet.ws_stream", "wss://stream.testnet.binance.vision"},
    {"binance.portfolio.rest", "https://papi.binance.com"},

    // Bybit v5: one trade host for order entry, one stream host for public and private streams.
    {"bybit.live.rest", "https://api.bybit.com"},
    {"bybit.live.ws_api", "wss://stream.bybit.com"},
    {"bybit.live.ws_stream", "wss://stream.bybit.com"},
    {"bybit.testnet.rest", "https://api-testnet.bybit.com"},
    {"bybit.testnet.ws_api", "wss://stream-testnet.bybit.com"},
    {"bybit.testnet.ws_stream", "wss://stream-testnet.bybit.com"},

    // OKX v5: demo trading uses the live REST host with a header; "ws" serves the public,
    // business and private sockets and order entry. Colocation hosts are given to VIP accounts.
    {"okx.live.rest", "https://www.okx.com"},
    {"okx.live.ws", "wss://ws.okx.com:8443"},
    {"okx.demo.ws", "wss://wspap.okx.com:8443"},
    {"okx.colo.ws", "wss://okx-colocation.invalid:8443"},
    {"okx.colo.ws_business", "wss://okx-colocation-business.invalid:8443"},
    {"okx.colo.ws_api", "wss://okx-colocation-order.invalid:8443"},

    // Bitget: one REST host for every account; public and private sockets, live and demo.
    {"bitget.live.rest", "https://api.bitget.com"},
    {"bitget.live.ws_stream", "wss://ws.bitget.com"},
    {"bitget.live.ws_user", "wss://ws.bitget.com"},
    {"bitget.demo.ws_stream", "wss://wspap.bitget.com"},
    {"bitget.demo.ws_user", "wss://wspap.bitget.com"},

    // Gate.io v4: "ws" serves market data, private streams and order entry of its market.
    // The live futures REST host's "fx-api" label is swapped for "api" to reach the general host.
    {"gateio.futures.rest", "https://fx-api.gateio.ws"},
    {"gateio.futures.ws", "wss://fx-ws.gateio.ws"},
    {"gateio.futures_testnet.rest", "https://fx-api-testnet.gateio.ws"},
    {"gateio.futures_testnet.ws", "wss://fx-ws-testnet.gateio.ws"},
    {"gateio.spot.rest", "https://api.gateio.ws"},
    {"gateio.spot.ws", "wss://api.gateio.ws"},
    {"gateio.spot_testnet.rest", "https://api-testnet.gateapi.io"},
    {"gateio.spot_testnet.ws", "wss://api-testnet.gateapi.io"},

    // KuCoin: stream addresses come from the token reply. Futures hosts must hold "futures"
    // and "api-futures" → "api" must turn the live futures host into the spot host.
    {"kucoin.spot.rest", "https://api.kucoin.com"},
    {"kucoin.futures.rest", "https://api-futures.kucoin.com"},
    {"kucoin.futures_sandbox.rest", "https://api-sandbox-futures.kucoin.com"},

    // Kraken: futures (live, demo; one WebSocket host for market and private feeds) and spot.
    {"kraken.futures.rest", "https://futures.kraken.com"},
    {"kraken.futures.ws", "wss://futures.kraken.com"},
    {"kraken.futures_demo.rest", "https://demo-futures.kraken.com"},
    {"kraken.futures_demo.ws", "wss://demo-futures.kraken.com"},
    {"kraken.spot.rest", "https://api.kraken.com"},
    {"kraken.spot.ws_stream", "wss://ws.kraken.com"},
    {"kraken.spot.ws_user", "wss://ws-auth.kraken.com"},

    // Deribit: "ws" serves order entry and both streams.
    {"deribit.live.rest", "https://www.deribit.com"},
    {"deribit.live.ws", "wss://www.deribit.com"},
    {"deribit.testnet.rest", "https://test.deribit.com"},
    {"deribit.testnet.ws", "wss://test.deribit.com"},

    // Hyperliquid: "/info" and "/exchange" on rest, "/ws" on ws.
    {"hyperliquid.live.rest", "https://api.hyperliquid.xyz"},
    {"hyperliquid.live.ws", "wss://api.hyperliquid.xyz"},
    {"hyperliquid.testnet.rest", "https://api.hyperliquid-testnet.xyz"},
    {"hyperliquid.testnet.ws", "wss://api.hyperliquid-testnet.xyz"},

    // Aster: futures (v1 and v3 clients) and spot; "ws" serves market data and listen-key streams.
    {"aster.futures.rest", "https://fapi.asterdex.com"},
    {"aster.futures.ws", "wss://fstream.asterdex.com"},
    {"aster.futures_testnet.rest", "https://fapi.asterdex-testnet.com"},
    {"aster.futures_testnet.ws", "wss://fstream.asterdex-testnet.com"},
    {"aster.spot.rest", "https://sapi.asterdex.com"},
    {"aster.spot.ws", "wss://sstream.asterdex.com"},
    {"aster.spot_testnet.rest", "https://sapi.asterdex-testnet.com"},
    {"aster.spot_testnet.ws", "wss://sstream.asterdex-testnet.com"},

    // Orderly (EVM): public and private stream hosts differ.
    {"orderly.live.rest", "https://api.orderly.org"},
    {"orderly.live.ws_stream", "wss://ws-evm.orderly.org"},
    {"orderly.live.ws_user", "wss://ws-private-evm.orderly.org"},
    {"orderly.testnet.rest", "https://testnet-api.orderly.org"},
    {"orderly.testnet.ws_stream", "wss://testnet-ws-evm.orderly.org"},
    {"orderly.testnet.ws_user", "wss://testnet-ws-private-evm.orderly.org"},

    // The product's web service (ticket reports and history). Placeholder until the product
    // names its address; set it with CORVANITE_ENDPOINTS.
    {"service.base", "https://service.corvanite.invalid"},
};

enum class Kind { Http, Ws };

struct Slot {
    std::string builtin;
    Kind kind;
    std::atomic<const std::string*> current{nullptr};
};

// Values handed out by `get` stay alive for the process: replaced texts are kept, never freed.
struct Table {
    std::deque<Slot> slots;
    std::unordered_map<std::string_view, std::size_t> index;
    std::deque<std::string> values;  // every override ever set
    std::mutex mu;

    Table() {
        for (const auto& b : kTable) {
            auto& s = slots.emplace_back();
            s.builtin = std::string(b.value);
            s.kind = b.value.starts_with("wss://") ? Kind::Ws : Kind::Http;
            s.current.store(&s.builtin, std::memory_order_release);
            index.emplace(b.key, slots.size() - 1);
        }
    }
};

Table& table() {
    static auto* t = new Table();  // never destroyed: references to its values outlive exit paths
    return *t;
}

const Slot* find(std::string_view key) {
    auto& t = table();
    auto it = t.index.find(key);
    return it == t.index.end() ? nullptr : &t.slots[it->second];
}

std::string in_quotes(std::string_view s) {
    std::string out = "\"";
    out += s;
    out += '"';
    return out;
}

// Why `url` is not a usable address of this kind, or "" when it is.
std::string url_problem(std::string_view url, Kind kind) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return "blank or control character";
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return "no scheme";
    auto scheme = url.substr(0, sep);
    bool scheme_ok = kind == Kind::Http ? (scheme == "https" || scheme == "http") : (scheme == "wss" || scheme == "ws");
    if (!scheme_ok) return kind == Kind::Http ? "scheme must be https or http" : "scheme must be wss or ws";
    auto rest = url.substr(sep + 3);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) return "user information is not allowed";
    if (rest.find_first_of("?#") != std::string_view::npos) return "query or fragment is not allowed";
    if (!path.empty() && path.back() == '/') return "trailing slash";

    std::string_view host_part = authority, port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return "malformed IPv6 host";
        for (char c : authority.substr(1, close - 1))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return "malformed IPv6 host";
        host_part = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "malformed port";
            port = after.substr(1);
            if (port.empty()) return "malformed port";
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host_part = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return "malformed port";
        }
        if (host_part.empty()) return "no host";
        for (char c : host_part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
                return "invalid character in host";
        if (host_part.front() == '.' || host_part.front() == '-' || host_part.find("..") != std::string_view::npos)
            return "malformed host";
    }
    if (!port.empty()) {
        if (port.size() > 5) return "malformed port";
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return "malformed port";
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return "port out of range";
    }
    return {};
}

struct Pending {
    std::string key;
    std::string value;
    std::size_t line = 0, column = 0;
};

// Collects the leaves of a TOML table as dotted keys; false with `error` on a non-text leaf.
bool collect(const toml::table& t, const std::string& prefix, std::vector<Pending>& out, std::string& error) {
    for (const auto& [k, node] : t) {
        std::string name = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
        if (const auto* sub = node.as_table()) {
            if (!collect(*sub, name, out, error)) return false;
        } else if (const auto* s = node.as_string()) {
            Pending p{name, s->get(), node.source().begin.line, node.source().begin.column};
            out.push_back(std::move(p));
        } else {
            error = "endpoint " + in_quotes(name) + ": value must be a text (a URL)";
            return false;
        }
    }
    return true;
}

void store(std::string_view key, std::string value) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto& slot = t.slots[t.index.at(key)];
    if (value == slot.builtin) {
        slot.current.store(&slot.builtin, std::memory_order_release);
        return;
    }
    const std::string& kept = t.values.emplace_back(std::move(value));
    slot.current.store(&kept, std::memory_order_release);
}

}  // namespace

const std::string& get(std::string_view key) {
    const Slot* s = find(key);
    if (!s) throw std::out_of_range("unknown endpoint key " + in_quotes(key));
    return *s->current.load(std::memory_order_acquire);
}

std::string host(std::string_view key) {
    std::string_view url = get(key);
    auto sep = url.find("://");
    if (sep != std::string_view::npos) url.remove_prefix(sep + 3);
    url = url.substr(0, url.find('/'));
    if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
    return std::string(url.substr(0, url.rfind(':')));
}

std::vector<std::string_view> keys() {
    std::vector<std::string_view> out;
    for (const auto& b : kTable) out.push_back(b.key);
    return out;
}

bool known(std::string_view key) { return find(key) != nullptr; }

tl::expected<void, std::string> check(std::string_view key, std::string_view value) {
    const Slot* s = find(key);
    if (!s) return tl::unexpected("unknown endpoint key " + in_quotes(key));
    auto problem = url_problem(value, s->kind);
    if (!problem.empty())
        return tl::unexpected("endpoint " + in_quotes(key) + ": invalid URL " + in_quotes(redact::url(value)) + ": " + problem);
    return {};
}

tl::expected<void, std::string> set_override(std::string_view key, std::string_view value) {
    if (auto ok = check(key, value); !ok) return ok;
    store(key, std::string(value));
    return {};
}

void reset() {
    auto& t = table();
    std::lock_guard lk(t.mu);
    for (auto& s : t.slots) s.current.store(&s.builtin, std::memory_order_release);
}

tl::expected<std::vector<std::string>, std::string> load_overrides_file(const std::string& path) {
    const std::string where = "endpoints file " + path + ": ";
    toml::table doc;
    try {
        doc = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        std::string msg = where + std::string(e.description());
        if (b.line > 0) msg += " at line " + std::to_string(b.line) + " column " + std::to_string(b.column);
        return tl::unexpected(msg);
    }
    std::vector<Pending> entries;
    std::string error;
    if (!collect(doc, "", entries, error)) return tl::unexpected(where + error);
    std::sort(entries.begin(), entries.end(), [](const Pending& a, const Pending& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    for (const auto& e : entries)
        if (auto ok = check(e.key, e.value); !ok) return tl::unexpected(where + ok.error());
    std::vector<std::string> replaced;
    for (auto& e : entries) {
        replaced.push_back(e.key);
        store(e.key, std::move(e.value));
    }
    return replaced;
}

tl::expected<std::vector<std::string>, std::string> load_overrides() {
    const char* path = std::getenv("CORVANITE_ENDPOINTS");
    if (!path || !*path) return std::vector<std::string>{};
    return load_overrides_file(path);
}

}  // namespace corvanite::endpoints
