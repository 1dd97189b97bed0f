#pragma once
// The resident size of this process, as the kernel counts it (0 where it does not say).
#include <cstddef>
#include <fstream>
#include <string>

namespace corvanite::test_support {

inline std::size_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

}  // namespace corvanite::test_support
