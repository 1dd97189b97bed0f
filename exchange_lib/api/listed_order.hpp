#pragma once
// An order query the venue answers with a list holding the one order asked for, or none.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::api {

// The first order of `listed`, read from the array at `answer[list_key]`; none when that array is
// empty. The list reader leaves out entries whose market it cannot name (`market` says what it
// names): such an entry is still the venue's answer, one we cannot read, never "not known".
inline primitives::ApiResult<std::optional<primitives::Order>> first_listed_order(
    primitives::ApiResult<std::vector<primitives::OpenOrder>> listed, const boost::json::value& answer,
    const char* list_key, const char* market) {
    if (!listed) return tl::unexpected(std::move(listed.error()));
    if (listed->empty()) {
        const boost::json::object* o = answer.if_object();
        const boost::json::value* list = o != nullptr ? o->if_contains(list_key) : nullptr;
        if (list != nullptr && list->is_array() && !list->as_array().empty()) {
            return tl::unexpected(primitives::ApiError::parse(std::string("order answer names an unknown ") + market));
        }
        return std::optional<primitives::Order>{};
    }
    return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(listed->front()), primitives::InfoSource::QueryOrderApi));
}

}  // namespace corvanite::api
