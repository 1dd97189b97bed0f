#pragma once
// Shared by the fuzz targets: the input as text, and a check that ends the run loudly (a
// crash is what libFuzzer and the corpus replay both report).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <fcntl.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)

namespace corvanite::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// The targets of the one replay program, by name.
inline std::map<std::string_view, Target>& targets() {
    static std::map<std::string_view, Target> all;
    return all;
}

inline bool add_target(std::string_view name, Target target) {
    return targets().emplace(name, target).second;
}

}  // namespace corvanite::fuzz

// FUZZ_TARGET(NAME) { ... } defines the target of fuzz/NAME.cpp. The normal build compiles every
// target into one replay program (fewer units and links), each under its file's name; with
// libFuzzer each is the entry point of a program of its own.
#ifdef CORVANITE_FUZZ_REPLAY_ALL
#define FUZZ_TARGET(name)                                                                         \
    static int fuzz_target_##name(const std::uint8_t* data, std::size_t size);                    \
    [[maybe_unused]] static const bool fuzz_added_##name = corvanite::fuzz::add_target(#name, fuzz_target_##name); \
    static int fuzz_target_##name(const std::uint8_t* data, std::size_t size)
#else
#define FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

namespace corvanite::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Two texts alike but for numbers that are neighbouring doubles.
inline bool alike_but_last_bits(std::string_view a, std::string_view b) {
    const auto number_char = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool starts = (a[i] >= '0' && a[i] <= '9') || ((a[i] == '-') && i + 1 < a.size() && a[i + 1] >= '0' && a[i + 1] <= '9');
        if (!starts) {
            if (a[i] != b[j]) return false;
            ++i, ++j;
            continue;
        }
        std::size_t ie = i, je = j;
        while (ie < a.size() && number_char(a[ie])) ++ie;
        while (je < b.size() && number_char(b[je])) ++je;
        const double x = std::strtod(std::string(a.substr(i, ie - i)).c_str(), nullptr);
        const double y = std::strtod(std::string(b.substr(j, je - j)).c_str(), nullptr);
        if (x != y && std::nextafter(x, y) != y) return false;
        i = ie, j = je;
    }
    return i == a.size() && j == b.size();
}

// Two readers of one frame agree when their records are equal, or differ only in the last bit
// of a number: parsers may round a long decimal to neighbouring doubles, which leave for a venue
// as the same 15 significant digits.
template <class T>
bool same_meaning(const T& a, const T& b) {
    return a == b || alike_but_last_bits(primitives::debug_text(a), primitives::debug_text(b));
}

// Every log line is formatted (TRACE frames pass through the redaction) and thrown away.
inline const bool kLogsDiscarded = [] {
    corvanite::log::set_output_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return corvanite::log::add_directive("trace");
}();

}  // namespace corvanite::fuzz
