#include "exchange_lib/ws_api/replies.hpp"

#include <string_view>
#include <utility>

namespace corvanite::api_module {

namespace {

void reply_instruments(const events::EventSender& tx, InstrumentsResult result, std::string_view operation) {
    if (result) {
        tx.send(events::ev::InstrumentInfoSnapshot{std::move(*result)});
    } else {
        tx.send(events::ev::RestQueryError{operation, std::move(result.error())});
    }
}

}  // namespace

void reply_open_orders(const events::EventSender& tx, OpenOrdersResult result) {
    if (result) {
        tx.send(events::ev::OpenOrdersSnapshot{std::move(*result)});
    } else {
        tx.send(events::ev::RestQueryError{"get_open_orders", std::move(result.error())});
    }
}

void reply_contracts(const events::EventSender& tx, InstrumentsResult result) {
    reply_instruments(tx, std::move(result), "get_contracts");
}

void reply_instrument_info(const events::EventSender& tx, InstrumentsResult result) {
    reply_instruments(tx, std::move(result), "get_instrument_info");
}

}  // namespace corvanite::api_module
