// Loaded with LD_PRELOAD into a daemon under an end-to-end test: the wall clock (and only the
// wall clock) runs SIM_CLOCK_OFFSET_MS ahead, the same offset the simulated venue is started
// with, so both agree on the time while minute-aligned waits line up with the test's schedule.
// Steady clocks are left alone: durations stay real.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

using clock_gettime_fn = int (*)(clockid_t, struct timespec*);

std::int64_t offset_ns() {
    static const std::int64_t ns = [] {
        const char* v = std::getenv("SIM_CLOCK_OFFSET_MS");
        return v ? std::strtoll(v, nullptr, 10) * 1000000 : 0;
    }();
    return ns;
}

clock_gettime_fn real_clock_gettime() {
    static const auto fn = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    return fn;
}

void shift(struct timespec* ts) {
    std::int64_t ns = static_cast<std::int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + offset_ns();
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) {
    const int rc = real_clock_gettime()(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) shift(ts);
    return rc;
}

int gettimeofday(struct timeval* tv, void*) {
    struct timespec ts {};
    const int rc = clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return rc;
}

time_t time(time_t* out) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out != nullptr) *out = ts.tv_sec;
    return ts.tv_sec;
}

}  // extern "C"
