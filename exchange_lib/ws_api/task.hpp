#pragma once
// What every order-entry connection task shares, whatever its exchange: the pending-request
// table with its expiry, the answers the executor gets for requests that cannot be served,
// the connection with its one reader, and the phase logs.
//
// A task's life: connect (10 s) → log in (5 s) → serve → tear down, then one
// WsApiDisconnected as its last event. No request vanishes: a request the task cannot write
// is answered "send failed"; when the connection ends, is aborted or its task never ran,
// every request still queued or awaiting its reply is answered Network "connection lost"
// (a queued cancel, never written, goes over the pool's cancel road when it has one);
// a reply that does not come within the expiry is answered with Timeout.
//
// The generic run loop over an exchange's frames is in task_loop.hpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/net/ws_connection.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/spare_nodes.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api {

using namespace std::chrono_literals;

inline constexpr runtime::Clock::duration kConnectDeadline = 10s;
inline constexpr runtime::Clock::duration kLoginDeadline = 5s;
// How often a task looks for requests whose reply is overdue, and when one is.
inline constexpr runtime::Clock::duration kCleanupPeriod = 10s;
inline constexpr runtime::Clock::duration kPendingExpiry = 30s;

// The id a task put into a request's frame: text on most venues, a number on some.
using RequestKey = std::variant<std::string, std::uint64_t>;
std::string key_text(const RequestKey& key);

struct PendingRequest {
    std::string client_order_id;
    runtime::Clock::time_point sent_at;
    RequestType request_type = RequestType::Place;
};

// Requests written to the socket and waiting for their reply.
class PendingTable {
public:
    struct Entry {
        RequestKey key;
        PendingRequest request;
    };

    // An entry under the same key is replaced.
    void insert(RequestKey key, PendingRequest request);
    void insert(RequestKey key, std::string_view client_order_id, runtime::Clock::time_point sent_at,
                RequestType type);
    // Removes and gives the entry of this id; none when there is none.
    std::optional<PendingRequest> take(const RequestKey& key);
    // Removes every entry whose age, in whole seconds, has reached `expiry`; in send order.
    std::vector<Entry> expire(runtime::Clock::time_point now, runtime::Clock::duration expiry);
    // Removes every entry; in send order.
    std::vector<Entry> take_all();

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    bool contains(const RequestKey& key) const { return entries_.count(key) != 0; }

private:
    struct Slot {
        PendingRequest request;
        std::uint64_t seq = 0;
    };
    using Map = std::unordered_map<RequestKey, Slot>;
    static std::vector<Entry> ordered(std::vector<std::pair<RequestKey, Slot>> taken);
    // Takes an entry out, keeping its node for a later request.
    void recycle(Map::iterator it) { spare_.keep(entries_.extract(it)); }

    Map entries_;
    // Entries leave with copies of their texts, so that their nodes keep the storage: a
    // request then enters the table without allocating.
    utils::SpareNodes<Map::node_type> spare_;
    std::uint64_t next_seq_ = 0;
};

// The log texts of a task and how its log lines are shaped. The defaults are the common
// ones; an exchange whose texts differ sets its own. An empty text is not logged (the
// exchange logs that step itself, if at all).
struct TaskTexts {
    std::string_view target = kLogTarget;
    std::string_view bad_url = "ws_api bad url";  // empty: reported as a failed connect
    std::string_view connect_timeout = "ws_api connect timeout";
    std::string_view connect_failed = "ws_api connect failed";
    std::string_view connected = "ws_api connected";
    std::string_view login_ok = "ws_api login successful";
    std::string_view login_failed = "ws_api login failed";
    std::string_view login_timeout = "login timeout";  // the error of a login past its deadline
    std::string_view place_sent = "ws_api sending place order";
    std::string_view cancel_sent = "ws_api sending cancel order";
    std::string_view modify_sent = "ws_api sending modify order";
    std::string_view frame_written = "ws_api request";
    std::string_view id_field = "req_id";
    std::string_view timed_out = "ws_api pending request timed out";
    std::string_view cleanup_done = "";  // TRACE after each sweep, with `removed` and `remaining`
    std::string_view connection_error = "ws_api connection error";
    std::string_view disconnected = "ws_api disconnected";
    // A loop that ended with an error logs `disconnected` after `connection_error`.
    bool disconnected_after_error = false;
    // The frame as the TRACE line may show it (secrets masked); none: the frame as written.
    std::string (*redact)(std::string_view frame) = nullptr;
};

// The task-owned state every exchange task carries: slot, event sender, request receiver,
// pending table and request counter. Destroying it (the task returned, was aborted, or was
// dropped before it ran) answers whatever is still queued or pending, "connection lost".
class TaskCore {
public:
    TaskCore(TaskInputs inputs, TaskTexts texts = {});
    TaskCore(TaskCore&&) noexcept;
    TaskCore& operator=(TaskCore&&) = delete;
    TaskCore(const TaskCore&) = delete;
    ~TaskCore();

    std::size_t conn_idx() const noexcept { return conn_idx_; }
    std::uint64_t generation() const noexcept { return generation_; }
    const TaskTexts& texts() const noexcept { return texts_; }
    const events::EventSender& event_tx() const noexcept { return event_tx_; }
    RequestReceiver& requests() noexcept { return requests_; }
    PendingTable& pending() noexcept { return pending_; }

    // When the task may start connecting (the pool's reopening pace).
    runtime::Clock::time_point opens_at() const noexcept { return opens_at_; }
    // Logged in: from now on the connection counts as serving.
    void mark_serving() const noexcept { status_->mark_serving(runtime::Clock::now()); }
    // The serving loop's progress, which a test reads (SlotStatus says what it counts).
    runtime::LoopProgress& progress() const noexcept { return status_->progress(); }

    // 1, 2, 3, … : a fresh id for each request sent.
    std::uint64_t next_id() noexcept { return next_id_++; }

    // Fire and forget: a closed executor channel drops the event.
    void send(events::ExecutorEvent event) const { event_tx_.send(std::move(event)); }
    // The error event of a request's kind.
    // `unsent`: the request was never written (refused by a local check, or still queued).
    void answer(RequestType type, std::string client_order_id, ApiError error, bool unsent = false) const;

    // Answers every entry that has waited `expiry` or longer with Timeout (WARN each), then
    // logs the sweep when the texts name it.
    std::size_t expire_pending(runtime::Clock::time_point now, runtime::Clock::duration expiry);
    // Answers every request still queued, in queue order, with Network(text); a cancel goes
    // over the cancel road instead when there is one.
    std::size_t fail_queued(std::string_view text);
    // Answers every pending entry, in send order, with Network(text).
    std::size_t fail_pending(std::string_view text);
    // The end of the task: answers what is left ("connection lost"), then sends the one
    // WsApiDisconnected. Later calls do nothing.
    void finish();
    bool finished() const noexcept { return finished_; }

private:
    std::size_t conn_idx_ = 0;
    std::uint64_t generation_ = 0;
    TaskTexts texts_;
    events::EventSender event_tx_;
    RequestReceiver requests_;
    runtime::Clock::time_point opens_at_{};
    std::shared_ptr<SlotStatus> status_;
    CancelRoad cancel_road_;
    PendingTable pending_;
    std::uint64_t next_id_ = 1;
    bool finished_ = false;
    bool moved_ = false;
};

// ---- the connection ------------------------------------------------------------------

// One thing received: a whole data frame, or the end of the connection (the last item).
struct Incoming {
    enum class Kind : std::uint8_t { Text, Binary, End };
    Kind kind = Kind::Text;
    std::string data;
    // Set for End: what ended the connection (a close by the peer has Kind::Closed).
    std::optional<net::WsError> error;
};

// An open order-entry connection and its one reader, which pushes whole frames into
// `frames()` so that waiting on frames can be abandoned without losing one. Open it from
// the task's own coroutine; a login waits for its answer with frames().async_recv().
class Link {
public:
    Link() = default;
    Link(Link&&) noexcept = default;
    Link& operator=(Link&& other) noexcept;
    ~Link();  // stops the reader and lets the socket close

    // Connects through proxy::connect_ws within `deadline` on runtime::Clock.
    static boost::asio::awaitable<tl::expected<Link, net::WsError>> open(net::WsRequest request,
                                                                         runtime::Clock::duration deadline);

    runtime::Receiver<Incoming>& frames() noexcept { return frames_; }
    boost::asio::awaitable<tl::expected<void, net::WsError>> write(std::string_view text);
    // A WebSocket ping, for exchanges whose keepalive is a control frame.
    boost::asio::awaitable<tl::expected<void, net::WsError>> ping();

private:
    void stop() noexcept;

    std::shared_ptr<net::WsConnection> conn_;
    runtime::TaskHandle reader_;
    runtime::Receiver<Incoming> frames_;
};

// Why a read ended, as the connection-error log shows it: "connection closed" for a close
// frame or the end of the stream, "ws error: <text>" otherwise.
std::string end_reason(const Incoming& end);

// ---- phases ------------------------------------------------------------------------------

// Connects with the deadline, logging the outcome with the task's texts (`url` on success).
// None: the task must end.
boost::asio::awaitable<std::optional<Link>> connect_phase(TaskCore& core, net::WsRequest request);

// Bounds a login by the 5 s deadline and logs its outcome. The login gives true when it
// logged in, false when the exchange needs none, or an error text when it was refused.
boost::asio::awaitable<bool> login_phase(TaskCore& core,
                                         boost::asio::awaitable<tl::expected<bool, std::string>> login);

// DEBUG log of a request about to be written, with the task's texts.
void log_request_sent(const TaskCore& core, const WsApiRequest& request, const RequestKey& key);

// Teardown: logs the loop's end (WARN with `error`, INFO without, or both when the texts
// ask for it), then finishes the core.
void teardown(TaskCore& core, const std::optional<std::string>& error);

}  // namespace corvanite::ws_api
