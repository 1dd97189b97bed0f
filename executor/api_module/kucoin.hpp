#pragma once
// The KuCoin adapter (futures and spot): orders go over REST on the shared REST order path
// (admitted by the shared Admission: 60 per 10 s, 360 a minute, the back-off); KuCoin has no
// amend, so every amend is refused. Refreshes spawn the REST query tasks below. Nothing here
// waits for an answer.
//
//     auto adapter = api_module::kucoin::new_futures(credential, event_tx, runtime, settings);
//     api_module::ApiModule api(std::move(adapter));
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::kucoin {

using corvanite::kucoin::KucoinClient;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kOpAccountBalances = "get_account_balances";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpSpotAccount = "get_spot_account";
inline constexpr std::string_view kOpFeeRates = "get_fee_rates";

struct KucoinAdapter {
    bool spot = false;
    KucoinClient client;
    boost::asio::any_io_executor runtime;
    // Spot: shared with the spot private stream; futures: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    rest_orders::RestOrderPath orders;

    bool is_spot() const noexcept { return spot; }
};

// How a request becomes a KuCoin REST call, and how the answer is read, for one market.
std::shared_ptr<rest_orders::RestVenue> rest_venue(std::shared_ptr<const KucoinClient> client, bool spot);

// On an existing client (tests point it at a loopback server).
KucoinAdapter make(KucoinClient client, bool spot, SharedSymbols symbols, events::EventSender events,
                   boost::asio::any_io_executor runtime, const ApiSettings& settings);
KucoinAdapter new_futures(credential::KucoinCredential credential, events::EventSender events,
                          boost::asio::any_io_executor runtime, const ApiSettings& settings);
KucoinAdapter new_spot(credential::KucoinCredential credential, SharedSymbols symbols, events::EventSender events,
                       boost::asio::any_io_executor runtime, const ApiSettings& settings);

bool submit_order(KucoinAdapter& a, OrderRequest request);
bool submit_cancel(KucoinAdapter& a, Symbol symbol, std::string client_order_id);
// Always false: KuCoin orders cannot be amended; the order keeps its price and size.
bool submit_amend(KucoinAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; instruments wait it out.
void refresh_account(KucoinAdapter& a);
void refresh_instruments(KucoinAdapter& a);
// The account's actual rates, read on the first traded spot pair (else BTC-USDT) or on XBTUSDTM:
// a FeeRateSnapshot. KuCoin's pushes carry no fee, so every pushed fill is charged at these.
void refresh_fee_rates(KucoinAdapter& a, FeeReadPass pass);
// KuCoin's funding-fee history is not read: logged at DEBUG and skipped.
void refresh_funding_fees(KucoinAdapter& a);
// Spot: replaces the shared list; futures: ignored.
void set_symbols(KucoinAdapter& a, std::vector<Symbol> symbols);

// The query tasks: their snapshots, or one RestQueryError naming the query.
boost::asio::awaitable<void> get_account_balances(KucoinClient client, events::EventSender events);
boost::asio::awaitable<void> get_positions(KucoinClient client, events::EventSender events);
// BalanceSnapshot and PositionSnapshot (or RestQueryError "get_spot_account"), then
// TotalEquityUpdate when the account could be valued.
boost::asio::awaitable<void> get_spot_account(KucoinClient client, std::vector<Symbol> symbols,
                                              events::EventSender events);
boost::asio::awaitable<void> get_instruments(KucoinClient client, bool spot, events::EventSender events);
// The fee read alone, holding its client (api_module/fee_reads.hpp sends the answer, or
// RestQueryError "get_fee_rates").
boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(KucoinClient client, bool spot,
                                                                               Symbol symbol);

}  // namespace corvanite::api_module::kucoin
