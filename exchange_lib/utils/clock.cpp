#include "exchange_lib/utils/clock.hpp"

namespace corvanite::utils {

namespace {

// A duration as whole units and a fraction with trailing zeros dropped: 1.5s, 250ms, 1.2µs, 7ns.
void append_duration(std::string& out, std::uint64_t secs, std::uint64_t nanos) {
    std::uint64_t whole = 0, frac = 0;
    int digits = 0;
    const char* unit = "ns";
    if (secs > 0) {
        whole = secs, frac = nanos, digits = 9, unit = "s";
    } else if (nanos >= 1000000) {
        whole = nanos / 1000000, frac = nanos % 1000000, digits = 6, unit = "ms";
    } else if (nanos >= 1000) {
        whole = nanos / 1000, frac = nanos % 1000, digits = 3, unit = "\u00b5s";
    } else {
        whole = nanos;
    }
    out += std::to_string(whole);
    if (frac != 0) {
        std::string f = std::to_string(frac);
        f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    out += unit;
}

}  // namespace

std::string detail::before_epoch_text(std::int64_t secs, std::int64_t nanos) {
    // (secs, nanos) is secs + nanos/1e9 with secs < 0; its distance to the epoch, split again.
    std::uint64_t back_secs = static_cast<std::uint64_t>(-(secs + 1));
    std::uint64_t back_nanos = static_cast<std::uint64_t>(1000000000 - nanos);
    if (back_nanos >= 1000000000) {
        back_nanos -= 1000000000;
        back_secs += 1;
    }
    std::string out = "SystemTimeError(";
    append_duration(out, back_secs, back_nanos);
    out += ')';
    return out;
}

EpochTime epoch_time(std::int64_t secs, std::int64_t nanos) {
    if (secs < 0) throw ClockError("system time before UNIX_EPOCH: " + detail::before_epoch_text(secs, nanos));
    return EpochTime{secs, nanos};
}

}  // namespace corvanite::utils
