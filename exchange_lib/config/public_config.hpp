#pragma once
// The data directory and its configuration file `config.toml`: exchange entries with their
// credentials, the trading-log directory and the proxy. Every load reads the file anew; every
// save writes the whole record to a private temporary file and renames it over the old one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "exchange_lib/config/records.hpp"

namespace corvanite::public_config {

// A failed file or configuration step: a message for the user and, where a lower-level error
// caused it, that error's text. The command line shows only `message()`.
class ConfigError {
public:
    enum class Kind : std::uint8_t {
        Read,          // "failed to read config: <path>"
        RetiredKey,    // the retired-key message, no cause
        Parse,         // "failed to parse config: <path>"
        InvalidProxy,  // proxy.url cannot be used
        CreateDir,     // "failed to create data_dir: <dir>"
        Serialize,     // "failed to serialize config"
        Write,         // "failed to write config: <path>"
        Chmod,         // "failed to chmod config: <path>"
    };

    ConfigError(Kind kind, std::string message, std::optional<std::string> cause = std::nullopt,
                std::error_code io = {})
        : kind_(kind), message_(std::move(message)), cause_(std::move(cause)), io_(io) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& cause() const { return cause_; }
    // The operating system's error behind a file step; empty otherwise.
    std::error_code io_error() const { return io_; }
    // The read failed because config.toml does not exist (and nothing else went wrong).
    bool is_not_found() const;
    // "message: cause", for log lines.
    std::string full_text() const;

private:
    Kind kind_;
    std::string message_;
    std::optional<std::string> cause_;
    std::error_code io_;
};

template <class T>
using Result = tl::expected<T, ConfigError>;

// `CORVANITE_DATA_DIR` exactly as set (valid UTF-8, may be empty), else "~/.corvanite" expanded.
std::filesystem::path data_dir();

// A leading "~/" replaced by `HOME`; any other text (or `HOME` unset) unchanged.
std::filesystem::path expand_tilde(std::string_view text);

// The data directory joined with "config.toml".
std::filesystem::path config_path(const std::filesystem::path& data_dir);

// Reads config.toml from the data directory.
Result<PublicConfig> load(const std::filesystem::path& data_dir);

// For commands that rewrite the file: the default configuration only when config.toml does not
// exist; every other failure is returned as it is.
Result<PublicConfig> load_or_default(const std::filesystem::path& data_dir);

// The parsing half of `load`: the retired-key scan, TOML reading and the proxy check. `path`
// only names the file in messages.
Result<PublicConfig> parse(std::string_view text, const std::filesystem::path& path);

// The text that `save` writes: tables and keys in their fixed order, entries by name.
Result<std::string> to_toml_text(const PublicConfig& config);

// Creates the data directory (mode 0700) and writes config.toml atomically with mode 0600.
// On failure the previous file is left as it was.
Result<void> save(const PublicConfig& config, const std::filesystem::path& data_dir);

// Creates the directory and its missing parents with mode 0700; an existing directory is left
// as it is. Used for the data directory and its runtime/ folder.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// A TOML basic string (quoted and escaped) / a key, bare when it may stand bare.
std::string toml_string(std::string_view text);
std::string toml_key(std::string_view key);

}  // namespace corvanite::public_config
