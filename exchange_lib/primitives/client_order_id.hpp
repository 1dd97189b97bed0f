#pragma once
// Client order ids: one per new order, made from the nanosecond wall clock in each venue's form.
// Ids are unique per process and venue: a generator never hands out a time stamp (in the venue's
// unit) at or below the last one it gave, so two orders in the same clock tick still differ.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/utils/spare_strings.hpp"

namespace corvanite::executor::utils {

// The system's broker codes at Binance, placed right after "x-".
inline constexpr std::string_view kBinanceFuturesBrokerCode = "CVNF7Q2M";
inline constexpr std::string_view kBinanceSpotBrokerCode = "CVNS4K8P";

// The stamp unit of a venue's ids: microseconds on Kraken spot, nanoseconds elsewhere.
std::int64_t client_order_id_stamp(primitives::Exchange exchange, std::int64_t now_ns);

// The id text for a stamp in the venue's unit:
//   BinanceFutures / Binance: "x-" + broker code + decimal     Hyperliquid: "0x" + 32 hex digits
//   Gateio: "t-" + decimal     every other venue: the decimal stamp
std::string client_order_id_text(primitives::Exchange exchange, std::int64_t stamp);

class ClientOrderIdGenerator {
public:
    using Clock = std::function<std::int64_t()>;  // nanoseconds since the Unix epoch

    ClientOrderIdGenerator();  // the wall clock
    explicit ClientOrderIdGenerator(Clock clock);
    ClientOrderIdGenerator(const ClientOrderIdGenerator&) = delete;
    ClientOrderIdGenerator& operator=(const ClientOrderIdGenerator&) = delete;

    // max(now, last + 1) in the venue's unit, in the venue's form; safe from any thread.
    std::string next(primitives::Exchange exchange);
    // Forgets the stamps handed out: only for a simulation that replays a run on a pinned clock
    // from its start, where every earlier order is gone with the run.
    void restart();

private:
    Clock clock_;
    std::array<std::atomic<std::int64_t>, primitives::kExchangeCount> last_{};
};

// A new client order id from the process-wide generator.
std::string new_client_order_id(primitives::Exchange exchange);
// The process-wide generator starts again (ClientOrderIdGenerator::restart).
void restart_client_order_ids();

// Ids are written into strings of this list: an id whose order has gone out may be given back
// (`ClientOrderIdStrings::give_back`), on any thread, so a steady flow of orders allocates no id.
struct ClientOrderIdTag;
using ClientOrderIdStrings = corvanite::utils::SharedSpareStrings<ClientOrderIdTag>;

}  // namespace corvanite::executor::utils
