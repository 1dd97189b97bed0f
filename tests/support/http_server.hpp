#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for connector tests. It records every request
// exactly as it arrived and answers what the test scripted. Runs on its own thread; every
// public member is safe to call from the test thread.
//
//   HttpServer venue;
//   venue.enqueue("GET", "/api/v3/time", HttpResponse::json(429, "{}").with_header("Retry-After", "1"));
//   venue.route("GET", "/api/v3/time", HttpResponse::json(200, R"({"serverTime":1})"));
//   ... point the client at venue.url() ...
//   ASSERT_TRUE(venue.wait_for_requests(2));
//   EXPECT_EQ(venue.request(1).target, "/api/v3/time?");
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/headers.hpp"
#include "tests/support/patience.hpp"

namespace corvanite::test_support {

struct HttpRequest {
    std::string method;   // "GET", "POST", ... as on the wire
    std::string target;   // raw request target: path and query undecoded, "?" and "%2B" kept
    Headers headers;
    std::string body;
    std::size_t connection = 0;  // index of the TCP connection it came on, from 0 in accept order
    std::size_t index = 0;       // position among all requests, from 0

    std::string path() const;   // target up to the first '?'
    std::string query() const;  // raw text after the first '?', "" when none
    bool has_query() const { return target.find('?') != std::string::npos; }
};

struct HttpResponse {
    // What to do instead of (or besides) answering.
    enum class Action {
        respond,  // write the response
        close,    // close the connection without answering
        reset,    // abort the connection with a TCP reset, without answering
    };

    int status = 200;
    std::string body;
    std::string content_type = "application/json";  // "" sends no Content-Type
    Headers headers;                                 // added as given (Retry-After, ...)
    std::chrono::milliseconds delay{0};              // wait before acting
    Action action = Action::respond;
    bool close_after = false;            // answer with "Connection: close" and close
    std::optional<std::string> raw;      // bytes written verbatim instead of a built response

    static HttpResponse json(int status, std::string body);
    static HttpResponse text(int status, std::string body);
    static HttpResponse close_connection();
    static HttpResponse reset_connection();
    static HttpResponse raw_bytes(std::string bytes);
    HttpResponse& with_header(std::string name, std::string value);
    HttpResponse& after(std::chrono::milliseconds d);
};

struct TlsFiles {
    std::string cert_file;  // PEM chain
    std::string key_file;   // PEM private key
};

class HttpServer {
public:
    // Called on the server thread for requests no queued answer or route matched;
    // nullopt falls through to the default answer.
    using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    HttpServer();
    explicit HttpServer(TlsFiles tls);  // https
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:PORT" (or https)

    // Scripting. The answer to a request is chosen in this order: the next queued answer
    // for its method and path, a route for them, the handler, the default (404).
    // `path` matches the target without its query; a path holding '?' matches the whole target
    // and is tried before entries for the bare path.
    void enqueue(std::string method, std::string path, HttpResponse response);
    void route(std::string method, std::string path, HttpResponse response);
    void set_handler(Handler handler);
    void set_default(HttpResponse response);
    void set_delay(std::chrono::milliseconds delay);  // added to every answer's own delay
    // Closes every open connection now (the server keeps accepting).
    void drop_connections();
    // Forgets recorded requests; connection indices keep counting.
    void clear();

    // Records.
    std::vector<HttpRequest> requests() const;
    HttpRequest request(std::size_t i) const;  // throws std::out_of_range
    HttpRequest last_request() const;          // throws std::out_of_range when none
    std::size_t request_count() const;
    std::size_t connection_count() const;      // TCP connections accepted so far
    bool wait_for_requests(std::size_t n,
                           std::chrono::milliseconds timeout = kPatience) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::test_support
