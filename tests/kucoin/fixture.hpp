#pragma once
// Shared pieces of the KuCoin tests: a credential whose signatures were computed apart
// (openssl), fixtures and a REST client on a loopback server.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::kucoin_test {

inline constexpr std::string_view kApiKey = "kc-key-1";
inline constexpr std::string_view kApiSecret = "kc-secret-for-tests";
inline constexpr std::string_view kPassphrase = "kc pass";
inline constexpr std::int64_t kTs = 1700000000000;

inline credential::KucoinCredential test_credential(std::string version = "2") {
    return credential::KucoinCredential{"kucoin-futures", std::string(kApiKey), std::string(kApiSecret),
                                        std::string(kPassphrase), std::move(version)};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("kucoin", name); }
inline boost::json::value data_of(std::string_view name) {
    return boost::json::parse(fixture(name)).as_object().at("data");
}
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

inline primitives::Symbol sym(std::string_view base, std::string_view quote) {
    return primitives::Symbol{primitives::Asset(base), primitives::Asset(quote)};
}

inline kucoin::KucoinClient client_at(boost::asio::any_io_executor ex, const std::string& url,
                                      bool with_credential = true) {
    kucoin::KucoinClient c;
    c.base_url = url;
    if (with_credential) c.credentials = test_credential();
    c.http = net::HttpClient(std::move(ex));
    return c;
}

}  // namespace corvanite::kucoin_test
