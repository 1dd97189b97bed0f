// Proxy URL parsing, checking and display; percent-decoding; the CONNECT request bytes; the
// write-once proxy cell.
#include <gtest/gtest.h>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/net/env_proxy.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/proxy/connect_ws.hpp"
#include "exchange_lib/proxy/proxy.hpp"

namespace corvanite {
namespace {

struct ParseCase {
    const char* text;
    bool ok;
    const char* host;  // "" = no host
    int explicit_port;  // -1 = none
    int port;           // port the URL standard reports, -1 = none
    const char* user;
    const char* password;  // nullptr = absent
};

TEST(ProxyUrlParse, SplitsLikeTheUrlStandard) {
    const ParseCase cases[] = {
        {"http://proxy.example:3128", true, "proxy.example", 3128, 3128, "", nullptr},
        {"HTTP://Proxy.EXAMPLE:3128/", true, "proxy.example", 3128, 3128, "", nullptr},
        {"http://p", true, "p", -1, -1, "", nullptr},
        // The default port is dropped by the standard but kept as written for us.
        {"http://p:80", true, "p", 80, -1, "", nullptr},
        {"https://p:443", true, "p", 443, -1, "", nullptr},
        {"http://%40u:p@host:1", true, "host", 1, 1, "%40u", "p"},
        {"http://user@host", true, "host", -1, -1, "user", nullptr},
        {"http://:secret@host", true, "host", -1, -1, "", "secret"},
        {"http://a@b@host:9", true, "host", 9, 9, "a@b", nullptr},
        {"http://0x7f.1:8080", true, "127.0.0.1", 8080, 8080, "", nullptr},
        {"http://[::1]:3128", true, "[::1]", 3128, 3128, "", nullptr},
        {"http://[0:0:0:0:0:0:0:1]", true, "[::1]", -1, -1, "", nullptr},
        {"socks5://Host:1080", true, "Host", 1080, 1080, "", nullptr},
        {"  http://p:1  ", true, "p", 1, 1, "", nullptr},
        // A bare host name and port reads as a scheme and a path: no host.
        {"proxy.local:3128", true, "", -1, -1, "", nullptr},
        {"socks5:host", true, "", -1, -1, "", nullptr},
        // Not URLs at all.
        {"127.0.0.1:3128", false, "", -1, -1, "", nullptr},
        {"", false, "", -1, -1, "", nullptr},
        {"http://", false, "", -1, -1, "", nullptr},
        {"http://host:99999", false, "", -1, -1, "", nullptr},
        {"http://host:12a", false, "", -1, -1, "", nullptr},
        {"http://ho st:1", false, "", -1, -1, "", nullptr},
        {"http://u:p@", false, "", -1, -1, "", nullptr},
        {"http://256.1.1.1", false, "", -1, -1, "", nullptr},
        {"http://[::g]", false, "", -1, -1, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = proxy_url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.ok) << (url ? "" : url.error());
        if (!c.ok) continue;
        EXPECT_EQ(url->host.value_or(""), c.host);
        EXPECT_EQ(url->explicit_port ? int(*url->explicit_port) : -1, c.explicit_port);
        EXPECT_EQ(url->port() ? int(*url->port()) : -1, c.port);
        EXPECT_EQ(url->username, c.user);
        EXPECT_EQ(url->password.has_value(), c.password != nullptr);
        if (c.password) {
            EXPECT_EQ(*url->password, c.password);
        }
    }
}

TEST(ProxyUrlParse, KeepsPathAndQueryAsWritten) {
    auto url = proxy_url::parse("wss://stream.example:9443/ws/a%2Bb?x=1&y=%2B#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "wss");
    EXPECT_EQ(url->path_and_query, "/ws/a%2Bb?x=1&y=%2B");
    EXPECT_EQ(proxy_url::parse("wss://h")->path_and_query, "/");
    EXPECT_EQ(proxy_url::parse("wss://h?x")->path_and_query, "/?x");
}

TEST(ProxyUrlValidate, RefusesWhatCannotBeUsed) {
    struct Case {
        const char* text;
        const char* error;  // nullptr = accepted; otherwise a fragment of the error text
    };
    const Case cases[] = {
        {"http://127.0.0.1:3128", nullptr},
        {"http://user:pa%40ss@proxy.example:8080", nullptr},
        {"http://[::1]:3128", nullptr},
        {"http://proxy.example", nullptr},
        {"https://proxy.example", "HTTPS proxy cannot carry WebSocket"},
        {"socks5://127.0.0.1:1080", "SOCKS proxy cannot carry WebSocket"},
        {"socks5h://u:p@h:1080", "SOCKS proxy cannot carry WebSocket"},
        {"socks4a://h:1080", "SOCKS proxy cannot carry WebSocket"},
        // What the HTTP library refuses, or reads another way than the tunnel.
        {"http://user:p@ss@127.0.0.1:1", "%40"},
        {"http:host:1", "invalid proxy URL"},
        {"http://u:p/w@h:1", "invalid proxy URL"},
        {"http:user:pw@proxy:3128/http://x", "two ways"},
        {"", "empty"},
        {"proxy.local:3128", "scheme"},
        {"127.0.0.1:3128", "scheme"},
        {"ftp://h:21", "unsupported"},
        {"http://h:0", "port"},
        {"http://h:70000", "65535"},
        {"http://h :1", "white space"},
        {"socks5:host", "SOCKS"},
        {"http:", "invalid proxy URL"},
        {"http://[::1", "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = proxy_url::validate(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
    }
}

TEST(ProxyUrlValidate, ErrorTextNeverQuotesTheSecret) {
    for (const char* text : {"http://u:hunter2@h:99999", "ftp://u:hunter2@h", "http://u:hunter2@"}) {
        auto r = proxy_url::validate(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
    }
}

TEST(ProxyUrlRedact, HidesThePassword) {
    EXPECT_EQ(proxy_url::redact("http://user:secret@proxy:3128"), "http://user:***@proxy:3128");
    EXPECT_EQ(proxy_url::redact("http://user@proxy:3128"), "http://user:***@proxy:3128");
    EXPECT_EQ(proxy_url::redact("http://proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(proxy_url::redact("http://u:pa/ss@proxy:3128"), "http://u:***@proxy:3128");
    EXPECT_EQ(proxy_url::redact("u:secret@proxy:3128"), "u:***@proxy:3128");
}

TEST(PercentDecode, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"%41%42", "AB"},
        {"%40u", "@u"},
        {"100%", "100%"},
        {"a%4", "a%4"},
        {"%zz", "%zz"},
        {"%+1", "%+1"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF", "%FF"},
        {"", ""},
        {"%3a%3A", "::"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(proxy::percent_decode(in), out) << in;
}

TEST(ConnectRequest, BytesExactly) {
    EXPECT_EQ(proxy::connect_request("v.example", 443, std::nullopt),
              "CONNECT v.example:443 HTTP/1.1\r\nHost: v.example:443\r\n\r\n");
    EXPECT_EQ(proxy::connect_request("v.example", 9443, std::string("dTpw")),
              "CONNECT v.example:9443 HTTP/1.1\r\nHost: v.example:9443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(ConnectRequest, BasicTokenDecodesEscapesFirst) {
    EXPECT_EQ(proxy::basic_token("", std::nullopt), std::nullopt);
    EXPECT_EQ(proxy::basic_token("u", std::nullopt), "dTo=");                // "u:"
    EXPECT_EQ(proxy::basic_token("", std::string("p")), "OnA=");            // ":p"
    EXPECT_EQ(proxy::basic_token("%40u", std::string("p")), "QHU6cA==");     // "@u:p"
    EXPECT_EQ(proxy::basic_token("user", std::string("pa%3Ass")), "dXNlcjpwYTpzcw==");  // "user:pa:ss"
}

TEST(EnvProxy, NoProxyMatching) {
    struct Case {
        const char* list;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"*", "api.binance.com", true},
        {"binance.com", "api.binance.com", true},
        {".binance.com", "api.binance.com", true},
        {"binance.com", "binance.com", true},
        {"binance.com", "notbinance.com", false},
        {"localhost, 127.0.0.1", "127.0.0.1", true},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.1.2.3", false},
        {"::1", "[::1]", true},
        {"EXAMPLE.com", "www.example.COM", true},
        {"", "example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::env_proxy::no_proxy_matches(c.list, c.host), c.match) << c.list << " / " << c.host;
    }
}

TEST(EnvProxy, SelectsBySchemeThenAll) {
    net::env_proxy::Settings s;
    s.http = "http://h:1";
    s.all = "http://a:1";
    s.no_proxy = "skip.example";
    EXPECT_EQ(net::env_proxy::select(s, "http", "x.example"), "http://h:1");
    EXPECT_EQ(net::env_proxy::select(s, "https", "x.example"), "http://a:1");
    EXPECT_EQ(net::env_proxy::select(s, "https", "skip.example"), "");
}

TEST(HttpClientProxyCheck, AcceptsWhatLibcurlCanUse) {
    EXPECT_TRUE(net::check_proxy("http://127.0.0.1:3128"));
    EXPECT_TRUE(net::check_proxy("socks5h://127.0.0.1:1080"));
    EXPECT_TRUE(net::check_proxy("127.0.0.1:3128"));
    EXPECT_FALSE(net::check_proxy("ftp://127.0.0.1:21"));
    EXPECT_FALSE(net::check_proxy(""));
}

// The cell is process-wide, so the whole life of one cell is checked in one test.
TEST(ProxyCell, WriteOnceFirstWriterWins) {
    EXPECT_FALSE(proxy::proxy_url().has_value());
    proxy::set_proxy_url(std::nullopt);
    EXPECT_FALSE(proxy::proxy_url().has_value());
    proxy::set_proxy_url(std::string("http://127.0.0.1:3128"));
    EXPECT_FALSE(proxy::proxy_url().has_value());
}

TEST(ProxyCell, FirstUrlStays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            proxy::set_proxy_url(std::string("http://first:1"));
            proxy::set_proxy_url(std::string("http://second:2"));
            proxy::set_proxy_url(std::nullopt);
            std::exit(proxy::proxy_url() == std::optional<std::string_view>("http://first:1") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvanite
