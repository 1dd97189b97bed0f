#include "tests/support/ws_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "tests/support/server_loop.hpp"

namespace corvanite::test_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace detail;

namespace {

// One connection: its stream and the queue of actions the test or the handler asked for.
struct Conn : std::enable_shared_from_this<Conn> {
    Conn(asio::io_context& ioc, tcp::socket socket, asio::ssl::context* tls)
        : timer(ioc), ws(std::move(socket), tls) {}

    ServerStream& stream() { return ws.next_layer(); }

    void enqueue(WsAction a) {
        if (done) return;
        queue.push_back(std::move(a));
        if (ready && !writing) start_writer();
    }

    void start_writer() {
        writing = true;
        asio::co_spawn(timer.get_executor(), drain(shared_from_this()), report_exception);
    }

    static asio::awaitable<void> drain(std::shared_ptr<Conn> self) {
        while (!self->queue.empty() && !self->done) {
            WsAction a = std::move(self->queue.front());
            self->queue.pop_front();
            if (!co_await self->perform(a)) break;
        }
        self->writing = false;
    }

    // Performs one action; false when the connection is over.
    asio::awaitable<bool> perform(WsAction& a) {
        using K = WsAction::Kind;
        switch (a.kind) {
            case K::text:
            case K::binary: {
                ws.binary(a.kind == K::binary);
                auto [ec, n] = co_await ws.async_write(asio::buffer(a.data), use_tuple);
                co_return !ec;
            }
            case K::ping: {
                auto [ec] = co_await ws.async_ping(websocket::ping_data(a.data.c_str()), use_tuple);
                co_return !ec;
            }
            case K::close: {
                websocket::close_reason reason(a.code);
                reason.reason = a.data;
                co_await ws.async_close(reason, use_tuple);
                co_return false;
            }
            case K::drop:
            case K::reset:
                stream().close(a.kind == K::reset);
                co_return false;
            case K::pause: {
                timer.expires_after(a.delay);
                auto [ec] = co_await timer.async_wait(use_tuple);
                co_return !ec && !done;
            }
        }
        co_return true;
    }

    void finish() {
        done = true;
        queue.clear();
        timer.cancel();
    }

    asio::steady_timer timer;  // handshake delay and pauses
    websocket::stream<ServerStream> ws;
    std::deque<WsAction> queue;
    bool ready = false;    // handshake done: actions may run
    bool writing = false;  // a drain coroutine is running
    bool done = false;     // connection over: actions are dropped
};

}  // namespace

struct WsServer::Impl {
    ServerLoop loop;  // first member: outlives everything the coroutines touch
    std::shared_ptr<asio::ssl::context> tls;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<WsConnection> conns;
    std::size_t attempts = 0;
    std::size_t refuse_left = 0;
    Refusal refusal = Refusal::close_after_accept;
    int refusal_status = 503;
    std::string refusal_body;
    std::chrono::milliseconds handshake_delay{0};
    Handler handler;

    // Server thread only.
    std::map<std::size_t, std::weak_ptr<Conn>> live;

    ~Impl() { loop.stop(); }

    template <class F>
    void update(F&& f) {
        {
            std::lock_guard lk(mu);
            f();
        }
        cv.notify_all();
    }

    template <class Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, timeout, pred);
    }

    asio::awaitable<void> run(std::shared_ptr<Conn> c) {
        auto& ws = c->ws;
        CloserGuard guard(loop, [raw = c.get()] {
            raw->stream().close();
            raw->finish();
        });

        std::optional<Refusal> refuse;
        int status = 503;
        std::string body;
        std::chrono::milliseconds delay{0};
        update([&] {
            ++attempts;
            if (refuse_left > 0) {
                --refuse_left;
                refuse = refusal;
                status = refusal_status;
                body = refusal_body;
            }
            delay = handshake_delay;
        });
        if (refuse == Refusal::close_after_accept) {
            c->stream().close();
            co_return;
        }
        if (auto [ec] = co_await c->stream().async_handshake(use_tuple); ec) co_return;

        beast::flat_buffer buf;
        http::request<http::string_body> req;
        if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buf, req, use_tuple); ec) co_return;

        if (delay.count() > 0) {
            c->timer.expires_after(delay);
            if (auto [ec] = co_await c->timer.async_wait(use_tuple); ec || c->done) co_return;
        }

        if (refuse == Refusal::http_error || !websocket::is_upgrade(req)) {
            http::response<http::string_body> res;
            res.version(11);
            res.result(static_cast<unsigned>(refuse ? status : 426));
            res.set(http::field::content_type, "text/plain");
            res.body() = refuse ? body : std::string("expected a WebSocket upgrade");
            res.keep_alive(false);
            res.prepare_payload();
            co_await http::async_write(ws.next_layer(), res, use_tuple);
            boost::system::error_code ec;
            c->stream().socket().shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }

        // Recorded before the 101 answer goes out, so a client that has connected can count on it.
        std::size_t index = 0;
        update([&] {
            index = conns.size();
            WsConnection rec;
            rec.index = index;
            rec.target = std::string(req.target());
            for (const auto& f : req) rec.headers.add(std::string(f.name_string()), std::string(f.value()));
            conns.push_back(std::move(rec));
        });
        live[index] = c;

        ws.read_message_max(std::uint64_t{64} << 20);
        ws.control_callback([this, index, &ws](websocket::frame_type kind, beast::string_view payload) {
            update([&] {
                auto& rec = conns[index];
                if (kind == websocket::frame_type::ping)
                    rec.pings.emplace_back(payload);
                else if (kind == websocket::frame_type::pong)
                    rec.pongs.emplace_back(payload);
                else if (kind == websocket::frame_type::close) {
                    // A close frame without a code reads as 1005, "no status received".
                    const auto code = ws.reason().code;
                    rec.close_code = code == websocket::close_code::none ? std::uint16_t{1005}
                                                                          : static_cast<std::uint16_t>(code);
                    rec.close_reason = std::string(ws.reason().reason.c_str());
                }
            });
        });

        if (auto [ec] = co_await ws.async_accept(req, use_tuple); ec) {
            c->finish();
            live.erase(index);
            update([&] { conns[index].open = false; });
            co_return;
        }
        c->ready = true;
        if (!c->queue.empty() && !c->writing) c->start_writer();

        beast::flat_buffer in;
        for (;;) {
            auto [ec, n] = co_await ws.async_read(in, use_tuple);
            if (ec) break;
            WsMessage msg{!ws.got_text(), beast::buffers_to_string(in.data())};
            in.consume(in.size());
            Handler h;
            update([&] {
                conns[index].messages.push_back(msg);
                h = handler;
            });
            if (h) {
                try {
                    for (auto& a : h(index, msg)) c->enqueue(std::move(a));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "WsServer handler threw: %s\n", e.what());
                }
            }
        }
        c->finish();
        live.erase(index);
        update([&] { conns[index].open = false; });
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await loop.acceptor().async_accept(use_tuple);
            if (ec) {
                if (!loop.acceptor().is_open()) co_return;
                continue;
            }
            boost::system::error_code ignored;
            sock.set_option(tcp::no_delay(true), ignored);
            auto c = std::make_shared<Conn>(loop.ioc(), std::move(sock), tls.get());
            asio::co_spawn(loop.ioc(), run(std::move(c)), report_exception);
        }
    }

    const WsConnection& at(std::size_t conn) const {
        if (conn >= conns.size())
            throw std::out_of_range("WsServer: no connection " + std::to_string(conn) + " (have " +
                                    std::to_string(conns.size()) + ")");
        return conns[conn];
    }
};

WsServer::WsServer() : impl_(std::make_unique<Impl>()) {
    impl_->loop.start([this] { return impl_->accept_loop(); });
}

WsServer::WsServer(TlsFiles tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = make_server_tls(tls.cert_file, tls.key_file);
    impl_->loop.start([this] { return impl_->accept_loop(); });
}

WsServer::~WsServer() = default;

std::uint16_t WsServer::port() const { return impl_->loop.port(); }

std::string WsServer::url() const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
}

void WsServer::set_handler(Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->handler = std::move(handler);
}

void WsServer::echo() {
    set_handler([](std::size_t, const WsMessage& m) {
        return std::vector<WsAction>{m.binary ? WsAction::binary(m.data) : WsAction::text(m.data)};
    });
}

void WsServer::refuse_next(std::size_t n, Refusal how, int http_status, std::string body) {
    std::lock_guard lk(impl_->mu);
    impl_->refuse_left = n;
    impl_->refusal = how;
    impl_->refusal_status = http_status;
    impl_->refusal_body = std::move(body);
}

void WsServer::set_handshake_delay(std::chrono::milliseconds delay) {
    std::lock_guard lk(impl_->mu);
    impl_->handshake_delay = delay;
}

void WsServer::act(std::size_t conn, WsAction action) {
    impl_->loop.post([impl = impl_.get(), conn, action = std::move(action)]() mutable {
        auto it = impl->live.find(conn);
        if (it == impl->live.end()) return;
        if (auto c = it->second.lock()) c->enqueue(std::move(action));
    });
}

void WsServer::drop_all() {
    impl_->loop.post([impl = impl_.get()] { impl->loop.close_all(); });
}

std::size_t WsServer::connection_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->conns.size();
}

std::size_t WsServer::attempt_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->attempts;
}

std::size_t WsServer::latest() const {
    std::lock_guard lk(impl_->mu);
    if (impl_->conns.empty()) throw std::out_of_range("WsServer: no connection yet");
    return impl_->conns.size() - 1;
}

std::size_t WsServer::open_count() const {
    std::lock_guard lk(impl_->mu);
    std::size_t n = 0;
    for (const auto& c : impl_->conns) n += c.open ? 1 : 0;
    return n;
}

WsConnection WsServer::connection(std::size_t conn) const {
    std::lock_guard lk(impl_->mu);
    return impl_->at(conn);
}

std::vector<WsMessage> WsServer::messages(std::size_t conn) const {
    std::lock_guard lk(impl_->mu);
    return impl_->at(conn).messages;
}

std::vector<std::string> WsServer::texts(std::size_t conn) const {
    std::lock_guard lk(impl_->mu);
    std::vector<std::string> out;
    for (const auto& m : impl_->at(conn).messages) out.push_back(m.data);
    return out;
}

bool WsServer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->conns.size() >= n; });
}

bool WsServer::wait_for_attempts(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->attempts >= n; });
}

bool WsServer::wait_for_messages(std::size_t conn, std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return conn < impl_->conns.size() && impl_->conns[conn].messages.size() >= n; });
}

bool WsServer::wait_for_pongs(std::size_t conn, std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return conn < impl_->conns.size() && impl_->conns[conn].pongs.size() >= n; });
}

bool WsServer::wait_for_closed(std::size_t conn, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return conn < impl_->conns.size() && !impl_->conns[conn].open; });
}

}  // namespace corvanite::test_support
