#pragma once
// The Hyperliquid cases of `check`: the agent-signature probe with its balance read, and the
// builder-fee approval of the account's wallet.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/config/records.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/credentials.hpp"

namespace corvanite::pub_cli::check {

// Tenths of a basis point every builder-attributed order pays (1.5 bp, 0.015 %).
inline constexpr std::uint32_t REQUIRED_FEE_TENTHS_BPS = 15;

// The build's builder address; empty when the build carries none.
std::string builder_address();

// value / 1000 with exactly three decimals: 15 gives "0.015".
std::string tenths_bps_to_percent(std::uint32_t tenths_bps);

// Signs a cancel of order 1 on asset 0 and sends it to "/exchange" (only the top-level status
// is read: an unknown order still proves the key), then reads the balances.
boost::asio::awaitable<AccountResult> check_account_hyperliquid(std::string name,
                                                                public_config::ExchangeCredentials entry, bool spot);

// The approved maximum fee of the build's builder; below the required fee, an approval signed
// with the entry's key. A failed approval is the only failure.
boost::asio::awaitable<BuilderFee> check_builder_fee_hyperliquid(std::string name,
                                                                 public_config::ExchangeCredentials entry);

}  // namespace corvanite::pub_cli::check
