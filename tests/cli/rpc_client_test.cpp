// The RPC client against an in-process socket server: the exact request bytes, and every way
// a reply can turn into a result or an error.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "executor/pub_cli/rpc_client.hpp"
#include "tests/cli/helpers.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::pub_cli {
namespace {

using cli_test::FakeDaemon;
namespace json = boost::json;

struct RpcClient : ::testing::Test {
    test_support::TempDir dir{"cv-rpc"};
    std::filesystem::path socket = rpc_client::socket_path(dir.path());
};

TEST_F(RpcClient, SendsOneCompactRequestLine) {
    FakeDaemon fake(socket, [](const std::string&) { return cli_test::result_line(R"({"version":"2.2.1"})"); });
    auto r = rpc_client::call(socket, "system.status", json::object());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0], "{\"jsonrpc\":\"2.0\",\"method\":\"system.status\",\"params\":{},\"id\":1}\n");

    json::object params;
    params["exchange"] = "a\"b";
    params["target_position"] = 2.0;
    params["n"] = -3;
    EXPECT_EQ(rpc_client::request_line("ticket.place", params),
              "{\"jsonrpc\":\"2.0\",\"method\":\"ticket.place\",\"params\":{\"exchange\":\"a\\\"b\","
              "\"target_position\":2.0,\"n\":-3},\"id\":1}\n");
}

TEST_F(RpcClient, RepliesToResultsAndErrors) {
    struct Case {
        std::string reply;                  // sent as is (no line feed added)
        std::optional<std::string> result;  // compact JSON of the result, or
        std::string error;                  // the error message
    };
    const std::string big(20000, 'x');
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","result":{"b":1,"a":[1,2.5]},"id":1})"
         "\n",
         R"({"b":1,"a":[1,2.5]})", ""},
        {R"({"jsonrpc":"2.0","result":{"ok":true},"id":7})"
         "\n",
         R"({"ok":true})", ""},
        {"  {\"result\":3}  \r\n", "3", ""},
        {"{\"result\":1}", "1", ""},  // closed without a line end
        {"{\"result\":1}\n{\"result\":2}\n", "1", ""},
        {R"({"jsonrpc":"2.0","id":1})"
         "\n",
         "null", ""},
        {"[1,2]\n", "null", ""},
        {"42\n", "null", ""},
        {"\"text\"\n", "null", ""},
        {"{\"result\":\"" + big + "\"}\n", "\"" + big + "\"", ""},
        {R"({"jsonrpc":"2.0","error":{"code":13, "message":"ticket not found"},"result":1,"id":1})"
         "\n",
         std::nullopt, R"(RPC error: {"code":13,"message":"ticket not found"})"},
        {R"({"error":null})"
         "\n",
         std::nullopt, "RPC error: null"},
        {"   \n", std::nullopt, "failed to parse RPC response"},
        {"\n", std::nullopt, "failed to parse RPC response"},
        {"{\"result\":\n", std::nullopt, "failed to parse RPC response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 80));
        FakeDaemon fake(socket, [&](const std::string&) { return c.reply; });
        auto r = rpc_client::call(socket, "system.status", json::object());
        if (c.result) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(json_text::compact(*r), *c.result);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST_F(RpcClient, ConnectionFailures) {
    auto r = rpc_client::call(socket, "system.shutdown", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot connect to " + socket.string() + ": daemon not running?");
    EXPECT_FALSE(r.error().cause.empty());

    const auto long_socket = dir.path() / std::string(120, 'd') / "runtime" / "daemon.sock";
    r = rpc_client::call(long_socket, "system.status", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot connect to " + long_socket.string() + ": daemon not running?");

    {
        FakeDaemon fake(socket, [](const std::string&) { return std::nullopt; });
        r = rpc_client::call(socket, "system.status", json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "daemon closed connection without response");
    }
}

TEST_F(RpcClient, SilentDaemonTimesOut) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    FakeDaemon fake(socket, [&](const std::string&) -> std::optional<std::string> {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        return std::nullopt;
    });
    auto r = rpc_client::call(socket, "system.status", json::object(), std::chrono::milliseconds(200));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "failed to read RPC response");
}

}  // namespace
}  // namespace corvanite::pub_cli
