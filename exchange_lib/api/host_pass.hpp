#pragma once
// Who may go out while a venue host is held (see host_backoff.hpp): nobody, or the cancels and
// reduce-only orders an executor sends as it stops (nothing would cancel those later).
#include <cstdint>

namespace corvanite::api::host_backoff {

enum class Pass : std::uint8_t { None, Stop };

}  // namespace corvanite::api::host_backoff
