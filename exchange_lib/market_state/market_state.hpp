#pragma once
// The per-symbol market state an executor keeps from its market-data stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::market_state {

using primitives::Bar;
using primitives::BookTicker;
using primitives::DataMsg;
using primitives::InstrumentInfo;

// The most recent candles, newest first, at most kCapacity of them. Fixed storage: pushing
// a candle never allocates.
class BarRing {
public:
    static constexpr std::size_t kCapacity = 10;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Bar;
        using difference_type = std::ptrdiff_t;
        using pointer = const Bar*;
        using reference = const Bar&;

        const_iterator() = default;
        reference operator*() const { return (*ring_)[i_]; }
        pointer operator->() const { return &(*ring_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator t = *this;
            ++i_;
            return t;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        friend class BarRing;
        const_iterator(const BarRing* ring, std::size_t i) : ring_(ring), i_(i) {}
        const BarRing* ring_ = nullptr;
        std::size_t i_ = 0;
    };

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    static constexpr std::size_t capacity() { return kCapacity; }

    // i = 0 is the newest candle. Precondition: i < size().
    const Bar& operator[](std::size_t i) const { return slots_[(head_ + i) % kCapacity]; }
    Bar& operator[](std::size_t i) { return slots_[(head_ + i) % kCapacity]; }
    const Bar& front() const { return (*this)[0]; }  // newest
    Bar& front() { return (*this)[0]; }
    const Bar& back() const { return (*this)[size_ - 1]; }  // oldest

    // Inserts as the newest candle; the oldest is dropped once kCapacity are held.
    void push_front(const Bar& bar) {
        head_ = (head_ + kCapacity - 1) % kCapacity;
        slots_[head_] = bar;
        if (size_ < kCapacity) ++size_;
    }
    void clear() { size_ = 0; }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

    friend bool operator==(const BarRing& a, const BarRing& b) {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

private:
    std::array<Bar, kCapacity> slots_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// The market state of one symbol.
class MarketState {
public:
    std::optional<BookTicker> book_ticker;  // latest best bid and offer; absent until the first
    BarRing bars;                           // newest first
    InstrumentInfo instrument_info;         // the symbol's trading rules

    // No book ticker, no bars.
    static MarketState create(InstrumentInfo info) { return MarketState(std::move(info)); }
    explicit MarketState(InstrumentInfo info) : instrument_info(std::move(info)) {}

    // Folds the message's payload in: a book ticker replaces the held one when both its sides
    // are prices (usable_quote), otherwise it is left out; a candle replaces
    // the newest bar when it has the same open time, otherwise it becomes the newest bar.
    // Trades, funding rates and order-book messages change nothing. The caller picks the
    // state by symbol: the message's exchange and symbol are not looked at.
    void update(const DataMsg& msg);
};

void debug_append(std::string& out, const BarRing& v);
void debug_append(std::string& out, const MarketState& v);

}  // namespace corvanite::market_state
