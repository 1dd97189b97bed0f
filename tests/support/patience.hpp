#pragma once
// How long a test waits for something that must happen. A loaded two-core machine running a
// sanitizer build can take many seconds for what takes milliseconds here; a wait ends as soon
// as its condition holds, so only a failing case ever waits this long.
#include <chrono>

namespace corvanite::test_support {

inline constexpr std::chrono::milliseconds kPatience{60000};

}  // namespace corvanite::test_support
