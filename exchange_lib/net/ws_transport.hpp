#pragma once
// The byte stream under a WebSocket connection: plain TCP or TLS over TCP behind one type, so
// the WebSocket protocol code is compiled once instead of once per stream type, and the TLS
// layer's reads and writes once instead of once per WebSocket operation.
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
template <typename Stream>
class stream;
}  // namespace boost::asio::ssl

namespace corvanite::net {

namespace detail {
void* handler_block(std::size_t size);
void free_handler_block(void* p, std::size_t size) noexcept;
}  // namespace detail

// Storage for the erased handlers of reads and writes and the socket operations inside them:
// blocks kept per thread and size and handed out again, so a connection's steady reads and
// writes allocate nothing. (The default falls back to the operator new of each handler.)
template <class T>
struct HandlerAllocator {
    using value_type = T;
    HandlerAllocator() noexcept = default;
    template <class U>
    HandlerAllocator(const HandlerAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if constexpr (alignof(T) > alignof(std::max_align_t)) {
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
        } else {
            return static_cast<T*>(detail::handler_block(n * sizeof(T)));
        }
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if constexpr (alignof(T) > alignof(std::max_align_t)) {
            ::operator delete(p, std::align_val_t(alignof(T)));
        } else {
            detail::free_handler_block(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const HandlerAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const HandlerAllocator<U>&) const noexcept {
        return false;
    }
};

class WsTransport {
public:
    using tcp = boost::asio::ip::tcp;
    using TlsStream = boost::asio::ssl::stream<tcp::socket>;
    using executor_type = tcp::socket::executor_type;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    // At most this many buffers go into one read or write; a longer sequence is a partial
    // transfer, which every caller of read_some/write_some already handles.
    static constexpr std::size_t kMaxBuffers = 16;
    template <class Buffer>
    struct Buffers {
        std::array<Buffer, kMaxBuffers> items{};
        std::size_t count = 0;
        const Buffer* begin() const noexcept { return items.data(); }
        const Buffer* end() const noexcept { return items.data() + count; }
    };

    explicit WsTransport(tcp::socket socket);
    WsTransport(tcp::socket socket, boost::asio::ssl::context& tls);
    ~WsTransport();
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    executor_type get_executor() noexcept;
    // The TCP socket at the bottom, whichever layers sit on it.
    tcp::socket& socket() noexcept;
    // The TLS layer; none on a plain connection.
    TlsStream* tls() noexcept { return tls_.get(); }
    bool is_tls() const noexcept { return tls_ != nullptr; }

    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers<boost::asio::mutable_buffer>& b) {
                boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, get_executor());
                start_read(b, std::move(ex), erase(std::move(handler)));
            },
            token, collect<boost::asio::mutable_buffer>(buffers));
    }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers<boost::asio::const_buffer>& b) {
                boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, get_executor());
                start_write(b, std::move(ex), erase(std::move(handler)));
            },
            token, collect<boost::asio::const_buffer>(buffers));
    }

    // The WebSocket closing steps below the protocol: TLS close-notify when there is TLS, then
    // the TCP shut-down. `executor` is the handler's own: the erased handler's cannot be posted to.
    void start_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor, DoneHandler handler);
    void teardown(boost::beast::role_type role, boost::system::error_code& ec);
    void close() noexcept;

private:
    template <class Buffer, class Sequence>
    static Buffers<Buffer> collect(const Sequence& sequence) {
        Buffers<Buffer> out;
        auto it = boost::asio::buffer_sequence_begin(sequence);
        const auto end = boost::asio::buffer_sequence_end(sequence);
        for (; it != end && out.count < kMaxBuffers; ++it) out.items[out.count++] = Buffer(*it);
        return out;
    }

    // A handler with an allocator of its own keeps it; any other takes the kept blocks.
    template <class Handler>
    static IoHandler erase(Handler&& handler) {
        using Default = boost::asio::associated_allocator_t<std::decay_t<Handler>, HandlerAllocator<void>>;
        if constexpr (std::is_same_v<Default, std::allocator<void>> || std::is_same_v<Default, HandlerAllocator<void>>) {
            return IoHandler(boost::asio::bind_allocator(HandlerAllocator<void>(), std::forward<Handler>(handler)));
        } else {
            return IoHandler(std::forward<Handler>(handler));
        }
    }

    // `executor` is the handler's own, given apart: the erased handler can name only an erased
    // executor, which the socket would have to wrap (and allocate for) on every operation.
    void start_read(const Buffers<boost::asio::mutable_buffer>& buffers, boost::asio::any_io_executor executor,
                    IoHandler handler);
    void start_write(const Buffers<boost::asio::const_buffer>& buffers, boost::asio::any_io_executor executor,
                     IoHandler handler);

    tcp::socket plain_;  // the socket while there is no TLS layer; the TLS layer owns it otherwise
    std::unique_ptr<TlsStream> tls_;
};

// Found by argument-dependent lookup from the WebSocket stream's closing and time-out code.
void teardown(boost::beast::role_type role, WsTransport& transport, boost::system::error_code& ec);
template <class Handler>
void async_teardown(boost::beast::role_type role, WsTransport& transport, Handler&& handler) {
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, transport.get_executor());
    transport.start_teardown(role, std::move(executor), WsTransport::DoneHandler(std::forward<Handler>(handler)));
}
void beast_close_socket(WsTransport& transport);

}  // namespace corvanite::net
