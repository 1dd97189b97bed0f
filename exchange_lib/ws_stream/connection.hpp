#pragma once
// A stream's WebSocket connections and the frames they deliver.
//
// A WebSocket read cannot be abandoned half-way through a frame, so a stream never reads
// its connection itself: each Connection has one reader coroutine that pushes whole
// frames into the stream's Inbox, and the run loop waits on the inbox and its timers
// together. A timer winning that wait never loses a frame.
//
// While the run loop reads, a stream that handles its text frames without waiting opens
// the inbox's tap: the reader then hands each text frame to the stream on its own turn,
// with no copy and no hop through the channel and the loop's wait (the market-data path).
//
//     auto c = co_await ws_stream::Connection::open({url, {}}, inbox_.sender());
//     if (!c) co_return tl::unexpected(ws_stream::ConnectError::from(c.error()));
//     conn_ = std::move(*c);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/net/ws_connection.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/loop_progress.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::ws_stream {

// One thing received on a connection. Ping and pong frames are delivered too: every frame
// is a sign of life. The last frame of a connection is Closed.
struct Frame {
    enum class Kind : std::uint8_t { Text, Binary, Ping, Pong, Closed };

    Kind kind = Kind::Text;
    std::uint8_t conn = 0;  // which of the stream's connections it came on
    std::string data;       // the payload; for Closed the debug text of what ended the connection

    bool is_data() const noexcept { return kind == Kind::Text || kind == Kind::Binary; }
};

using FrameSender = runtime::Sender<Frame>;
using FrameReceiver = runtime::Receiver<Frame>;

// Takes one text frame at once: true when the stream handled it, false to queue it.
using TakeNow = std::function<bool(std::uint8_t conn, std::string_view text)>;

namespace detail {
// Shared by an inbox and the readers that deliver into it. A reader only ever runs on the
// stream's strand, so the handler is set, used and dropped without a lock.
struct Tap {
    TakeNow take;
};
}  // namespace detail

// Where a connection's reader delivers.
class FrameSink {
public:
    FrameSink() = default;
    FrameSink(FrameSender tx, std::shared_ptr<detail::Tap> tap) : tx_(std::move(tx)), tap_(std::move(tap)) {}

    // Queues a frame for the run loop; false once nobody reads that channel any more.
    bool send(Frame frame) const { return tx_.send(std::move(frame)); }
    // Hands a text frame to the stream now, when its tap is open; false: queue it instead.
    bool take_now(std::uint8_t conn, std::string_view text) const {
        return tap_ && tap_->take && tap_->take(conn, text);
    }

private:
    FrameSender tx_;
    std::shared_ptr<detail::Tap> tap_;
};

// How far the run loop has got with an inbox: readings are the times it began reading (after
// each subscribe), frames those it handled (from the inbox or the tap), checks its silence
// checks, pauses those before a reconnect, their end fixed.
using runtime::LoopProgress;

// The channel a stream's connections deliver into. The run loop starts it afresh before
// every connect, so frames of earlier connections never reach the new one's handler.
class Inbox {
public:
    Inbox();
    Inbox(Inbox&&) noexcept = default;
    Inbox& operator=(Inbox&& other) noexcept;
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    // Shuts the tap: a reader that outlives the stream hands it nothing.
    ~Inbox();

    FrameSink sender() const { return FrameSink(tx_, tap_); }
    FrameReceiver& receiver() noexcept { return rx_; }

    // The next frame, or nothing once `deadline` has passed: for the answers a stream waits
    // for while it connects or logs in, before the run loop reads the inbox.
    boost::asio::awaitable<std::optional<Frame>> next_until(runtime::Clock::time_point deadline);

    // Drops every queued frame and shuts the tap; connections opened before keep delivering
    // into the old channel, where nobody reads, and their readers end at their next frame.
    void clear();

    // From now on the readers of this inbox's connections hand text frames to `take`; call
    // it from the stream's task, after the frames queued so far have been handled.
    void open_tap(TakeNow take);
    // Text frames go through the channel again.
    void shut_tap() noexcept;

    // The run loop's progress with this inbox; it stays across clear() and moves.
    LoopProgress& progress() noexcept { return *progress_; }
    std::shared_ptr<const LoopProgress> progress_handle() const { return progress_; }

private:
    FrameSender tx_;  // keeps the channel open while the stream holds no connection
    FrameReceiver rx_;
    std::shared_ptr<detail::Tap> tap_;
    std::shared_ptr<LoopProgress> progress_;
};

// One open connection and its reader. Open it from the stream's own task: the reader runs
// on that task's strand, so reads and writes never overlap across threads.
class Connection {
public:
    Connection() = default;
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Stops the reader; the socket is closed once the reader has let go of it.
    ~Connection();

    // Connects with proxy::connect_ws (the process-wide proxy, the 10 s deadline) and
    // starts the reader, which delivers to `inbox` with the given connection number.
    static boost::asio::awaitable<tl::expected<Connection, net::WsError>> open(net::WsRequest request,
                                                                               FrameSink inbox,
                                                                               std::uint8_t conn = 0);
    // Starts the reader on a connection made elsewhere (from the caller's task).
    static boost::asio::awaitable<Connection> adopt(net::WsConnection connection, FrameSink inbox,
                                                    std::uint8_t conn = 0);

    // False for an empty (default or moved-from) Connection.
    explicit operator bool() const noexcept { return conn_ != nullptr; }
    bool is_open() const;

    boost::asio::awaitable<tl::expected<void, net::WsError>> send_text(std::string_view text);
    boost::asio::awaitable<tl::expected<void, net::WsError>> send_binary(std::string_view data);
    boost::asio::awaitable<tl::expected<void, net::WsError>> ping(std::string_view payload = {});
    boost::asio::awaitable<tl::expected<void, net::WsError>> pong(std::string_view payload = {});
    // Close hand-shake (at most 5 s for the peer's answer), then the reader stops. The
    // Connection is empty afterwards; errors are of no use to a caller that is leaving.
    boost::asio::awaitable<void> close(std::uint16_t code = 1000);

    // The underlying connection (hand-shake answer and headers); the Connection must not be empty.
    const net::WsConnection& raw() const { return *conn_; }

private:
    void stop() noexcept;

    std::shared_ptr<net::WsConnection> conn_;
    runtime::TaskHandle reader_;
};

}  // namespace corvanite::ws_stream
