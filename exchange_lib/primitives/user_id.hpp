#pragma once
// The service user id: how the product's web service knows an account.
#include <string>
#include <string_view>

#include "exchange_lib/config/records.hpp"

namespace corvanite::public_config {

// SHA-256 (64 lower-case hex digits) of the entry's wallet address for Hyperliquid and the
// wallet-signed Aster entries, of its api_key for every other entry; the empty text when that
// source is absent or empty. The source is hashed exactly as stored.
std::string user_id(std::string_view entry_name, const ExchangeCredentials& entry);

}  // namespace corvanite::public_config
