// The Aster user stream's listen key over loopback servers: created on the REST host, named in
// the socket path, and extended every 1200 s, as on Binance, whose key Aster's follows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/user_data_stream/aster.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::aster_listen_key_test {
namespace {

using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsServer;

std::vector<HttpRequest> calls(const HttpServer& http, std::string_view method) {
    std::vector<HttpRequest> out;
    for (auto& r : http.requests())
        if (r.method == method) out.push_back(r);
    return out;
}

TEST(AsterUserStream, TheListenKeyIsExtendedEvery1200s) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    HttpServer http;
    WsServer ws;
    Endpoints endpoints;
    endpoints.set("aster.futures.rest", http.url());
    endpoints.set("aster.futures.ws", ws.url());
    http.route("POST", "/fapi/v1/listenKey",
               HttpResponse::json(200, R"({"listenKey":"pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"})"));
    http.route("PUT", "/fapi/v1/listenKey", HttpResponse::json(200, "{}"));
    auto client =
        aster::AsterV1Client::create(pool.ex(), credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false);
    OwnedTask task(user_data_stream::aster::spawn(
        pool.ex(), user_data_stream::aster::AsterUserStream(std::move(client), nullptr, exec.tx())));
    ASSERT_TRUE(ws.wait_for_connections(1));
    EXPECT_EQ(ws.connection(0).target, "/ws/pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1");
    ASSERT_TRUE(wait_reading(ws, 0, exec));
    // Ten seconds at a time, each step marked by the stream's ping.
    for (std::size_t step = 1; step <= 240; ++step) {
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(eventually([&] { return ws.connection(0).pings.size() >= step; })) << "step " << step;
        // The ping's pong comes before this push: once the push is read the stream has caught up,
        // so a slow machine's next steps cannot find it silent for 30 s.
        ASSERT_TRUE(wait_reading(ws, 0, exec)) << "step " << step;
        if (step == 119 || step == 239) {
            quiet_for(20ms);
            EXPECT_EQ(calls(http, "PUT").size(), step / 120) << "extended early, at step " << step;
        }
        if (step == 120 || step == 240) {
            ASSERT_TRUE(eventually([&] { return calls(http, "PUT").size() == step / 120; })) << "step " << step;
        }
    }
    EXPECT_EQ(calls(http, "POST").size(), 1u);
    EXPECT_EQ(ws.connection_count(), 1u);
    api::host_backoff::clear();
}

}  // namespace
}  // namespace corvanite::binance_stream_test::aster_listen_key_test
