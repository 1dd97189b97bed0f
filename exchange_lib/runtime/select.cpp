#include "exchange_lib/runtime/select.hpp"

#include <random>

namespace corvanite::runtime::detail {

std::size_t random_index(std::size_t n) noexcept {
    // xorshift64*: cheap, and seeded per thread so threads do not move in step.
    thread_local std::uint64_t state = [] {
        std::random_device rd;
        std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        return seed ? seed : 0x9e3779b97f4a7c15ull;
    }();
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t r = state * 0x2545f4914f6cdd1dull;
    return static_cast<std::size_t>((r >> 32) % n);
}

}  // namespace corvanite::runtime::detail
