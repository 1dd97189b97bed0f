#pragma once
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::primitives {

namespace detail {
// One distinct asset code, kept for the life of the process: assets point at these, so copies
// are a pointer and equal codes share one entry.
struct AssetEntry {
    std::string text;
    std::size_t hash = 0;  // std::hash of the text, so hashed containers order as text keys do
    bool stablecoin = false;
};
// The entry of the empty code, shared by every default asset. Constant-initialised, so static
// objects of other files may hold default assets; clang does not take libstdc++'s empty
// string as a constant, and there it is zero-filled until its (trivial) construction.
#if defined(__clang__)
#define CORVANITE_EMPTY_ASSET_INIT
#else
#define CORVANITE_EMPTY_ASSET_INIT constinit
#endif
extern CORVANITE_EMPTY_ASSET_INIT AssetEntry empty_asset;
}  // namespace detail

// A lower-case asset code ("btc", "usdt"). Equality, ordering and hashing look at the text
// alone. The type itself never changes case; readers lower-case venue texts first.
//
// Codes are interned process-wide: copying, comparing and hashing cost a pointer, and an asset
// made from a code seen before neither locks nor allocates. Safe from any thread.
class Asset {
public:
    Asset() noexcept : entry_(&detail::empty_asset) {}
    Asset(std::string_view text) : entry_(intern(text)) {}
    Asset(const std::string& text) : entry_(intern(text)) {}
    Asset(const char* text) : entry_(intern(text)) {}

    // An asset from a venue text, ASCII letters lower-cased.
    static Asset lowercased(std::string_view text);

    const std::string& text() const noexcept { return entry_->text; }
    bool is_stablecoin() const noexcept { return entry_->stablecoin; }
    std::size_t hash() const noexcept { return entry_->hash; }

    friend bool operator==(const Asset& a, const Asset& b) noexcept { return a.entry_ == b.entry_; }
    friend bool operator==(const Asset& a, std::string_view b) noexcept { return a.text() == b; }
    friend bool operator==(const Asset& a, const char* b) noexcept { return a.text() == b; }
    friend bool operator==(const Asset& a, const std::string& b) noexcept { return a.text() == b; }
    friend std::strong_ordering operator<=>(const Asset& a, const Asset& b) noexcept {
        if (a.entry_ == b.entry_) return std::strong_ordering::equal;
        return a.text() <=> b.text();
    }

private:
    static const detail::AssetEntry* intern(std::string_view text);

    const detail::AssetEntry* entry_;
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
    std::size_t operator()(const corvanite::primitives::Asset& a) const noexcept { return a.hash(); }
};

template <>
struct std::hash<corvanite::primitives::Symbol> {
    std::size_t operator()(const corvanite::primitives::Symbol& s) const noexcept {
        const std::size_t h = s.base.hash();
        return h ^ (s.quote.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
