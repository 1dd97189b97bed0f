#pragma once
// The Orderly adapter: orders go over REST on the shared REST order path (admitted by the shared
// Admission: 60 per 10 s, 360 a minute, the back-off; an admitted cancel counts in both
// windows). Orderly orders are not amended here: every amend is refused and the order keeps its
// price and size. Refreshes spawn the REST query tasks below; nothing here waits for an answer.
//
//     auto adapter = api_module::orderly::make_adapter(credential, event_tx, runtime, settings);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::orderly {

using corvanite::orderly::OrderlyClient;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kOpAccount = "get_account";
inline constexpr std::string_view kOpFeeRates = "get_fee_rates";
inline constexpr std::string_view kOpFundingFees = "get_funding_fees";

// The settings of an Orderly executor: windows, the instrument kind its instruments are read as,
// and the testnet flag.
struct AdapterSettings {
    std::uint64_t window1_limit = 60;
    std::uint64_t window2_limit = 360;
    primitives::InstrumentKind kind = primitives::InstrumentKind::Swap;
    bool testnet = false;
};

struct OrderlyAdapter {
    OrderlyClient client;
    boost::asio::any_io_executor runtime;
    events::EventSender events;
    Admission admission;
    rest_orders::RestOrderPath orders;
    primitives::InstrumentKind kind = primitives::InstrumentKind::Swap;

    bool is_spot() const noexcept { return false; }
};

std::shared_ptr<rest_orders::RestVenue> rest_venue(std::shared_ptr<const OrderlyClient> client);

// On an existing client (tests point it at a loopback server).
OrderlyAdapter make(OrderlyClient client, events::EventSender events, boost::asio::any_io_executor runtime,
                    const AdapterSettings& settings);
OrderlyAdapter new_adapter(credential::OrderlyCredential credential, events::EventSender events,
                           boost::asio::any_io_executor runtime, const AdapterSettings& settings);

bool submit_order(OrderlyAdapter& a, OrderRequest request);
// Passes once the back-off has passed and counts one in both windows.
bool submit_cancel(OrderlyAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(OrderlyAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; the others wait it out.
void refresh_account(OrderlyAdapter& a);
void refresh_instruments(OrderlyAdapter& a);
void refresh_fee_rates(OrderlyAdapter& a, FeeReadPass pass);
void refresh_funding_fees(OrderlyAdapter& a, std::int64_t start_ms, std::int64_t end_ms);

// The query tasks: their snapshots, or one RestQueryError naming the query. The account sends
// the holdings with the unsettled PnL added to USDC, the positions and the equity.
boost::asio::awaitable<void> get_account(OrderlyClient client, events::EventSender events);
boost::asio::awaitable<void> get_instruments(OrderlyClient client, primitives::InstrumentKind kind,
                                             events::EventSender events);
// The fee read alone, holding its client (api_module/fee_reads.hpp sends the answer).
boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(OrderlyClient client);
boost::asio::awaitable<void> get_funding_fees(OrderlyClient client, std::int64_t start_ms, std::int64_t end_ms,
                                              events::EventSender events);

}  // namespace corvanite::api_module::orderly
