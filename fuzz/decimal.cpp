// Fuzz target: decimal texts and numbers as venues send them (prices, sizes, book levels).
// seeds: tests/data
#include <cmath>

#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_decimal {

using namespace corvanite;

FUZZ_TARGET(decimal) {
    const std::string_view text = fuzz::text(data, size);
    if (auto d = api::parse_decimal_text("p", text)) {
        FUZZ_CHECK(std::isfinite(*d));
        // The text an order frame would carry reads back to the same value.
        auto back = api::parse_decimal_text("p", json_text::positional(*d));
        FUZZ_CHECK(back && *back == *d);
    }
    const boost::json::value as_string(text);
    if (auto d = api::json_read::decimal_text(&as_string)) FUZZ_CHECK(std::isfinite(*d));
    if (auto d = api::json_read::number_or_text(&as_string)) FUZZ_CHECK(std::isfinite(*d));

    auto value = json_text::parse(text);
    if (!value) return 0;
    if (auto d = api::json_read::number_or_text(&*value)) FUZZ_CHECK(std::isfinite(*d));
    if (const auto* levels = value->if_array()) {
        for (const auto& parse : {mkt_data_stream::parse_levels, mkt_data_stream::parse_levels_num,
                                  mkt_data_stream::parse_levels_mixed}) {
            for (const auto& level : parse(*levels)) {
                FUZZ_CHECK(std::isfinite(level.price) && std::isfinite(level.size));
            }
        }
    }
    if (value->is_object()) {
        for (const auto& member : value->as_object()) {
            if (auto d = mkt_data_stream::get_f64(*value, member.key())) FUZZ_CHECK(std::isfinite(*d));
            (void)api::parse_decimal_field(value->as_object(), member.key());
        }
    }
    return 0;
}

}  // namespace fuzz_decimal
