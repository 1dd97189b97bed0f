#pragma once
// Shared pieces of the Gate.io tests: a credential whose signatures were computed apart
// (openssl), fixtures and REST clients on a loopback server.
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::gateio_test {

inline constexpr std::string_view kApiKey = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
inline constexpr std::string_view kApiSecret = "GATESECRETFORTESTS";

inline credential::GateioCredential test_credential() {
    return credential::GateioCredential{"gateio-futures", std::string(kApiKey), std::string(kApiSecret)};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("gateio", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

inline gateio::GateioClient client_at(boost::asio::any_io_executor ex, const std::string& url,
                                      bool with_credential = true) {
    gateio::GateioClient c;
    c.base_url = url;
    if (with_credential) c.credential = test_credential();
    c.http = net::HttpClient(std::move(ex));
    return c;
}

}  // namespace corvanite::gateio_test
