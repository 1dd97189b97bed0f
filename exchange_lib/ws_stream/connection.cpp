#include "exchange_lib/ws_stream/connection.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/proxy/connect_ws.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::ws_stream {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> read_frames(std::shared_ptr<net::WsConnection> conn, FrameSink inbox, std::uint8_t index) {
    for (;;) {
        auto msg = co_await conn->read();
        if (!msg) {
            // Cancelled means the owner stopped this reader: nobody waits for its end.
            if (msg.error().kind != net::WsError::Kind::Cancelled) {
                inbox.send(Frame{Frame::Kind::Closed, index, msg.error().debug_text()});
            }
            co_return;
        }
        if (!msg->binary) {
            const api::ReadableBytes readable(msg->data.data(), msg->readable);
            if (inbox.take_now(index, msg->data)) continue;
        }
        const Frame::Kind kind = msg->binary ? Frame::Kind::Binary : Frame::Kind::Text;
        // A failed send means the stream has moved on to a newer connection.
        if (!inbox.send(Frame{kind, index, std::string(msg->data)})) co_return;
    }
}

net::WsError not_connected() {
    net::WsError e;
    e.message = "connection is not open";
    return e;
}

}  // namespace

Inbox::Inbox() : tap_(std::make_shared<detail::Tap>()), progress_(std::make_shared<LoopProgress>()) { std::tie(tx_, rx_) = runtime::unbounded_channel<Frame>(); }

Inbox& Inbox::operator=(Inbox&& other) noexcept {
    if (this != &other) {
        shut_tap();
        tx_ = std::move(other.tx_);
        rx_ = std::move(other.rx_);
        tap_ = std::move(other.tap_);
        progress_ = std::move(other.progress_);
    }
    return *this;
}

Inbox::~Inbox() { shut_tap(); }

void Inbox::open_tap(TakeNow take) {
    if (!tap_) tap_ = std::make_shared<detail::Tap>();
    tap_->take = std::move(take);
}

void Inbox::shut_tap() noexcept {
    if (tap_) tap_->take = nullptr;
}

asio::awaitable<std::optional<Frame>> Inbox::next_until(runtime::Clock::time_point deadline) {
    // A cancelled receive leaves its frame in the channel: nothing is lost at the deadline.
    auto wait = runtime::with_deadline(deadline, rx_.async_recv());
    std::optional<std::optional<Frame>> got = co_await std::move(wait);
    std::optional<Frame> out;
    if (got) out = std::move(*got);
    co_return out;
}

void Inbox::clear() {
    // The readers of earlier connections keep the old tap, shut for good.
    shut_tap();
    tap_ = std::make_shared<detail::Tap>();
    std::tie(tx_, rx_) = runtime::unbounded_channel<Frame>();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        stop();
        conn_ = std::move(other.conn_);
        reader_ = std::move(other.reader_);
    }
    return *this;
}

Connection::~Connection() { stop(); }

void Connection::stop() noexcept {
    reader_.abort();
    reader_ = runtime::TaskHandle();
    conn_.reset();
}

asio::awaitable<tl::expected<Connection, net::WsError>> Connection::open(net::WsRequest request, FrameSink inbox,
                                                                         std::uint8_t conn) {
    auto r = co_await proxy::connect_ws(std::move(request));
    if (!r) co_return tl::unexpected(std::move(r.error()));
    co_return co_await adopt(std::move(*r), std::move(inbox), conn);
}

asio::awaitable<Connection> Connection::adopt(net::WsConnection connection, FrameSink inbox, std::uint8_t conn) {
    Connection out;
    out.conn_ = std::make_shared<net::WsConnection>(std::move(connection));
    out.conn_->on_control([inbox, conn](net::WsControl kind, std::string_view payload) {
        if (kind == net::WsControl::Close) return;  // the read that follows reports the end
        inbox.send(Frame{kind == net::WsControl::Ping ? Frame::Kind::Ping : Frame::Kind::Pong, conn,
                         std::string(payload)});
    });
    // On the caller's strand: the reader never runs beside the stream's own steps.
    auto ex = co_await asio::this_coro::executor;
    out.reader_ = runtime::spawn(ex, read_frames(out.conn_, std::move(inbox), conn));
    co_return out;
}

bool Connection::is_open() const { return conn_ && conn_->is_open(); }

asio::awaitable<tl::expected<void, net::WsError>> Connection::send_text(std::string_view text) {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_connected());
    co_return co_await conn->write_text(text);
}

asio::awaitable<tl::expected<void, net::WsError>> Connection::send_binary(std::string_view data) {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_connected());
    co_return co_await conn->write_binary(data);
}

asio::awaitable<tl::expected<void, net::WsError>> Connection::ping(std::string_view payload) {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_connected());
    co_return co_await conn->ping(payload);
}

asio::awaitable<tl::expected<void, net::WsError>> Connection::pong(std::string_view payload) {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_connected());
    co_return co_await conn->pong(payload);
}

asio::awaitable<void> Connection::close(std::uint16_t code) {
    auto conn = conn_;
    if (!conn) co_return;
    // Keep `conn` alive across the hand-shake even if this Connection is replaced meanwhile.
    (void)co_await conn->close(code);
    if (conn_ == conn) stop();
}

}  // namespace corvanite::ws_stream
