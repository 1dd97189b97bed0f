#pragma once
// The test venue's adapter: orders go to an order-entry pool of the caller's task, queries
// are only recorded. It lets the dispatch, admission and pool upkeep of ApiModule run
// end to end against a loopback server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/fee_reads.hpp"

namespace corvanite::api_module::scripted {

// What the adapter was asked to do besides orders.
struct Calls {
    std::atomic<int> refresh_account{0};
    std::atomic<int> refresh_open_orders{0};
    std::atomic<int> refresh_instruments{0};
    std::atomic<int> refresh_fee_rates{0};
    // Order requests handed to the pool; each comes back as its error event, some of them
    // from the runtime's threads.
    std::atomic<int> handed{0};
    std::mutex mutex;
    // The fee reads asked for and not yet played: the test answers or drops each.
    std::vector<FeeReadPass> fee_reads;
    std::vector<MsRange> funding_ranges;
    // recover_fills: the symbols asked for and since when.
    std::vector<std::pair<std::vector<primitives::Symbol>, std::int64_t>> fill_recoveries;
    // Whether a read-back runs: the test says, as it plays the venue's answers; with
    // read_backs_run, each recover_fills starts one.
    std::atomic<bool> read_back_pending{false};
    std::atomic<bool> read_backs_run{false};
    // look_up_order: the orders asked about; the test plays each answer as an OrderLookedUp.
    std::vector<std::pair<primitives::Symbol, std::string>> lookups;
    // look_up_order_id: the venue order ids asked about.
    std::vector<std::pair<primitives::Symbol, std::string>> id_lookups;
    // end_questions: the orders whose pending questions were ended, in order.
    std::vector<std::string> ended_questions;
    // With keep_orders, admitted order requests are kept here, in order, for the test to play
    // the venue's answers, instead of going to the pool (a cancel names only symbol and id).
    enum class OrderCall : std::uint8_t { Place, Cancel, Amend };
    bool keep_orders = false;
    std::vector<std::pair<OrderCall, primitives::OrderRequest>> orders;
};

struct Adapter {
    Adapter(boost::asio::any_io_executor runtime, const ApiSettings& settings, events::EventSender event_tx,
            ws_api::TaskFactory make_task, bool spot);

    Admission admission;
    ws_api::WsApiPool pool;
    events::EventSender event_tx;
    bool spot = false;
    // Stands for a venue whose holding word names no time while its trades do.
    bool trades_move = false;
    bool amends = true;  // false: a venue without amend, every amend refused
    bool whole_contracts = false;  // true: sizes count whole contracts, as on a contract venue
    bool looks_up = true;  // false: a venue without an order lookup
    bool looks_up_by_id = true;  // false: a venue without a lookup by its own order id
    bool lookups_full = false;   // true: every lookup slot is taken, no lookup is asked now
    SharedSymbols symbols = make_shared_symbols();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    bool submit_order(primitives::OrderRequest request);
    bool submit_cancel(primitives::Symbol symbol, std::string client_order_id);
    bool submit_amend(const primitives::OrderRequest& request);
    void refresh_account();  // skipped while blocked
    void refresh_open_orders();  // skipped while blocked
    void refresh_instruments();
    void refresh_fee_rates(FeeReadPass pass);
    void refresh_funding_fees(std::int64_t start_ms, std::int64_t end_ms);
    void recover_fills(std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
    void set_symbols(std::vector<primitives::Symbol> list);
    bool is_spot() const { return spot; }
    bool trades_move_holding() const { return spot && trades_move; }

private:
    bool keep(Calls::OrderCall call, primitives::OrderRequest request);
};

}  // namespace corvanite::api_module::scripted
