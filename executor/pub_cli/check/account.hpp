#pragma once
// The authenticated probe of one exchange entry: its client from the stored credentials, one
// or two signed reads, and a one-line detail (how many non-zero balances, what else the probe
// confirmed) or a one-line error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/config/records.hpp"

namespace corvanite::pub_cli::check {

// Entry kinds of the account check, chosen from the entry name as text (never through the
// Exchange enumeration).
enum class EntryKind : std::uint8_t {
    BinanceFutures,
    BinanceSpot,
    OkxSwap,
    OkxSpot,
    HyperliquidPerp,
    HyperliquidSpot,
    AsterPerp,
    AsterSpot,
    AsterPerpV1,
    Orderly,
    BybitPerp,
    BybitSpot,
    GateioFutures,
    GateioSpot,
    KucoinFutures,
    KucoinSpot,
    BitgetFutures,
    BitgetSpot,
    KrakenFutures,
    KrakenSpot,
};

// Exact, case-sensitive names; any name of seven or more characters beginning with "orderly"
// is Orderly. None for every other name, Deribit's included.
std::optional<EntryKind> entry_kind(std::string_view name);

// The report's text for an entry whose venue this build does not carry.
inline constexpr std::string_view kNotInBuild = "not available in this build";

using AccountResult = tl::expected<std::string, std::string>;

boost::asio::awaitable<AccountResult> check_account(std::string name, public_config::ExchangeCredentials entry);

}  // namespace corvanite::pub_cli::check
