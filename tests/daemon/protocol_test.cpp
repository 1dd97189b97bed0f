// The line protocol, request line to reply line, through the same path a connection takes.
#include "tests/daemon/fixture.hpp"

namespace corvanite::daemon::test {
namespace {

struct Case {
    std::string_view line;
    std::string_view reply;  // without the newline
};

const Case kCases[] = {
    // Members in order, id echoed whatever its type; jsonrpc is neither required nor checked.
    {R"({"jsonrpc":"2.0","method":"ticket.query","id":1})", R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":1})"},
    {R"({"jsonrpc":"1.0","method":"ticket.query","params":{},"id":"a"})",
     R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":"a"})"},
    {R"({"method":"ticket.query","id":null})", R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":null})"},
    {R"({"method":"ticket.query","id":{"k":[1,2.5]}})",
     R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":{"k":[1,2.5]}})"},
    {"  {\"method\":\"ticket.cancel_all\",\"id\":3}\r", R"({"jsonrpc":"2.0","result":{"ok":true,"canceled":0},"id":3})"},
    // The three-element array form.
    {R"(["ticket.query",null,5])", R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":5})"},
    {R"(["ticket.query",null])",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: invalid length 2, expected [method, params, id]"},"id":null})"},
    // A batch is not served, and none of its requests' ids is the answer's.
    {R"([{"method":"ticket.query","id":1},{"method":"ticket.query","id":2},{"method":"ticket.query","id":3}])",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: a batch is not served: send one request object per line"},"id":null})"},
    {R"([5,null,"x"])",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: invalid type: number, expected a string for `method`"},"id":"x"})"},
    // Unknown names: exact match only.
    {R"({"method":"nope","id":7})", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":7})"},
    {R"({"method":"System.status","id":7})", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":7})"},
    {R"({"method":"system.status ","id":7})", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":7})"},
    {R"({"method":"system","id":7})", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":7})"},
    {R"({"method":"system.statu","id":7})", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":7})"},
    // JSON that is not a request: never executed; the id is echoed when there is one.
    {R"({"id":1})", R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: missing field `method`"},"id":1})"},
    {R"({"params":{}})",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: missing field `method`"},"id":null})"},
    {R"({"method":5,"id":1})",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: invalid type: number, expected a string for `method`"},"id":1})"},
    {R"({"method":null})",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: invalid type: null, expected a string for `method`"},"id":null})"},
    {R"("ticket.query")",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: invalid type: string, expected an object"},"id":null})"},
    // A notification (no id) gets no reply at all.
    {R"({"method":"ticket.cancel_all"})", ""},
    {R"({"method":"nope","params":[]})", ""},
    // Ids beyond 64 bits come back as written, not as a rounded float.
    {R"({"method":"nope","id":123456789012345678901234567890})",
     R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":123456789012345678901234567890})"},
    {R"({"id": -9223372036854775809 ,"method":"ticket.query"})",
     R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":-9223372036854775809})"},
    {R"({"method":"ticket.query","id":18446744073709551615})",
     R"({"jsonrpc":"2.0","result":{"tickets":[],"count":0},"id":18446744073709551615})"},
    {R"(["nope",{"id":1},99999999999999999999999])",
     R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":99999999999999999999999})"},
    {R"({"params":{"id":7},"i\u0064":12345678901234567890123,"method":"nope"})",
     R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"},"id":12345678901234567890123})"},
    // Text that is not JSON, or a member given twice: a parse error, id null.
    {R"({"method":"ticket.query","id":1,"id":2})",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error: duplicate member \"id\" at line 1 column 36"},"id":null})"},
    {"", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"},"id":null})"},
    {"   ", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"},"id":null})"},
};

class ProtocolTest : public ::testing::Test {
protected:
    test_support::IoThreads io_{2};
    StatePtr state_ = std::make_shared<DaemonState>(public_config::PublicConfig{}, "/nonexistent", io_.ex(),
                                                    default_executor_runner());

    std::string answer(std::string_view line) { return runtime::block_on(io_.ex(), rpc_server::answer_line(line, state_)); }
};

TEST_F(ProtocolTest, RequestLinesGetTheirReplyLines) {
    for (const auto& c : kCases) {
        EXPECT_EQ(answer(c.line), c.reply.empty() ? std::string() : std::string(c.reply) + "\n") << c.line;
    }
}

TEST_F(ProtocolTest, ANotificationRunsNothing) {
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","method":"system.shutdown"})"), "");
    EXPECT_FALSE(state_->shutdown.is_set());
    EXPECT_EQ(answer(R"({"method":"system.shutdown","id":0})"), "{\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true},\"id\":0}\n");
    EXPECT_TRUE(state_->shutdown.is_set());
}

TEST_F(ProtocolTest, TrailingTextAndBrokenJsonAreParseErrors) {
    for (std::string_view line : {R"({"method":"ticket.query","id":1} x)", R"({"method":"ticket.query","id":1}{})",
                                  R"({"method":)", "nonsense"}) {
        const std::string got = answer(line);
        EXPECT_EQ(got.rfind(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error: )", 0), 0u) << line;
        EXPECT_NE(got.find(R"("id":null})"), std::string::npos) << line;
    }
}

TEST_F(ProtocolTest, ParamsOfAnyShapeLeaveStatusAlone) {
    for (std::string_view params : {"", R"(,"params":null)", R"(,"params":[1,2])", R"(,"params":{"x":1})"}) {
        const std::string line = R"({"method":"system.status")" + std::string(params) + R"(,"id":1})";
        const std::string got = answer(line);
        EXPECT_NE(got.find(R"("result":{"running":true,"pid":)"), std::string::npos) << got;
    }
}

}  // namespace
}  // namespace corvanite::daemon::test
