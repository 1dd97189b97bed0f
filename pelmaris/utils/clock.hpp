#pragma once
// The in-house helper library's clock, used by the executor's risk checks.
#include <cstdint>

namespace pelmaris::utils {

// Unix milliseconds from the wall clock (whole seconds * 1000 + nanoseconds / 1000000).
// A clock before the epoch throws std::runtime_error.
std::int64_t now_ms();

}  // namespace pelmaris::utils
