#pragma once
// The text of a price or size on its way to a venue: positional(utils::venue_decimal(d)),
// written without the round trip through a parsed double in the common case.
#include <cstddef>
#include <string>

namespace corvanite::json_text {

void append_venue_decimal(std::string& out, double d);
// The same text written at `p`, which has room for kVenueDecimalRoom bytes; gives its end.
inline constexpr std::size_t kVenueDecimalRoom = 340;
char* write_venue_decimal(char* p, double d);
std::string venue_decimal_text(double d);
// positional(d) written at `p`, which has room for kVenueDecimalRoom bytes; gives its end.
char* write_positional(char* p, double d);

}  // namespace corvanite::json_text
