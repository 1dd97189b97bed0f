#pragma once
// Shared pieces of the Orderly tests: a wallet and an access key whose derived values were
// computed apart (a plain Python Keccak-256 and EIP-712 encoder), fixtures and a REST client on
// a loopback server.
#include <array>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::orderly_test {

// A widely published example key; its address is 0x2c7536E3605D9C16a7a3D7b1898e529396a65c23.
inline constexpr std::string_view kWalletKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr std::string_view kWalletAddress = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
// Keccak-256(address left-padded ‖ Keccak-256("woofi_pro")).
inline constexpr std::string_view kAccountId = "0xf8cfe2c5cc6a7f56708b6cb1eaaaefaada1534c2e876742e88ae53e9ea3a22de";
// RFC 8032 test 1 seed and the Base58 texts of it and its public key.
inline constexpr std::array<std::uint8_t, 32> kSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
inline constexpr std::string_view kSeedB58 = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
inline constexpr std::string_view kPublicB58 = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";

inline credential::OrderlyCredential test_credential() {
    return credential::OrderlyCredential{std::string(kAccountId), std::string(kSeedB58), "woofi_pro"};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("orderly", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

inline orderly::OrderlyClient client_at(boost::asio::any_io_executor ex, const std::string& url,
                                        bool with_credential = true) {
    orderly::OrderlyClient c;
    c.base_url = url;
    if (with_credential) c.signer = orderly::OrderlySigner::make(test_credential());
    c.http = net::HttpClient(std::move(ex));
    return c;
}

}  // namespace corvanite::orderly_test
