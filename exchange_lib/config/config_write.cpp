// Writing config.toml: the fixed layout by hand, then an atomic replace of the old file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::public_config {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// TOML text

std::string toml_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_string(key);
}

namespace {

// Collects the first text that the file could not hold (invalid UTF-8 would make the next load fail).
struct Writer {
    std::string out;
    std::optional<std::string> error;

    void text_value(std::string_view key, std::string_view value, std::string_view where) {
        if (!utils::valid_utf8(value)) {
            if (!error) error = "invalid UTF-8 in " + std::string(where) + "." + std::string(key);
            return;
        }
        out += key;
        out += " = ";
        out += toml_string(value);
        out += '\n';
    }

    void bool_value(std::string_view key, bool value) {
        out += key;
        out += value ? " = true\n" : " = false\n";
    }
};

// What the file held beyond the records: tables and keys of the user's or of a later version.
// Rendered once as TOML text and written back around the records' own keys.
struct Kept {
    std::string head;                              // top-level keys, before the first table
    std::map<std::string, std::string> in_table;  // by table path: extra keys of a record's table
    std::string tail;                              // top-level tables of their own

    const std::string* extra(const std::string& table) const {
        auto it = in_table.find(table);
        return it == in_table.end() ? nullptr : &it->second;
    }
};

constexpr auto kFormat = toml::toml_formatter::default_flags & ~toml::format_flags::indentation;

void make_inline(toml::node& n) {
    if (auto* t = n.as_table()) {
        t->is_inline(true);
        for (auto&& [k, v] : *t) make_inline(v);
    } else if (auto* a = n.as_array()) {
        for (auto& v : *a) make_inline(v);
    }
}

void copy_into(toml::table& dst, const toml::key& key, const toml::node& n) {
    n.visit([&](const auto& v) { dst.insert(key, v); });
}

// One `key = value` line; nested tables are written inline so the line stays inside its table.
std::string kept_line(const toml::key& key, const toml::node& n) {
    toml::table one;
    copy_into(one, key, n);
    make_inline(*one.get(key.str()));
    std::ostringstream os;
    os << toml::toml_formatter(one, kFormat);
    return os.str() + "\n";
}

bool is_table_section(const toml::node& n) {
    if (const auto* t = n.as_table()) return !t->is_inline();
    const auto* a = n.as_array();
    return a != nullptr && a->is_array_of_tables() && !(*a)[0].as_table()->is_inline();
}

std::string extra_keys(const toml::table& t, std::initializer_list<std::string_view> owned) {
    std::string out;
    for (auto&& [k, v] : t) {
        if (std::find(owned.begin(), owned.end(), k.str()) == owned.end()) out += kept_line(k, v);
    }
    return out;
}

// The unknown part of the file at `path`, for the entries that `config` still has. A file that
// cannot be read or parsed keeps nothing (the caller has loaded it before deciding to save).
Kept kept_from(const fs::path& path, const PublicConfig& config) {
    Kept kept;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kept;
    std::ostringstream text;
    text << in.rdbuf();
    toml::table root;
    try {
        root = toml::parse(text.str(), path.string());
    } catch (const toml::parse_error&) {
        return kept;
    }
    toml::table tail;
    for (auto&& [k, v] : root) {
        const std::string_view key = k.str();
        if (key == "exchanges") {
            const auto* ex = v.as_table();
            if (ex == nullptr) continue;
            for (auto&& [name, entry] : *ex) {
                const auto* et = entry.as_table();
                if (et == nullptr || !config.exchanges.count(std::string(name.str()))) continue;
                std::string extra = extra_keys(*et, {"enabled", "api_key", "api_secret", "api_passphrase", "testnet",
                                                     "wallet_address", "private_key", "kucoin_key_version"});
                if (!extra.empty()) kept.in_table["exchanges." + toml_key(name.str())] = std::move(extra);
            }
        } else if (key == "trading_logger" || key == "proxy") {
            const auto* t = v.as_table();
            if (t == nullptr) continue;
            std::string extra = extra_keys(*t, {key == "proxy" ? "url" : "data_dir"});
            if (!extra.empty()) kept.in_table[std::string(key)] = std::move(extra);
        } else if (is_table_section(v)) {
            copy_into(tail, k, v);
        } else {
            kept.head += kept_line(k, v);
        }
    }
    if (!tail.empty()) {
        std::ostringstream os;
        os << toml::toml_formatter(tail, kFormat);
        kept.tail = os.str();
        if (!kept.tail.empty() && kept.tail.back() != '\n') kept.tail += '\n';
    }
    return kept;
}

Result<std::string> toml_text(const PublicConfig& config, const Kept& kept) {
    Writer w;
    w.out += kept.head;
    if (!kept.head.empty()) w.out += '\n';

    // Sorted by name, so that a file rewritten without changes stays byte for byte the same.
    std::vector<const std::pair<const std::string, ExchangeCredentials>*> entries;
    entries.reserve(config.exchanges.size());
    for (const auto& kv : config.exchanges) entries.push_back(&kv);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

    if (entries.empty()) w.out += "[exchanges]\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, e] = *entries[i];
        if (!utils::valid_utf8(name)) {
            if (!w.error) w.error = "invalid UTF-8 in an exchange entry name";
            continue;
        }
        if (i > 0) w.out += '\n';
        const std::string where = "exchanges." + toml_key(name);
        w.out += '[';
        w.out += where;
        w.out += "]\n";
        w.bool_value("enabled", e.enabled);
        w.text_value("api_key", e.api_key, where);
        w.text_value("api_secret", e.api_secret, where);
        if (e.api_passphrase) w.text_value("api_passphrase", *e.api_passphrase, where);
        w.bool_value("testnet", e.testnet);
        if (e.wallet_address) w.text_value("wallet_address", *e.wallet_address, where);
        if (e.private_key) w.text_value("private_key", *e.private_key, where);
        if (e.kucoin_key_version) w.text_value("kucoin_key_version", *e.kucoin_key_version, where);
        if (const auto* extra = kept.extra(where)) w.out += *extra;
    }

    w.out += "\n[trading_logger]\n";
    w.text_value("data_dir", config.trading_logger.data_dir, "trading_logger");
    if (const auto* extra = kept.extra("trading_logger")) w.out += *extra;

    w.out += "\n[proxy]\n";
    if (config.proxy.url) w.text_value("url", *config.proxy.url, "proxy");
    if (const auto* extra = kept.extra("proxy")) w.out += *extra;

    if (!kept.tail.empty()) {
        w.out += '\n';
        w.out += kept.tail;
    }

    if (w.error) {
        return tl::unexpected(ConfigError(ConfigError::Kind::Serialize, "failed to serialize config", std::move(w.error)));
    }
    return std::move(w.out);
}

}  // namespace

Result<std::string> to_toml_text(const PublicConfig& config) { return toml_text(config, Kept{}); }

// ---------------------------------------------------------------------------------------------
// Files

std::error_code create_private_dirs(const fs::path& dir) {
    fs::path prefix;
    for (const fs::path& part : dir) {
        if (part.empty()) continue;
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err != EEXIST) return {err, std::generic_category()};
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) return {errno, std::generic_category()};
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Flushes the directory entry of a rename; a failure here does not undo the new file.
void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace {

constexpr std::string_view kTempPrefix = ".config.toml.";

// A temporary name of an earlier save ".config.toml.XXXXXX" (the mkstemp alphabet).
bool is_temp_name(std::string_view name) {
    if (name.size() != kTempPrefix.size() + 6 || name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    for (char c : name.substr(kTempPrefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Removes what a save that was killed left behind: a temporary file holding credentials.
void remove_leftovers(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_temp_name(name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(it->path().c_str());
        }
    }
}

// An unnamed file in `dir` (it has no name until it is linked, so a crash leaves nothing), or
// -1 where the file system has no unnamed files.
int open_unnamed(const fs::path& dir) {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0) return -1;  // needed to link it
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    return -1;
}

// Gives the unnamed file a fresh temporary name beside the target.
std::error_code link_unnamed(int fd, std::string& tmp) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = tmp;
        const int probe = ::mkostemp(name.data(), O_CLOEXEC);  // reserves a unique name
        if (probe < 0) return last_error();
        ::close(probe);
        ::unlink(name.c_str());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp = std::move(name);
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace

Result<void> save(const PublicConfig& config, const fs::path& data_dir) {
    if (std::error_code ec = create_private_dirs(data_dir)) {
        return tl::unexpected(ConfigError(ConfigError::Kind::CreateDir, "failed to create data_dir: " + data_dir.string(),
                                          ec.message(), ec));
    }
    const fs::path path = config_path(data_dir);
    // The file is rewritten whole; what it held beyond the records is carried over.
    auto text = toml_text(config, kept_from(path, config));
    if (!text) return tl::unexpected(std::move(text.error()));

    const fs::path dir = data_dir.empty() ? fs::path(".") : data_dir;
    auto fail = [&](ConfigError::Kind kind, std::string_view what, std::error_code ec) {
        return tl::unexpected(ConfigError(kind, std::string(what) + path.string(), ec.message(), ec));
    };
    remove_leftovers(dir);

    // The new text goes to a private file beside the old one and replaces it in one rename, so
    // a failure at any step leaves the old file as it was. The file stays unnamed while it is
    // written, so a save killed half-way leaves no copy of the credentials behind.
    std::string tmp = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
    const std::string pattern = tmp;
    bool named = false;
    int fd = open_unnamed(dir);
    if (fd < 0) {
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return fail(ConfigError::Kind::Write, "failed to write config: ", last_error());
        named = true;
    }

    auto abandon = [&](ConfigError::Kind kind, std::string_view what, std::error_code ec) {
        ::close(fd);
        if (named) ::unlink(tmp.c_str());
        return fail(kind, what, ec);
    };
    if (::fchmod(fd, 0600) != 0) return abandon(ConfigError::Kind::Chmod, "failed to chmod config: ", last_error());
    if (std::error_code ec = write_all(fd, *text)) return abandon(ConfigError::Kind::Write, "failed to write config: ", ec);
    if (::fsync(fd) != 0) return abandon(ConfigError::Kind::Write, "failed to write config: ", last_error());
    if (!named) {
        tmp = pattern;
        if (std::error_code ec = link_unnamed(fd, tmp)) {
            return abandon(ConfigError::Kind::Write, "failed to write config: ", ec);
        }
        named = true;
    }
    if (::close(fd) != 0) {
        const std::error_code ec = last_error();
        ::unlink(tmp.c_str());
        return fail(ConfigError::Kind::Write, "failed to write config: ", ec);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::error_code ec = last_error();
        ::unlink(tmp.c_str());
        return fail(ConfigError::Kind::Write, "failed to write config: ", ec);
    }
    sync_dir(dir);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Diagnostic forms

namespace {

// A secret shows as "***"; an empty one as "" (that it is empty is useful and reveals nothing).
struct Masked {
    std::string_view value;
};

void debug_append(std::string& out, const Masked& m) { out += m.value.empty() ? "\"\"" : "\"***\""; }

std::optional<Masked> masked(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return Masked{*v};
}

}  // namespace

void debug_append(std::string& out, const ExchangeCredentials& v) {
    primitives::DebugRecord(out, "ExchangeCredentials")
        .field("enabled", v.enabled)
        .field("api_key", v.api_key)
        .field("api_secret", Masked{v.api_secret})
        .field("api_passphrase", masked(v.api_passphrase))
        .field("testnet", v.testnet)
        .field("wallet_address", v.wallet_address)
        .field("private_key", masked(v.private_key))
        .field("kucoin_key_version", v.kucoin_key_version);
}

void debug_append(std::string& out, const TradingLoggerConfig& v) {
    primitives::DebugRecord(out, "TradingLoggerConfig").field("data_dir", v.data_dir);
}

void debug_append(std::string& out, const ProxyConfig& v) {
    std::optional<std::string> shown;
    if (v.url) shown = proxy_url::redact(*v.url);
    primitives::DebugRecord(out, "ProxyConfig").field("url", shown);
}

void debug_append(std::string& out, const PublicConfig& v) {
    std::vector<const std::pair<const std::string, ExchangeCredentials>*> entries;
    for (const auto& kv : v.exchanges) entries.push_back(&kv);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string map = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        map += i == 0 ? "" : ", ";
        primitives::debug_append(map, entries[i]->first);
        map += ": ";
        debug_append(map, entries[i]->second);
    }
    map += '}';
    out += "PublicConfig { exchanges: ";
    out += map;
    out += ", trading_logger: ";
    debug_append(out, v.trading_logger);
    out += ", proxy: ";
    debug_append(out, v.proxy);
    out += " }";
}

std::string debug_text(const ExchangeCredentials& v) {
    std::string s;
    debug_append(s, v);
    return s;
}

std::string debug_text(const PublicConfig& v) {
    std::string s;
    debug_append(s, v);
    return s;
}

}  // namespace corvanite::public_config
