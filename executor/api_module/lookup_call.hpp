#pragma once
// One venue lookup as the `LookUpOrder` an OrderLookupSource holds: `call(symbol, id)` starts
// the venue's read as a coroutine of its own, so what it reads lives in its frame for as long as
// the venue call holds it.
//
//     source.look_up_by_id = lookup_call([client](const Symbol& s, const std::string& order_id) {
//         return venue::get_order_by_id(client, s, order_id);
//     });
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module {

template <class Call>
LookUpOrder lookup_call(Call call) {
    return LookUpOrder([call = std::move(call)](primitives::Symbol symbol,
                                                std::string id) -> boost::asio::awaitable<LookUpResult> {
        co_return co_await call(symbol, id);
    });
}

}  // namespace corvanite::api_module
