#include <gtest/gtest.h>

#include <string>

#include "exchange_lib/utils/redact.hpp"

namespace corvanite {
namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(Redact, UrlUserinfoAndSecretParameters) {
    const Case cases[] = {
        {"http://user:secret@proxy:3128", "http://user:***@proxy:3128"},
        {"http://user@proxy:3128", "http://user:***@proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
        // Unescaped '@', '/' and '?' inside the password.
        {"http://user:p@ss@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
        {"http://u:pa/ss@proxy:3128", "http://u:***@proxy:3128"},
        {"http://u:pa?ss@proxy:3128", "http://u:***@proxy:3128"},
        {"http://u:1234/5678@proxy:3128", "http://u:***@proxy:3128"},
        // No slashes after the scheme, and a second URL in the path.
        {"http:user:pw@proxy:3128/http://x", "http:user:***@proxy:3128/http://x"},
        {"u:secret@proxy:3128", "u:***@proxy:3128"},
        {"SOCKS5H://u:pw@h:1", "SOCKS5H://u:***@h:1"},
        // Secret query values, any case; other values stay.
        {"https://api.x/fapi?symbol=BTCUSDT&timestamp=1&signature=abc%2Bdef==",
         "https://api.x/fapi?symbol=BTCUSDT&timestamp=1&signature=***"},
        {"https://h/p?listenkey=LK&x=1#frag", "https://h/p?listenkey=***&x=1#frag"},
        {"https://h/p?designature=1&signatures=2", "https://h/p?designature=1&signatures=2"},
        // '@' in a stream path is not userinfo.
        {"wss://fstream.binance.com/ws/btcusdt@bookTicker", "wss://fstream.binance.com/ws/btcusdt@bookTicker"},
        {"wss://127.0.0.1:9443/stream?streams=btcusdt@depth/ethbtc@trade",
         "wss://127.0.0.1:9443/stream?streams=btcusdt@depth/ethbtc@trade"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redact::url(c.in), c.out);
    }
}

TEST(Redact, JsonMembersWhateverTheirForm) {
    const Case cases[] = {
        {R"({"id":"1","params":{"apiKey":"K","signature":"abc","symbol":"BTCUSDT"}})",
         R"({"id":"1","params":{"apiKey":"K","signature":"***","symbol":"BTCUSDT"}})"},
        // Escaped key, lower-case key, non-string values.
        {R"({"listen\u004bey":"LK","e":"x"})", R"({"listen\u004bey":"***","e":"x"})"},
        {R"({"listenkey":"LK"})", R"({"listenkey":"***"})"},
        {R"({"token":12345,"n":1})", R"({"token":"***","n":1})"},
        {R"({"secret":{"a":"}","b":[1,2]},"n":1})", R"({"secret":"***","n":1})"},
        {R"({"privateKey":["k1","k2"] , "n":true})", R"({"privateKey":"***" , "n":true})"},
        {R"({"api_secret":null})", R"({"api_secret":"***"})"},
        // A value that reads like a secret name is not a member.
        {R"({"note":"signature","x":"token"})", R"({"note":"signature","x":"token"})"},
        // Cut short: the rest is masked.
        {R"({"passphrase":"abc)", R"({"passphrase":"***")"},
        {R"({"passphrase":)", R"({"passphrase":)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redact::json(c.in), c.out);
    }
}

TEST(Redact, FreeTextKeepsNoSecret) {
    const Case cases[] = {
        // A library's error buffer quoting an environment proxy.
        {"Unsupported proxy syntax in 'http://u:hunter2@proxy:3128': bad",
         "Unsupported proxy syntax in 'http://u:***@proxy:3128': bad"},
        {"Could not resolve proxy: u:hunter2@proxy", "Could not resolve proxy: u:***@proxy"},
        // A captive portal echoing the signed URL in its body.
        {"expected JSON: <html>GET /api/v3/order?symbol=ETHBTC&signature=deadbeef failed</html>",
         "expected JSON: <html>GET /api/v3/order?symbol=ETHBTC&signature=*** failed</html>"},
        {R"(bad frame: {"listenKey":"LK","url":"http://a:b@c"})", R"(bad frame: {"listenKey":"***","url":"http://a:***@c"})"},
        {"plain text with user@example.com", "plain text with user@example.com"},
        {"stream btcusdt@bookTicker closed", "stream btcusdt@bookTicker closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string out = redact::text(c.in);
        EXPECT_EQ(out, c.out);
        for (std::string_view secret : {"hunter2", "deadbeef", "LK\"", ":b@"}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
}  // namespace corvanite
