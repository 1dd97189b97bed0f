#include "executor/api_module/fill_recovery.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "exchange_lib/api/binance/trades.hpp"
#include "exchange_lib/api/bitget/trades.hpp"
#include "exchange_lib/api/bybit/trades.hpp"
#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/okx/trades.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/okx.hpp"

namespace corvanite::api_module {

namespace {

namespace asio = boost::asio;
using primitives::Order;
using primitives::Symbol;
using Fills = std::vector<Order>;

constexpr std::string_view kTarget = "executor::api_module::fill_recovery";

// Gathers one symbol's answer; a failure is reported and the rest goes on.
void gather(const events::EventSender& tx, primitives::ApiResult<Fills> result, Fills& out) {
    if (!result) {
        tx.send(events::ev::RestQueryError{kOpUserTrades, std::move(result.error())});
        return;
    }
    for (Order& f : *result) out.push_back(std::move(f));
}

// `read(symbol)` is one venue call for one symbol.
template <class Read>
asio::awaitable<void> recover(events::EventSender tx, std::vector<Symbol> symbols, std::int64_t since_ms, Read read) {
    co_await runtime::sleep_for(kRecoverySettle);
    log::info(kTarget, "reading fills missed while the private stream was away",
              {{"symbols", static_cast<unsigned long long>(symbols.size())}, {"since_ms", since_ms}});
    Fills fills;
    for (const Symbol& symbol : symbols) {
        auto op = read(symbol);
        primitives::ApiResult<Fills> result = co_await std::move(op);
        gather(tx, std::move(result), fills);
    }
    post_recovered_fills(tx, std::move(fills));
}

}  // namespace

void post_recovered_fills(const events::EventSender& tx, std::vector<Order> fills) {
    std::stable_sort(fills.begin(), fills.end(),
                     [](const Order& a, const Order& b) { return a.last_update_ts_ms < b.last_update_ts_ms; });
    for (Order& f : fills) tx.send(events::ev::OrderFill{std::make_unique<Order>(std::move(f))});
}

namespace binance {
void recover_fills(BinanceAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    namespace rest = corvanite::binance;
    if (a.is_spot()) {
        auto read = [client = *a.spot_client, since_ms](const Symbol& s) {
            return rest::spot::get_my_trades(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
    } else if (a.portfolio_kind != PortfolioAccountKind::Unknown) {
        // A portfolio-margin account lists its USD-M trades under the portfolio API.
        auto read = [client = a.portfolio_client, since_ms](const Symbol& s) {
            return rest::portfolio::get_um_user_trades(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
    } else {
        auto read = [client = a.futures_client, since_ms](const Symbol& s) {
            return rest::futures::get_user_trades(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
    }
}
}  // namespace binance

namespace bybit {
void recover_fills(BybitAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    const bool spot = a.is_spot();
    corvanite::bybit::RestClient client = std::visit([](const auto& c) -> corvanite::bybit::RestClient { return c; },
                                                     a.rest);
    auto read = [client = std::move(client), spot, since_ms](const Symbol& s) {
        return corvanite::bybit::get_executions(client, s, spot, since_ms);
    };
    runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
}
}  // namespace bybit

namespace bitget {
void recover_fills(BitgetAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    if (a.is_spot()) {
        auto read = [client = a.spot_client(), since_ms](const Symbol& s) {
            return corvanite::bitget::client_spot::get_fills(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
    } else {
        auto read = [client = a.client, since_ms](const Symbol& s) {
            return corvanite::bitget::client::get_fills(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
    }
}
}  // namespace bitget

namespace okx {
void recover_fills(OkxAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    auto read = [client = a.client, kind = a.kind, since_ms](const Symbol& s) {
        return corvanite::okx::client::get_fills(client, s, kind, since_ms);
    };
    runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
}
}  // namespace okx

namespace gateio {
void recover_fills(GateioAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    if (a.is_spot()) {
        auto read = [client = a.client, since_ms](const Symbol& s) {
            return corvanite::gateio::client_spot::get_my_trades(client, s, since_ms);
        };
        runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
        return;
    }
    auto read = [client = a.client, since_ms](const Symbol& s) {
        return corvanite::gateio::client::get_my_trades(client, s, since_ms);
    };
    runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
}
}  // namespace gateio

namespace deribit {
void recover_fills(DeribitAdapter& a, std::vector<Symbol> symbols, std::int64_t since_ms) {
    auto read = [client = a.client, kind = a.kind, since_ms](const Symbol& s) {
        return corvanite::deribit::client::get_user_trades(client, s, kind, since_ms);
    };
    runtime::spawn(a.runtime, recover(a.events, std::move(symbols), since_ms, std::move(read)));
}
}  // namespace deribit

}  // namespace corvanite::api_module
