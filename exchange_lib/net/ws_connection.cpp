#include "exchange_lib/net/ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include "exchange_lib/net/ws_impl.hpp"

namespace corvanite::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Beast keeps a ping's or pong's frame in storage from the handler's allocator; the kept
// blocks spare the heap a keepalive that lands between two orders.
auto no_throw_kept() { return asio::bind_allocator(HandlerAllocator<void>{}, kNoThrow); }

const char* kind_name(WsError::Kind k) {
    switch (k) {
        case WsError::Kind::Url: return "Url";
        case WsError::Kind::Io: return "Io";
        case WsError::Kind::Tls: return "Tls";
        case WsError::Kind::Protocol: return "Protocol";
        case WsError::Kind::Handshake: return "Handshake";
        case WsError::Kind::Unsupported: return "Unsupported";
        case WsError::Kind::Timeout: return "Timeout";
        case WsError::Kind::Closed: return "Closed";
        case WsError::Kind::Cancelled: return "Cancelled";
    }
    return "Io";
}

const char* io_name(WsError::IoKind k) {
    switch (k) {
        case WsError::IoKind::Other: return "Other";
        case WsError::IoKind::UnexpectedEof: return "UnexpectedEof";
        case WsError::IoKind::InvalidData: return "InvalidData";
        case WsError::IoKind::WriteZero: return "WriteZero";
    }
    return "Other";
}

template <class S>
WsError stream_error(const boost::system::error_code& ec, S& s) {
    WsError e;
    if (ec == websocket::error::closed) {
        e.kind = WsError::Kind::Closed;
        const auto& reason = s.reason();
        e.close_code = static_cast<std::uint16_t>(reason.code);
        e.message = "connection closed by peer";
        if (!reason.reason.empty()) {
            e.message += ": ";
            e.message.append(reason.reason.data(), reason.reason.size());
        }
        return e;
    }
    if (ec == asio::error::operation_aborted) {
        e.kind = WsError::Kind::Cancelled;
    } else if (ec == asio::error::eof || ec == beast::error::timeout) {
        e.io = ec == asio::error::eof ? WsError::IoKind::UnexpectedEof : WsError::IoKind::Other;
    }
    e.message = ec.message();
    return e;
}

WsError not_open() {
    WsError e;
    e.message = "connection is not open";
    return e;
}

template <class S>
asio::awaitable<tl::expected<WsMessage, WsError>> read_on(S& s, beast::flat_buffer& buffer) {
    auto [ec, n] = co_await s.async_read(buffer, kNoThrow);
    (void)n;
    if (ec) co_return tl::unexpected(stream_error(ec, s));
    // Room after the message, writable and so readable; it allocates only until the buffer
    // has held the largest message with that room, and may move the message.
    buffer.prepare(kReadSpare);
    auto data = buffer.cdata();
    co_return WsMessage{std::string_view(static_cast<const char*>(data.data()), data.size()), !s.got_text(),
                        data.size() + kReadSpare};
}

template <class S>
asio::awaitable<tl::expected<void, WsError>> write_on(S& s, std::string_view data, bool text) {
    s.text(text);
    auto [ec, n] = co_await s.async_write(asio::buffer(data.data(), data.size()), kNoThrow);
    (void)n;
    if (ec) co_return tl::unexpected(stream_error(ec, s));
    co_return tl::expected<void, WsError>{};
}

template <class S>
asio::awaitable<tl::expected<void, WsError>> control_on(S& s, WsControl kind, std::string_view payload) {
    websocket::ping_data data;
    data.assign(payload.data(), std::min(payload.size(), data.max_size()));
    boost::system::error_code ec;
    if (kind == WsControl::Ping) {
        std::tie(ec) = co_await s.async_ping(data, no_throw_kept());
    } else {
        std::tie(ec) = co_await s.async_pong(data, no_throw_kept());
    }
    if (ec) co_return tl::unexpected(stream_error(ec, s));
    co_return tl::expected<void, WsError>{};
}

template <class S>
asio::awaitable<tl::expected<void, WsError>> close_on(S& s, std::uint16_t code, std::string_view reason) {
    websocket::close_reason cr(code);
    cr.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), 123));
    auto [ec] = co_await s.async_close(cr, kNoThrow);
    s.next_layer().close();
    if (ec && ec != websocket::error::closed) co_return tl::unexpected(stream_error(ec, s));
    co_return tl::expected<void, WsError>{};
}

}  // namespace

std::string WsError::debug_text() const {
    std::string out = kind_name(kind);
    out += '(';
    if (kind == Kind::Io) {
        out += io_name(io);
        out += ", ";
    }
    if (close_code) {
        out += std::to_string(*close_code);
        out += ", ";
    }
    out += '"';
    for (char c : message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

void prepare_stream(WsConnection::Impl& impl) {
    auto hook = [&impl](websocket::frame_type kind, beast::string_view payload) {
        if (!impl.on_control) return;
        const WsControl k = kind == websocket::frame_type::ping   ? WsControl::Ping
                            : kind == websocket::frame_type::pong ? WsControl::Pong
                                                                  : WsControl::Close;
        impl.on_control(k, std::string_view(payload.data(), payload.size()));
    };
    auto setup = [&](auto& s) {
        s.control_callback(hook);
        // One frame per message, as peers that mishandle continuation frames expect.
        s.auto_fragment(false);
    };
    if (impl.ws) setup(*impl.ws);
}

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

asio::awaitable<tl::expected<WsMessage, WsError>> WsConnection::read() {
    Impl* impl = impl_.get();
    impl->buffer.consume(impl->buffer.size());
    if (impl->ws) co_return co_await read_on(*impl->ws, impl->buffer);
    co_return tl::unexpected(not_open());
}

asio::awaitable<tl::expected<void, WsError>> WsConnection::write_text(std::string_view text) {
    Impl* impl = impl_.get();
    if (impl->ws) co_return co_await write_on(*impl->ws, text, true);
    co_return tl::unexpected(not_open());
}

asio::awaitable<tl::expected<void, WsError>> WsConnection::write_binary(std::string_view data) {
    Impl* impl = impl_.get();
    if (impl->ws) co_return co_await write_on(*impl->ws, data, false);
    co_return tl::unexpected(not_open());
}

asio::awaitable<tl::expected<void, WsError>> WsConnection::ping(std::string_view payload) {
    Impl* impl = impl_.get();
    if (impl->ws) co_return co_await control_on(*impl->ws, WsControl::Ping, payload);
    co_return tl::unexpected(not_open());
}

asio::awaitable<tl::expected<void, WsError>> WsConnection::pong(std::string_view payload) {
    Impl* impl = impl_.get();
    if (impl->ws) co_return co_await control_on(*impl->ws, WsControl::Pong, payload);
    co_return tl::unexpected(not_open());
}

asio::awaitable<tl::expected<void, WsError>> WsConnection::close(std::uint16_t code, std::string_view reason) {
    Impl* impl = impl_.get();
    if (impl->ws) co_return co_await close_on(*impl->ws, code, reason);
    co_return tl::unexpected(not_open());
}

void WsConnection::on_control(std::function<void(WsControl, std::string_view)> callback) {
    impl_->on_control = std::move(callback);
}

bool WsConnection::is_open() const {
    return impl_->ws && impl_->ws->is_open();
}

bool WsConnection::is_tls() const { return impl_->ws && impl_->ws->next_layer().is_tls(); }

int WsConnection::handshake_status() const { return static_cast<int>(impl_->response.result_int()); }

std::optional<std::string> WsConnection::handshake_header(std::string_view name) const {
    auto it = impl_->response.find(beast::string_view(name.data(), name.size()));
    if (it == impl_->response.end()) return std::nullopt;
    return std::string(it->value());
}

asio::any_io_executor WsConnection::executor() const { return impl_->executor; }

}  // namespace corvanite::net
