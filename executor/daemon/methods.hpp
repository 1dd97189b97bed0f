#pragma once
// The daemon's RPC methods and the helpers they share. Every handler takes the request and
// the shared state and returns the complete reply; none fails in any other way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "executor/daemon/protocol.hpp"
#include "executor/daemon/state.hpp"

namespace corvanite::daemon::rpc_server {

template <class T>
using Task = boost::asio::awaitable<T>;

// Selects the method by its exact name; an unknown name gets -32601 "method not found".
Task<Reply> dispatch(Req req, StatePtr state);

Reply system_status(const Req& req, const StatePtr& state);
Reply system_shutdown(const Req& req, const StatePtr& state);
Task<Reply> ticket_place(Req req, StatePtr state);
Reply ticket_query(const Req& req, const StatePtr& state);
Task<Reply> ticket_cancel(Req req, StatePtr state);
Task<Reply> ticket_cancel_all(Req req, StatePtr state);
Reply tca_query(const Req& req, const StatePtr& state);
Task<Reply> ticket_query_history(Req req, StatePtr state);
Task<Reply> tca_query_history(Req req, StatePtr state);
Task<Reply> position_list(Req req, StatePtr state);
Task<Reply> account_nav(Req req, StatePtr state);
Reply executor_start(const Req& req, const StatePtr& state);
Reply executor_stop(const Req& req, const StatePtr& state);

// ---- executor requests ---------------------------------------------------------------------

// What a waiting request to an executor came to.
struct ExecutorAnswer {
    enum Kind : std::uint8_t { Ok, Err, NoRoute };
    Kind kind = NoRoute;
    boost::json::value value;  // Ok
    std::string error;         // Err: the executor's text or one of the three transport texts
};

// Builds the request around the reply channel the operation supplies.
using RequestBuilder = std::function<events::RpcRequest(events::RpcReplySender)>;

// A request sent and not answered yet: sending and waiting apart, so that the send can be made
// under a lock that no wait may hold.
struct SentRequest {
    std::optional<events::RpcReplyReceiver> rx;  // absent: nothing was sent, `unsent` is the outcome
    ExecutorAnswer unsent;
};
// Sends on the entry's route at once.
SentRequest send_request(const StatePtr& state, const std::string& entry, const RequestBuilder& build);
// The answer to a sent request (at most `wait`, counted from the completed send).
Task<ExecutorAnswer> answer_of(SentRequest sent, runtime::Clock::duration wait);
// The same on a route already taken from the executor map.
Task<ExecutorAnswer> ask_route(events::EventSender route, RequestBuilder build, runtime::Clock::duration wait);
// Sends without waiting: the reply channel's receiving end is dropped first. False when the
// route's receiving side is gone.
bool send_only(const events::EventSender& route, const RequestBuilder& build);
// TicketCancel with `payload` to the entry's executor when it has a route; nothing otherwise.
void forward_ticket_cancel(const StatePtr& state, const std::string& entry, boost::json::value payload);
// Tests only: waits out the configured pause between a cancel's marking and its forwarding
// (Limits::cancel_forward_pause) on a timer, holding no thread; at once when there is none.
Task<void> pause_before_forwarding_cancel(const StatePtr& state);

// ---- reading parameters and records --------------------------------------------------------

// params when it is an object, else an empty object.
const boost::json::object& params_of(const Req& req);
// The error for params given as anything but an object, for methods that need named members.
std::optional<Reply> params_not_an_object(const Req& req);
// A value as an error message quotes it: a long one cut to its first characters, its length said,
// and control characters written as escapes.
std::string shown(std::string_view text);
// A text member, or nothing when absent or of another type.
std::optional<std::string_view> text_param(const boost::json::object& o, std::string_view key);
// An integer that fits a signed 64-bit value.
std::optional<std::int64_t> int_param(const boost::json::object& o, std::string_view key);
// The limit rule: default 100; 0 gives nothing; a negative value no limit.
std::int64_t limit_param(const boost::json::object& o);
void apply_limit(std::vector<boost::json::value>& list, std::int64_t limit);

bool is_active(const boost::json::object& record);
bool is_terminal(const boost::json::object& record);
bool text_member_is(const boost::json::object& o, std::string_view key, std::string_view value);

// Newest first, stable; a missing or non-integer key counts as 0.
void sort_by_last_update_time_ms(std::vector<boost::json::value>& records);
void sort_by_complete_ts_ms(std::vector<boost::json::value>& records);

// Integer reading of a timestamp member; `fallback` when missing or not a signed 64-bit integer.
std::int64_t int_member(const boost::json::object& o, std::string_view key, std::int64_t fallback = 0);

// Sets `key` on an object: in place when present, appended otherwise.
void set_member(boost::json::object& o, std::string_view key, boost::json::value v);

}  // namespace corvanite::daemon::rpc_server
