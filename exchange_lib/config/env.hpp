#pragma once
// Reading texts from the process environment. A value that is not valid UTF-8 counts as unset,
// the way every caller of these helpers wants it.
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::config {

// The variable's value when it is set and valid UTF-8; an empty value is returned as empty.
std::optional<std::string> env_text(const char* name);

}  // namespace corvanite::config
