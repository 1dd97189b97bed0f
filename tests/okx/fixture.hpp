#pragma once
// Shared pieces of the OKX tests: a credential whose signatures were computed apart (openssl),
// fixtures and a REST client on a loopback server.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::okx_test {

inline constexpr std::string_view kApiKey = "985d5b66-57ce-40fb-b714-afc0b9787083";
inline constexpr std::string_view kApiSecret = "OKXSECRETFORTESTS0123456789ABCDEF";
inline constexpr std::string_view kPassphrase = "pass phrase 1";

inline credential::OkxCredential test_credential() {
    return credential::OkxCredential{"okx-swap", std::string(kApiKey), std::string(kApiSecret),
                                     std::string(kPassphrase)};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("okx", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

inline okx::OkxClient client_at(boost::asio::any_io_executor ex, const std::string& url, bool with_credential = true,
                                bool demo = false) {
    okx::OkxClient c;
    c.base_url = url;
    if (with_credential) c.credentials = test_credential();
    c.http = net::HttpClient(std::move(ex));
    c.simulated = demo;
    return c;
}

}  // namespace corvanite::okx_test
