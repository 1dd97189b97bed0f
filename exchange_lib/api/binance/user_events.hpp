#pragma once
// Binance user-data stream events: one text frame in, the executor events it carries out, in
// the order they are to be sent. Futures and portfolio margin send ORDER_TRADE_UPDATE and
// ACCOUNT_UPDATE; spot sends executionReport and outboundAccountPosition wrapped in "event".
// Every other event type, and a frame that is not usable, gives no event at all: a frame
// never yields part of its events. Each event maps one to one onto what the stream forwards:
// BalanceUpdate, PositionUpdate, OrderUpdate and (spot executions) OrderFill. Frames are read
// on demand: members that are not read are checked for structure only.
//
//     api::FrameParser parser;   // one per connection
//     for (auto& ev : parse_futures_event(parser, text)) event_tx.send(std::move(ev));
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::user_data_stream::binance {

using api::FrameParser;
using events::ExecutorEvent;
using primitives::Asset;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::user_data_stream::binance";

// Base asset → the traded symbol with that base; turns spot base balances into positions.
using BaseAssetMap = std::unordered_map<Asset, Symbol>;
// From the traded symbols; of several with the same base, the later one wins.
BaseAssetMap base_asset_map(const std::vector<Symbol>& traded);

// Futures and portfolio-margin stream frames.
std::vector<ExecutorEvent> parse_futures_event(FrameParser& parser, std::string_view text);
// Spot stream frames; symbols are resolved among `exchange`'s pairs (Aster sends Binance's form
// for its own pairs, such as ETHBTC).
std::vector<ExecutorEvent> parse_spot_event(FrameParser& parser, std::string_view text, const BaseAssetMap& bases,
                                            primitives::Exchange exchange = primitives::Exchange::Binance);

}  // namespace corvanite::user_data_stream::binance
