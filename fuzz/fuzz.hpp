#pragma once
// Shared by the fuzz targets: the input as text, and a check that ends the run loudly (a
// crash is what libFuzzer and the corpus replay both report).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>

#include "exchange_lib/log/log.hpp"

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)

namespace corvanite::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Every log line is formatted (TRACE frames pass through the redaction) and thrown away.
inline const bool kLogsDiscarded = [] {
    corvanite::log::set_output_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return corvanite::log::add_directive("trace");
}();

}  // namespace corvanite::fuzz
