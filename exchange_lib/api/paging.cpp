#include "exchange_lib/api/paging.hpp"

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::api::paging {

void warn_left_out(std::string_view list, std::string_view element, std::string_view why) {
    log::warn(kLeftOutTarget, kLeftOut, {{"list", list}, {"element", element}, {"why", why}});
}

primitives::ApiError truncated(std::string_view operation, int pages) {
    std::string text(operation);
    text += ": truncated at ";
    text += std::to_string(pages);
    text += " pages";
    return primitives::ApiError::parse(std::move(text));
}

std::optional<primitives::ApiError> unsendable(std::string_view operation, const std::string& cursor) {
    if (cursor_is_safe(cursor)) return std::nullopt;
    std::string text(operation);
    text += ": page cursor holds a byte that cannot be sent as is";
    return primitives::ApiError::parse(std::move(text));
}

}  // namespace corvanite::api::paging
