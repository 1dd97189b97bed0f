#include "pelmaris/utils/clock.hpp"

#include <ctime>
#include <stdexcept>
#include <string>

#include "exchange_lib/utils/clock.hpp"

namespace pelmaris::utils {

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) {
        throw std::runtime_error("called `Result::unwrap()` on an `Err` value: " +
                                 corvanite::utils::detail::before_epoch_text(ts.tv_sec, ts.tv_nsec));
    }
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace pelmaris::utils
