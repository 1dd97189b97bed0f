#pragma once
// The resident size of this process, as the kernel counts it (0 where it does not say).
#include <cstddef>
#include <fstream>
#include <string>

// Sanitizer runtimes bring their own allocator, which ignores mallopt and malloc_trim: a test of
// what the process gives back to the kernel measures glibc's allocator only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_HWADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(CORVANITE_LSAN)
#define CORVANITE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(hwaddress_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CORVANITE_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace corvanite::test_support {

#ifdef CORVANITE_SANITIZER_ALLOCATOR
inline constexpr bool kGlibcAllocator = false;
#else
inline constexpr bool kGlibcAllocator = true;
#endif

inline std::size_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

}  // namespace corvanite::test_support
