#pragma once
// Reading back the fills a gap in the private stream may have hidden. Each adapter spawns one
// task that waits kRecoverySettle (the subscription just sent takes a moment to work at the
// venue, and a fill made meanwhile must still be read), then asks for the trades of each
// symbol since `since_ms` and posts each as an OrderFill with info source QueryOrderApi, oldest
// first. The executor drops the ones it has seen already; a failed symbol gives one
// RestQueryError "get_user_trades" and the others still go out.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module {

namespace binance {
struct BinanceAdapter;
}
namespace bybit {
struct BybitAdapter;
}
namespace okx {
struct OkxAdapter;
}
namespace gateio {
struct GateioAdapter;
}
namespace deribit {
struct DeribitAdapter;
}
namespace bitget {
struct BitgetAdapter;
}

inline constexpr std::string_view kOpUserTrades = "get_user_trades";
inline constexpr std::chrono::milliseconds kRecoverySettle{1500};

// Posts `fills` oldest first (stable for equal times) as OrderFill events.
void post_recovered_fills(const events::EventSender& tx, std::vector<primitives::Order> fills);

namespace binance {
void recover_fills(BinanceAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}
namespace bybit {
void recover_fills(BybitAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}
namespace okx {
void recover_fills(OkxAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}
namespace gateio {
void recover_fills(GateioAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}
namespace deribit {
void recover_fills(DeribitAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}
namespace bitget {
void recover_fills(BitgetAdapter& a, std::vector<primitives::Symbol> symbols, std::int64_t since_ms);
}

}  // namespace corvanite::api_module
