#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

tl::expected<SignerIdentity, std::string> resolve_signer_address(std::string_view entry_name,
                                                                 const public_config::ExchangeCredentials& credentials) {
    const std::string name(entry_name);
    if (!credentials.private_key) return tl::unexpected(name + ": missing private_key");
    auto derived = hyperliquid::sign::private_key_to_address(*credentials.private_key);
    if (!derived) return tl::unexpected(name + ": invalid private_key: " + derived.error().message());
    if (!credentials.wallet_address) return SignerIdentity{std::move(*derived), *credentials.private_key};
    // Same length and same letters: a configured address without "0x" never matches.
    if (!utils::iequals(*credentials.wallet_address, *derived)) {
        return tl::unexpected(name + ": private_key controls " + *derived + ", not the configured wallet_address " +
                              *credentials.wallet_address + " \xe2\x80\x94 omit wallet_address to use the derived one");
    }
    return SignerIdentity{*credentials.wallet_address, *credentials.private_key};
}

}  // namespace corvanite::ticket_executor::init
