#include <gtest/gtest.h>

#include <string>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/config/public_config.hpp"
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

// What a proxy, a captive portal or a misbehaving venue sends back when it echoes the request.
TEST(Redact, EchoedRequestHeadersAreMasked) {
    const Case cases[] = {
        // Raw header block: key, sign and passphrase go, the time stamp and host stay.
        {"400 Bad Request\r\nOK-ACCESS-KEY: 37c541a1-k\r\nOK-ACCESS-SIGN: c2lnbmF0dXJl\r\n"
         "OK-ACCESS-TIMESTAMP: 2020-12-08T09:08:57.715Z\r\nOK-ACCESS-PASSPHRASE: hunter2 with spaces\r\n"
         "Host: www.okx.com\r\n",
         "400 Bad Request\r\nOK-ACCESS-KEY: ***\r\nOK-ACCESS-SIGN: ***\r\n"
         "OK-ACCESS-TIMESTAMP: 2020-12-08T09:08:57.715Z\r\nOK-ACCESS-PASSPHRASE: ***\r\nHost: www.okx.com\r\n"},
        {"Proxy-Authorization: Basic dXNlcjpodW50ZXIy\nVia: 1.1 p", "Proxy-Authorization: ***\nVia: 1.1 p"},
        // Any case, '_' for '-'.
        {"ok-access-passphrase:hunter2", "ok-access-passphrase:***"},
        {"x_bapi_api_key: bybitkey", "x_bapi_api_key: ***"},
        // A JSON echo (header names canonicalised by the echoing server).
        {R"({"headers":{"Ok-Access-Passphrase":"hunter2","X-Api-Key":"svc-key","X-Mbx-Apikey":"bnkey","Host":"h"}})",
         R"({"headers":{"Ok-Access-Passphrase":"***","X-Api-Key":"***","X-Mbx-Apikey":"***","Host":"h"}})"},
        // Header lines inside a JSON string, with escaped line breaks.
        {R"({"echo":"POST /v5/order/create\r\nX-BAPI-API-KEY: bybitkey\r\nX-BAPI-SIGN: deadbeef\r\nX-BAPI-TIMESTAMP: 1"})",
         R"({"echo":"POST /v5/order/create\r\nX-BAPI-API-KEY: ***\r\nX-BAPI-SIGN: ***\r\nX-BAPI-TIMESTAMP: 1"})"},
        // An HTML page and a quoted (script-language) dump.
        {"<pre>x-mbx-apikey: bnkey</pre>", "<pre>x-mbx-apikey: ***"},
        // A value holding a quote or a bracket is masked to its line's end, not to that character.
        {"OK-ACCESS-PASSPHRASE: ab\"cdSECRETTAIL\nHost: h", "OK-ACCESS-PASSPHRASE: ***\nHost: h"},
        {"ACCESS-PASSPHRASE: ab<cdSECRETTAIL", "ACCESS-PASSPHRASE: ***"},
        {"{'KC-API-PASSPHRASE': 'hunter2', 'KC-API-KEY-VERSION': '2'}", "{'KC-API-PASSPHRASE': '***', 'KC-API-KEY-VERSION': '2'}"},
        // The venues still to come.
        {"ACCESS-KEY: k1\nACCESS-SIGN: s1\nACCESS-PASSPHRASE: hunter2", "ACCESS-KEY: ***\nACCESS-SIGN: ***\nACCESS-PASSPHRASE: ***"},
        {"KC-API-KEY: k1\nKC-API-SIGN: s1", "KC-API-KEY: ***\nKC-API-SIGN: ***"},
        {"KEY: k1\nTimestamp: 1\nSIGN: s1", "KEY: ***\nTimestamp: 1\nSIGN: ***"},
        {"API-Key: k1\r\nAPI-Sign: s1", "API-Key: ***\r\nAPI-Sign: ***"},
        {"orderly-key: ed25519:k1\norderly-signature: s1\norderly-account-id: 0xabc",
         "orderly-key: ***\norderly-signature: ***\norderly-account-id: 0xabc"},
        {"Authorization: Bearer t0k3n", "Authorization: ***"},
        // As query parameters.
        {"GET /h?X-API-Key=svc-key&limit=5", "GET /h?X-API-Key=***&limit=5"},
        // Words, not headers: left alone.
        {"missing key: order_id; sign: positive", "missing key: order_id; sign: positive"},
        {"Content-Type: application/json", "Content-Type: application/json"},
        {"note: the api-key-ish text", "note: the api-key-ish text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string out = redact::text(c.in);
        EXPECT_EQ(out, c.out);
        // The quick test that lets log lines skip the copy never misses a masked text.
        if (c.in != c.out) {
            EXPECT_TRUE(redact::may_hold_secret(c.in));
        }
        for (std::string_view secret : {"hunter2", "deadbeef", "svc-key", "bnkey", "bybitkey", "dXNlcj", "t0k3n", "k1", "SECRETTAIL"}) {
            if (c.in.find(secret) != std::string::npos && c.out.find(secret) == std::string::npos) {
                EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            }
        }
    }
}

TEST(Redact, QuickTestPassesOrdinaryLogTexts) {
    for (std::string_view t : {"order placed", "Symbol { base: \"BTC\", quote: \"USDT\" }", "supervisor: restarting in 5ms",
                               "coid=cv-1 side=Buy", "ws_api response missing or empty data", "2024-05-01T12:34:56Z"}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(redact::may_hold_secret(t));
        EXPECT_EQ(redact::text(t), t);
    }
    for (std::string_view t : {"signature=abc", R"({"sign" : "x"})", "http://u:p@h", "Proxy-Authorization: Basic x",
                               "'passphrase': 'x'", R"({"listen\u004bey":"x"})"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(redact::may_hold_secret(t));
        EXPECT_NE(redact::text(t), t);
    }
}

// Peers that echo a request's header values without their names, or a proxy that echoes the
// Proxy-Authorization it got: the configured texts themselves are masked.
TEST(Redact, RememberedSecretTextsAreMaskedWhereverTheyAppear) {
    redact::forget_remembered();
    auto config = public_config::parse(R"(
[exchanges.okx-swap]
enabled = true
api_key = "okx-key-1"
api_secret = "okx-secret-canary-1"
api_passphrase = "okx-pass-canary-2"

[exchanges.orderly-woofi_pro]
enabled = true
api_key = "0xacc"
api_secret = "ed25519:orderly-secret-canary-3"
api_passphrase = "woofi_pro"

[proxy]
url = "http://pxuser:px%40pass-canary-4@127.0.0.1:3128"
)",
                                       "config.toml");
    ASSERT_TRUE(config) << config.error().message();
    // The Basic token of pxuser:px@pass-canary-4.
    const std::string basic = "cHh1c2VyOnB4QHBhc3MtY2FuYXJ5LTQ=";
    const std::string echoes[] = {
        "invalid credentials: okx-key-1 c2lnbg== 2024-01-01T00:00:00Z okx-pass-canary-2",
        R"({"code":"50113","reason":["okx-pass-canary-2","okx-secret-canary-1"]})",
        "403 Forbidden: you sent Basic " + basic,
        "proxy refused px%40pass-canary-4 / px@pass-canary-4",
        "bad key ed25519:orderly-secret-canary-3",
    };
    for (const std::string& echo : echoes) {
        SCOPED_TRACE(echo);
        EXPECT_TRUE(redact::may_hold_secret(echo));
        const std::string out = redact::text(echo);
        for (std::string_view canary : {"canary-1", "canary-2", "canary-3", "canary-4", "cHh1c2VyOnB4QHBhc3MtY2FuYXJ5LTQ"}) {
            EXPECT_EQ(out.find(canary), std::string::npos) << out;
        }
    }
    EXPECT_EQ(redact::remembered("failed to read api_key: okx-pass-canary-2 is wrong"), "failed to read api_key: *** is wrong");
    // Keys and the Orderly broker id (part of an entry name) stay readable.
    EXPECT_EQ(redact::text("entry orderly-woofi_pro key okx-key-1"), "entry orderly-woofi_pro key okx-key-1");
    redact::forget_remembered();
    EXPECT_EQ(redact::text("okx-pass-canary-2"), "okx-pass-canary-2");
}

// A passphrase with the characters that JSON, HTML-safe JSON writers and URLs escape, echoed by
// peers in every form they write it: nothing of it may stay, and the text around it stays whole.
TEST(Redact, RememberedSecretsAreMaskedInEveryEscapedForm) {
    redact::forget_remembered();
    const std::string secret = "pp\"<\\&>/q\xC3\xA9-CANARY";  // pp"<\&>/qé-CANARY
    redact::remember(secret);
    const Case cases[] = {
        {"raw: " + secret + " end", "raw: *** end"},
        {R"({"msg":"pp\"<\\&>/q)" "\xC3\xA9" R"(-CANARY"})", R"({"msg":"***"})"},
        {R"({"msg":"pp\"\u003c\\\u0026\u003e\/q\u00e9-CANARY"})", R"({"msg":"***"})"},
        {R"({"msg":"pp\u0022\u003C\u005C\u0026\u003E\u002Fq\u00E9\u002DCANARY"})", R"({"msg":"***"})"},
        {R"(echo pp%22%3C%5C%26%3E%2Fq%C3%A9-CANARY&x=1)", "echo ***&x=1"},
        {R"(echo pp%22%3c%5c%26%3e/q%c3%a9-CANARY)", "echo ***"},
        // A body quoted inside an error text that is quoted again.
        {R"({"error":"{\"msg\":\"pp\\\"\\u003c\\\\&>/q\\u00e9-CANARY\"}"})", R"({"error":"{\"msg\":\"***\"}"})"},
        // Twice, side by side, and once inside a longer run of escapes.
        {R"(a "pp\"<\\&>/qé-CANARY""pp\"<\\&>/qé-CANARY" b)", R"(a "***""***" b)"},
        {R"(\n\u0022pp\"\u003c\\&>/qé-CANARY\u0022\n)", R"(\n\u0022***\u0022\n)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_TRUE(redact::may_hold_secret(c.in));
        EXPECT_EQ(redact::remembered(c.in), c.out);
        const std::string out = redact::text(c.in);
        EXPECT_EQ(out.find("CANARY"), std::string::npos) << out;
    }
    // Escapes that spell something else, and a secret cut short, stay as they are.
    for (std::string_view t : {R"({"msg":"pp\"\u003c\\&>/q\u00e9-CANAR"})", R"(pp%22%3C%5C%26%3E%2Fq%C3-CANARY)",
                               R"(100% of "\u003cb\u003e" and a\\b)"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(redact::remembered(t), t);
    }
    redact::forget_remembered();
}

}  // namespace
}  // namespace corvanite
