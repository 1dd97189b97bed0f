// Fuzz target: the endpoints file that replaces venue addresses, and the URL check behind it.
// seeds: fuzz/corpus/endpoints
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_endpoints {

using namespace corvanite;

FUZZ_TARGET(endpoints) {
    static const int fd = ::memfd_create("endpoints.toml", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    auto replaced = endpoints::load_overrides_file("/proc/self/fd/" + std::to_string(fd));
    if (replaced) {
        // Every replaced value passes the check it was loaded under.
        for (const std::string& key : *replaced) FUZZ_CHECK(endpoints::check(key, endpoints::get(key)));
    }
    endpoints::reset();
    // The same text as one value for a REST and a WebSocket key.
    const std::string_view value = fuzz::text(data, size);
    for (std::string_view key : {"binance.futures.rest", "binance.futures.ws_api"}) {
        // A known key: any refusal is about the value.
        auto ok = endpoints::check(key, value);
        if (!ok) FUZZ_CHECK(ok.error().starts_with("endpoint \""));
    }
    return 0;
}

}  // namespace fuzz_endpoints
