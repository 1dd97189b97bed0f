#pragma once
// An executor's exchange adapter: a choice over the connectors' adapter states. The
// executor never calls a connector directly; it asks its ApiModule, which admits order
// requests at once (rate windows and back-off) and does all network work later, in tasks
// or through the exchange's order-entry pool. Every answer arrives as an ExecutorEvent;
// the only result of an order operation is whether the request was handed over.
//
// Used only from the executor's event loop.
//
// This header names no venue: the choice over the adapters lives in api_module.cpp, so the
// many units that only call the operations below do not parse every connector. Adding an
// exchange is adding its adapter to the choice there (in tag order), its cases, and one
// instantiation line; every adapter holds the one Admission record.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "executor/api_module/admission.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::ws_api {
enum class RequestType : std::uint8_t;
}

namespace corvanite::api_module {

using primitives::OrderRequest;
using primitives::Symbol;

class ApiModule {
public:
    // Takes one venue's adapter (binance::BinanceAdapter, okx::OkxAdapter, ..., scripted::Adapter).
    template <class Adapter>
        requires(!std::same_as<std::remove_cvref_t<Adapter>, ApiModule>)
    explicit ApiModule(Adapter adapter);
    ApiModule(ApiModule&&) noexcept;
    ApiModule& operator=(ApiModule&&) noexcept;
    ~ApiModule();

    // Where the order check finds a symbol's trading rules (the executor's market states);
    // a symbol it does not know is checked without its grid.
    using InstrumentLookup = std::function<const primitives::InstrumentInfo*(const Symbol&)>;
    void set_instruments(InstrumentLookup lookup);

    // Orders. True when the request passed admission and was handed to the order path;
    // a refused request is dropped without an event. Before any of that, a place or amend
    // whose price or size the venue could not take as meant (ws_api/order_values.hpp) never
    // reaches the venue's adapter: it is answered at once with its error event (Parse,
    // unsent), and the call gives true.
    bool submit_order(OrderRequest request);
    bool submit_cancel(Symbol symbol, std::string client_order_id);
    // `request` is the order's kept request, already carrying the new price and size.
    bool submit_amend(const OrderRequest& request);
    // False where the venue has no amend (Bitget): a strategy cancels what it cannot move.
    bool can_amend() const;

    // The configuration entry whose orders this adapter sends; until it is named, the adapter's
    // orders are not recorded as anyone's.
    void set_owner(std::string_view entry);
    // Whether another executor of this daemon sent the order (not this one's to adopt or cancel).
    bool placed_elsewhere(std::string_view client_order_id) const;
    // One of this executor's orders has ended (wall-clock now_ms).
    void order_ended(std::string_view client_order_id, std::int64_t now_ms) const;

    // Snapshots: each answer comes back as an event (or RestQueryError).
    void refresh_account();
    // Skipped while the executor backs off; otherwise the list waits its turn in its host's queue
    // (open_order_lists.hpp), and an ask while one waits joins it.
    void refresh_open_orders();
    void refresh_instruments();
    // Nothing while a fee read is in flight or rates were answered within the last minute
    // (fee_reads.hpp).
    void refresh_fee_rates();
    // Both ends inclusive, wall-clock ms (see previous_minute).
    void refresh_funding_fees(std::int64_t start_ms, std::int64_t end_ms);

    // After a gap in the private stream: each fill of `symbols` since since_ms (wall-clock)
    // comes back as an OrderFill with info source QueryOrderApi (see fill_recovery.hpp). One
    // read-back at a time: a gap asked for while one is pending joins it.
    // `settle`: the private stream has just subscribed (see ReadBack::ask).
    void recover_fills(std::vector<Symbol> symbols, std::int64_t since_ms, bool settle);
    // A read-back runs, or waits to ask again after a failure.
    bool read_back_pending() const;

    // Asks the venue about one order of ours by its client order id; the answer comes back as
    // one OrderLookedUp (order_lookup.hpp). An order asked about already is not asked twice.
    // False where the venue has no lookup to use, or while kLookupsAtOnce orders are asked about:
    // the open-order list and the fill read-back must tell instead.
    bool look_up_order(const Symbol& symbol, std::string client_order_id);
    // The same by the venue's own order id (a trade that names only that id); the answer's
    // OrderLookedUp names the client id the venue holds. False where the venue has no such lookup,
    // or while kLookupsAtOnce orders are asked about.
    bool look_up_order_id(const Symbol& symbol, std::string order_id);
    // Whether the venue has a lookup by its own order id.
    bool looks_up_order_ids() const;
    // The order's fate is known by some road: the lookup still pending about it asks nothing
    // more and posts nothing.
    void end_questions(std::string_view client_order_id);

    // How long after a placement's request ended the venue may still book the order: the validity
    // the placement is signed with where the venue enforces one, else the venue's settle time. A
    // lookup that does not know the order before then tells nothing final.
    std::int64_t booking_window_ms() const;

    // Spot executors: the symbols their account queries and user-data stream look at.
    void set_symbols(std::vector<Symbol> symbols);
    bool is_spot() const;
    // A spot venue whose word on a holding names no time while its pushed trades do: those
    // trades move the holding at their own times, and the word only checks it.
    bool trades_move_holding() const;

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

    // The adapter's position in tag order (Binance 0, ..., the test venue last).
    std::size_t tag() const noexcept;
    // The venue's own adapter, for that venue's code and tests (std::bad_variant_access when
    // the module holds another venue's).
    template <class Adapter>
    Adapter& adapter();
    template <class Adapter>
    const Adapter& adapter() const;
    template <class Adapter>
    bool holds() const noexcept;

private:
    bool refuse_values(ws_api::RequestType type, const OrderRequest& request);

    struct Adapters;
    bool submit_to_adapter(OrderRequest request);

    std::unique_ptr<Adapters> v_;
    std::uint64_t owner_ = 0;  // this executor in the daemon's register of sent orders
};

}  // namespace corvanite::api_module
