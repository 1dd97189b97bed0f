#pragma once
// The records of config.toml: exchange entries with their credentials, the trading-log
// directory and the proxy. Plain values; copies are deep.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvanite::public_config {

// One exchange entry. Optional texts keep "absent" apart from "present and empty".
struct ExchangeCredentials {
    bool enabled = false;
    std::string api_key;
    std::string api_secret;
    std::optional<std::string> api_passphrase;  // Orderly: the broker id
    bool testnet = false;
    std::optional<std::string> wallet_address;
    std::optional<std::string> private_key;
    std::optional<std::string> kucoin_key_version;

    friend bool operator==(const ExchangeCredentials&, const ExchangeCredentials&) = default;
};

struct TradingLoggerConfig {
    // Kept as written: the tilde is not expanded.
    static std::string default_data_dir() { return "~/.corvanite/trading-log"; }
    std::string data_dir = default_data_dir();

    friend bool operator==(const TradingLoggerConfig&, const TradingLoggerConfig&) = default;
};

struct ProxyConfig {
    std::optional<std::string> url;  // absent: direct connections

    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

struct PublicConfig {
    std::unordered_map<std::string, ExchangeCredentials> exchanges;
    TradingLoggerConfig trading_logger;
    ProxyConfig proxy;

    friend bool operator==(const PublicConfig&, const PublicConfig&) = default;
};

// The entry names that the rest of the system recognises ("orderly-" takes a broker id after it).
inline constexpr std::array<std::string_view, 22> kKnownEntryNames = {
    "binance-futures", "binance-spot",   "okx-swap",       "okx-spot",     "hyperliquid-perp", "hyperliquid-spot",
    "aster-perp",      "aster-spot",     "aster-perp-v1",  "orderly-",     "gateio-futures",   "gateio-spot",
    "kucoin-futures",  "kucoin-spot",    "bybit-perp",     "bybit-spot",   "bitget-futures",   "bitget-spot",
    "kraken-futures",  "kraken-spot",    "deribit-perp",   "deribit-spot",
};

// Diagnostic text forms. Secrets (api_secret, api_passphrase, private_key) show as "***" and
// the password of a proxy URL's userinfo is masked.
void debug_append(std::string& out, const ExchangeCredentials& v);
void debug_append(std::string& out, const TradingLoggerConfig& v);
void debug_append(std::string& out, const ProxyConfig& v);
void debug_append(std::string& out, const PublicConfig& v);
std::string debug_text(const ExchangeCredentials& v);
std::string debug_text(const PublicConfig& v);

}  // namespace corvanite::public_config
