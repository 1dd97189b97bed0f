#pragma once
// Lists a venue hands out a page at a time. The walk asks page after page, each from the
// cursor the previous one gave, until a page says the list ends; a list still going at the
// page cap is an error ("<operation>: truncated at N pages"), never a short list passed off
// as the whole one. A venue supplies only how one page is asked for and read:
//
//     auto fetch = [client, symbol](const std::string& cursor) -> asio::awaitable<ApiResult<Page<Order>>> {...};
//     co_return co_await paging::read_pages<Order>("get_user_trades", kMaxPages, std::string(), fetch);
//
// A page decides whether another follows on its raw form (row count, cursor) before its rows
// are read, so a row that cannot be read never ends the walk early.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api::paging {

// One page: its rows, and where the next page starts (none when this one was the last).
template <class Item, class Cursor = std::string>
struct Page {
    std::vector<Item> items;
    std::optional<Cursor> next;
};

// A row of a list that cannot be read or named is left out with a WARN of this target and
// message (fields `list`, `element`, `why`), never silently: a caller showing the list as a
// whole can tell that it is not.
inline constexpr std::string_view kLeftOutTarget = "corvanite::list";
inline constexpr std::string_view kLeftOut = "list element left out";
void warn_left_out(std::string_view list, std::string_view element, std::string_view why);

// Parse "<operation>: truncated at <pages> pages".
primitives::ApiError truncated(std::string_view operation, int pages);

// A text cursor goes into the next request as the venue gave it only when every byte can be
// sent unencoded (what the venue signed into it is what it must get back).
std::optional<primitives::ApiError> unsendable(std::string_view operation, const std::string& cursor);
inline std::optional<primitives::ApiError> unsendable(std::string_view, std::int64_t) { return std::nullopt; }

// `fetch(cursor)` asks one page. The walk starts at `first`; a page whose next cursor is the
// one it was asked with ends it too (the venue has nothing newer to give).
template <class Item, class Cursor, class Fetch>
boost::asio::awaitable<primitives::ApiResult<std::vector<Item>>> read_pages(std::string operation, int max_pages,
                                                                           Cursor first, Fetch fetch) {
    std::vector<Item> out;
    Cursor at = std::move(first);
    for (int pages = 1;; ++pages) {
        auto op = fetch(at);
        primitives::ApiResult<Page<Item, Cursor>> page = co_await std::move(op);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        out.insert(out.end(), std::make_move_iterator(page->items.begin()), std::make_move_iterator(page->items.end()));
        if (!page->next || *page->next == at) co_return out;
        if (pages >= max_pages) co_return tl::unexpected(truncated(operation, max_pages));
        if (auto bad = unsendable(operation, *page->next)) co_return tl::unexpected(std::move(*bad));
        at = std::move(*page->next);
    }
}

}  // namespace corvanite::api::paging
