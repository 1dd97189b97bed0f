#pragma once
// The Aster cases of `check`: the entry's client, its balance read, and the builder-fee
// approval of the account's main wallet.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/config/records.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "executor/pub_cli/check/credentials.hpp"

namespace corvanite::pub_cli::check {

// aster-perp (v3) and aster-spot: the wallet identity's address as user and signer.
Built<aster::AsterClient> aster_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                       const ExchangeCredentials& entry);
Built<aster::AsterSpotClient> aster_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                const ExchangeCredentials& entry);
// "aster-perp-v1 requires api_key + api_secret" unless both are non-empty.
Built<aster::AsterV1Client> aster_v1_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                            const ExchangeCredentials& entry);

// The client the entry's kind selects (aster-perp-v1, aster-spot, otherwise aster-perp).
Built<aster::AsterClientKind> aster_entry_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                const ExchangeCredentials& entry, EntryKind kind);

// "N asset balances returned" from the entry's balance read.
boost::asio::awaitable<AccountResult> check_account_aster(std::string name, ExchangeCredentials entry, EntryKind kind);

// The builder-fee approval text of a maxFeeRate: rate × 100000 counts as approved only at
// 15 − 1e-9 or more (no rounding up).
bool aster_rate_is_enough(double rate);
// rate × 100000 rounded down (within 1e-9), clamped to 0 … 2^32 − 1.
std::uint32_t aster_rate_tenths(double rate);
// The shortest text that reads back to `rate`, without exponent or trailing ".0".
std::string aster_rate_text(double rate);

boost::asio::awaitable<BuilderFee> check_builder_fee_aster(std::string name, ExchangeCredentials entry);

}  // namespace corvanite::pub_cli::check
