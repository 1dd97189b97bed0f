// Fuzz target: the strict JSON reader and the JSON writer, with the secret redaction that
// TRACE lines put frames through.
// seeds: tests/data
#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "fuzz/fuzz.hpp"

using namespace corvanite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    auto value = json_text::parse(text);
    auto strict = json_text::parse_strict(text);
    FUZZ_CHECK(!strict || value);
    if (value) {
        // What the writer prints reads back to the same text.
        const std::string once = json_text::compact(*value);
        auto again = json_text::parse(once);
        FUZZ_CHECK(again);
        FUZZ_CHECK(json_text::compact(*again) == once);
        (void)json_text::pretty(*value);
    }
    (void)redact::text(text);
    // Masking a frame keeps it valid JSON.
    if (value) FUZZ_CHECK(json_text::parse(redact::json(text)));
    return 0;
}
