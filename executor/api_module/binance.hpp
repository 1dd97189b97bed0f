#pragma once
// The Binance adapter: admits each order request on the spot (rate windows, back-off) and
// hands it to the WebSocket order-entry pool or, on a PM_2/PM_3 portfolio-margin account, to
// a portfolio REST task; refreshes spawn the query tasks of binance_queries.hpp. Nothing
// here waits for an answer: every outcome comes back to the executor as an event.
//
//     auto adapter = api_module::binance::new_futures(credential, logon, event_tx, runtime, {});
//     api_module::ApiModule api(std::move(adapter));
//
// Owned by the executor's event loop; no lock except the shared spot symbol list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::binance {

using corvanite::binance::BinanceFuturesClient;
using corvanite::binance::BinancePortfolioClient;
using corvanite::binance::BinanceSpotClient;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::api_module::binance";

// Which API a live futures account trades and reads through; fixed at construction.
enum class PortfolioAccountKind : std::uint8_t {
    Unknown = 0,  // spot, testnet, an ordinary account, or the account type could not be read
    Pm1 = 1,      // PM_1: orders over the WebSocket API, balances from the portfolio API
    Pm2Or3 = 2,   // PM_2, PM_3: everything over the portfolio API
};
std::string_view portfolio_kind_name(PortfolioAccountKind k);

struct BinanceAdapterConfig {
    std::size_t pool_size = 1;  // order-entry connections
    std::uint64_t window_10s_limit = 100;
    std::uint64_t window_1m_limit = 1200;
    bool market_maker = false;  // the USD-M market-maker hosts
};

struct BinanceAdapter {
    BinancePortfolioClient portfolio_client;
    ws_api::WsApiPool ws_pool;
    boost::asio::any_io_executor runtime;
    BinanceFuturesClient futures_client;
    // Present exactly on a spot adapter.
    std::optional<BinanceSpotClient> spot_client;
    // Spot: shared with the spot user stream; futures: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    PortfolioAccountKind portfolio_kind = PortfolioAccountKind::Unknown;

    bool is_spot() const noexcept { return spot_client.has_value(); }
};

// Live USD-M futures. Asks Binance for the portfolio-margin account type first, blocking
// the calling thread on `runtime` (never call it from one of the runtime's own threads).
BinanceAdapter new_futures(credential::BinanceCredential credential, std::optional<credential::BinanceLogonKey> logon,
                           events::EventSender events, boost::asio::any_io_executor runtime,
                           const BinanceAdapterConfig& config);
// USD-M futures testnet: no portfolio margin.
BinanceAdapter new_futures_testnet(credential::BinanceCredential credential,
                                   std::optional<credential::BinanceLogonKey> logon, events::EventSender events,
                                   boost::asio::any_io_executor runtime, const BinanceAdapterConfig& config);
// Spot, live or testnet. Order frames are signed one by one with the credential's own key
// (HMAC or Ed25519); a spot connection never logs on.
BinanceAdapter new_spot(credential::BinanceCredential credential, SharedSymbols symbols, events::EventSender events,
                        boost::asio::any_io_executor runtime, const BinanceAdapterConfig& config, bool testnet);

// The REST cancel of the order-entry pool: DELETE /fapi/v1/order or /api/v3/order naming the
// order by origClientOrderId on `client`'s host (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(corvanite::binance::RestClient client, bool spot);

// PM_1 → Pm1, PM_2/PM_3 → Pm2Or3; any failure is logged at WARN and gives Unknown.
boost::asio::awaitable<PortfolioAccountKind> detect_portfolio_account(BinancePortfolioClient client);

// Warm-up guard for USD-M futures: an account in hedge (dual-side) position mode is refused,
// since the executor keeps one net position per symbol. The error text is for the user.
boost::asio::awaitable<tl::expected<void, std::string>> check_one_way_mode(BinanceFuturesClient client);
inline constexpr std::string_view kHedgeModeRefusal =
    "binance futures account is in Hedge (dual-side) position mode, which corvanite does not support "
    "(a net-position executor mis-reads per-side legs) — switch the account to One-way mode";

// Orders: true when sent on their way; a refused request is dropped without log or event.
bool place_order(BinanceAdapter& a, OrderRequest request);
bool cancel_order(BinanceAdapter& a, Symbol symbol, std::string client_order_id);
// `request` is the order's kept request with the new price and size; it is copied.
bool modify_order(BinanceAdapter& a, const OrderRequest& request);

// After admission (which counts placements and amendments): route.
void spawn_place(BinanceAdapter& a, OrderRequest request);
void spawn_cancel(BinanceAdapter& a, Symbol symbol, std::string client_order_id);
bool spawn_modify(BinanceAdapter& a, OrderRequest amendment);

// Queries: each spawns its tasks and returns. refresh is skipped during a back-off.
void refresh(BinanceAdapter& a);
void refresh_fee_rates(BinanceAdapter& a, FeeReadPass pass);
void refresh_instruments(BinanceAdapter& a);
void refresh_funding_fees(BinanceAdapter& a, std::int64_t start_ms, std::int64_t end_ms);
// Spot: replaces the shared list; futures: ignored.
void set_symbols(BinanceAdapter& a, std::vector<Symbol> symbols);

}  // namespace corvanite::api_module::binance
