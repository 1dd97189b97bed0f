#include "exchange_lib/endpoints/endpoints.hpp"

#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_env.hpp"

namespace corvanite::endpoints {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

class EndpointsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    TempDir dir_;
};

TEST_F(EndpointsTest, BuiltInTableIsWellFormed) {
    std::set<std::string_view> seen;
    for (auto k : keys()) {
        EXPECT_TRUE(seen.insert(k).second) << "repeated key " << k;
        EXPECT_TRUE(check(k, get(k))) << k << " = " << get(k) << ": " << check(k, get(k)).error();
        EXPECT_TRUE(get(k).starts_with("https://") || get(k).starts_with("wss://")) << k;
        auto dots = std::count(k.begin(), k.end(), '.');
        EXPECT_TRUE(dots == 1 || dots == 2) << k;
    }
    for (auto k : {"binance.futures.rest", "binance.futures_testnet.rest", "binance.futures.ws_stream",
                   "binance.spot.ws_stream", "okx.live.ws", "deribit.testnet.ws", "service.base"})
        EXPECT_TRUE(known(k)) << k;
    EXPECT_EQ(get("binance.spot.ws_stream"), "wss://stream.binance.com:9443");
}

TEST_F(EndpointsTest, HostRulesThatConnectorsRelyOn) {
    // KuCoin: futures hosts hold "futures", the spot host does not, and the live futures host
    // with "api-futures" replaced by "api" is the spot host.
    EXPECT_NE(get("kucoin.futures.rest").find("futures"), std::string::npos);
    EXPECT_NE(get("kucoin.futures_sandbox.rest").find("futures"), std::string::npos);
    EXPECT_EQ(get("kucoin.spot.rest").find("futures"), std::string::npos);
    std::string f = get("kucoin.futures.rest");
    f.replace(f.find("api-futures"), 11, "api");
    EXPECT_EQ(f, get("kucoin.spot.rest"));
    EXPECT_EQ(host("kucoin.spot.rest"), "api.kucoin.com");
    // Gate.io: the live futures label swapped for the general one gives the spot host.
    std::string g = get("gateio.futures.rest");
    g.replace(g.find("fx-api"), 6, "api");
    EXPECT_EQ(g, get("gateio.spot.rest"));
    EXPECT_EQ(host("okx.live.ws"), "ws.okx.com");
}

TEST_F(EndpointsTest, UnknownKeyIsAnError) {
    EXPECT_THROW(get("binance.futurez.rest"), std::out_of_range);
    try {
        get("nope.rest");
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unknown endpoint key \"nope.rest\"");
    }
    auto r = set_override("nope.rest", "http://127.0.0.1:1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown endpoint key \"nope.rest\"");
}

TEST_F(EndpointsTest, OverrideFileReplacesAndReports) {
    auto path = dir_.write("endpoints.toml",
                           "# loopback fakes\n"
                           "binance.futures.rest = \"http://127.0.0.1:18080\"\n"
                           "binance.futures.ws_stream = \"ws://127.0.0.1:18081\"\n"
                           "[okx.live]\n"
                           "ws = \"ws://localhost:18082/prefix\"\n"
                           "[service]\n"
                           "base = \"http://[::1]:18083\"\n");
    const std::string& before = get("binance.futures.rest");
    ScopedEnv env("CORVANITE_ENDPOINTS", path.string());
    auto r = load_overrides();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"binance.futures.rest", "binance.futures.ws_stream", "okx.live.ws",
                                            "service.base"}));
    EXPECT_EQ(get("binance.futures.rest"), "http://127.0.0.1:18080");
    EXPECT_EQ(get("binance.futures.ws_stream"), "ws://127.0.0.1:18081");
    EXPECT_EQ(get("okx.live.ws"), "ws://localhost:18082/prefix");
    EXPECT_EQ(get("service.base"), "http://[::1]:18083");
    EXPECT_EQ(host("service.base"), "[::1]");
    // A reference taken before stays valid and keeps the value it had.
    EXPECT_EQ(before, "https://fapi.binance.com");
    EXPECT_EQ(get("binance.spot.rest"), "https://api.binance.com");

    reset();
    EXPECT_EQ(get("binance.futures.rest"), "https://fapi.binance.com");
}

TEST_F(EndpointsTest, NoFileNoChange) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("CORVANITE_ENDPOINTS", value ? std::optional<std::string>(value) : std::nullopt);
        auto r = load_overrides();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
    }
    EXPECT_EQ(get("binance.futures.rest"), "https://fapi.binance.com");
}

TEST_F(EndpointsTest, RefusedFilesNameTheKeyAndChangeNothing) {
    struct Case {
        const char* toml;
        const char* error_tail;  // after "endpoints file <path>: "
    } cases[] = {
        {"binance.futures.rest = \"http://127.0.0.1:1\"\nbinance.futurez.rest = \"http://127.0.0.1:2\"\n",
         "unknown endpoint key \"binance.futurez.rest\""},
        {"binance.futures.rest = \"ftp://127.0.0.1:1\"\n",
         "endpoint \"binance.futures.rest\": invalid URL \"ftp://127.0.0.1:1\": scheme must be https or http"},
        {"binance.futures.rest = \"ws://127.0.0.1:1\"\n",
         "endpoint \"binance.futures.rest\": invalid URL \"ws://127.0.0.1:1\": scheme must be https or http"},
        {"binance.futures.ws_api = \"http://127.0.0.1:1\"\n",
         "endpoint \"binance.futures.ws_api\": invalid URL \"http://127.0.0.1:1\": scheme must be wss or ws"},
        {"okx.live.rest = \"127.0.0.1:8080\"\n", "endpoint \"okx.live.rest\": invalid URL \"127.0.0.1:8080\": no scheme"},
        {"okx.live.rest = \"http://\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://\": no host"},
        {"okx.live.rest = \"http://h:0\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h:0\": port out of range"},
        {"okx.live.rest = \"http://h:65536\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h:65536\": port out of range"},
        {"okx.live.rest = \"http://h:x1\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h:x1\": malformed port"},
        {"okx.live.rest = \"http://h:\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h:\": malformed port"},
        {"okx.live.rest = \"http://u:p@h\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://u:***@h\": user information is not allowed"},
        {"okx.live.rest = \"http://h/\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h/\": trailing slash"},
        {"okx.live.rest = \"http://h?x=1\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://h?x=1\": query or fragment is not allowed"},
        {"okx.live.rest = \"http://a b\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://a b\": blank or control character"},
        {"okx.live.rest = \"http://a_b!\"\n", "endpoint \"okx.live.rest\": invalid URL \"http://a_b!\": invalid character in host"},
        {"okx.live.rest = 8080\n", "endpoint \"okx.live.rest\": value must be a text (a URL)"},
    };
    for (const auto& c : cases) {
        auto path = dir_.write("bad.toml", c.toml);
        auto r = load_overrides_file(path.string());
        ASSERT_FALSE(r) << c.toml;
        EXPECT_EQ(r.error(), "endpoints file " + path.string() + ": " + c.error_tail);
        // All or nothing: the valid line before a refused one was not applied.
        EXPECT_EQ(get("binance.futures.rest"), "https://fapi.binance.com");
        EXPECT_EQ(get("okx.live.rest"), "https://www.okx.com");
    }
}

TEST_F(EndpointsTest, UnreadableOrMalformedFile) {
    auto missing = (dir_ / "missing.toml").string();
    auto r = load_overrides_file(missing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("endpoints file " + missing + ": ")) << r.error();

    auto bad = dir_.write("syntax.toml", "binance.futures.rest = \"http://127.0.0.1:1\"\nthis is not toml\n");
    r = load_overrides_file(bad.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("at line 2"), std::string::npos) << r.error();
}

TEST_F(EndpointsTest, InProcessOverrideForTests) {
    const std::string& ref = get("bybit.live.rest");
    ASSERT_TRUE(set_override("bybit.live.rest", "http://127.0.0.1:19000"));
    EXPECT_EQ(get("bybit.live.rest"), "http://127.0.0.1:19000");
    EXPECT_EQ(ref, "https://api.bybit.com");
    auto bad = set_override("bybit.live.ws_api", "https://127.0.0.1:1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "endpoint \"bybit.live.ws_api\": invalid URL \"https://127.0.0.1:1\": scheme must be wss or ws");
    EXPECT_EQ(get("bybit.live.ws_api"), "wss://stream.bybit.com");
    reset();
    EXPECT_EQ(get("bybit.live.rest"), "https://api.bybit.com");
}

}  // namespace
}  // namespace corvanite::endpoints
