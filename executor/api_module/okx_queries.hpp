#pragma once
// The OKX adapter's REST query tasks: one request each, answered only by events: the
// snapshot(s) on success, or one RestQueryError naming the query. Nothing is retried; a closed
// executor channel drops the events.
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/ws_api/okx/inst_id_codes.hpp"

namespace corvanite::api_module::okx {

using corvanite::okx::OkxClient;
using primitives::InstrumentKind;

inline constexpr std::string_view kOpBalanceInfo = "get_balance_info";
inline constexpr std::string_view kOpSpotAccount = "get_spot_account";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpInstruments = "get_instruments";
inline constexpr std::string_view kOpFeeRates = "get_fee_rates";
inline constexpr std::string_view kOpFundingFees = "get_funding_fee_history";

// TotalEquityUpdate (when OKX gave one), BalanceSnapshot, then MarginInfoSnapshot (1 / OKX's
// margin ratio) when the account has a margin ratio.
boost::asio::awaitable<void> get_balance_info(OkxClient client, events::EventSender events);
// TotalEquityUpdate (when present), BalanceSnapshot and PositionSnapshot (base balances of
// `symbols`).
boost::asio::awaitable<void> get_spot_account(OkxClient client, std::vector<primitives::Symbol> symbols,
                                              events::EventSender events);
boost::asio::awaitable<void> get_positions(OkxClient client, InstrumentKind kind, events::EventSender events);
// Replaces the instrument codes, then InstrumentInfoSnapshot. An empty answer is an error and
// keeps every code: an empty market would make every order fail.
boost::asio::awaitable<void> get_instruments(OkxClient client, InstrumentKind kind, ws_api::okx::SharedInstIdCodes codes,
                                             events::EventSender events);
// The read alone, holding its client (api_module/fee_reads.hpp sends the answer).
boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(OkxClient client, InstrumentKind kind);
boost::asio::awaitable<void> get_funding_fee_history(OkxClient client, std::int64_t begin_ms, std::int64_t end_ms,
                                                     events::EventSender events);

}  // namespace corvanite::api_module::okx
