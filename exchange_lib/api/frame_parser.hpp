#pragma once
// One connection's reader of received WebSocket frames, shared by the order-entry sessions
// and the market and user streams of every venue.
//
//     api::FrameParser parser;   // one per connection, kept from frame to frame
//     if (const boost::json::value* v = parser.parse(text)) { ... }
#include <memory>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace corvanite::api {

// A parser and its memory kept from frame to frame, so a frame costs no allocation once the
// buffers have grown to its size.
class FrameParser {
public:
    FrameParser();
    ~FrameParser();
    FrameParser(FrameParser&&) noexcept;
    FrameParser& operator=(FrameParser&&) noexcept;

    // The JSON value of one whole text frame, or nullptr when the text is not JSON. The value
    // (and every view into it) lives until the next call.
    const boost::json::value* parse(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::api
