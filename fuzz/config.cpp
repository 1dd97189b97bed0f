// Fuzz target: the configuration file reader, and the writer's round trip of what it read.
// seeds: fuzz/corpus/config
#include "exchange_lib/config/public_config.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_config {

using namespace corvanite;

FUZZ_TARGET(config) {
    const std::filesystem::path path("config.toml");
    auto config = public_config::parse(fuzz::text(data, size), path);
    if (!config) return 0;
    (void)public_config::debug_text(*config);
    // A configuration that loaded saves to a text that loads to the same configuration.
    auto text = public_config::to_toml_text(*config);
    if (!text) return 0;  // a text the file cannot hold (invalid UTF-8) is refused, not written
    auto back = public_config::parse(*text, path);
    FUZZ_CHECK(back);
    FUZZ_CHECK(*back == *config);
    return 0;
}

}  // namespace fuzz_config
