#pragma once
// One connection's reader of received WebSocket frames, shared by the order-entry sessions
// and the market and user streams of every venue. It reads a frame into a document
// (`parse`), or on demand without one (api/json_on_demand.hpp) for the frames read on every
// tick; each side is set up on first use.
//
//     api::FrameParser parser;   // one per connection, kept from frame to frame
//     if (const boost::json::value* v = parser.parse(text)) { ... }
#include <cstddef>
#include <cstdint>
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

    // A frame of `size` bytes read without this parser (matched in its venue's layout, see
    // api/frame_layout.hpp): memory kept for an unusually large earlier frame is given back,
    // as reading the frame here would.
    void read_by_layout(std::size_t size) noexcept;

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

namespace frame_parser_detail {
struct Readable {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
inline thread_local constinit Readable readable{};
}  // namespace frame_parser_detail

// Memory whose bytes may all be read, set on this thread while a frame received into it is
// handed on: a receive buffer keeps spare room after each frame, so the on-demand side reads
// a frame lying inside with its padding where it is instead of copying it. Scoped and nested.
class ReadableBytes {
public:
    ReadableBytes(const char* data, std::size_t size) noexcept : saved_(frame_parser_detail::readable) {
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        frame_parser_detail::readable = {at, at + size};
    }
    ~ReadableBytes() { frame_parser_detail::readable = saved_; }
    ReadableBytes(const ReadableBytes&) = delete;
    ReadableBytes& operator=(const ReadableBytes&) = delete;

    // Whether `text` and `spare` bytes after it lie in the memory set on this thread.
    static bool cover(std::string_view text, std::size_t spare) noexcept {
        const frame_parser_detail::Readable r = frame_parser_detail::readable;
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        return at >= r.begin && at <= r.end && r.end - at >= text.size() && r.end - at - text.size() >= spare;
    }

private:
    frame_parser_detail::Readable saved_;
};

}  // namespace corvanite::api
