#pragma once
// How each venue's adapter reads its trades back after a gap in its private stream (see
// fill_recovery.hpp): the venue's own trade-list call, paging to the end of the gap.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "executor/api_module/fill_recovery.hpp"

namespace corvanite::api_module {

// A source whose `call(symbol or symbols, since)` starts the venue's read. The reader is a
// coroutine of its own, so what it reads lives in its frame for as long as the venue call that
// may hold it by reference.
// `list`: the trade list it reads, whose row of the budget table paces its reads.
template <class Read, class Adapter, class Call>
FillSource fill_source_of(const Adapter& a, std::string base_url, Call call, TradeList list) {
    using Arg = std::conditional_t<std::is_same_v<Read, ReadSymbolFills>, primitives::Symbol, std::vector<primitives::Symbol>>;
    return {a.runtime, a.events, std::move(base_url),
            Read([call = std::move(call)](Arg what, std::int64_t since) -> boost::asio::awaitable<FillsResult> {
                co_return co_await call(what, since);
            }),
            list};
}

template <class Adapter, class Call>
FillSource per_symbol_source(const Adapter& a, std::string base_url, Call call,
                             TradeList list = TradeList::Undocumented) {
    return fill_source_of<ReadSymbolFills>(a, std::move(base_url), std::move(call), list);
}

template <class Adapter, class Call>
FillSource account_source(const Adapter& a, std::string base_url, Call call, TradeList list = TradeList::Undocumented) {
    return fill_source_of<ReadAccountFills>(a, std::move(base_url), std::move(call), list);
}

namespace binance {
struct BinanceAdapter;
FillSource fill_source(const BinanceAdapter& a);
}  // namespace binance
namespace okx {
struct OkxAdapter;
FillSource fill_source(const OkxAdapter& a);
}  // namespace okx
namespace hyperliquid {
struct HyperliquidAdapter;
FillSource fill_source(const HyperliquidAdapter& a);
}  // namespace hyperliquid
namespace aster {
struct AsterAdapter;
FillSource fill_source(const AsterAdapter& a);
}  // namespace aster
namespace orderly {
struct OrderlyAdapter;
FillSource fill_source(const OrderlyAdapter& a);
}  // namespace orderly
namespace gateio {
struct GateioAdapter;
FillSource fill_source(const GateioAdapter& a);
}  // namespace gateio
namespace deribit {
struct DeribitAdapter;
FillSource fill_source(const DeribitAdapter& a);
}  // namespace deribit
namespace kucoin {
struct KucoinAdapter;
FillSource fill_source(const KucoinAdapter& a);
}  // namespace kucoin
namespace bybit {
struct BybitAdapter;
FillSource fill_source(const BybitAdapter& a);
}  // namespace bybit
namespace bitget {
struct BitgetAdapter;
FillSource fill_source(const BitgetAdapter& a);
}  // namespace bitget
namespace kraken {
struct KrakenFuturesAdapter;
FillSource fill_source(const KrakenFuturesAdapter& a);
}  // namespace kraken
namespace kraken_spot {
struct KrakenSpotAdapter;
FillSource fill_source(const KrakenSpotAdapter& a);
}  // namespace kraken_spot

}  // namespace corvanite::api_module
