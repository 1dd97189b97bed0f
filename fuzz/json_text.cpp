// Fuzz target: the strict JSON reader and the JSON writer, with the secret redaction that
// TRACE lines put frames through.
// seeds: tests/data
#include <cmath>

#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_json_text {

using namespace corvanite;

namespace {

// Equal, floats within a few units in the last place: Boost.JSON 1.81 reads some long
// numbers (17 digits and a large exponent) one unit off, the writer's own included.
bool same(const boost::json::value& a, const boost::json::value& b) {
    if (b.is_double() && !std::isfinite(b.get_double())) return a.is_null();  // written as null
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double(), y = b.get_double();
        return x == y || std::fabs(x - y) <= 4 * std::fabs(std::nextafter(x, y) - x);
    }
    if (a.kind() != b.kind()) return false;
    if (const auto* o = a.if_object()) {
        const auto& p = b.get_object();
        if (o->size() != p.size()) return false;
        for (auto i = o->begin(), j = p.begin(); i != o->end(); ++i, ++j) {
            if (i->key() != j->key() || !same(i->value(), j->value())) return false;
        }
        return true;
    }
    if (const auto* x = a.if_array()) {
        const auto& y = b.get_array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i])) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

FUZZ_TARGET(json_text) {
    const std::string_view text = fuzz::text(data, size);
    auto value = json_text::parse(text);
    auto strict = json_text::parse_strict(text);
    FUZZ_CHECK(!strict || value);
    if (value) {
        // What the writer prints reads back to the same text.
        const std::string once = json_text::compact(*value);
        auto again = json_text::parse(once);
        FUZZ_CHECK(again);
        FUZZ_CHECK(same(*again, *value));
        (void)json_text::pretty(*value);
    }
    // Texts the quick test passes come back from the redaction unchanged.
    const std::string masked = redact::text(text);
    if (!redact::may_hold_secret(text)) FUZZ_CHECK(masked == text);
    // Masking a frame keeps it valid JSON.
    if (value) FUZZ_CHECK(json_text::parse(redact::json(text)));
    return 0;
}

}  // namespace fuzz_json_text
