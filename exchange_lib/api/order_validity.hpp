#pragma once
// How long a venue may still act on an order request after it was sent: the validity each
// placement and amendment carries where the venue lets a request name one, the signed receive
// window where that is the venue's only bound, and the settle time of a venue that names
// neither. One table: the request builders send these lengths, and the executor's booking
// window (how long an order the venue did not know may still appear) derives from them.
#include <cstdint>
#include <string_view>

namespace corvanite::api::order_validity {

// Sent with every placement and amendment; the venue refuses the request when its matching
// side would take it up later than this after it was sent.
inline constexpr std::int64_t kDeribitMs = 10'000;      // private/buy, sell, edit: valid_until
inline constexpr std::int64_t kHyperliquidMs = 10'000;  // order and batchModify actions: expiresAfter
inline constexpr std::int64_t kKrakenSpotMs = 10'000;   // AddOrder, AmendOrder: deadline (2 to 60 s ahead)
inline constexpr std::int64_t kOkxMs = 10'000;          // order, amend-order: expTime
// Gate.io checks it where the request comes in, not where it is booked.
inline constexpr std::int64_t kGateioMs = 10'000;  // x-gate-exptime

// Signed receive windows: a request is taken at most this long after its signed time.
inline constexpr std::int64_t kBinanceRecvWindowMs = 5'000;  // none sent: the venue's default
inline constexpr std::int64_t kAsterRecvWindowMs = 5'000;    // recvWindow of HMAC-signed requests
// A wallet-signed Aster request's nonce may be this far off the venue's clock.
inline constexpr std::int64_t kAsterNonceMs = 10'000;
// Bybit checks it where the request comes in, not where it is booked.
inline constexpr std::int64_t kBybitRecvWindowMs = 5'000;  // X-BAPI-RECV-WINDOW
// Binance and Aster take a request stamped up to this far ahead of their own clock.
inline constexpr std::int64_t kAheadMs = 1'000;

// A venue that names no validity of its own: the time it may take to book an order it received.
inline constexpr std::int64_t kSettleMs = 60'000;

// The venue's refusal of a request past its validity on its way back to us.
inline constexpr std::int64_t kWayBackMs = 1'000;

// The length as the decimal text a header or a form carries.
constexpr bool is_text_of(std::string_view text, std::int64_t ms) {
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return !text.empty() && v == ms;
}

}  // namespace corvanite::api::order_validity
