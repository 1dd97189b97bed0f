#include "exchange_lib/runtime/warm.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace corvanite::runtime::warm {

Warmers& Warmers::of(const boost::asio::any_io_executor& ex) {
    return boost::asio::use_service<Warmers>(boost::asio::query(ex, boost::asio::execution::context));
}

Warmers::Token Warmers::add(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    const Token t = next_++;
    fns_.emplace_back(t, std::move(fn));
    return t;
}

void Warmers::remove(Token token) noexcept {
    std::lock_guard lock(mutex_);
    std::erase_if(fns_, [token](const auto& e) { return e.first == token; });
}

std::size_t Warmers::run() {
    // Held throughout: an owner going away on another thread waits for its warm-up to end.
    std::lock_guard lock(mutex_);
    for (auto& [token, fn] : fns_) fn();
    return fns_.size();
}

std::size_t Warmers::size() const {
    std::lock_guard lock(mutex_);
    return fns_.size();
}

void LastFrames::keep(std::uint8_t conn, std::string_view text) {
    if (conn >= kConns || text.size() > kMaxKept) return;
    Kept& k = kept_[conn];
    // Sized once to the largest kept frame: later frames are copied without allocating.
    if (k.buf.size() < text.size() + kPadding) k.buf.resize(kMaxKept + kPadding);
    std::memcpy(k.buf.data(), text.data(), text.size());
    k.size = text.size();
    k.since = 0;
}

std::string_view LastFrames::text(std::uint8_t conn) const noexcept {
    if (conn >= kConns) return {};
    return std::string_view(kept_[conn].buf.data(), kept_[conn].size);
}

std::string_view LastFrames::readable(std::uint8_t conn) const noexcept {
    if (conn >= kConns) return {};
    return kept_[conn].buf;
}

}  // namespace corvanite::runtime::warm
