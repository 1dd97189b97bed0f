#pragma once
// The JSON-RPC line protocol: one request object (or the array [method, params, id]) per
// line in, one compact reply object per line out, members jsonrpc, result|error, id.
// Text that is not JSON is a parse error (-32700); JSON that is not a request is an invalid
// request (-32600); an object without `id` is a notification and gets no reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>
#include <tl/expected.hpp>

namespace corvanite::daemon::rpc_server {

struct Req {
    std::string method;
    boost::json::value params;  // null when absent
    bool params_given = false;   // present in the request, null included
    boost::json::value id;
    // A number id exactly as the client wrote it, when the parsed value would not print the
    // same (an integer beyond 64 bits); the reply echoes this text.
    std::optional<std::string> id_text;
    bool notification = false;  // no `id` member: not executed, no reply
};

struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

struct Reply {
    std::variant<boost::json::value, RpcError> body;
    boost::json::value id;
    std::optional<std::string> id_text;  // written instead of `id` when set

    bool is_error() const { return body.index() == 1; }
    const RpcError& error() const { return std::get<1>(body); }
    const boost::json::value& result() const { return std::get<0>(body); }
};

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kFailed = -32000;
inline constexpr std::int64_t kTicketNotFound = 13;
// A history query while no history service address is configured.
inline constexpr std::int64_t kHistoryNotConfigured = -32010;

// Why a line is not a request: the error reply it gets, with the request's id when it could
// be read.
struct RequestError {
    std::int64_t code = kParseError;
    std::string description;  // the reply's message without its "parse error: " or "invalid request: "
    boost::json::value id;
    std::optional<std::string> id_text;
};

// Parses one request line (blanks around it allowed).
tl::expected<Req, RequestError> read_request(std::string_view text);

// Appends the reply's compact JSON text (no newline).
void write_response(const Reply& reply, std::string& out);

Reply ok_reply(boost::json::value id, boost::json::value result);
Reply error_reply(boost::json::value id, std::int64_t code, std::string_view message);
Reply error_reply_owned(boost::json::value id, std::int64_t code, std::string message);

// The error reply to a line that is not a request.
Reply request_error_reply(const RequestError& error);

}  // namespace corvanite::daemon::rpc_server
