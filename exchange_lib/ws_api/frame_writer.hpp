#pragma once
// Pieces of hand-written order-entry frames: members appended in place to one buffer, so a
// frame costs at most one allocation, and none once written frames come back as buffers.
// Strings go through json_text's escaping.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/spare_strings.hpp"

namespace corvanite::ws_api::frame {

struct FrameBuffersTag;
using FrameBuffers = utils::SpareStrings<FrameBuffersTag>;

// An empty buffer for a frame, with room for `reserve` bytes: one of this thread's written
// frames when there is one.
inline std::string take_buffer(std::size_t reserve) { return FrameBuffers::take(reserve); }

// Hands a frame that has been written back as a buffer for the next one.
inline void give_back(std::string&& frame) { FrameBuffers::give_back(std::move(frame)); }

inline void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// '"key":' after a comma unless it opens the object.
inline void key(std::string& out, std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out.append(k);
    out.append("\":");
}

inline void text_member(std::string& out, std::string_view k, std::string_view v, bool first = false) {
    key(out, k, first);
    json_text::append_string(out, v);
}

inline void int_member(std::string& out, std::string_view k, std::int64_t v, bool first = false) {
    key(out, k, first);
    append_int(out, v);
}

// A price or size as a quoted positional decimal ("0.015"), as venues want them: rounded to
// 15 significant digits first, so binary artefacts such as 65002.799999999996 never reach a
// venue and 0.0000123456 keeps its digits.
inline void append_decimal_text(std::string& out, double v) {
    out.push_back('"');
    json_text::append_positional(out, utils::venue_decimal(v));
    out.push_back('"');
}

}  // namespace corvanite::ws_api::frame
