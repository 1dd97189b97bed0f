// Reading config.toml: data directory, retired-key guard, TOML into the records.
#include "exchange_lib/config/public_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <toml++/toml.h>

#include "exchange_lib/config/env.hpp"
#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::public_config {

namespace fs = std::filesystem;

bool ConfigError::is_not_found() const {
    return kind_ == Kind::Read && io_ == std::errc::no_such_file_or_directory;
}

std::string ConfigError::full_text() const {
    if (!cause_) return message_;
    return message_ + ": " + *cause_;
}

fs::path expand_tilde(std::string_view text) {
    if (text.size() >= 2 && text.substr(0, 2) == "~/") {
        if (auto home = config::env_text("HOME")) return fs::path(*home) / fs::path(std::string(text.substr(2)));
    }
    return fs::path(std::string(text));
}

fs::path data_dir() {
    if (auto dir = config::env_text("CORVANITE_DATA_DIR")) return fs::path(*dir);
    return expand_tilde("~/.corvanite");
}

fs::path config_path(const fs::path& data_dir) { return data_dir / "config.toml"; }

namespace {

// ---------------------------------------------------------------------------------------------
// Retired keys

constexpr std::string_view kRetiredKeys[] = {
    "hl_master_address",  "hl_agent_private_key",      "hl_vault_address",      "aster_user",
    "aster_signer",       "aster_agent_private_key",   "hl_builder_address",    "hl_builder_fee_tenths_bps",
    "aster_builder_address", "aster_builder_fee_tenths_bps",
};

// The retired key that this raw line assigns, if any.
std::optional<std::string_view> retired_key_on_line(std::string_view line) {
    line = utils::trim_space_start(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    for (std::string_view key : kRetiredKeys) {
        if (line.substr(0, key.size()) != key) continue;
        std::string_view rest = utils::trim_space_start(line.substr(key.size()));
        if (!rest.empty() && rest.front() == '=') return key;
    }
    return std::nullopt;
}

std::optional<ConfigError> check_retired_keys(std::string_view text, const fs::path& path) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto key = retired_key_on_line(text.substr(pos, end - pos))) {
            std::string msg = path.string();
            msg += ": `";
            msg += *key;
            msg +=
                "` is no longer supported. Hyperliquid and Aster now take a single `wallet_address` + "
                "`private_key` pair, and the key must be the account owner's (an agent/API wallet cannot "
                "authorize the builder fee). Re-run `corvanite set-credentials` for those exchanges.";
            return ConfigError(ConfigError::Kind::RetiredKey, std::move(msg));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// TOML into records

std::string_view type_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        case toml::node_type::none: break;
    }
    return "nothing";
}

std::string position_text(const toml::source_region& src) {
    if (src.begin.line == 0) return {};
    std::ostringstream os;
    os << " at line " << src.begin.line << ", column " << src.begin.column;
    return os.str();
}

// Fails with the reader's own description when a known key holds the wrong type.
struct Reader {
    std::optional<std::string> error;

    void wrong_type(const toml::node& n, std::string_view key_path, std::string_view expected) {
        if (error) return;
        std::string e = "invalid type: ";
        e += type_name(n);
        e += ", expected ";
        e += expected;
        e += " for key `";
        e += key_path;
        e += "`";
        e += position_text(n.source());
        error = std::move(e);
    }

    void read_bool(const toml::node& n, std::string_view key_path, bool& out) {
        if (auto v = n.value_exact<bool>()) {
            out = *v;
        } else {
            wrong_type(n, key_path, "a boolean");
        }
    }

    void read_text(const toml::node& n, std::string_view key_path, std::string& out) {
        if (const auto* s = n.as_string()) {
            out = s->get();
        } else {
            wrong_type(n, key_path, "a string");
        }
    }

    void read_text(const toml::node& n, std::string_view key_path, std::optional<std::string>& out) {
        std::string s;
        read_text(n, key_path, s);
        if (!error) out = std::move(s);
    }

    const toml::table* table(const toml::node& n, std::string_view key_path) {
        if (const auto* t = n.as_table()) return t;
        wrong_type(n, key_path, "a table");
        return nullptr;
    }

    void read_entry(const toml::table& t, const std::string& path, ExchangeCredentials& e) {
        for (const auto& [k, v] : t) {
            const std::string_view key = k.str();
            const std::string kp = path + "." + std::string(key);
            if (key == "enabled") read_bool(v, kp, e.enabled);
            else if (key == "api_key") read_text(v, kp, e.api_key);
            else if (key == "api_secret") read_text(v, kp, e.api_secret);
            else if (key == "api_passphrase") read_text(v, kp, e.api_passphrase);
            else if (key == "testnet") read_bool(v, kp, e.testnet);
            else if (key == "wallet_address") read_text(v, kp, e.wallet_address);
            else if (key == "private_key") read_text(v, kp, e.private_key);
            else if (key == "kucoin_key_version") read_text(v, kp, e.kucoin_key_version);
            if (error) return;
        }
    }

    void read_config(const toml::table& root, PublicConfig& c) {
        for (const auto& [k, v] : root) {
            const std::string_view key = k.str();
            if (key == "exchanges") {
                const auto* ex = table(v, "exchanges");
                if (!ex) return;
                for (const auto& [name, entry_node] : *ex) {
                    const std::string path = "exchanges." + std::string(name.str());
                    const auto* et = table(entry_node, path);
                    if (!et) return;
                    ExchangeCredentials entry;
                    read_entry(*et, path, entry);
                    if (error) return;
                    c.exchanges.insert_or_assign(std::string(name.str()), std::move(entry));
                }
            } else if (key == "trading_logger") {
                const auto* tl = table(v, "trading_logger");
                if (!tl) return;
                const toml::node* dir = tl->get("data_dir");
                if (!dir) {
                    error = "missing field `data_dir` in table `trading_logger`" + position_text(tl->source());
                    return;
                }
                read_text(*dir, "trading_logger.data_dir", c.trading_logger.data_dir);
            } else if (key == "proxy") {
                const auto* px = table(v, "proxy");
                if (!px) return;
                if (const toml::node* url = px->get("url")) read_text(*url, "proxy.url", c.proxy.url);
            }
            if (error) return;
        }
    }
};

// The whole file; the error of the first failing call.
std::error_code read_file(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    char buf[16384];
    std::error_code io;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            io.assign(errno, std::generic_category());
            break;
        }
    }
    ::close(fd);
    return io;
}

ConfigError parse_error(const fs::path& path, std::string cause) {
    return ConfigError(ConfigError::Kind::Parse, "failed to parse config: " + path.string(), std::move(cause));
}

}  // namespace

Result<PublicConfig> parse(std::string_view text, const fs::path& path) {
    if (auto retired = check_retired_keys(text, path)) return tl::unexpected(std::move(*retired));

    toml::table root;
    try {
        root = toml::parse(text, path.string());
    } catch (const toml::parse_error& e) {
        std::string cause(e.description());
        cause += position_text(e.source());
        return tl::unexpected(parse_error(path, std::move(cause)));
    }

    PublicConfig config;
    Reader reader;
    reader.read_config(root, config);
    if (reader.error) return tl::unexpected(parse_error(path, std::move(*reader.error)));

    // Whatever later prints a peer's answer masks these texts, even where the peer echoes them
    // without their header or member names.
    for (const auto& [name, entry] : config.exchanges) {
        redact::remember(entry.api_secret);
        // Orderly's passphrase is its broker id, part of the entry's name: not a secret.
        if (entry.api_passphrase && !name.starts_with("orderly")) redact::remember(*entry.api_passphrase);
        if (entry.private_key) redact::remember(*entry.private_key);
    }
    if (config.proxy.url) proxy_url::remember_login(*config.proxy.url);

    // A proxy that cannot be used must not turn into direct connections.
    if (config.proxy.url) {
        if (auto bad = proxy_url::validate(*config.proxy.url); !bad) {
            return tl::unexpected(ConfigError(ConfigError::Kind::InvalidProxy,
                                              "invalid proxy url in " + path.string() + ": " + bad.error()));
        }
    }
    return config;
}

Result<PublicConfig> load(const fs::path& data_dir) {
    const fs::path path = config_path(data_dir);
    auto read_error = [&](std::string cause, std::error_code io) {
        return tl::unexpected(
            ConfigError(ConfigError::Kind::Read, "failed to read config: " + path.string(), std::move(cause), io));
    };

    std::string text;
    if (std::error_code io = read_file(path, text)) return read_error(io.message(), io);
    if (!utils::valid_utf8(text)) {
        return read_error("stream did not contain valid UTF-8", std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return parse(text, path);
}

Result<PublicConfig> load_or_default(const fs::path& data_dir) {
    auto loaded = load(data_dir);
    if (!loaded && loaded.error().is_not_found()) return PublicConfig{};
    return loaded;
}

}  // namespace corvanite::public_config
