#include "exchange_lib/primitives/user_id.hpp"

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::public_config {

std::string user_id(std::string_view entry_name, const ExchangeCredentials& entry) {
    const bool wallet_source = entry_name.starts_with("hyperliquid") ||
                               (entry_name.starts_with("aster") && entry_name != "aster-perp-v1");
    std::string_view source;
    if (wallet_source) {
        if (!entry.wallet_address) return {};
        source = *entry.wallet_address;
    } else {
        source = entry.api_key;
    }
    if (source.empty()) return {};
    const auto digest = credential::sha256(credential::as_bytes(source));
    return encoding::hex_encode(digest);
}

}  // namespace corvanite::public_config
