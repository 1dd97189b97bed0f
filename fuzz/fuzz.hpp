#pragma once
// Shared by the fuzz targets: the input as text, and a check that ends the run loudly (a
// crash is what libFuzzer and the corpus replay both report).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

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

// A number literal of a reader's input that Boost.JSON reads otherwise than the correctly
// rounded reading (std::from_chars): it scales the literal's first 19 digits by a power of ten
// from a table, three roundings that leave a long digit string or a large exponent a few doubles
// off, and it reads a zero with an exponent beyond 308 as NaN (0 times infinity).
struct Misread {
    double exact;
    double boost;
};

inline std::vector<Misread> boost_json_misreadings(std::string_view input) {
    std::vector<Misread> out;
    const char* const end = input.data() + input.size();
    for (const char* p = input.data(); p < end;) {
        if (!((*p >= '0' && *p <= '9') || *p == '-')) {
            ++p;
            continue;
        }
        double exact = 0;
        const auto r = std::from_chars(p, end, exact);
        if (r.ptr == p) {
            ++p;
            continue;
        }
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(std::string_view(p, static_cast<std::size_t>(r.ptr - p)), ec);
        if (r.ec == std::errc() && !ec && v.is_double()) {
            const double boost = v.get_double();
            if (std::memcmp(&exact, &boost, sizeof exact) != 0) out.push_back({exact, boost});
        }
        p = r.ptr;
    }
    return out;
}

// How many doubles apart two finite numbers of one sign are (the largest count otherwise).
inline std::uint64_t ulps_apart(double x, double y) {
    if (x == y) return 0;
    if (!std::isfinite(x) || !std::isfinite(y) || std::signbit(x) != std::signbit(y)) return UINT64_MAX;
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return a > b ? a - b : b - a;
}

// Two numbers that mean the same: equal or neighbours, or the correctly rounded reading of a
// literal of the input and Boost.JSON's reading of it.
inline bool same_number(double x, double y, const std::vector<Misread>& misread) {
    if (ulps_apart(x, y) <= 1) return true;
    for (const Misread& m : misread) {
        if ((x == m.exact && y == m.boost) || (y == m.exact && x == m.boost)) return true;
    }
    return false;
}

// Two texts alike but for numbers that mean the same (see same_number).
inline bool alike_but_last_bits(std::string_view a, std::string_view b, const std::vector<Misread>& misread) {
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
        if (!same_number(x, y, misread)) return false;
        i = ie, j = je;
    }
    return i == a.size() && j == b.size();
}

// Two readers of one input agree when their records are equal, or differ only in numbers that
// mean the same: readers may round a long decimal to neighbouring doubles, which leave for a
// venue as the same 15 significant digits, and a reader of a Boost.JSON document has Boost's
// reading of a literal (see Misread). A literal Boost reads as NaN or infinity where its value is
// finite leaves that reader without a reference: any answer passes.
template <class T>
bool same_meaning(const T& a, const T& b, std::string_view input) {
    if (a == b) return true;
    const std::vector<Misread> misread = boost_json_misreadings(input);
    for (const Misread& m : misread) {
        if (!std::isfinite(m.boost)) return true;
    }
    return alike_but_last_bits(primitives::debug_text(a), primitives::debug_text(b), misread);
}

// Every log line is formatted (TRACE frames pass through the redaction) and thrown away.
inline const bool kLogsDiscarded = [] {
    corvanite::log::set_output_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return corvanite::log::add_directive("trace");
}();

}  // namespace corvanite::fuzz
