#pragma once

namespace corvanite {
inline constexpr const char* kVersion = "2.2.1";
inline constexpr const char* kAbout = "Smart execution for crypto trading";
}  // namespace corvanite
