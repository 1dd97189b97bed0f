#pragma once
// The one diagnostic text form of records, as log fields show them:
//   Balance { amount: 1.5, update_ts_ms: 42 }
// Every record provides `debug_append(std::string&, const R&)` (found by argument-dependent
// lookup) and `debug_text(const R&)`; the pieces below are shared by all of them.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

// Shortest text that reads back to the same value; ".0" on whole numbers; exponent form
// (1e16, 2.5e-5) at magnitudes >= 1e16 or non-zero below 1e-4; NaN, inf, -inf.
void debug_append(std::string& out, double v);
void debug_append(std::string& out, float v) = delete;
void debug_append(std::string& out, bool v);
void debug_append(std::string& out, int v);
void debug_append(std::string& out, long v);
void debug_append(std::string& out, long long v);
void debug_append(std::string& out, unsigned v);
void debug_append(std::string& out, unsigned long v);
void debug_append(std::string& out, unsigned long long v);
// Texts in double quotes, with quotes, backslashes and control characters escaped.
void debug_append(std::string& out, std::string_view v);
void debug_append(std::string& out, const std::string& v);
void debug_append(std::string& out, const char* v);

// Asset("btc"), Symbol { base: Asset("btc"), quote: Asset("usdt") }, BinanceFutures.
void debug_append(std::string& out, const Asset& v);
void debug_append(std::string& out, const Symbol& v);
void debug_append(std::string& out, Exchange v);

template <class T>
void debug_append(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    debug_append(out, *v);
    out += ')';
}

template <class It>
void debug_append_list(std::string& out, It first, It last) {
    out += '[';
    for (It it = first; it != last; ++it) {
        if (it != first) out += ", ";
        debug_append(out, *it);
    }
    out += ']';
}

template <class T>
void debug_append(std::string& out, const std::vector<T>& v) {
    debug_append_list(out, v.begin(), v.end());
}

template <class T>
void debug_append(std::string& out, const std::deque<T>& v) {
    debug_append_list(out, v.begin(), v.end());
}

// Writes `Name { a: 1, b: 2 }` field by field; a record without fields prints as its name.
class DebugRecord {
public:
    DebugRecord(std::string& out, std::string_view name) : out_(out) { out_ += name; }
    DebugRecord(const DebugRecord&) = delete;
    DebugRecord& operator=(const DebugRecord&) = delete;
    ~DebugRecord() {
        if (!first_) out_ += " }";
    }

    template <class T>
    DebugRecord& field(std::string_view name, const T& value) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        debug_append(out_, value);
        return *this;
    }

private:
    std::string& out_;
    bool first_ = true;
};

// `Name(payload)`, the form of a variant with one unnamed payload.
template <class T>
void debug_append_tuple(std::string& out, std::string_view name, const T& payload) {
    out += name;
    out += '(';
    debug_append(out, payload);
    out += ')';
}

// The diagnostic text of any value that has a `debug_append`.
template <class T>
std::string debug_text(const T& v) {
    std::string s;
    debug_append(s, v);
    return s;
}

}  // namespace corvanite::primitives
