#include "executor/signal_manager/datagram.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::signal_manager::source {

namespace {

// Unknown values nest at most this deep.
constexpr int kMaxDepth = 128;

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::string error;

    void skip_blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    bool fail(std::string text) {
        if (!error.empty()) return false;
        std::size_t line = 1;
        std::size_t column = 0;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        error = std::move(text) + " at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
    }
    bool eof_inside() { return fail(std::string("EOF while parsing a value")); }

    // What the next value is, for type errors.
    std::string kind_of_next() const {
        switch (peek()) {
            case '"': return "string";
            case 'n': return "null";
            case 't':
            case 'f': return "boolean";
            case '{': return "map";
            case '[': return "sequence";
            default: return "number";
        }
    }
    bool wrong_type(std::string_view expected) {
        return fail("invalid type: " + kind_of_next() + ", expected " + std::string(expected));
    }

    bool expect(char c) {
        skip_blanks();
        if (at_end()) return eof_inside();
        if (s_[pos_] != c) return fail(std::string("expected `") + c + "`");
        ++pos_;
        return true;
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) {
            if (s_.size() - pos_ < word.size() && word.substr(0, s_.size() - pos_) == s_.substr(pos_))
                return eof_inside();
            return fail("expected ident");
        }
        pos_ += word.size();
        return true;
    }

    // A JSON string, escapes decoded to UTF-8.
    bool string(std::string& out) {
        skip_blanks();
        if (at_end()) return eof_inside();
        if (s_[pos_] != '"') return wrong_type("a string");
        ++pos_;
        out.clear();
        while (true) {
            const std::size_t run = pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                   static_cast<unsigned char>(s_[pos_]) >= 0x20)
                ++pos_;
            out.append(s_.substr(run, pos_ - run));
            if (at_end()) return fail("EOF while parsing a string");
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (at_end()) return fail("EOF while parsing a string");
            switch (s_[pos_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    if (!unicode_escape(out)) return false;
                    break;
                default: return fail("invalid escape");
            }
        }
    }

    // The token of a JSON number; `integer` tells whether it has neither fraction nor exponent.
    bool number_token(std::string_view& token, bool& integer) {
        const std::size_t start = pos_;
        auto digits = [&] {
            const std::size_t d = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - d;
        };
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
            if (peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (digits() == 0) {
            if (at_end()) return eof_inside();
            return fail("invalid number");
        }
        integer = true;
        if (peek() == '.') {
            ++pos_;
            integer = false;
            if (digits() == 0) return at_end() ? eof_inside() : fail("invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            integer = false;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) return at_end() ? eof_inside() : fail("invalid number");
        }
        token = s_.substr(start, pos_ - start);
        return true;
    }

    bool is_number_start() const { return peek() == '-' || (peek() >= '0' && peek() <= '9'); }

    bool i64(std::int64_t& out) {
        skip_blanks();
        if (at_end()) return eof_inside();
        if (!is_number_start()) return wrong_type("i64");
        const std::size_t start = pos_;
        std::string_view token;
        bool integer = false;
        if (!number_token(token, integer)) return false;
        if (!integer) {
            pos_ = start;
            return fail("invalid type: floating point `" + std::string(token) + "`, expected i64");
        }
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
        if (ec != std::errc() || end != token.data() + token.size()) {
            pos_ = start;
            return fail("invalid value: integer `" + std::string(token) + "`, expected i64");
        }
        return true;
    }

    bool f64(double& out) {
        skip_blanks();
        if (at_end()) return eof_inside();
        if (!is_number_start()) return wrong_type("f64");
        std::string_view token;
        bool integer = false;
        if (!number_token(token, integer)) return false;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
        if (ec == std::errc::result_out_of_range) {
            // Too small reads as (nearly) zero; too large is refused below.
            const std::string copy(token);
            out = std::strtod(copy.c_str(), nullptr);
        } else if (ec != std::errc() || end != token.data() + token.size()) {
            return fail("invalid number");
        }
        if (!std::isfinite(out)) return fail("number out of range");
        return true;
    }

    bool f64_or_nan(double& out) {
        skip_blanks();
        if (peek() == 'n') {
            if (!literal("null")) return false;
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        return f64(out);
    }

    // Reads and drops one value of any type.
    bool skip_value(int depth = 0) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        skip_blanks();
        if (at_end()) return eof_inside();
        switch (peek()) {
            case '"': return string(scratch_);
            case 'n': return literal("null");
            case 't': return literal("true");
            case 'f': return literal("false");
            case '{':
            case '[': {
                const char close = peek() == '{' ? '}' : ']';
                const bool object = close == '}';
                ++pos_;
                skip_blanks();
                if (peek() == close) return ++pos_, true;
                while (true) {
                    if (object) {
                        skip_blanks();
                        if (peek() != '"') return at_end() ? eof_inside() : fail("key must be a string");
                        if (!string(scratch_) || !expect(':')) return false;
                    }
                    if (!skip_value(depth + 1)) return false;
                    skip_blanks();
                    if (at_end()) return eof_inside();
                    if (peek() == close) return ++pos_, true;
                    if (peek() != ',') return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
                    ++pos_;
                }
            }
            default: {
                std::string_view token;
                bool integer = false;
                if (!is_number_start()) return fail("expected value");
                return number_token(token, integer);
            }
        }
    }

    // A record with N fields, as an object or as an array in field order. read(i) reads
    // field i at the current place.
    template <std::size_t N, class ReadField>
    bool record(std::string_view name, const std::array<std::string_view, N>& keys, ReadField&& read) {
        skip_blanks();
        if (at_end()) return eof_inside();
        if (peek() == '[') {
            ++pos_;
            for (std::size_t i = 0; i < N; ++i) {
                skip_blanks();
                if (peek() == ']')
                    return fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(name) +
                                " with " + std::to_string(N) + " elements");
                if (i > 0 && !expect(',')) return false;
                if (!read(i)) return false;
            }
            skip_blanks();
            if (at_end()) return eof_inside();
            if (peek() != ']')
                return fail("invalid length: more than " + std::to_string(N) + " elements, expected struct " +
                            std::string(name) + " with " + std::to_string(N) + " elements");
            ++pos_;
            return true;
        }
        if (peek() != '{') return wrong_type("struct " + std::string(name));
        ++pos_;
        std::array<bool, N> seen{};
        skip_blanks();
        if (peek() == '}') {
            ++pos_;
        } else {
            while (true) {
                std::string& key = key_;
                skip_blanks();
                if (peek() != '"') return at_end() ? eof_inside() : fail("key must be a string");
                if (!string(key) || !expect(':')) return false;
                std::size_t i = 0;
                while (i < N && keys[i] != key) ++i;
                if (i == N) {
                    if (!skip_value()) return false;
                } else {
                    if (seen[i]) return fail("duplicate field `" + std::string(keys[i]) + "`");
                    if (!read(i)) return false;
                    seen[i] = true;
                }
                skip_blanks();
                if (at_end()) return eof_inside();
                if (peek() == '}') {
                    ++pos_;
                    break;
                }
                if (peek() != ',') return fail("expected `,` or `}`");
                ++pos_;
            }
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i]) return fail("missing field `" + std::string(keys[i]) + "`");
        return true;
    }

private:
    bool hex4(std::uint32_t& v) {
        if (s_.size() - pos_ < 4) return fail("EOF while parsing a string");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("invalid escape");
        }
        return true;
    }

    bool unicode_escape(std::string& out) {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (s_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string scratch_;  // skipped strings
    std::string key_;      // the key being matched
};

constexpr std::array<std::string_view, 10> kMetadataKeys = {"price",
                                                            "spread",
                                                            "l1_cnt",
                                                            "l1_size",
                                                            "trade_cnt_per_min",
                                                            "avg_trade_size",
                                                            "trade_volume_per_min",
                                                            "meta_trade_cnt_per_min",
                                                            "avg_meta_trade_size",
                                                            "meta_trade_volume_per_min"};

constexpr std::array<std::string_view, 12> kPayloadKeys = {"local_ts_ns",
                                                           "exchange",
                                                           "symbol",
                                                           "mid_price",
                                                           "y_pred",
                                                           "smoothed_y_pred",
                                                           "smoothed_y_pred_by_price",
                                                           "int_vol_calculater_volatility",
                                                           "composite_volatility",
                                                           "reference_volatility",
                                                           "adverse_bp",
                                                           "metadata_output"};

constexpr std::array<std::string_view, 3> kSignalKeys = {"pod_name", "event_ts_ns", "signal"};

bool read_metadata(Reader& r, UdpMetadataOutput& m) {
    double* fields[] = {&m.price,
                        &m.spread,
                        &m.l1_cnt,
                        &m.l1_size,
                        &m.trade_cnt_per_min,
                        &m.avg_trade_size,
                        &m.trade_volume_per_min,
                        &m.meta_trade_cnt_per_min,
                        &m.avg_meta_trade_size,
                        &m.meta_trade_volume_per_min};
    return r.record("UdpMetadataOutput", kMetadataKeys, [&](std::size_t i) { return r.f64(*fields[i]); });
}

bool read_payload(Reader& r, UdpSignalPayload& p) {
    return r.record("UdpSignalPayload", kPayloadKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return r.i64(p.local_ts_ns);
            case 1: return r.string(p.exchange);
            case 2: return r.string(p.symbol);
            case 3: return r.f64(p.mid_price);
            case 4: return r.f64_or_nan(p.y_pred);
            case 5: return r.f64_or_nan(p.smoothed_y_pred);
            case 6: return r.f64_or_nan(p.smoothed_y_pred_by_price);
            case 7: return r.f64(p.int_vol_calculater_volatility);
            case 8: return r.f64(p.composite_volatility);
            case 9: return r.f64(p.reference_volatility);
            case 10: return r.f64(p.adverse_bp);
            default: return read_metadata(r, p.metadata_output);
        }
    });
}

}  // namespace

tl::expected<UdpSignal, std::string> deserialize_udp_signal(std::string_view bytes) {
    Reader r(bytes);
    UdpSignal out;
    const bool ok = r.record("UdpSignal", kSignalKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return r.string(out.pod_name);
            case 1: return r.i64(out.event_ts_ns);
            default: return read_payload(r, out.signal);
        }
    });
    if (!ok) return tl::unexpected(std::move(r.error));
    r.skip_blanks();
    if (!r.at_end()) {
        r.fail("trailing characters");
        return tl::unexpected(std::move(r.error));
    }
    return out;
}

std::optional<events::Signal> to_signal(UdpSignal&& udp, primitives::Exchange exchange) {
    auto symbol = registry::parse_symbol(udp.signal.symbol, exchange);
    if (!symbol) return std::nullopt;
    UdpSignalPayload& p = udp.signal;
    const UdpMetadataOutput& m = p.metadata_output;
    return events::Signal{std::move(udp.pod_name),
                          std::move(*symbol),
                          std::move(p.exchange),
                          udp.event_ts_ns,
                          p.local_ts_ns,
                          p.mid_price,
                          p.y_pred,
                          p.smoothed_y_pred,
                          p.smoothed_y_pred_by_price,
                          p.int_vol_calculater_volatility,
                          p.composite_volatility,
                          p.reference_volatility,
                          p.adverse_bp,
                          events::SignalMetadata{m.price, m.spread, m.l1_cnt, m.l1_size, m.trade_cnt_per_min,
                                                 m.avg_trade_size, m.trade_volume_per_min, m.meta_trade_cnt_per_min,
                                                 m.avg_meta_trade_size, m.meta_trade_volume_per_min}};
}

}  // namespace corvanite::signal_manager::source
