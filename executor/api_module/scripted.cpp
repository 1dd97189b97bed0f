#include "executor/api_module/scripted.hpp"

#include <utility>

#include "exchange_lib/utils/clock.hpp"

namespace corvanite::api_module::scripted {

Adapter::Adapter(boost::asio::any_io_executor runtime, const ApiSettings& settings, events::EventSender tx,
                 ws_api::TaskFactory make_task, bool is_spot)
    : admission(settings),
      pool(std::move(runtime), settings.connection_count, tx, std::move(make_task)),
      event_tx(std::move(tx)),
      spot(is_spot) {}

bool Adapter::keep(Calls::OrderCall call, primitives::OrderRequest request) {
    std::lock_guard lock(calls->mutex);
    calls->orders.emplace_back(call, std::move(request));
    return true;
}

bool Adapter::submit_order(primitives::OrderRequest request) {
    if (!admission.admit_order(request.reduce_only, utils::now_ms())) return false;
    if (calls->keep_orders) return keep(Calls::OrderCall::Place, std::move(request));
    ++calls->handed;
    pool.place_order(std::move(request));
    return true;
}

bool Adapter::submit_cancel(primitives::Symbol symbol, std::string client_order_id) {
    if (!admission.admit_cancel(utils::now_ms())) return false;
    if (calls->keep_orders) {
        primitives::OrderRequest request;
        request.symbol = std::move(symbol);
        request.client_order_id = std::move(client_order_id);
        return keep(Calls::OrderCall::Cancel, std::move(request));
    }
    ++calls->handed;
    pool.cancel_order(std::move(symbol), std::move(client_order_id));
    return true;
}

bool Adapter::submit_amend(const primitives::OrderRequest& request) {
    if (!amends) return false;
    if (!admission.admit_order(request.reduce_only, utils::now_ms())) return false;
    if (calls->keep_orders) return keep(Calls::OrderCall::Amend, request);
    ++calls->handed;
    pool.modify_order(request);
    return true;
}

void Adapter::refresh_account() {
    if (admission.blocked(utils::now_ms())) return;
    ++calls->refresh_account;
}

void Adapter::refresh_open_orders() {
    if (admission.blocked(utils::now_ms())) return;
    ++calls->refresh_open_orders;
}

void Adapter::refresh_instruments() { ++calls->refresh_instruments; }

void Adapter::refresh_fee_rates(FeeReadPass pass) {
    std::lock_guard lock(calls->mutex);
    ++calls->refresh_fee_rates;
    calls->fee_reads.push_back(std::move(pass));
}

void Adapter::refresh_funding_fees(std::int64_t start_ms, std::int64_t end_ms) {
    std::lock_guard lock(calls->mutex);
    calls->funding_ranges.push_back(MsRange{start_ms, end_ms});
}

void Adapter::recover_fills(std::vector<primitives::Symbol> list, std::int64_t since_ms) {
    std::lock_guard lock(calls->mutex);
    calls->fill_recoveries.emplace_back(std::move(list), since_ms);
    if (calls->read_backs_run) calls->read_back_pending = true;
}

void Adapter::set_symbols(std::vector<primitives::Symbol> list) {
    if (!spot) return;
    symbols->replace(std::move(list));
}

}  // namespace corvanite::api_module::scripted
