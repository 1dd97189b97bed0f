#include "tests/support/http_server.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "tests/support/server_loop.hpp"

namespace corvanite::test_support {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace detail;

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::query() const {
    const auto q = target.find('?');
    return q == std::string::npos ? std::string{} : target.substr(q + 1);
}

HttpResponse HttpResponse::json(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpResponse HttpResponse::text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
}

HttpResponse HttpResponse::close_connection() {
    HttpResponse r;
    r.action = Action::close;
    return r;
}

HttpResponse HttpResponse::reset_connection() {
    HttpResponse r;
    r.action = Action::reset;
    return r;
}

HttpResponse HttpResponse::raw_bytes(std::string bytes) {
    HttpResponse r;
    r.raw = std::move(bytes);
    return r;
}

HttpResponse& HttpResponse::with_header(std::string name, std::string value) {
    headers.add(std::move(name), std::move(value));
    return *this;
}

HttpResponse& HttpResponse::after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}

struct HttpServer::Impl {
    struct Queued {
        std::string method;
        std::string path;
        std::deque<HttpResponse> answers;
    };
    struct Route {
        std::string method;
        std::string path;
        HttpResponse answer;
    };

    ServerLoop loop;  // first member: outlives everything the coroutines touch
    std::shared_ptr<asio::ssl::context> tls;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<HttpRequest> requests;
    std::size_t request_total = 0;
    std::size_t connections = 0;
    std::vector<Queued> queued;
    std::vector<Route> routes;
    Handler handler;
    HttpResponse fallback = HttpResponse::text(404, "not found");
    std::chrono::milliseconds delay{0};

    ~Impl() { loop.stop(); }

    static bool exact(const std::string& path) { return path.find('?') != std::string::npos; }

    static bool matches(const std::string& method, const std::string& path, const HttpRequest& r) {
        if (method != r.method) return false;
        return exact(path) ? path == r.target : path == r.path();
    }

    HttpResponse choose(const HttpRequest& r, std::chrono::milliseconds& extra_delay) {
        Handler h;
        {
            std::lock_guard lk(mu);
            extra_delay = delay;
            // An entry for the whole target is more specific than one for the path: it goes first.
            for (bool whole_target : {true, false}) {
                for (auto& q : queued) {
                    if (exact(q.path) == whole_target && !q.answers.empty() && matches(q.method, q.path, r)) {
                        HttpResponse a = std::move(q.answers.front());
                        q.answers.pop_front();
                        return a;
                    }
                }
            }
            for (bool whole_target : {true, false})
                for (auto& rt : routes)
                    if (exact(rt.path) == whole_target && matches(rt.method, rt.path, r)) return rt.answer;
            h = handler;
        }
        if (h) {
            try {
                if (auto a = h(r)) return *a;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "HttpServer handler threw: %s\n", e.what());
                return HttpResponse::text(500, std::string("handler threw: ") + e.what());
            }
        }
        std::lock_guard lk(mu);
        return fallback;
    }

    void record(const HttpRequest& r) {
        {
            std::lock_guard lk(mu);
            requests.push_back(r);
            requests.back().index = request_total++;
        }
        cv.notify_all();
    }

    asio::awaitable<void> serve(ServerStream& stream, std::size_t conn, asio::steady_timer& timer) {
        auto& socket = stream.socket();
        beast::flat_buffer buf;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(1u << 20);
            parser.body_limit(std::uint64_t{64} << 20);
            if (auto [ec, n] = co_await http::async_read_header(stream, buf, parser, use_tuple); ec) co_return;
            // curl holds a large body back until it sees "100 Continue".
            if (iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> cont{http::status::continue_, 11};
                if (auto [ec, n] = co_await http::async_write(stream, cont, use_tuple); ec) co_return;
            }
            if (!parser.is_done())
                if (auto [ec, n] = co_await http::async_read(stream, buf, parser, use_tuple); ec) co_return;

            const auto& req = parser.get();
            HttpRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            for (const auto& f : req) rec.headers.add(std::string(f.name_string()), std::string(f.value()));
            rec.body = req.body();
            rec.connection = conn;
            const bool keep_alive = req.keep_alive();
            record(rec);

            std::chrono::milliseconds extra{0};
            HttpResponse answer = choose(rec, extra);
            if (const auto wait = answer.delay + extra; wait.count() > 0) {
                timer.expires_after(wait);
                if (auto [ec] = co_await timer.async_wait(use_tuple); ec) co_return;
                if (!socket.is_open()) co_return;
            }
            if (answer.action != HttpResponse::Action::respond) {
                stream.close(answer.action == HttpResponse::Action::reset);
                co_return;
            }

            bool keep = keep_alive && !answer.close_after;
            if (answer.raw) {
                if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*answer.raw), use_tuple); ec)
                    co_return;
            } else {
                http::response<http::string_body> res;
                res.version(11);
                res.result(static_cast<unsigned>(answer.status));
                if (!answer.content_type.empty() && !answer.headers.has("Content-Type"))
                    res.set(http::field::content_type, answer.content_type);
                for (const auto& [name, value] : answer.headers.fields()) res.insert(name, value);
                res.body() = answer.body;
                res.keep_alive(keep);
                res.prepare_payload();
                if (auto [ec, n] = co_await http::async_write(stream, res, use_tuple); ec) co_return;
            }
            if (!keep) {
                boost::system::error_code ec;
                socket.shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
        }
    }

    asio::awaitable<void> session(tcp::socket sock, std::size_t conn) {
        boost::system::error_code ec;
        sock.set_option(tcp::no_delay(true), ec);
        ServerStream stream(std::move(sock), tls.get());
        asio::steady_timer timer(loop.ioc());
        CloserGuard guard(loop, [&] {
            stream.close();
            timer.cancel();
        });
        if (auto [hec] = co_await stream.async_handshake(use_tuple); hec) co_return;
        co_await serve(stream, conn, timer);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await loop.acceptor().async_accept(use_tuple);
            if (ec) {
                if (!loop.acceptor().is_open()) co_return;
                continue;
            }
            std::size_t conn = 0;
            {
                std::lock_guard lk(mu);
                conn = connections++;
            }
            asio::co_spawn(loop.ioc(), session(std::move(sock), conn), report_exception);
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->loop.start([this] { return impl_->accept_loop(); });
}

HttpServer::HttpServer(TlsFiles tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = make_server_tls(tls.cert_file, tls.key_file);
    impl_->loop.start([this] { return impl_->accept_loop(); });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->loop.port(); }

std::string HttpServer::url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void HttpServer::enqueue(std::string method, std::string path, HttpResponse response) {
    std::lock_guard lk(impl_->mu);
    for (auto& q : impl_->queued) {
        if (q.method == method && q.path == path) {
            q.answers.push_back(std::move(response));
            return;
        }
    }
    impl_->queued.push_back({std::move(method), std::move(path), {}});
    impl_->queued.back().answers.push_back(std::move(response));
}

void HttpServer::route(std::string method, std::string path, HttpResponse response) {
    std::lock_guard lk(impl_->mu);
    for (auto& r : impl_->routes) {
        if (r.method == method && r.path == path) {
            r.answer = std::move(response);
            return;
        }
    }
    impl_->routes.push_back({std::move(method), std::move(path), std::move(response)});
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->handler = std::move(handler);
}

void HttpServer::set_default(HttpResponse response) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(response);
}

void HttpServer::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lk(impl_->mu);
    impl_->delay = delay;
}

void HttpServer::drop_connections() {
    impl_->loop.post([impl = impl_.get()] { impl->loop.close_all(); });
}

void HttpServer::clear() {
    std::lock_guard lk(impl_->mu);
    impl_->requests.clear();
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->requests;
}

HttpRequest HttpServer::request(std::size_t i) const {
    std::lock_guard lk(impl_->mu);
    if (i >= impl_->requests.size())
        throw std::out_of_range("HttpServer: no request " + std::to_string(i) + " (have " +
                                std::to_string(impl_->requests.size()) + ")");
    return impl_->requests[i];
}

HttpRequest HttpServer::last_request() const {
    std::lock_guard lk(impl_->mu);
    if (impl_->requests.empty()) throw std::out_of_range("HttpServer: no request received");
    return impl_->requests.back();
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->requests.size();
}

std::size_t HttpServer::connection_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->connections;
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace corvanite::test_support
