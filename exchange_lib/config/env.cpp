#include "exchange_lib/config/env.hpp"

#include <cstdlib>

#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::config {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string_view s(v);
    if (!utils::valid_utf8(s)) return std::nullopt;
    return std::string(s);
}

}  // namespace corvanite::config
