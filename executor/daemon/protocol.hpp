#pragma once
// The JSON-RPC line protocol: one request object (or the array [method, params, id]) per
// line in, one compact reply object per line out, members jsonrpc, result|error, id.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>
#include <tl/expected.hpp>

namespace corvanite::daemon::rpc_server {

struct Req {
    std::string method;
    boost::json::value params;  // null when absent
    boost::json::value id;
};

struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

struct Reply {
    std::variant<boost::json::value, RpcError> body;
    boost::json::value id;

    bool is_error() const { return body.index() == 1; }
    const RpcError& error() const { return std::get<1>(body); }
    const boost::json::value& result() const { return std::get<0>(body); }
};

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kFailed = -32000;
inline constexpr std::int64_t kTicketNotFound = 13;
// A history query while no history service address is configured.
inline constexpr std::int64_t kHistoryNotConfigured = -32010;

// Parses one request line (blanks around it already allowed). The error describes the
// problem and where it is; the caller puts "parse error: " before it.
tl::expected<Req, std::string> read_request(std::string_view text);

// Appends the reply's compact JSON text (no newline).
void write_response(const Reply& reply, std::string& out);

Reply ok_reply(boost::json::value id, boost::json::value result);
Reply error_reply(boost::json::value id, std::int64_t code, std::string_view message);
Reply error_reply_owned(boost::json::value id, std::int64_t code, std::string message);

// The whole server side of one line: parse, and either the parse error reply or nothing.
Reply parse_error_reply(std::string_view description);

}  // namespace corvanite::daemon::rpc_server
