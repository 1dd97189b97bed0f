#pragma once
// Keeping the hot path warm while an executor waits. After a quiet spell of tens of
// milliseconds the code and data a market frame goes through have left the caches, the TLB
// and the branch predictors, and the next frame costs several times what it costs a
// millisecond after the previous one. Parts of the hot path register a warm-up here: work
// that takes the same way as a real frame (parsing the last frame received again, say) and
// throws the outcome away, so it sends nothing and changes no state anyone reads.
//
// One registry per io_context. The executor's loop runs the warm-ups, and only while it alone
// runs the context's handlers, so a warm-up may use what its owner's handlers use without a
// lock.
//
//     auto& w = runtime::warm::Warmers::of(ex);
//     auto token = w.add([&parser, &last] { (void)parse(parser, last.text()); });
//     ...
//     w.remove(token);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

namespace corvanite::runtime::warm {

class Warmers final : public boost::asio::execution_context::service {
public:
    using key_type = Warmers;
    static inline boost::asio::execution_context::id id;

    explicit Warmers(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

    // The registry of the context `ex` runs on.
    static Warmers& of(const boost::asio::any_io_executor& ex);

    using Token = std::uint64_t;
    // Registers a warm-up; the token removes it. Never from inside a warm-up.
    Token add(std::function<void()> fn);
    void remove(Token token) noexcept;

    // Runs every warm-up once, on the calling thread; how many ran. Only while no other
    // thread runs the context's handlers.
    std::size_t run();

    std::size_t size() const;

private:
    void shutdown() override {}

    mutable std::mutex mutex_;
    std::vector<std::pair<Token, std::function<void()>>> fns_;
    Token next_ = 1;
};

// Removes its warm-up when it goes.
class Registration {
public:
    Registration() = default;
    Registration(Warmers& w, std::function<void()> fn) : warmers_(&w), token_(w.add(std::move(fn))) {}
    ~Registration() { reset(); }
    Registration(Registration&& o) noexcept : warmers_(std::exchange(o.warmers_, nullptr)), token_(o.token_) {}
    Registration& operator=(Registration&& o) noexcept {
        if (this != &o) {
            reset();
            warmers_ = std::exchange(o.warmers_, nullptr);
            token_ = o.token_;
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    void reset() noexcept {
        if (warmers_ != nullptr) std::exchange(warmers_, nullptr)->remove(token_);
    }

private:
    Warmers* warmers_ = nullptr;
    Warmers::Token token_ = 0;
};

// A recent text frame of each of a stream's connections, kept for warming up its reader.
// Copying a frame costs a memcpy and, once the buffers have grown, no allocation; a frame
// longer than kMaxKept is not kept (the previous one stays), so the memory stays bounded.
// Each buffer keeps kPadding bytes of readable room after the frame for on-demand readers.
class LastFrames {
public:
    static constexpr std::size_t kConns = 4;
    static constexpr std::size_t kMaxKept = 4096;
    static constexpr std::size_t kPadding = 64;
    // A connection's frames are offered one by one; one in kEvery is copied, so a busy
    // connection pays a counter per frame and the kept one is at most kEvery frames old.
    static constexpr std::uint32_t kEvery = 16;

    // Keeps `text` when its connection's turn has come (see kEvery). A due frame less than
    // half as long as the one kept (a heartbeat or pong among data) waits for a fuller one,
    // for at most kEvery more frames, so the warm-up reads what the hot path reads.
    void offer(std::uint8_t conn, std::string_view text) {
        if (conn >= kConns) return;
        Kept& k = kept_[conn];
        if (++k.since < kEvery && k.size != 0) return;
        if (text.size() * 2 < k.size && k.since < 2 * kEvery) return;
        keep(conn, text);
    }
    // Keeps `text` now.
    void keep(std::uint8_t conn, std::string_view text);
    // The frame kept for `conn`; empty when none.
    std::string_view text(std::uint8_t conn) const noexcept;
    // The buffer holding that frame, with its padding: memory that may all be read.
    std::string_view readable(std::uint8_t conn) const noexcept;

private:
    struct Kept {
        std::string buf;
        std::size_t size = 0;
        std::uint32_t since = 0;  // frames offered since the last one kept
    };
    Kept kept_[kConns];
};

}  // namespace corvanite::runtime::warm
