#include "exchange_lib/net/ws_transport.hpp"

#include <array>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace corvanite::net {

namespace detail {
namespace {

// Size classes of 256 bytes to 4 KiB, a few blocks each: a connection has one read and one
// write under way, each an erased handler and the socket's operation.
constexpr std::size_t kClasses = 5;
constexpr std::size_t kKeptPerClass = 16;

std::size_t class_of(std::size_t size) noexcept {
    std::size_t c = 0;
    for (std::size_t cap = 256; cap < size; cap *= 2) ++c;
    return c;
}

// Set once this thread's list is gone: a handler freed while the thread ends goes to the heap.
thread_local bool t_kept_gone = false;

struct KeptBlocks {
    std::array<std::array<void*, kKeptPerClass>, kClasses> blocks{};
    std::array<std::size_t, kClasses> count{};
    ~KeptBlocks() {
        t_kept_gone = true;
        for (std::size_t c = 0; c < kClasses; ++c)
            for (std::size_t i = 0; i < count[c]; ++i) ::operator delete(blocks[c][i]);
    }
};

KeptBlocks& kept() noexcept {
    thread_local KeptBlocks k;
    return k;
}

}  // namespace

void* handler_block(std::size_t size) {
    const std::size_t c = class_of(size);
    if (c >= kClasses || t_kept_gone) return ::operator new(size);
    KeptBlocks& k = kept();
    if (k.count[c] > 0) return k.blocks[c][--k.count[c]];
    return ::operator new(std::size_t{256} << c);
}

void free_handler_block(void* p, std::size_t size) noexcept {
    const std::size_t c = class_of(size);
    if (c < kClasses && !t_kept_gone) {
        KeptBlocks& k = kept();
        if (k.count[c] < kKeptPerClass) {
            k.blocks[c][k.count[c]++] = p;
            return;
        }
    }
    ::operator delete(p);
}

}  // namespace detail

WsTransport::WsTransport(tcp::socket socket) : plain_(std::move(socket)) {}

WsTransport::WsTransport(tcp::socket socket, boost::asio::ssl::context& tls)
    : plain_(socket.get_executor()), tls_(std::make_unique<TlsStream>(std::move(socket), tls)) {}

WsTransport::~WsTransport() = default;

WsTransport::executor_type WsTransport::get_executor() noexcept { return socket().get_executor(); }

WsTransport::tcp::socket& WsTransport::socket() noexcept { return tls_ ? tls_->next_layer() : plain_; }

void WsTransport::start_read(const Buffers<boost::asio::mutable_buffer>& buffers,
                             boost::asio::any_io_executor executor, IoHandler handler) {
    auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
    if (tls_) {
        tls_->async_read_some(buffers, std::move(bound));
    } else {
        plain_.async_read_some(buffers, std::move(bound));
    }
}

void WsTransport::start_write(const Buffers<boost::asio::const_buffer>& buffers,
                              boost::asio::any_io_executor executor, IoHandler handler) {
    auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
    if (tls_) {
        tls_->async_write_some(buffers, std::move(bound));
    } else {
        plain_.async_write_some(buffers, std::move(bound));
    }
}

void WsTransport::start_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                                 DoneHandler handler) {
    auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
    if (tls_) {
        boost::beast::async_teardown(role, *tls_, std::move(bound));
    } else {
        boost::beast::websocket::async_teardown(role, plain_, std::move(bound));
    }
}

void WsTransport::teardown(boost::beast::role_type role, boost::system::error_code& ec) {
    if (tls_) {
        boost::beast::teardown(role, *tls_, ec);
    } else {
        boost::beast::websocket::teardown(role, plain_, ec);
    }
}

void WsTransport::close() noexcept {
    boost::system::error_code ignored;
    socket().close(ignored);
}

void teardown(boost::beast::role_type role, WsTransport& transport, boost::system::error_code& ec) {
    transport.teardown(role, ec);
}

void beast_close_socket(WsTransport& transport) { transport.close(); }

}  // namespace corvanite::net
