#pragma once
// Asking the venue about one order of ours by its client order id, once for every venue.
//
// A venue gives only its documented lookup (`LookUpOrder`): the order as the venue holds it, or
// nullopt when the venue answers that it does not know the order. A lookup that fails for any
// reason (a refusal, a time-out, a server failure, an unreadable answer, a task that threw)
// answers nothing: it is asked again once the host's back-off and a growing pause of our own
// have passed, with a WARN each minute, until the venue answers. Only the answer is posted, as
// one ev::OrderLookedUp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module {

inline constexpr std::string_view kOpLookUpOrder = "look_up_order";
// The pause before a failed lookup is asked again, when the host holds no longer wait; doubled
// after each failure up to the longest.
inline constexpr std::int64_t kLookUpRetryFirstMs = 1000;
inline constexpr std::int64_t kLookUpRetryLongestMs = 30'000;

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

// Starts asking about one order on the source's runtime; the answer comes back as one
// ev::OrderLookedUp. Asking stops once the executor has gone.
void look_up_order(OrderLookupSource source, primitives::Symbol symbol, std::string client_order_id);
// The same by the venue's order id: the ev::OrderLookedUp carries `order_id` and the client id
// the venue's answer names. Nothing is asked where the source has no such lookup.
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
