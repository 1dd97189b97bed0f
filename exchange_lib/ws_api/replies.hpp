#pragma once
// Query answers shared by the connectors' query tasks: each sends exactly one event, the
// snapshot or a RestQueryError naming the query. A closed executor channel drops it; the
// task goes on normally.
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::api_module {

using OpenOrdersResult = primitives::ApiResult<std::vector<primitives::OpenOrder>>;
using InstrumentsResult = primitives::ApiResult<events::InstrumentMap>;

// For a failed result: sends RestQueryError `operation` with its error (moved out) and
// gives true. A result with a value gives false and sends nothing.
template <class T>
bool send_if_failed(const events::EventSender& tx, std::string_view operation, primitives::ApiResult<T>& result) {
    if (result) return false;
    tx.send(events::ev::RestQueryError{operation, std::move(result.error())});
    return true;
}

// OpenOrdersSnapshot, or RestQueryError "get_open_orders".
void reply_open_orders(const events::EventSender& tx, OpenOrdersResult result);
// InstrumentInfoSnapshot, or RestQueryError "get_contracts".
void reply_contracts(const events::EventSender& tx, InstrumentsResult result);
// InstrumentInfoSnapshot, or RestQueryError "get_instrument_info".
void reply_instrument_info(const events::EventSender& tx, InstrumentsResult result);

}  // namespace corvanite::api_module
