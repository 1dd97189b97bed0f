#include "executor/pub_cli/config_file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "exchange_lib/config/public_config.hpp"

namespace corvanite::pub_cli::config_file {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kSavedMode = 0600;

std::optional<mode_t> mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode));
    return buf;
}

}  // namespace

Result<public_config::PublicConfig> load_for_update(const fs::path& data_dir) {
    auto config = public_config::load_or_default(data_dir);
    if (config) return std::move(*config);
    std::string reason = config.error().full_text();
    if (!reason.empty() && reason.back() != '.') reason += '.';
    return fail(reason + " " + public_config::config_path(data_dir).string() +
                " was left unchanged: fix it, or move it away to start from an empty configuration.");
}

Result<void> save(const public_config::PublicConfig& config, const fs::path& data_dir) {
    const fs::path path = public_config::config_path(data_dir);
    const auto before = mode_of(path);
    if (auto saved = public_config::save(config, data_dir); !saved) return fail(saved.error().full_text());
    // A mode the user chose (read-only, say) is not replaced without a word.
    if (before && *before != kSavedMode) {
        std::cerr << "Note: " << path.string() << " had mode " << octal(*before) << "; it was rewritten with mode "
                  << octal(kSavedMode) << " (read and write for its owner only).\n"
                  << std::flush;
    }
    return {};
}

}  // namespace corvanite::pub_cli::config_file
