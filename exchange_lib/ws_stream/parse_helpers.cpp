#include "exchange_lib/ws_stream/parse_helpers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"

namespace corvanite::mkt_data_stream {

namespace bj = boost::json;
namespace jr = api::json_read;

namespace {

// A finite JSON number of any kind; a text does not count.
std::optional<double> number(const bj::value& v) {
    if (v.is_string()) return std::nullopt;
    return jr::number_or_text(&v);
}

template <class Price, class Size>
std::vector<primitives::BookLevel> read_levels(const bj::array& levels, Price price_of, Size size_of) {
    std::vector<primitives::BookLevel> out;
    out.reserve(levels.size());
    for (const bj::value& entry : levels) {
        const bj::array* pair = entry.if_array();
        if (pair == nullptr || pair->size() < 2) continue;
        const std::optional<double> price = price_of((*pair)[0]);
        if (!price) continue;
        const std::optional<double> size = size_of((*pair)[1]);
        if (!size) continue;
        out.push_back(primitives::BookLevel{*price, *size});
    }
    return out;
}

std::optional<double> text(const bj::value& v) { return jr::decimal_text(&v); }
std::optional<double> number_or_text(const bj::value& v) { return jr::number_or_text(&v); }

}  // namespace

std::vector<primitives::BookLevel> parse_levels(const bj::array& levels) { return read_levels(levels, text, text); }

std::vector<primitives::BookLevel> parse_levels_num(const bj::array& levels) {
    return read_levels(levels, number, number);
}

std::vector<primitives::BookLevel> parse_levels_mixed(const bj::array& levels) {
    return read_levels(levels, text, number_or_text);
}

std::optional<double> get_f64(const bj::value& value, std::string_view key) {
    const bj::object* obj = value.if_object();
    if (obj == nullptr) return std::nullopt;
    const bj::value* field = obj->if_contains(key);
    if (field == nullptr) return std::nullopt;
    return jr::number_or_text(field);
}

}  // namespace corvanite::mkt_data_stream
