#pragma once
// One connection's reader of received WebSocket frames, shared by the order-entry sessions
// and the market and user streams of every venue. It reads a frame into a document
// (`parse`), or on demand without one (api/json_on_demand.hpp) for the frames read on every
// tick; each side is set up on first use.
//
//     api::FrameParser parser;   // one per connection, kept from frame to frame
//     if (const boost::json::value* v = parser.parse(text)) { ... }
#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace corvanite::api {

// A parser and its memory kept from frame to frame, so a frame costs no allocation once the
// buffers have grown to its size. What it holds stays bounded by the largest frame it is
// reading, however many frames it has read.
class FrameParser {
public:
    FrameParser();
    ~FrameParser();
    FrameParser(FrameParser&&) noexcept;
    FrameParser& operator=(FrameParser&&) noexcept;

    // The JSON value of one whole text frame, or nullptr when the text is not JSON. The value
    // (and every view into it) lives until the next call.
    const boost::json::value* parse(std::string_view text);

    // Heap bytes held beyond the parser's fixed buffers right now.
    std::size_t footprint() const noexcept;

    // The on-demand side (api/json_on_demand.hpp).
    struct OnDemand;
    OnDemand& on_demand();

private:
    struct Dom;
    std::unique_ptr<Dom> dom_;
    std::unique_ptr<OnDemand> on_demand_;
};

}  // namespace corvanite::api
