#include "exchange_lib/primitives/symbol.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "exchange_lib/utils/text.hpp"

namespace corvanite::primitives {

namespace detail {
CORVANITE_EMPTY_ASSET_INIT AssetEntry empty_asset{};
}  // namespace detail

namespace {

std::size_t text_hash(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

// Set before main: until then the empty code hashes as 0 (no static table keys on it).
[[maybe_unused]] const bool empty_asset_hashed = (detail::empty_asset.hash = text_hash({}), true);

bool is_stablecoin_text(std::string_view text) {
    for (std::string_view s : kStablecoins) {
        if (text == s) return true;
    }
    return false;
}

// Open addressing over published tables: lookups take no lock (slots only ever go from null
// to an entry, and a grown table is published whole, the old one kept), inserts are serialised.
// A lookup that misses on a table being replaced retries under the lock, so it never makes a
// second entry for a code.
class Interner {
public:
    const detail::AssetEntry* find(std::string_view text, std::size_t hash) const noexcept {
        return find_in(*table_.load(std::memory_order_acquire), text, hash);
    }

    const detail::AssetEntry* insert(std::string_view text, std::size_t hash) {
        std::lock_guard lock(mutex_);
        const Table* table = table_.load(std::memory_order_relaxed);
        if (const detail::AssetEntry* e = find_in(*table, text, hash)) return e;
        if ((count_ + 1) * 2 > table->size) table = grow(*table);
        const detail::AssetEntry* e = &entries_.emplace_back(
            detail::AssetEntry{std::string(text), hash, is_stablecoin_text(text)});
        place(*table, e, std::memory_order_release);
        ++count_;
        return e;
    }

    Interner() { table_.store(make_table(kFirstSize), std::memory_order_release); }

private:
    static constexpr std::size_t kFirstSize = 256;

    struct Table {
        std::size_t size = 0;  // a power of two
        std::unique_ptr<std::atomic<const detail::AssetEntry*>[]> slots;
    };

    static const detail::AssetEntry* find_in(const Table& t, std::string_view text, std::size_t hash) noexcept {
        const std::size_t mask = t.size - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const detail::AssetEntry* e = t.slots[i].load(std::memory_order_acquire);
            if (e == nullptr) return nullptr;
            if (e->hash == hash && e->text == text) return e;
        }
    }

    static void place(const Table& t, const detail::AssetEntry* e, std::memory_order order) noexcept {
        const std::size_t mask = t.size - 1;
        std::size_t i = e->hash & mask;
        while (t.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
        t.slots[i].store(e, order);
    }

    const Table* make_table(std::size_t size) {
        auto t = std::make_unique<Table>();
        t->size = size;
        t->slots = std::make_unique<std::atomic<const detail::AssetEntry*>[]>(size);
        for (std::size_t i = 0; i < size; ++i) t->slots[i].store(nullptr, std::memory_order_relaxed);
        tables_.push_back(std::move(t));
        return tables_.back().get();
    }

    const Table* grow(const Table& old) {
        const Table* t = make_table(old.size * 2);
        for (const detail::AssetEntry& e : entries_) place(*t, &e, std::memory_order_relaxed);
        table_.store(t, std::memory_order_release);
        return t;
    }

    std::atomic<const Table*> table_{nullptr};
    std::mutex mutex_;
    std::size_t count_ = 0;
    std::deque<detail::AssetEntry> entries_;     // addresses stay put as it grows
    std::vector<std::unique_ptr<Table>> tables_;  // every table ever published
};

// Never destroyed: assets in static objects may still be read while the process exits.
Interner& interner() {
    static Interner* const table = new Interner;
    return *table;
}

}  // namespace

const detail::AssetEntry* Asset::intern(std::string_view text) {
    if (text.empty()) return &detail::empty_asset;
    const std::size_t hash = text_hash(text);
    Interner& table = interner();
    if (const detail::AssetEntry* e = table.find(text, hash)) return e;
    return table.insert(text, hash);
}

Asset Asset::lowercased(std::string_view text) {
    std::size_t first_upper = 0;
    while (first_upper < text.size() && !(text[first_upper] >= 'A' && text[first_upper] <= 'Z')) ++first_upper;
    if (first_upper == text.size()) return Asset(text);
    // Venue codes are short: lower-case on the stack so a known code allocates nothing.
    char small[64];
    std::string large;
    char* out = small;
    if (text.size() > sizeof small) {
        large.resize(text.size());
        out = large.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return Asset(std::string_view(out, text.size()));
}

std::optional<Symbol> Symbol::parse_canonical(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view base = text.substr(0, dash);
    std::string_view quote = text.substr(dash + 1);
    if (quote.find('-') != std::string_view::npos) return std::nullopt;
    base = utils::trim(base);
    quote = utils::trim(quote);
    if (base.empty() || quote.empty()) return std::nullopt;
    return Symbol{Asset::lowercased(base), Asset::lowercased(quote)};
}

std::string Symbol::concat() const {
    std::string out;
    out.reserve(base.text().size() + quote.text().size());
    out += base.text();
    out += quote.text();
    return out;
}

}  // namespace corvanite::primitives
