#pragma once
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::primitives {

// A lower-case asset code ("btc", "usdt"). Equality, ordering and hashing look at the text
// alone. The type itself never changes case; readers lower-case venue texts first.
class Asset {
public:
    Asset() = default;
    Asset(std::string text) : text_(std::move(text)) {}
    Asset(std::string_view text) : text_(text) {}
    Asset(const char* text) : text_(text) {}

    // An asset from a venue text, ASCII letters lower-cased.
    static Asset lowercased(std::string_view text);

    const std::string& text() const { return text_; }
    bool is_stablecoin() const;

    friend bool operator==(const Asset& a, const Asset& b) { return a.text_ == b.text_; }
    friend bool operator==(const Asset& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const Asset& a, const char* b) { return a.text_ == b; }
    friend bool operator==(const Asset& a, const std::string& b) { return a.text_ == b; }
    friend std::strong_ordering operator<=>(const Asset& a, const Asset& b) { return a.text_ <=> b.text_; }

private:
    std::string text_;  // short codes fit the small-string buffer: copies do not allocate
};

// A trading pair.
struct Symbol {
    Asset base;
    Asset quote;

    // "btc-usdt" in any case, blanks around each code allowed; nothing otherwise.
    static std::optional<Symbol> parse_canonical(std::string_view text);
    // base and quote run together: "btcusdt".
    std::string concat() const;

    friend bool operator==(const Symbol& a, const Symbol& b) = default;
    friend std::strong_ordering operator<=>(const Symbol& a, const Symbol& b) = default;
};

// The stablecoins counted at one US dollar, in search order.
inline constexpr std::string_view kStablecoins[] = {"usdt", "usdc", "usd1", "fdusd", "dai", "usd"};

}  // namespace corvanite::primitives

template <>
struct std::hash<corvanite::primitives::Asset> {
    std::size_t operator()(const corvanite::primitives::Asset& a) const noexcept {
        return std::hash<std::string>{}(a.text());
    }
};

template <>
struct std::hash<corvanite::primitives::Symbol> {
    std::size_t operator()(const corvanite::primitives::Symbol& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.base.text());
        return h ^ (std::hash<std::string>{}(s.quote.text()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
