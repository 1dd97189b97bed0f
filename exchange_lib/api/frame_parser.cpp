#include "exchange_lib/api/frame_parser.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>

#include "exchange_lib/api/json_on_demand.hpp"

namespace corvanite::api {

namespace bj = boost::json;

namespace {

// The heap behind the document memory, counting what it holds. Each block records its own
// size: the resource hands blocks back with a size that leaves out its own header.
class CountedHeap final : public bj::memory_resource {
public:
    std::size_t bytes() const noexcept { return bytes_; }

private:
    static constexpr std::size_t kHeader = alignof(std::max_align_t);

    void* do_allocate(std::size_t n, std::size_t align) override {
        if (align > kHeader) throw std::bad_alloc();
        auto* raw = static_cast<unsigned char*>(::operator new(kHeader + n));
        std::memcpy(raw, &n, sizeof n);
        bytes_ += n;
        return raw + kHeader;
    }
    void do_deallocate(void* p, std::size_t, std::size_t) override {
        unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
        std::size_t n = 0;
        std::memcpy(&n, raw, sizeof n);
        bytes_ -= n;
        ::operator delete(raw);
    }
    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t bytes_ = 0;
};

}  // namespace

struct FrameParser::Dom {
    // Most frames (book tickers, order replies, user events) fit the first buffer; larger
    // ones borrow from the heap until the next frame.
    alignas(std::max_align_t) unsigned char buffer[16384];
    unsigned char stack[4096];
    CountedHeap heap;
    // Made anew for every frame: a released resource keeps growing the size of the blocks it
    // asks for, so a parser reading large frames would ask for ever larger ones.
    std::optional<bj::monotonic_resource> memory;
    bj::parser parser{bj::storage_ptr(), bj::parse_options(), stack, sizeof stack};
    std::optional<bj::value> value;  // moved in, so it keeps the frame's memory
};

FrameParser::FrameParser() = default;
FrameParser::~FrameParser() = default;
FrameParser::FrameParser(FrameParser&&) noexcept = default;
FrameParser& FrameParser::operator=(FrameParser&&) noexcept = default;

const bj::value* FrameParser::parse(std::string_view text) {
    if (!dom_) dom_ = std::make_unique<Dom>();
    Dom& m = *dom_;
    // The previous value must be gone before its memory is.
    m.value.reset();
    m.parser.reset();
    m.memory.emplace(m.buffer, sizeof m.buffer, bj::storage_ptr(&m.heap));
    m.parser.reset(bj::storage_ptr(&*m.memory));
    bj::error_code ec;
    m.parser.write(text.data(), text.size(), ec);
    if (ec) {
        // Drop the partial document now, while its memory is still valid.
        m.parser.reset();
        return nullptr;
    }
    m.value.emplace(m.parser.release());
    return &*m.value;
}

void FrameParser::read_by_layout(std::size_t size) noexcept {
    if (on_demand_) (void)on_demand_->reserve(size);
}

std::size_t FrameParser::footprint() const noexcept {
    return (dom_ ? dom_->heap.bytes() : 0) + (on_demand_ ? on_demand_->footprint() : 0);
}

FrameParser::OnDemand& FrameParser::on_demand() {
    if (!on_demand_) on_demand_ = std::make_unique<OnDemand>();
    return *on_demand_;
}

}  // namespace corvanite::api
