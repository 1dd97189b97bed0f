#include "executor/api_module/api_module.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "executor/api_module/aster.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/fill_sources.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/open_order_lists.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "executor/api_module/orderly.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/api_module/placed_ids.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/order_values.hpp"

namespace corvanite::api_module {

namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Exchanges in tag order: Binance, Okx, Hyperliquid, Aster, Orderly, Gateio, Deribit,
// Kucoin, Bybit, Bitget, Kraken, KrakenSpot; the test venue comes last.
struct ApiModule::Adapters {
    std::variant<binance::BinanceAdapter, okx::OkxAdapter, hyperliquid::HyperliquidAdapter, aster::AsterAdapter,
                 orderly::OrderlyAdapter, gateio::GateioAdapter, deribit::DeribitAdapter, kucoin::KucoinAdapter,
                 bybit::BybitAdapter, bitget::BitgetAdapter, kraken::KrakenFuturesAdapter,
                 kraken_spot::KrakenSpotAdapter, scripted::Adapter>
        v;
    ReadBack read_back;
    InstrumentLookup instruments;
    FeeReadGate fee_reads;
    Lookups lookups;
    OpenOrderLists open_orders;
};

namespace {

// Venues whose order size is a count of contracts that must be whole (Gate.io and KuCoin futures).
bool counts_whole_contracts(const auto& adapter) {
    using A = std::remove_cvref_t<decltype(adapter)>;
    if constexpr (std::is_same_v<A, gateio::GateioAdapter> || std::is_same_v<A, kucoin::KucoinAdapter>) {
        return !adapter.is_spot();
    } else if constexpr (std::is_same_v<A, scripted::Adapter>) {
        return adapter.whole_contracts;
    } else {
        return false;
    }
}

events::EventSender& module_events_of(auto& adapter) {
    if constexpr (requires { adapter.events; }) {
        return adapter.events;
    } else {
        return adapter.event_tx;
    }
}

}  // namespace

// The one check of an order's values before any venue sees it; true when it was refused
// (and answered).
bool ApiModule::refuse_values(ws_api::RequestType type, const OrderRequest& request) {
    ws_api::OrderGrid grid;
    if (v_->instruments) {
        if (const primitives::InstrumentInfo* info = v_->instruments(request.symbol)) {
            grid.tick_size = info->tick_size;
            grid.lot_size = info->lot_size;
        }
    }
    return std::visit(
        [&](auto& a) {
            grid.whole_contracts = counts_whole_contracts(a);
            auto refusal = ws_api::order_value_refusal(request, grid);
            if (!refusal) return false;
            module_events_of(a).send(ws_api::error_event(type, request.client_order_id, std::move(*refusal), true));
            return true;
        },
        v_->v);
}

void ApiModule::set_instruments(InstrumentLookup lookup) { v_->instruments = std::move(lookup); }

template <class Adapter>
    requires(!std::same_as<std::remove_cvref_t<Adapter>, ApiModule>)
ApiModule::ApiModule(Adapter adapter)
    : v_(std::make_unique<Adapters>(Adapters{std::move(adapter), ReadBack()})) {}

ApiModule::ApiModule(ApiModule&&) noexcept = default;
ApiModule& ApiModule::operator=(ApiModule&&) noexcept = default;
ApiModule::~ApiModule() = default;

std::size_t ApiModule::tag() const noexcept { return v_->v.index(); }

template <class Adapter>
Adapter& ApiModule::adapter() {
    return std::get<Adapter>(v_->v);
}

template <class Adapter>
const Adapter& ApiModule::adapter() const {
    return std::get<Adapter>(v_->v);
}

template <class Adapter>
bool ApiModule::holds() const noexcept {
    return std::holds_alternative<Adapter>(v_->v);
}

// The members that take or name a venue's adapter, built once here for each venue.
#define CV_API_MODULE_ADAPTER(A)                                  \
    template ApiModule::ApiModule(A);                             \
    template A& ApiModule::adapter<A>();                          \
    template const A& ApiModule::adapter<A>() const;              \
    template bool ApiModule::holds<A>() const noexcept;
CV_API_MODULE_ADAPTER(binance::BinanceAdapter)
CV_API_MODULE_ADAPTER(okx::OkxAdapter)
CV_API_MODULE_ADAPTER(hyperliquid::HyperliquidAdapter)
CV_API_MODULE_ADAPTER(aster::AsterAdapter)
CV_API_MODULE_ADAPTER(orderly::OrderlyAdapter)
CV_API_MODULE_ADAPTER(gateio::GateioAdapter)
CV_API_MODULE_ADAPTER(deribit::DeribitAdapter)
CV_API_MODULE_ADAPTER(kucoin::KucoinAdapter)
CV_API_MODULE_ADAPTER(bybit::BybitAdapter)
CV_API_MODULE_ADAPTER(bitget::BitgetAdapter)
CV_API_MODULE_ADAPTER(kraken::KrakenFuturesAdapter)
CV_API_MODULE_ADAPTER(kraken_spot::KrakenSpotAdapter)
CV_API_MODULE_ADAPTER(scripted::Adapter)
#undef CV_API_MODULE_ADAPTER

bool ApiModule::submit_order(OrderRequest request) {
    if (refuse_values(ws_api::RequestType::Place, request)) return true;
    const bool has_id = !request.client_order_id.empty();
    const PlacedIds::Key id = PlacedIds::key_of(request.client_order_id);
    const bool admitted = submit_to_adapter(std::move(request));
    if (admitted && has_id) placed_ids().note_sent(owner_, id);
    return admitted;
}

void ApiModule::set_owner(std::string_view entry) { owner_ = placed_ids().owner_for(entry); }

bool ApiModule::placed_elsewhere(std::string_view client_order_id) const {
    return placed_ids().sent_by_other(owner_, client_order_id);
}

void ApiModule::order_ended(std::string_view client_order_id, std::int64_t now_ms) const {
    placed_ids().note_closed(owner_, client_order_id, now_ms);
}

bool ApiModule::submit_to_adapter(OrderRequest request) {
    return std::visit(Overload{[&](binance::BinanceAdapter& a) { return binance::place_order(a, std::move(request)); },
                               [&](okx::OkxAdapter& a) { return okx::submit_order(a, std::move(request)); },
                               [&](aster::AsterAdapter& a) { return aster::submit_order(a, std::move(request)); },
                               [&](orderly::OrderlyAdapter& a) { return orderly::submit_order(a, std::move(request)); },
                               [&](kucoin::KucoinAdapter& a) { return kucoin::submit_order(a, std::move(request)); },
                               [&](hyperliquid::HyperliquidAdapter& a) { return hyperliquid::submit_order(a, std::move(request)); },
                               [&](gateio::GateioAdapter& a) { return gateio::submit_order(a, std::move(request)); },
                               [&](deribit::DeribitAdapter& a) { return deribit::submit_order(a, std::move(request)); },
                               [&](bybit::BybitAdapter& a) { return bybit::submit_order(a, std::move(request)); },
                               [&](bitget::BitgetAdapter& a) { return bitget::submit_order(a, std::move(request)); },
                               [&](kraken::KrakenFuturesAdapter& a) { return kraken::submit_order(a, std::move(request)); },
                               [&](kraken_spot::KrakenSpotAdapter& a) { return kraken_spot::submit_order(a, std::move(request)); },
                               [&](scripted::Adapter& a) { return a.submit_order(std::move(request)); }},
                      v_->v);
}

bool ApiModule::submit_cancel(Symbol symbol, std::string client_order_id) {
    return std::visit(Overload{[&](binance::BinanceAdapter& a) {
                                   return binance::cancel_order(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](okx::OkxAdapter& a) {
                                   return okx::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](aster::AsterAdapter& a) {
                                   return aster::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](orderly::OrderlyAdapter& a) {
                                   return orderly::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](kucoin::KucoinAdapter& a) {
                                   return kucoin::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](hyperliquid::HyperliquidAdapter& a) {
                                   return hyperliquid::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](gateio::GateioAdapter& a) {
                                   return gateio::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](deribit::DeribitAdapter& a) {
                                   return deribit::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](bybit::BybitAdapter& a) {
                                   return bybit::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](bitget::BitgetAdapter& a) {
                                   return bitget::submit_cancel(a, std::move(symbol), std::move(client_order_id));
                               },
                               [&](kraken::KrakenFuturesAdapter& a) { return kraken::submit_cancel(a, std::move(symbol), std::move(client_order_id)); },
                               [&](kraken_spot::KrakenSpotAdapter& a) { return kraken_spot::submit_cancel(a, std::move(symbol), std::move(client_order_id)); },
                               [&](scripted::Adapter& a) {
                                   return a.submit_cancel(std::move(symbol), std::move(client_order_id));
                               }},
                      v_->v);
}

bool ApiModule::submit_amend(const OrderRequest& request) {
    if (refuse_values(ws_api::RequestType::Modify, request)) return true;
    return std::visit(Overload{[&](binance::BinanceAdapter& a) { return binance::modify_order(a, request); },
                               [&](okx::OkxAdapter& a) { return okx::submit_amend(a, request); },
                               [&](aster::AsterAdapter& a) { return aster::submit_amend(a, request); },
                               [&](orderly::OrderlyAdapter& a) { return orderly::submit_amend(a, request); },
                               [&](kucoin::KucoinAdapter& a) { return kucoin::submit_amend(a, request); },
                               [&](hyperliquid::HyperliquidAdapter& a) { return hyperliquid::submit_amend(a, request); },
                               [&](gateio::GateioAdapter& a) { return gateio::submit_amend(a, request); },
                               [&](deribit::DeribitAdapter& a) { return deribit::submit_amend(a, request); },
                               [&](bybit::BybitAdapter& a) { return bybit::submit_amend(a, request); },
                               [&](bitget::BitgetAdapter& a) { return bitget::submit_amend(a, request); },
                               [&](kraken::KrakenFuturesAdapter& a) { return kraken::submit_amend(a, request); },
                               [&](kraken_spot::KrakenSpotAdapter& a) { return kraken_spot::submit_amend(a, request); },
                               [&](scripted::Adapter& a) { return a.submit_amend(request); }},
                      v_->v);
}

void ApiModule::refresh_account() {
    std::visit(Overload{[](binance::BinanceAdapter& a) { binance::refresh(a); },
                        [](okx::OkxAdapter& a) { okx::refresh_account(a); },
                        [](aster::AsterAdapter& a) { aster::refresh_account(a); },
                        [](orderly::OrderlyAdapter& a) { orderly::refresh_account(a); },
                        [](kucoin::KucoinAdapter& a) { kucoin::refresh_account(a); },
                        [](hyperliquid::HyperliquidAdapter& a) { hyperliquid::refresh_account(a); },
                        [](gateio::GateioAdapter& a) { gateio::refresh_account(a); },
                        [](deribit::DeribitAdapter& a) { deribit::refresh_account(a); },
                        [](bybit::BybitAdapter& a) { bybit::refresh_account(a); },
                        [](bitget::BitgetAdapter& a) { bitget::refresh_account(a); },
                        [](kraken::KrakenFuturesAdapter& a) { kraken::refresh_account(a); },
                        [](kraken_spot::KrakenSpotAdapter& a) { kraken_spot::refresh_account(a); },
                        [](scripted::Adapter& a) { a.refresh_account(); }},
               v_->v);
}

void ApiModule::refresh_open_orders() {
    if (auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) {
        scripted->refresh_open_orders();
        return;
    }
    // The next round reads afresh; the host's own wait is the queue's to keep.
    if (admission().blocked(utils::now_ms())) return;
    OpenOrderSource source = std::visit(
        [](auto& a) -> OpenOrderSource {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, scripted::Adapter>) {
                return {};
            } else {
                return open_order_source(a);
            }
        },
        v_->v);
    v_->open_orders.ask(std::move(source));
}

void ApiModule::recover_fills(std::vector<Symbol> symbols, std::int64_t since_ms, bool settle) {
    if (auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) {
        scripted->recover_fills(std::move(symbols), since_ms);
        return;
    }
    FillSource source = std::visit(
        [](auto& a) -> FillSource {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, scripted::Adapter>) {
                return {};
            } else {
                return fill_source(a);
            }
        },
        v_->v);
    v_->read_back.ask(std::move(source), std::move(symbols), since_ms, settle);
}

// How the venue behind the adapter is asked about one order; nothing for the scripted one.
template <class Variant>
OrderLookupSource lookup_source_of_adapter(Variant& v) {
    return std::visit(
        [](auto& a) -> OrderLookupSource {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, scripted::Adapter>) {
                return {};
            } else {
                return order_lookup_source(a);
            }
        },
        v);
}

bool ApiModule::look_up_order(const Symbol& symbol, std::string client_order_id) {
    if (auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) {
        if (!scripted->looks_up || scripted->lookups_full) return false;
        std::lock_guard lock(scripted->calls->mutex);
        scripted->calls->lookups.emplace_back(symbol, std::move(client_order_id));
        return true;
    }
    return v_->lookups.look_up(lookup_source_of_adapter(v_->v), symbol, std::move(client_order_id));
}

bool ApiModule::look_up_order_id(const Symbol& symbol, std::string order_id) {
    if (auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) {
        if (!scripted->looks_up_by_id || scripted->lookups_full) return false;
        std::lock_guard lock(scripted->calls->mutex);
        scripted->calls->id_lookups.emplace_back(symbol, std::move(order_id));
        return true;
    }
    return v_->lookups.look_up_id(lookup_source_of_adapter(v_->v), symbol, std::move(order_id));
}

bool ApiModule::looks_up_order_ids() const {
    if (const auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) return scripted->looks_up_by_id;
    return static_cast<bool>(lookup_source_of_adapter(v_->v).look_up_by_id);
}

void ApiModule::end_questions(std::string_view client_order_id) {
    if (auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) {
        std::lock_guard lock(scripted->calls->mutex);
        scripted->calls->ended_questions.emplace_back(client_order_id);
        return;
    }
    v_->lookups.end(client_order_id);
}

bool ApiModule::read_back_pending() const {
    if (const auto* scripted = std::get_if<scripted::Adapter>(&v_->v)) return scripted->calls->read_back_pending;
    return v_->read_back.pending();
}

void ApiModule::refresh_instruments() {
    std::visit(Overload{[](binance::BinanceAdapter& a) { binance::refresh_instruments(a); },
                        [](okx::OkxAdapter& a) { okx::refresh_instruments(a); },
                        [](aster::AsterAdapter& a) { aster::refresh_instruments(a); },
                        [](orderly::OrderlyAdapter& a) { orderly::refresh_instruments(a); },
                        [](kucoin::KucoinAdapter& a) { kucoin::refresh_instruments(a); },
                        [](hyperliquid::HyperliquidAdapter& a) { hyperliquid::refresh_instruments(a); },
                        [](gateio::GateioAdapter& a) { gateio::refresh_instruments(a); },
                        [](deribit::DeribitAdapter& a) { deribit::refresh_instruments(a); },
                        [](bybit::BybitAdapter& a) { bybit::refresh_instruments(a); },
                        [](bitget::BitgetAdapter& a) { bitget::refresh_instruments(a); },
                        [](kraken::KrakenFuturesAdapter& a) { kraken::refresh_instruments(a); },
                        [](kraken_spot::KrakenSpotAdapter& a) { kraken_spot::refresh_instruments(a); },
                        [](scripted::Adapter& a) { a.refresh_instruments(); }},
               v_->v);
}

void ApiModule::refresh_fee_rates() {
    auto pass = v_->fee_reads.begin(runtime::mono_ms());
    if (!pass) return;
    // A venue without a fee read drops the pass, which frees the gate again.
    FeeReadPass p = std::move(*pass);
    std::visit(Overload{[&](binance::BinanceAdapter& a) { binance::refresh_fee_rates(a, std::move(p)); },
                        [&](okx::OkxAdapter& a) { okx::refresh_fee_rates(a, std::move(p)); },
                        [](aster::AsterAdapter&) {},
                        [&](orderly::OrderlyAdapter& a) { orderly::refresh_fee_rates(a, std::move(p)); },
                        [&](kucoin::KucoinAdapter& a) { kucoin::refresh_fee_rates(a, std::move(p)); },
                        [&](hyperliquid::HyperliquidAdapter& a) { hyperliquid::refresh_fee_rates(a, std::move(p)); },
                        [&](gateio::GateioAdapter& a) { gateio::refresh_fee_rates(a, std::move(p)); },
                        [](deribit::DeribitAdapter&) {},
                        [](bybit::BybitAdapter&) {},
                        [](bitget::BitgetAdapter&) {},
                        [&](kraken::KrakenFuturesAdapter& a) { kraken::refresh_fee_rates(a, std::move(p)); },
                        [](kraken_spot::KrakenSpotAdapter&) {},
                        [&](scripted::Adapter& a) { a.refresh_fee_rates(std::move(p)); }},
               v_->v);
}

void ApiModule::refresh_funding_fees(std::int64_t start_ms, std::int64_t end_ms) {
    std::visit(Overload{[&](binance::BinanceAdapter& a) { binance::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](okx::OkxAdapter& a) { okx::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](aster::AsterAdapter& a) { aster::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](orderly::OrderlyAdapter& a) { orderly::refresh_funding_fees(a, start_ms, end_ms); },
                        [](kucoin::KucoinAdapter& a) { kucoin::refresh_funding_fees(a); },
                        [&](hyperliquid::HyperliquidAdapter& a) { hyperliquid::refresh_funding_fees(a, start_ms, end_ms); },
                        [](gateio::GateioAdapter&) {},
                        [](deribit::DeribitAdapter&) {},
                        [&](bybit::BybitAdapter& a) { bybit::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](bitget::BitgetAdapter&) {},
                        [&](kraken::KrakenFuturesAdapter& a) { kraken::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](kraken_spot::KrakenSpotAdapter& a) { kraken_spot::refresh_funding_fees(a, start_ms, end_ms); },
                        [&](scripted::Adapter& a) { a.refresh_funding_fees(start_ms, end_ms); }},
               v_->v);
}

void ApiModule::set_symbols(std::vector<Symbol> symbols) {
    std::visit(Overload{[&](binance::BinanceAdapter& a) { binance::set_symbols(a, std::move(symbols)); },
                        [&](okx::OkxAdapter& a) { okx::set_symbols(a, std::move(symbols)); },
                        [&](aster::AsterAdapter& a) { aster::set_symbols(a, std::move(symbols)); },
                        [](orderly::OrderlyAdapter&) {},
                        [&](kucoin::KucoinAdapter& a) { kucoin::set_symbols(a, std::move(symbols)); },
                        [](hyperliquid::HyperliquidAdapter&) {},
                        [&](gateio::GateioAdapter& a) { gateio::set_symbols(a, std::move(symbols)); },
                        [&](deribit::DeribitAdapter& a) { deribit::set_symbols(a, std::move(symbols)); },
                        [&](bybit::BybitAdapter& a) { bybit::set_symbols(a, std::move(symbols)); },
                        [&](bitget::BitgetAdapter& a) { bitget::set_symbols(a, std::move(symbols)); },
                        [&](kraken::KrakenFuturesAdapter& a) { kraken::set_symbols(a, std::move(symbols)); },
                        [&](kraken_spot::KrakenSpotAdapter& a) { kraken_spot::set_symbols(a, std::move(symbols)); },
                        [&](scripted::Adapter& a) { a.set_symbols(std::move(symbols)); }},
               v_->v);
}

bool ApiModule::can_amend() const {
    return std::visit(Overload{[](const bitget::BitgetAdapter&) { return false; },
                               [](const scripted::Adapter& a) { return a.amends; },
                               [](const auto&) { return true; }},
                      v_->v);
}

bool ApiModule::is_spot() const {
    return std::visit(Overload{[](const binance::BinanceAdapter& a) { return a.is_spot(); },
                               [](const okx::OkxAdapter& a) { return a.is_spot(); },
                               [](const aster::AsterAdapter& a) { return a.is_spot(); },
                               [](const orderly::OrderlyAdapter& a) { return a.is_spot(); },
                               [](const kucoin::KucoinAdapter& a) { return a.is_spot(); },
                               [](const hyperliquid::HyperliquidAdapter& a) { return a.is_spot(); },
                               [](const gateio::GateioAdapter& a) { return a.is_spot(); },
                               [](const deribit::DeribitAdapter& a) { return a.is_spot(); },
                               [](const bybit::BybitAdapter& a) { return a.is_spot(); },
                               [](const bitget::BitgetAdapter& a) { return a.is_spot(); },
                               [](const kraken::KrakenFuturesAdapter& a) { return a.is_spot(); },
                               [](const kraken_spot::KrakenSpotAdapter& a) { return a.is_spot(); },
                               [](const scripted::Adapter& a) { return a.is_spot(); }},
                      v_->v);
}

namespace {
namespace ov = api::order_validity;
// The validity a placement carries, or the receive window it is signed with, and the venue's
// refusal on its way back. A venue that checks its bound only where the request comes in (Bybit's
// receive window, Gate.io's expiry) may still book it later: its settle time, as for a venue that
// names none.
constexpr std::int64_t window(std::int64_t validity_ms) { return validity_ms + ov::kWayBackMs; }
}  // namespace

std::int64_t ApiModule::booking_window_ms() const {
    return std::visit(
        Overload{[](const binance::BinanceAdapter&) { return window(ov::kBinanceRecvWindowMs + ov::kAheadMs); },
                 [](const aster::AsterAdapter&) {
                     return window(std::max(ov::kAsterRecvWindowMs, ov::kAsterNonceMs) + ov::kAheadMs);
                 },
                 [](const deribit::DeribitAdapter&) { return window(ov::kDeribitMs); },
                 [](const hyperliquid::HyperliquidAdapter&) { return window(ov::kHyperliquidMs); },
                 [](const kraken_spot::KrakenSpotAdapter&) { return window(ov::kKrakenSpotMs); },
                 [](const okx::OkxAdapter&) { return window(ov::kOkxMs); },
                 [](const auto&) { return ov::kSettleMs; }},
        v_->v);
}

bool ApiModule::trades_move_holding() const {
    return std::visit(Overload{[](const deribit::DeribitAdapter& a) { return a.trades_move_holding(); },
                               [](const scripted::Adapter& a) { return a.trades_move_holding(); },
                               [](const auto&) { return false; }},
                      v_->v);
}

Admission& ApiModule::admission() {
    return std::visit(Overload{[](binance::BinanceAdapter& a) -> Admission& { return a.admission; },
                               [](okx::OkxAdapter& a) -> Admission& { return a.admission; },
                               [](aster::AsterAdapter& a) -> Admission& { return a.admission; },
                               [](orderly::OrderlyAdapter& a) -> Admission& { return a.admission; },
                               [](kucoin::KucoinAdapter& a) -> Admission& { return a.admission; },
                               [](hyperliquid::HyperliquidAdapter& a) -> Admission& { return a.admission; },
                               [](gateio::GateioAdapter& a) -> Admission& { return a.admission; },
                               [](deribit::DeribitAdapter& a) -> Admission& { return a.admission; },
                               [](bybit::BybitAdapter& a) -> Admission& { return a.admission; },
                               [](bitget::BitgetAdapter& a) -> Admission& { return a.admission; },
                               [](kraken::KrakenFuturesAdapter& a) -> Admission& { return a.admission; },
                               [](kraken_spot::KrakenSpotAdapter& a) -> Admission& { return a.admission; },
                               [](scripted::Adapter& a) -> Admission& { return a.admission; }},
                      v_->v);
}

const Admission& ApiModule::admission() const {
    return std::visit(Overload{[](const binance::BinanceAdapter& a) -> const Admission& { return a.admission; },
                               [](const okx::OkxAdapter& a) -> const Admission& { return a.admission; },
                               [](const aster::AsterAdapter& a) -> const Admission& { return a.admission; },
                               [](const orderly::OrderlyAdapter& a) -> const Admission& { return a.admission; },
                               [](const kucoin::KucoinAdapter& a) -> const Admission& { return a.admission; },
                               [](const hyperliquid::HyperliquidAdapter& a) -> const Admission& { return a.admission; },
                               [](const gateio::GateioAdapter& a) -> const Admission& { return a.admission; },
                               [](const deribit::DeribitAdapter& a) -> const Admission& { return a.admission; },
                               [](const bybit::BybitAdapter& a) -> const Admission& { return a.admission; },
                               [](const bitget::BitgetAdapter& a) -> const Admission& { return a.admission; },
                               [](const kraken::KrakenFuturesAdapter& a) -> const Admission& { return a.admission; },
                               [](const kraken_spot::KrakenSpotAdapter& a) -> const Admission& { return a.admission; },
                               [](const scripted::Adapter& a) -> const Admission& { return a.admission; }},
                      v_->v);
}

void ApiModule::exhaust_rate_windows() { admission().exhaust_rate_windows(); }
void ApiModule::reset_window_10s() { admission().reset_window_10s(); }
void ApiModule::reset_window_1m() { admission().reset_window_1m(); }
void ApiModule::block_until(std::int64_t until_ms) { admission().block_until(until_ms); }

void ApiModule::restart_connection(std::size_t conn_idx, std::uint64_t generation) {
    std::visit(Overload{[&](binance::BinanceAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [&](okx::OkxAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [](aster::AsterAdapter&) {},
                        [](orderly::OrderlyAdapter&) {},
                        [](kucoin::KucoinAdapter&) {},
                        [&](hyperliquid::HyperliquidAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [&](gateio::GateioAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [&](deribit::DeribitAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [&](bybit::BybitAdapter& a) { a.ws_pool.restart_connection(conn_idx, generation); },
                        [&](bitget::BitgetAdapter&) {},
                        [&](kraken::KrakenFuturesAdapter&) {},
                        [&](kraken_spot::KrakenSpotAdapter&) {},
                        [&](scripted::Adapter& a) { a.pool.restart_connection(conn_idx, generation); }},
               v_->v);
}

void ApiModule::reap_finished() {
    std::visit(Overload{[](binance::BinanceAdapter& a) { a.ws_pool.reap_finished(); },
                        [](okx::OkxAdapter& a) { a.ws_pool.reap_finished(); },
                        [](aster::AsterAdapter&) {},
                        [](orderly::OrderlyAdapter&) {},
                        [](kucoin::KucoinAdapter&) {},
                        [](hyperliquid::HyperliquidAdapter& a) { a.ws_pool.reap_finished(); },
                        [](gateio::GateioAdapter& a) { a.ws_pool.reap_finished(); },
                        [](deribit::DeribitAdapter& a) { a.ws_pool.reap_finished(); },
                        [](bybit::BybitAdapter& a) { a.ws_pool.reap_finished(); },
                        [](bitget::BitgetAdapter&) {},
                        [](kraken::KrakenFuturesAdapter&) {},
                        [](kraken_spot::KrakenSpotAdapter&) {},
                        [](scripted::Adapter& a) { a.pool.reap_finished(); }},
               v_->v);
}

}  // namespace corvanite::api_module
