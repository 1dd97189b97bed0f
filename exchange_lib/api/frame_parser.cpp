#include "exchange_lib/api/frame_parser.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstddef>

namespace corvanite::api {

namespace bj = boost::json;

struct FrameParser::Impl {
    // Most frames (book tickers, order replies, user events) fit the first buffer; larger
    // ones borrow from the heap until the next frame.
    alignas(std::max_align_t) unsigned char buffer[16384];
    unsigned char stack[4096];
    bj::monotonic_resource memory{buffer, sizeof buffer};
    bj::parser parser{bj::storage_ptr(), bj::parse_options(), stack, sizeof stack};
    bj::value value = bj::value(bj::storage_ptr(&memory));
};

FrameParser::FrameParser() : impl_(std::make_unique<Impl>()) {}
FrameParser::~FrameParser() = default;
FrameParser::FrameParser(FrameParser&&) noexcept = default;
FrameParser& FrameParser::operator=(FrameParser&&) noexcept = default;

const bj::value* FrameParser::parse(std::string_view text) {
    Impl& m = *impl_;
    // The previous value must be gone before its memory is handed out again.
    m.value.emplace_null();
    m.memory.release();
    m.parser.reset(bj::storage_ptr(&m.memory));
    bj::error_code ec;
    m.parser.write(text.data(), text.size(), ec);
    if (ec) {
        // Drop the partial document now, while its memory is still valid.
        m.parser.reset();
        return nullptr;
    }
    m.value = m.parser.release();
    return &m.value;
}

}  // namespace corvanite::api
