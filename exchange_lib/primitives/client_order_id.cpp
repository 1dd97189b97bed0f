#include "exchange_lib/primitives/client_order_id.hpp"

#include <algorithm>
#include <charconv>

#include "exchange_lib/utils/clock.hpp"

namespace corvanite::executor::utils {

using primitives::Exchange;

std::int64_t client_order_id_stamp(Exchange exchange, std::int64_t now_ns) {
    return exchange == Exchange::Kraken ? now_ns / 1000 : now_ns;
}

std::string client_order_id_text(Exchange exchange, std::int64_t stamp) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, stamp);
    const std::string_view dec(digits, static_cast<std::size_t>(end - digits));

    std::string id = ClientOrderIdStrings::take(40);
    switch (exchange) {
        case Exchange::BinanceFutures:
        case Exchange::Binance:
            id += "x-";
            id += exchange == Exchange::BinanceFutures ? kBinanceFuturesBrokerCode : kBinanceSpotBrokerCode;
            id += dec;
            return id;
        case Exchange::Hyperliquid: {
            // The stamp as a 128-bit number: sixteen zero digits, then the 64-bit value.
            static constexpr char kHex[] = "0123456789abcdef";
            id.assign(2 + 32, '0');
            id[1] = 'x';
            auto v = static_cast<std::uint64_t>(stamp);
            for (int i = 0; i < 16; ++i, v >>= 4) id[33 - i] = kHex[v & 0xF];
            return id;
        }
        case Exchange::Gateio:
            id += "t-";
            id += dec;
            return id;
        case Exchange::Okx:
        case Exchange::Aster:
        case Exchange::Orderly:
        case Exchange::Kucoin:
        case Exchange::Bybit:
        case Exchange::Bitget:
        case Exchange::KrakenFutures:
        case Exchange::Kraken:
        case Exchange::Deribit:
            break;
    }
    id += dec;
    return id;
}

ClientOrderIdGenerator::ClientOrderIdGenerator() : clock_(&corvanite::utils::now_ns) {}

ClientOrderIdGenerator::ClientOrderIdGenerator(Clock clock) : clock_(std::move(clock)) {}

std::string ClientOrderIdGenerator::next(Exchange exchange) {
    const std::int64_t now = client_order_id_stamp(exchange, clock_());
    auto& last = last_[static_cast<std::size_t>(exchange)];
    std::int64_t prev = last.load(std::memory_order_relaxed);
    std::int64_t stamp = 0;
    do {
        stamp = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, stamp, std::memory_order_relaxed));
    return client_order_id_text(exchange, stamp);
}

void ClientOrderIdGenerator::restart() {
    for (auto& last : last_) last.store(0, std::memory_order_relaxed);
}

namespace {
ClientOrderIdGenerator& process_generator() {
    static ClientOrderIdGenerator generator;
    return generator;
}
}  // namespace

std::string new_client_order_id(Exchange exchange) { return process_generator().next(exchange); }

void restart_client_order_ids() { process_generator().restart(); }

}  // namespace corvanite::executor::utils
