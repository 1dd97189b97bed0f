#pragma once
// Reading back the fills a gap in the private stream may have hidden, once for every venue.
//
// A venue gives only how it reads an account's trades (`FillSource`: per symbol or for the
// whole account at once, each read paging to the end of the gap). `ReadBack` runs at most one
// read-back per executor: after a reconnect it waits kRecoverySettle (the subscription just sent
// takes a moment to work at the venue, and a fill made meanwhile must still be read), asks for
// the trades of each symbol since its `since`, and posts each as an OrderFill with info source
// QueryOrderApi, oldest first, then a FillReadBackDone. The executor drops the ones it has seen
// by trade id.
//
// A read that failed, for whatever reason (a refusal of any status or code, a time-out, an
// unreadable answer, a read that threw), says nothing of what traded: its symbols stay wanted and
// are asked again once the host's back-off is over and a pause of our own has passed after it,
// for as long as it takes, and no FillReadBackDone is posted meanwhile. The first refusal is
// reported as a RestQueryError "get_user_trades", then one a minute while the venue keeps
// refusing. A gap asked for while a read-back is pending joins it: each symbol is read from the
// earliest `since` not yet read. Reads keep the host's request budget (read_budget.hpp), one
// after another at even gaps, and each takes its turn in the host's queue (host_queue.hpp) ahead
// of the questions waiting there: the symbols it holds wait for no more than one answer in
// flight.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/api_module/read_budget.hpp"

namespace corvanite::api_module {

inline constexpr std::string_view kOpUserTrades = "get_user_trades";
inline constexpr std::chrono::milliseconds kRecoverySettle{1500};
// The pause before a failed read-back is asked again, counted from the end of the host's
// back-off; doubled after each failure up to the longest.
inline constexpr std::int64_t kReadBackRetryFirstMs = 1000;
inline constexpr std::int64_t kReadBackRetryLongestMs = 60'000;

using Fills = std::vector<primitives::Order>;
using FillsResult = primitives::ApiResult<Fills>;
// One symbol's trades since `since_ms` (wall-clock ms), every page of them.
using ReadSymbolFills = std::function<boost::asio::awaitable<FillsResult>(primitives::Symbol, std::int64_t since_ms)>;
// The account's trades of `symbols` since `since_ms`, in one walk for all of them.
using ReadAccountFills =
    std::function<boost::asio::awaitable<FillsResult>(std::vector<primitives::Symbol>, std::int64_t since_ms)>;

// How one adapter reads its trades back.
struct FillSource {
    boost::asio::any_io_executor runtime;
    events::EventSender events;
    std::string base_url;  // the host whose back-off a failed read waits out
    std::variant<ReadSymbolFills, ReadAccountFills> read;
    TradeList trade_list = TradeList::Undocumented;  // the host budget its reads keep (read_budget.hpp)
};

// Posts `fills` oldest first (stable for equal times) as OrderFill events.
void post_recovered_fills(const events::EventSender& tx, Fills fills);

// One executor's read-backs. Event-loop thread; the read-back itself runs on the source's
// runtime.
class ReadBack {
public:
    ReadBack();
    ~ReadBack();
    ReadBack(ReadBack&&) noexcept;
    ReadBack& operator=(ReadBack&&) noexcept;

    // Fills of `symbols` since `since_ms` are wanted: starts a read-back, or joins the one
    // pending (whose source then stays the one it started with). `settle`: a stream has just
    // subscribed, so the read waits kRecoverySettle first. When nothing is left to read, a
    // FillReadBackDone counting every ask answered follows the fills on the source's channel.
    void ask(FillSource source, std::vector<primitives::Symbol> symbols, std::int64_t since_ms, bool settle);
    // A read-back runs or waits to be asked again.
    bool pending() const;

    struct State;  // shared with the read-back task

private:
    std::shared_ptr<State> state_;
};

}  // namespace corvanite::api_module
