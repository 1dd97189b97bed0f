#pragma once
// An executor's exchange adapter: a choice over the connectors' adapter states. The
// executor never calls a connector directly; it asks its ApiModule, which admits order
// requests at once (rate windows and back-off) and does all network work later, in tasks
// or through the exchange's order-entry pool. Every answer arrives as an ExecutorEvent;
// the only result of an order operation is whether the request was handed over.
//
// Used only from the executor's event loop.
//
// Adding an exchange is adding its adapter to Variant (in tag order) and its cases in
// api_module.cpp; every adapter holds the one Admission record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "executor/api_module/admission.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/orderly.hpp"
#include "executor/api_module/scripted.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module {

using primitives::OrderRequest;
using primitives::Symbol;

class ApiModule {
public:
    // Exchanges in tag order: Binance, Okx, Hyperliquid, Aster, Orderly, Gateio, Deribit,
    // Kucoin, Bybit, Bitget, Kraken, KrakenSpot; the test venue comes last.
    using Variant = std::variant<binance::BinanceAdapter, okx::OkxAdapter, hyperliquid::HyperliquidAdapter,
                                 aster::AsterAdapter, orderly::OrderlyAdapter, gateio::GateioAdapter,
                                 deribit::DeribitAdapter,
                                 kucoin::KucoinAdapter, bybit::BybitAdapter, bitget::BitgetAdapter,
                                 kraken::KrakenFuturesAdapter, kraken_spot::KrakenSpotAdapter, scripted::Adapter>;

    explicit ApiModule(Variant v) : v_(std::move(v)) {}

    // Orders. True when the request passed admission and was handed to the order path;
    // a refused request is dropped without an event.
    bool submit_order(OrderRequest request);
    bool submit_cancel(Symbol symbol, std::string client_order_id);
    // `request` is the order's kept request, already carrying the new price and size.
    bool submit_amend(const OrderRequest& request);
    // False where the venue has no amend (Bitget): a strategy cancels what it cannot move.
    bool can_amend() const;

    // Snapshots: each answer comes back as an event (or RestQueryError).
    void refresh_account();
    void refresh_open_orders();
    void refresh_instruments();
    void refresh_fee_rates();
    // Both ends inclusive, wall-clock ms (see previous_minute).
    void refresh_funding_fees(std::int64_t start_ms, std::int64_t end_ms);

    // After a gap in the private stream: each fill of `symbols` since since_ms (wall-clock)
    // comes back as an OrderFill with info source QueryOrderApi (see fill_recovery.hpp).
    void recover_fills(std::vector<Symbol> symbols, std::int64_t since_ms);

    // Spot executors: the symbols their account queries and user-data stream look at.
    void set_symbols(std::vector<Symbol> symbols);
    bool is_spot() const;

    // Rate windows and back-off.
    void exhaust_rate_windows();
    void reset_window_10s();
    void reset_window_1m();
    void block_until(std::int64_t until_ms);

    // Order-entry connections. On WsApiDisconnected pass the event's conn_idx and
    // generation: an event of a connection whose slot was refilled since is ignored.
    void restart_connection(std::size_t conn_idx, std::uint64_t generation);
    // Every 10 s tick, right after reset_window_10s: replaces ended connections and opens
    // the first ones.
    void reap_finished();

    const Admission& admission() const;
    Admission& admission();

    std::size_t tag() const noexcept { return v_.index(); }
    Variant& variant() noexcept { return v_; }
    const Variant& variant() const noexcept { return v_; }

private:
    Variant v_;
};

}  // namespace corvanite::api_module
