#pragma once
// Asking the venue about one order of ours by its client order id, once for every venue.
//
// A venue gives only its documented lookup (`LookUpOrder`): the order as the venue holds it, or
// nullopt when the venue answers that it does not know the order. A lookup that fails for any
// reason (a refusal, a time-out, a server failure, an unreadable answer, a task that threw)
// answers nothing: it is asked again once the host's back-off is over and a growing pause of our
// own has passed after it, until the venue answers; the failure is told at once, then once a
// minute. Only the answer is posted, as one ev::OrderLookedUp. A lookup the venue refuses with the
// same client error three times in a row gives up (`gave_up`): asked again it would be refused
// again, and the open-order list and the fill read-back are to tell instead.
//
// Every ask waits its turn in the host's queue (host_queue.hpp) beside the other questions the
// daemon asks that host.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module {

inline constexpr std::string_view kOpLookUpOrder = "look_up_order";
// The pause before a failed lookup is asked again, counted from the end of the host's back-off;
// doubled after each failure up to the longest.
inline constexpr std::int64_t kLookUpRetryFirstMs = 1000;
inline constexpr std::int64_t kLookUpRetryLongestMs = 60'000;
// The same client error this many times in a row: the lookup gives up.
inline constexpr int kLookUpGiveUpAfter = 3;
// The most orders one executor asks about one by one at a time; beyond them, one open-order list
// and the fill read-back answer the rest together.
inline constexpr std::size_t kLookupsAtOnce = 5;

// nullopt: the venue says it does not know the order.
using LookUpResult = primitives::ApiResult<std::optional<primitives::Order>>;
using LookUpOrder =
    std::function<boost::asio::awaitable<LookUpResult>(primitives::Symbol, std::string client_order_id)>;

// How one adapter asks about one order. An empty `look_up`: the venue has no lookup the
// executor can use, and the executor asks the open-order list and the fill read-back instead.
struct OrderLookupSource {
    boost::asio::any_io_executor runtime;
    events::EventSender events;
    std::string base_url;  // the host whose back-off a failed lookup waits out
    LookUpOrder look_up;
    // The lookup by the venue's own order id, whose answer names the client id; empty where the
    // venue has none the executor can use.
    LookUpOrder look_up_by_id = {};
};

// A source whose `call(symbol, client_order_id)` starts the venue's lookup, as a coroutine of its
// own, so what it reads lives in its frame for as long as the venue call holds it.
template <class Adapter, class Call>
OrderLookupSource lookup_source_of(const Adapter& a, std::string base_url, Call call) {
    return {a.runtime, a.events, std::move(base_url),
            LookUpOrder([call = std::move(call)](primitives::Symbol symbol,
                                                 std::string client_order_id) -> boost::asio::awaitable<LookUpResult> {
                co_return co_await call(symbol, client_order_id);
            })};
}

// The source of a venue whose lookup is not used.
template <class Adapter>
OrderLookupSource no_lookup(const Adapter& a) {
    return {a.runtime, a.events, {}, {}};
}

// A refusal that asked again would be refused again: a 4xx answer that is no rate limit, no
// refusal of the request's time, nonce or signature and no refusal of the key.
bool plain_client_error(const primitives::ApiError& error);

// The lookups one executor runs: one per order at a time, at most kLookupsAtOnce in all. Each
// runs as a task on its source's runtime and ends with its answer, its giving up, the executor
// going, or `end` (the order's fate is known by another road). Event-loop thread; the tasks
// share what they need.
class Lookups {
public:
    Lookups();
    ~Lookups();
    Lookups(Lookups&&) noexcept;
    Lookups& operator=(Lookups&&) noexcept;

    // Asks the venue about the order; true while it is asked (also when it already was), false
    // where the source has no lookup or kLookupsAtOnce others are asked now.
    bool look_up(OrderLookupSource source, primitives::Symbol symbol, std::string client_order_id);
    // The same by the venue's order id: the ev::OrderLookedUp carries `order_id` and the client
    // id the venue's answer names.
    bool look_up_id(OrderLookupSource source, primitives::Symbol symbol, std::string order_id);
    // The order's fate is known: its lookup sends nothing more and posts nothing.
    void end(std::string_view client_order_id);
    // Orders asked about now.
    std::size_t running() const;

    struct State;  // shared with the lookup tasks

private:
    std::shared_ptr<State> state_;
};

// One lookup apart from any executor's Lookups: no bound, and it ends only with its answer, its
// giving up or the executor going. Nothing is asked where the source has no such lookup.
void look_up_order(OrderLookupSource source, primitives::Symbol symbol, std::string client_order_id);
void look_up_order_id(OrderLookupSource source, primitives::Symbol symbol, std::string order_id);

namespace binance {
struct BinanceAdapter;
OrderLookupSource order_lookup_source(const BinanceAdapter& a);
}  // namespace binance
namespace okx {
struct OkxAdapter;
OrderLookupSource order_lookup_source(const OkxAdapter& a);
}  // namespace okx
namespace hyperliquid {
struct HyperliquidAdapter;
OrderLookupSource order_lookup_source(const HyperliquidAdapter& a);
}  // namespace hyperliquid
namespace aster {
struct AsterAdapter;
OrderLookupSource order_lookup_source(const AsterAdapter& a);
}  // namespace aster
namespace orderly {
struct OrderlyAdapter;
OrderLookupSource order_lookup_source(const OrderlyAdapter& a);
}  // namespace orderly
namespace gateio {
struct GateioAdapter;
OrderLookupSource order_lookup_source(const GateioAdapter& a);
}  // namespace gateio
namespace deribit {
struct DeribitAdapter;
OrderLookupSource order_lookup_source(const DeribitAdapter& a);
}  // namespace deribit
namespace kucoin {
struct KucoinAdapter;
OrderLookupSource order_lookup_source(const KucoinAdapter& a);
}  // namespace kucoin
namespace bybit {
struct BybitAdapter;
OrderLookupSource order_lookup_source(const BybitAdapter& a);
}  // namespace bybit
namespace bitget {
struct BitgetAdapter;
OrderLookupSource order_lookup_source(const BitgetAdapter& a);
}  // namespace bitget
namespace kraken {
struct KrakenFuturesAdapter;
OrderLookupSource order_lookup_source(const KrakenFuturesAdapter& a);
}  // namespace kraken
namespace kraken_spot {
struct KrakenSpotAdapter;
OrderLookupSource order_lookup_source(const KrakenSpotAdapter& a);
}  // namespace kraken_spot

}  // namespace corvanite::api_module
