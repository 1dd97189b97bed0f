#include "executor/pub_cli/set_credentials.hpp"

#include <iostream>
#include <vector>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/primitives/evm.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/config_file.hpp"
#include "executor/pub_cli/prompt.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::pub_cli::set_credentials {

namespace fs = std::filesystem;
using public_config::ExchangeCredentials;

namespace {

enum class Kind { Binance, Okx, Wallet, Bybit, Gateio, Kraken, Deribit, Bitget, Kucoin, Orderly };

std::optional<Kind> kind_of(std::string_view name) {
    struct Row {
        std::string_view name;
        Kind kind;
    };
    static constexpr Row kRows[] = {
        {"binance-futures", Kind::Binance},
        {"binance-spot", Kind::Binance},
        {"aster-perp-v1", Kind::Binance},
        {"okx-swap", Kind::Okx},
        {"okx-spot", Kind::Okx},
        {"hyperliquid-perp", Kind::Wallet},
        {"hyperliquid-spot", Kind::Wallet},
        {"aster-perp", Kind::Wallet},
        {"aster-spot", Kind::Wallet},
        {"bybit-perp", Kind::Bybit},
        {"bybit-spot", Kind::Bybit},
        {"gateio-futures", Kind::Gateio},
        {"gateio-spot", Kind::Gateio},
        {"kraken-futures", Kind::Kraken},
        {"kraken-spot", Kind::Kraken},
        {"deribit-perp", Kind::Deribit},
        {"deribit-spot", Kind::Deribit},
        {"bitget-futures", Kind::Bitget},
        {"bitget-spot", Kind::Bitget},
        {"kucoin-futures", Kind::Kucoin},
        {"kucoin-spot", Kind::Kucoin},
        {"orderly", Kind::Orderly},
    };
    for (const auto& row : kRows) {
        if (row.name == name) return row.kind;
    }
    return std::nullopt;
}

// One value the command collects: from its option, else from the hidden prompt.
struct Value {
    std::string_view option;
    std::string_view prompt;
    std::string_view failed_read;
    bool secret;
    bool in_header = false;  // sent as a request header's value
};

constexpr Value kApiKey{"--api-key", "API key: ", "failed to read api_key: ", false, true};
constexpr Value kApiSecret{"--api-secret", "API secret: ", "failed to read api_secret: ", true};
constexpr Value kKrakenSecret{"--api-secret", "API secret (base64): ", "failed to read api_secret: ", true};
constexpr Value kPassphrase{"--api-passphrase", "API passphrase: ", "failed to read api_passphrase: ", true, true};
constexpr Value kClientId{"--api-key", "Client ID: ", "failed to read client_id: ", false};
constexpr Value kClientSecret{"--api-secret", "Client secret: ", "failed to read client_secret: ", true};
constexpr Value kWalletKey{"--private-key", "Wallet private key (0x...): ", "failed to read private key: ", true};
constexpr Value kOrderlyId{"--api-key", "Orderly account id (0x...): ", "failed to read account id: ", false};
constexpr Value kOrderlySecret{"--api-secret",
                               "Orderly access key secret (base58): ", "failed to read access key secret: ", true};
constexpr Value kBroker{"--api-passphrase", "Broker id (e.g. woofi_pro): ", "failed to read broker id: ", false};

struct Input {
    const Value& value;
    const std::optional<std::string>& given;
};

std::vector<Input> inputs_of(Kind kind, const SetCredentials& a) {
    switch (kind) {
        case Kind::Binance:
        case Kind::Bybit:
        case Kind::Gateio: return {{kApiKey, a.api_key}, {kApiSecret, a.api_secret}};
        case Kind::Kraken: return {{kApiKey, a.api_key}, {kKrakenSecret, a.api_secret}};
        case Kind::Okx:
        case Kind::Bitget:
        case Kind::Kucoin: return {{kApiKey, a.api_key}, {kApiSecret, a.api_secret}, {kPassphrase, a.api_passphrase}};
        case Kind::Deribit: return {{kClientId, a.api_key}, {kClientSecret, a.api_secret}};
        case Kind::Wallet: return {{kWalletKey, a.private_key}};
        case Kind::Orderly:
            return {{kOrderlyId, a.api_key}, {kOrderlySecret, a.api_secret}, {kBroker, a.api_passphrase}};
    }
    return {};
}

// A secret on the command line is accepted, but the user is told who else can read it.
void warn_visible_secrets(const std::vector<Input>& inputs) {
    std::vector<std::string_view> shown;
    for (const auto& in : inputs) {
        if (in.value.secret && in.given) shown.push_back(in.value.option);
    }
    if (shown.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) names += i + 1 == shown.size() ? " and " : ", ";
        names += shown[i];
    }
    const bool one = shown.size() == 1;
    std::cerr << "Warning: " << names << (one ? " was" : " were")
              << " given on the command line, where other local users can read " << (one ? "it" : "them")
              << " (ps, shell history). Leave " << (one ? "it" : "them") << " out to be asked without echo.\n"
              << std::flush;
}

Result<std::vector<std::string>> collect(const std::vector<Input>& inputs) {
    std::vector<std::string> values;
    for (const auto& in : inputs) {
        if (in.given) {
            values.push_back(*in.given);
            continue;
        }
        auto line = prompt::read_hidden_line(in.value.prompt);
        if (!line) {
            std::string message = std::string(in.value.failed_read) + line.error();
            if (line.error().rfind(prompt::kNoTerminal, 0) == 0)
                message += ". Run the command in a terminal to be asked, or give " + std::string(in.value.option) +
                           " on the command line";
            return fail(std::move(message));
        }
        values.push_back(std::move(*line));
    }
    return values;
}

bool blank(std::string_view s) { return utils::trim(s).empty(); }

// A value no request could carry would be refused by the HTTP client at every use; the value
// itself is not shown.
Result<void> sendable(const std::vector<Input>& inputs, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < inputs.size() && i < values.size(); ++i) {
        if (!inputs[i].value.in_header || net::header_value_ok(values[i])) continue;
        return fail(std::string(inputs[i].value.option) +
                    " holds a control character (a line end or the like), which no request header can carry; "
                    "enter it without");
    }
    return {};
}

// C0 controls (tab included), DEL, and the C1 controls U+0080..U+009F, which UTF-8 writes as
// 0xC2 followed by 0x80..0x9F.
bool holds_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// A control character in a stored credential is a paste gone wrong; whichever venue reads it,
// it could only fail there, later. The value itself is not shown.
Result<void> no_controls(const ExchangeCredentials& e) {
    const std::pair<std::string_view, const std::string*> values[] = {
        {"--api-key", &e.api_key},
        {"--api-secret", &e.api_secret},
        {"--api-passphrase", e.api_passphrase ? &*e.api_passphrase : nullptr},
        {"--private-key", e.private_key ? &*e.private_key : nullptr},
    };
    for (const auto& [option, value] : values) {
        if (value != nullptr && holds_control(*value))
            return fail(std::string(option) + " holds a control character (a line end or the like); enter it without");
    }
    return {};
}

struct Stored {
    std::string name;
    ExchangeCredentials entry;
    std::vector<std::string> lines;  // printed after "Saved to"
    bool run_check = false;
};

Result<Stored> wallet_entry(const std::string& name, const std::string& key, const SetCredentials& a) {
    const std::string trimmed_key(utils::trim(key));
    if (trimmed_key.empty()) return fail(name + " requires --private-key");
    // The warm-up's and `check`'s own key reader, for Hyperliquid and Aster alike: a key saved
    // here never fails there, and one they refuse is refused here.
    const auto derived = hyperliquid::sign::private_key_to_address(trimmed_key);
    if (!derived) return fail("invalid private key: " + derived.error().message());
    std::string address = *derived;
    if (a.wallet_address) {
        const std::string given(utils::trim(*a.wallet_address));
        if (!utils::iequals(given, *derived))
            return fail("private key controls " + *derived + ", not the given --wallet-address " + *a.wallet_address +
                        " — omit --wallet-address to use the derived one");
        address = given;
    }
    Stored s{name, {}, {"Wallet: " + address, ""}, true};
    s.entry.wallet_address = address;
    s.entry.private_key = trimmed_key;
    return s;
}

Result<Stored> orderly_entry(const std::vector<std::string>& v, const SetCredentials& a) {
    const std::string broker(utils::trim(v[2]));
    if (broker.empty()) return fail("orderly requires --api-passphrase <broker_id> (e.g. woofi_pro)");
    auto account = credential::normalize_orderly_account_id(v[0]);
    if (!account) return fail(account.error().message());
    auto secret = credential::validate_orderly_secret(v[1]);
    if (!secret) return fail(secret.error().message());
    std::optional<std::string> wallet;
    if (a.wallet_address) {
        auto derived = credential::orderly_account_id(*a.wallet_address, broker);
        if (!derived) return fail(derived.error().message());
        if (!utils::iequals(*derived, *account))
            return fail("wallet " + *a.wallet_address + " under broker " + broker + " derives account id " + *derived +
                        ", not the given " + *account + " — one of the three is wrong");
        wallet = std::string(utils::trim(*a.wallet_address));
    }
    const std::string name = "orderly-" + broker;
    Stored s{name, {}, {"Stored as " + name, ""}, true};
    s.entry.api_key = *account;
    s.entry.api_secret = *secret;
    s.entry.api_passphrase = broker;
    s.entry.wallet_address = wallet;
    return s;
}

std::string kucoin_note(std::string_view version) {
    return "Note: KuCoin key version = \"" + std::string(version) +
           "\" (v2/v3 use an encrypted passphrase). KuCoin issues v3 keys now — pass --kucoin-key-version 3 "
           "if yours is v3.";
}

// The checks of the kind and the entry to store.
Result<Stored> build(Kind kind, const std::string& name, const std::vector<std::string>& v, const SetCredentials& a) {
    Stored s{name, {}, {}, false};
    auto both = [&](const std::string& message) -> Result<void> {
        if (blank(v[0]) || blank(v[1])) return fail(message);
        return {};
    };
    Result<void> checked;
    switch (kind) {
        case Kind::Wallet: return wallet_entry(name, v[0], a);
        case Kind::Orderly: return orderly_entry(v, a);
        // A blank key can only fail at the venue, later and less clearly: refused here for every kind.
        case Kind::Binance:
            checked = both(name + " requires both --api-key and --api-secret");
            s.lines = {""};
            s.run_check = true;
            break;
        case Kind::Okx:
            if (blank(v[0]) || blank(v[1]) || blank(v[2]))
                return fail(name + " requires --api-key, --api-secret, and --api-passphrase");
            s.lines = {""};
            s.run_check = true;
            break;
        case Kind::Bybit:
            checked = both("bybit requires both --api-key and --api-secret");
            s.lines = {""};
            s.run_check = true;
            break;
        case Kind::Gateio:
            checked = both("gateio requires both --api-key and --api-secret");
            s.lines = {""};
            s.run_check = true;
            break;
        case Kind::Kraken:
            checked = both(name + " requires both --api-key and --api-secret");
            if (checked) {
                // The daemon's own key check: a secret it cannot decode would be refused at every start.
                if (auto key = kraken::SigningKey::create(v[0], v[1]); !key) return fail(name + " " + key.error());
            }
            s.lines = {""};
            s.run_check = true;
            break;
        case Kind::Deribit:
            checked = both("deribit requires both --api-key (client_id) and --api-secret (client_secret)");
            s.lines = {""};
            break;
        case Kind::Bitget:
        case Kind::Kucoin:
            if (blank(v[0]) || blank(v[1]) || blank(v[2]))
                return fail(std::string(kind == Kind::Bitget ? "bitget" : "kucoin") +
                            " requires --api-key, --api-secret, and --api-passphrase");
            s.lines = {""};
            s.run_check = true;
            break;
    }
    if (!checked) return tl::unexpected(checked.error());
    s.entry.api_key = v[0];
    s.entry.api_secret = v[1];
    if (v.size() > 2) s.entry.api_passphrase = v[2];
    std::string version;
    if (kind == Kind::Kucoin) {
        version = a.kucoin_key_version.value_or("2");
        s.entry.kucoin_key_version = version;
        s.lines = {kucoin_note(version), ""};
    }
    return s;
}

}  // namespace

Result<void> run(const fs::path& data_dir, const SetCredentials& a) {
    const auto kind = kind_of(a.exchange);
    if (!kind) {
        if (a.exchange.rfind("orderly-", 0) == 0)
            return fail("use --exchange orderly with --api-passphrase <broker_id> instead of " + a.exchange +
                        ". The entry is stored as orderly-<broker_id>, so the name and the broker cannot disagree.");
        return fail("unsupported exchange: " + a.exchange +
                    ". Supported: binance-futures, binance-spot, okx-swap, okx-spot, hyperliquid-perp, "
                    "hyperliquid-spot, aster-perp, aster-spot, aster-perp-v1, orderly, gateio-futures, gateio-spot, "
                    "kucoin-futures, kucoin-spot, bybit-perp, bybit-spot, bitget-futures, bitget-spot, "
                    "kraken-futures, kraken-spot, deribit-perp, deribit-spot");
    }

    // An entry the daemon would refuse at every start is not stored; asked before any secret.
    if (auto refused = ticket_executor::init::testnet_refusal(a.exchange, a.testnet)) return fail(std::move(*refused));

    auto config = config_file::load_for_update(data_dir);
    if (!config) return tl::unexpected(std::move(config.error()));

    const auto inputs = inputs_of(*kind, a);
    warn_visible_secrets(inputs);
    auto values = collect(inputs);
    if (!values) return tl::unexpected(values.error());

    auto stored = build(*kind, a.exchange, *values, a);
    if (!stored) return tl::unexpected(stored.error());
    if (auto ok = sendable(inputs, *values); !ok) return ok;
    if (auto ok = no_controls(stored->entry); !ok) return ok;
    stored->entry.enabled = true;
    stored->entry.testnet = a.testnet;
    config->exchanges.insert_or_assign(stored->name, std::move(stored->entry));

    if (auto saved = config_file::save(*config, data_dir); !saved) return saved;

    std::cout << "Saved to " << public_config::config_path(data_dir).string() << "\n";
    for (const auto& line : stored->lines) std::cout << line << "\n";
    std::cout << std::flush;
    if (!stored->run_check) return {};
    return check::run(data_dir, CheckCmd{CheckCredentials{}});
}

}  // namespace corvanite::pub_cli::set_credentials
