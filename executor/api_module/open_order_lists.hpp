#pragma once
// An executor's open-order lists, once for every venue: a venue gives only how it lists the
// account's open orders (`OpenOrderSource`). Each list waits its turn in the host's queue
// (host_queue.hpp) beside the lookups and read-backs, is stamped with the moment it was asked
// (the venue built it after then), and comes back as one ev::OpenOrdersSnapshot, or one
// RestQueryError "get_open_orders". A list asked for while another waits for its turn joins it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::api_module {

inline constexpr std::string_view kOpListOpenOrders = "get_open_orders";

using OpenOrderList = primitives::ApiResult<std::vector<primitives::OpenOrder>>;
using ListOpenOrders = std::function<boost::asio::awaitable<OpenOrderList>()>;

struct OpenOrderSource {
    boost::asio::any_io_executor runtime;
    events::EventSender events;
    std::string base_url;  // the host whose queue the list waits in
    ListOpenOrders list;
};

// A source whose `call()` starts the venue's list, as a coroutine of its own, so what it reads
// lives in its frame for as long as the venue call holds it.
template <class Adapter, class Call>
OpenOrderSource open_order_source_of(const Adapter& a, std::string base_url, Call call) {
    return {a.runtime, a.events, std::move(base_url),
            ListOpenOrders([call = std::move(call)]() -> boost::asio::awaitable<OpenOrderList> {
                co_return co_await call();
            })};
}

// One executor's lists. Event-loop thread; the list itself runs on the source's runtime.
class OpenOrderLists {
public:
    OpenOrderLists();
    ~OpenOrderLists();
    OpenOrderLists(OpenOrderLists&&) noexcept;
    OpenOrderLists& operator=(OpenOrderLists&&) noexcept;

    // Asks for a list, unless one waits for its turn already (that one answers this ask too).
    void ask(OpenOrderSource source);

    struct State;  // shared with the list task

private:
    std::shared_ptr<State> state_;
};

namespace binance {
struct BinanceAdapter;
OpenOrderSource open_order_source(const BinanceAdapter& a);
}  // namespace binance
namespace okx {
struct OkxAdapter;
OpenOrderSource open_order_source(const OkxAdapter& a);
}  // namespace okx
namespace hyperliquid {
struct HyperliquidAdapter;
OpenOrderSource open_order_source(const HyperliquidAdapter& a);
}  // namespace hyperliquid
namespace aster {
struct AsterAdapter;
OpenOrderSource open_order_source(const AsterAdapter& a);
}  // namespace aster
namespace orderly {
struct OrderlyAdapter;
OpenOrderSource open_order_source(const OrderlyAdapter& a);
}  // namespace orderly
namespace gateio {
struct GateioAdapter;
OpenOrderSource open_order_source(const GateioAdapter& a);
}  // namespace gateio
namespace deribit {
struct DeribitAdapter;
OpenOrderSource open_order_source(const DeribitAdapter& a);
}  // namespace deribit
namespace kucoin {
struct KucoinAdapter;
OpenOrderSource open_order_source(const KucoinAdapter& a);
}  // namespace kucoin
namespace bybit {
struct BybitAdapter;
OpenOrderSource open_order_source(const BybitAdapter& a);
}  // namespace bybit
namespace bitget {
struct BitgetAdapter;
OpenOrderSource open_order_source(const BitgetAdapter& a);
}  // namespace bitget
namespace kraken {
struct KrakenFuturesAdapter;
OpenOrderSource open_order_source(const KrakenFuturesAdapter& a);
}  // namespace kraken
namespace kraken_spot {
struct KrakenSpotAdapter;
OpenOrderSource open_order_source(const KrakenSpotAdapter& a);
}  // namespace kraken_spot

}  // namespace corvanite::api_module
