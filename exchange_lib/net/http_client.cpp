#include "exchange_lib/net/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/net/env_proxy.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/redact.hpp"

namespace corvanite::net {

namespace asio = boost::asio;

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
    }
    return "GET";
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pieces of a request URL that decide its proxy and its request target.
struct UrlParts {
    std::string_view scheme;
    std::string_view host;      // without port, IPv6 brackets kept
    std::string_view origin;    // path and query as written ("" when the URL has neither)
    std::string_view absolute;  // the whole URL without its fragment
};

UrlParts split_url(std::string_view url) {
    UrlParts p;
    p.absolute = url.substr(0, url.find('#'));
    const std::size_t sep = p.absolute.find("://");
    if (sep == std::string_view::npos) return p;
    p.scheme = p.absolute.substr(0, sep);
    std::string_view rest = p.absolute.substr(sep + 3);
    const std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    p.origin = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        p.host = authority.substr(0, authority.find(']') + 1);
    } else {
        p.host = authority.substr(0, authority.find(':'));
    }
    return p;
}

struct ProxyChoice {
    std::string url;
    bool socks = false;
    bool default_port = false;  // an http proxy without explicit port
};

// One parser for the proxy URL, the HTTP library's own, shared with the configuration check.
tl::expected<ProxyChoice, std::string> inspect_proxy(std::string_view text) {
    global_init();
    auto proxy = proxy_url::read_http_proxy(text);
    if (!proxy) return tl::unexpected(std::move(proxy.error()));
    ProxyChoice choice;
    if (proxy->scheme == "socks4" || proxy->scheme == "socks4a" || proxy->scheme == "socks5" ||
        proxy->scheme == "socks5h") {
        choice.socks = true;
    } else if (proxy->scheme != "http" && proxy->scheme != "https") {
        return tl::unexpected("Unsupported proxy scheme for \"" + proxy->scheme + "\"");
    }
    if (proxy->host.empty()) return tl::unexpected(std::string("No host part in the URL"));
    choice.url = std::string(text);
    choice.default_port = proxy->scheme == "http" && !proxy->port;
    return choice;
}

HttpError::Kind classify(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_PROXY:
            return HttpError::Kind::Connect;
        default:
            return HttpError::Kind::Transport;
    }
}

// --- storage kept for reuse on this thread -----------------------------------------------

// Few requests are in flight per thread; more than this many spares are left to go.
constexpr std::size_t kSpareRequests = 8;
// Room larger than this (an instrument list) is let go rather than kept for order replies.
constexpr std::size_t kKeptRoom = 256u << 10;

struct Spares {
    std::vector<HttpRequest> requests;
    std::vector<std::string> texts;   // header names and values
    std::vector<std::string> heads;   // answer heads given back
    std::vector<std::string> bodies;  // answer bodies given back
};

Spares& spares() {
    thread_local Spares s;
    return s;
}

void keep_text(std::vector<std::string>& texts, std::string&& s) {
    if (texts.size() >= kSpareRequests * 8 || s.capacity() <= std::string().capacity()) return;
    if (texts.capacity() == 0) texts.reserve(kSpareRequests * 8);
    texts.push_back(std::move(s));
}

void keep_buffer(std::vector<std::string>& list, std::string&& s, std::size_t max_room) {
    if (list.size() >= kSpareRequests || s.capacity() <= std::string().capacity() || s.capacity() > max_room) return;
    if (list.capacity() < kSpareRequests) list.reserve(kSpareRequests);
    s.clear();
    list.push_back(std::move(s));
}

// An empty string with the room of one given back, when there is one.
std::string take_buffer(std::vector<std::string>& list) {
    if (list.empty()) return {};
    std::string s = std::move(list.back());
    list.pop_back();
    s.clear();
    return s;
}

std::string text_of(std::string_view v) {
    auto& texts = spares().texts;
    std::string out;
    if (v.size() > out.capacity() && !texts.empty()) {
        out = std::move(texts.back());
        texts.pop_back();
    }
    out.assign(v);
    return out;
}

// --- completion of the awaiting operation --------------------------------------------------

// The awaiting operation's completion handler, type-erased. (asio::any_completion_handler of
// Boost 1.81 passes for copyable and recurses when a wrapper copies it.)
class Completion {
public:
    virtual ~Completion() = default;
    // Hands the result to the handler on its own executor, never inline. Called at most once.
    virtual void post(HttpResult&& result) = 0;
};

template <class H>
class CompletionOf final : public Completion {
public:
    explicit CompletionOf(H&& h) : handler_(std::move(h)) {}
    void post(HttpResult&& result) override {
        auto ex = asio::get_associated_executor(handler_);
        asio::post(ex, [h = std::move(handler_), r = std::move(result)]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::move(r));
        });
    }

private:
    H handler_;
};

// The handler of the operation a transfer serves, held in the transfer's own room: a
// coroutine's handler fits, so a pooled transfer holds it without a trip to the heap.
class CompletionSlot {
public:
    CompletionSlot() = default;
    CompletionSlot(const CompletionSlot&) = delete;
    CompletionSlot& operator=(const CompletionSlot&) = delete;
    ~CompletionSlot() { reset(); }

    template <class H>
    void emplace(H&& handler) {
        reset();
        using C = CompletionOf<std::decay_t<H>>;
        if constexpr (sizeof(C) <= kRoom && alignof(C) <= alignof(std::max_align_t)) {
            held_ = new (room_) C(std::move(handler));
            in_room_ = true;
        } else {
            held_ = new C(std::move(handler));
            in_room_ = false;
        }
    }

    // Hands the result over and empties the slot.
    void post(HttpResult&& result) {
        if (held_ == nullptr) return;
        held_->post(std::move(result));
        reset();
    }

    // Drops the handler without completing it. The slot is empty before the handler goes: its
    // destruction may end a coroutine that re-enters the client.
    void reset() {
        Completion* c = std::exchange(held_, nullptr);
        if (c == nullptr) return;
        if (in_room_) {
            c->~Completion();
        } else {
            delete c;
        }
    }

private:
    static constexpr std::size_t kRoom = 64;
    alignas(std::max_align_t) unsigned char room_[kRoom];
    Completion* held_ = nullptr;
    bool in_room_ = false;
};

// Completes a request that never became a transfer.
template <class H>
void fail_now(H&& handler, HttpError::Kind kind, std::string message) {
    CompletionOf<std::decay_t<H>>(std::move(handler)).post(tl::unexpected(HttpError{kind, std::move(message)}));
}

constexpr std::size_t kHeadReserve = 1024;

// A curl socket watched by the event loop.
template <class Strand>
struct Sock {
    Sock(const Strand& ex, curl_socket_t f, bool o) : sd(ex, f), fd(f), ours(o) {}
    asio::posix::basic_stream_descriptor<Strand> sd;
    curl_socket_t fd;
    bool ours;  // opened through our open-socket hook: we close it
    int want = 0;
    bool reading = false;
    bool writing = false;
};

// One request's state. Kept after the request ends for the next one, with the room of its
// header lines and of the answer it did not hand over.
struct Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    HttpRequest request;
    HttpResponse response;
    bool head_done = false;
    // How often the request went on the wire, and whether a second sending was stopped: a
    // method that may change state at the venue (an order) is sent once whatever happens.
    int sendings = 0;
    bool resend_stopped = false;
    // The header lines, each ended by a NUL, and the list libcurl reads over them.
    std::string header_text;
    std::vector<curl_slist> header_list;
    CompletionSlot completion;
    char error[CURL_ERROR_SIZE];
};

}  // namespace

// What every engine shares whatever its executor: the proxy choice, the trust store, and the
// calls that need no handler type.
class EngineBase {
public:
    virtual ~EngineBase() = default;

    // At the shutdown of the execution context, when no handler runs any more: drops every
    // request without completing it.
    virtual void abandon() = 0;
    // On the strand: ends every request with `Cancelled`; the engine serves no new one.
    virtual void shutdown() = 0;
    virtual asio::any_io_executor strand_executor() const = 0;

    const asio::any_io_executor& inner() const { return inner_; }
    bool uses_configured_proxy() const { return configured_.has_value(); }
    const std::string& proxy_refused() const { return refused_; }

protected:
    EngineBase(asio::any_io_executor ex, const HttpClientOptions& options) : inner_(std::move(ex)) {
        global_init();
        if (options.proxy) {
            // A configured proxy that cannot be used refuses every request: never a direct
            // connection in its place.
            if (auto choice = inspect_proxy(*options.proxy)) {
                configured_ = std::move(*choice);
            } else {
                refused_ = "unusable proxy URL " + proxy_url::redact(*options.proxy) + ": " + choice.error();
            }
        } else {
            env_ = env_proxy::from_environment();
            auto load = [](const std::string& url) -> std::optional<ProxyChoice> {
                if (url.empty()) return std::nullopt;
                auto c = inspect_proxy(url);
                if (!c) return ProxyChoice{url, false, false};  // curl reports the failure per request
                c->default_port = false;                         // environment proxies keep curl's default
                return *c;
            };
            env_http_ = load(env_.http);
            env_https_ = load(env_.https);
            env_all_ = load(env_.all);
        }
        if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') ca_file_ = f;
        if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') ca_dir_ = d;
    }

    const ProxyChoice* env_choice(const UrlParts& parts) const {
        // `select` hands back a view of one of the three settings.
        const std::string_view chosen = env_proxy::select(env_, parts.scheme, parts.host);
        if (chosen.empty()) return nullptr;
        if (env_https_ && chosen.data() == env_.https.data()) return &*env_https_;
        if (env_http_ && chosen.data() == env_.http.data()) return &*env_http_;
        if (env_all_ && chosen.data() == env_.all.data()) return &*env_all_;
        return nullptr;
    }

    asio::any_io_executor inner_;
    std::optional<ProxyChoice> configured_;
    std::string refused_;  // why the configured proxy cannot be used; every request fails with it
    env_proxy::Settings env_;
    std::optional<ProxyChoice> env_http_, env_https_, env_all_;
    std::string ca_file_, ca_dir_;
};

// Ends the engines of an execution context when the context shuts down, the way Asio ends its
// own I/O objects: pending requests are dropped without completing. The coroutines waiting on
// them are destroyed with their handlers, and with them the clients they hold, which would
// otherwise keep their engine, and the engine the coroutines, alive for good.
class EngineRegistry : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit EngineRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

    void add(const std::shared_ptr<EngineBase>& engine) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(engines_, [](const std::weak_ptr<EngineBase>& e) { return e.expired(); });
        engines_.push_back(engine);
    }

private:
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::weak_ptr<EngineBase>> engines_;
};

asio::execution_context::id EngineRegistry::id;

// The engine over a concrete strand type: on an io_context every post, wait and completion
// goes through typed executors, where a type-erased one would copy itself onto the heap.
template <class Strand>
class Engine final : public EngineBase, public std::enable_shared_from_this<Engine<Strand>> {
public:
    Engine(asio::any_io_executor ex, Strand strand, const HttpClientOptions& options)
        : EngineBase(std::move(ex), options), strand_(std::move(strand)), timer_(strand_) {
        multi_ = curl_multi_init();
        if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::socket_cb);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::timer_cb);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
    }

    ~Engine() override {
        closed_ = true;
        for (auto& [id, t] : transfers_) {
            curl_multi_remove_handle(multi_, t->easy);
            curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        transfers_.clear();
        // Descriptors curl opened itself stay curl's to close.
        for (auto& [fd, s] : socks_) {
            if (!s->ours) s->sd.release();
        }
        curl_multi_cleanup(multi_);
        for (CURL* e : idle_) curl_easy_cleanup(e);
        for (auto& [fd, s] : socks_) {
            if (s->sd.is_open()) {
                boost::system::error_code ignored;
                s->sd.close(ignored);
            }
        }
    }

    asio::any_io_executor strand_executor() const override { return strand_; }

    void abandon() override {
        closed_ = true;
        auto transfers = std::move(transfers_);
        transfers_.clear();
        for (auto& [id, t] : transfers) {
            curl_multi_remove_handle(multi_, t->easy);
            recycle(*t);
        }
        // The handlers, and the coroutine frames they own, go here.
        transfers.clear();
    }

    // Any thread.
    template <class H>
    void start(HttpRequest&& request, H&& handler) {
        const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([weak = this->weak_from_this(), id](asio::cancellation_type) {
                if (auto self = weak.lock()) {
                    Strand strand = self->strand_;
                    asio::post(strand, [self = std::move(self), id] { self->cancel(id); });
                }
            });
        }
        asio::dispatch(strand_, [self = this->shared_from_this(), id, request = std::move(request),
                                 handler = std::move(handler)]() mutable {
            self->begin(id, std::move(request), std::move(handler));
        });
    }

    void shutdown() override {
        if (closed_) return;
        closed_ = true;
        auto transfers = std::move(transfers_);
        transfers_.clear();
        while (!transfers.empty()) {
            auto node = transfers.extract(transfers.begin());
            curl_multi_remove_handle(multi_, node.mapped()->easy);
            finish(std::move(node), tl::unexpected(HttpError{HttpError::Kind::Cancelled, "HTTP client dropped"}));
        }
        timer_.cancel();
    }

private:
    using Transfers = std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>>;
    using Node = typename Transfers::node_type;
    using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Strand>;
    using SockPtr = std::shared_ptr<Sock<Strand>>;
    static constexpr std::size_t kSpareNodes = 16;

    template <class H>
    void begin(std::uint64_t id, HttpRequest&& request, H&& handler) {
        if (closed_) {
            fail_now(std::move(handler), HttpError::Kind::Cancelled, "HTTP client dropped");
            return;
        }
        Node node = take_node();
        Transfer& t = *node.mapped();
        node.key() = id;
        t.id = id;
        t.request = std::move(request);
        t.completion.emplace(std::move(handler));
        t.error[0] = '\0';
        t.head_done = false;
        t.sendings = 0;
        t.resend_stopped = false;
        t.response.status = 0;
        // The answer is read into the room of answers given back on this thread.
        Spares& sp = spares();
        if (t.response.head.capacity() < kHeadReserve) t.response.head = take_buffer(sp.heads);
        if (t.response.body.capacity() <= std::string().capacity()) t.response.body = take_buffer(sp.bodies);
        if (!idle_.empty()) {
            t.easy = idle_.back();
            idle_.pop_back();
        } else {
            t.easy = curl_easy_init();
        }
        if (t.easy == nullptr) {
            finish(std::move(node), tl::unexpected(HttpError{HttpError::Kind::Transport, "curl_easy_init failed"}));
            return;
        }
        if (!refused_.empty()) {
            finish(std::move(node), tl::unexpected(HttpError{HttpError::Kind::Connect, refused_}));
            return;
        }
        if (auto bad = configure(t); !bad.empty()) {
            finish(std::move(node), tl::unexpected(HttpError{HttpError::Kind::Transport, std::move(bad)}));
            return;
        }
        CURL* easy = t.easy;
        transfers_.insert(std::move(node));
        if (CURLMcode mc = curl_multi_add_handle(multi_, easy); mc != CURLM_OK) {
            auto failed = transfers_.extract(id);
            finish(std::move(failed), tl::unexpected(HttpError{HttpError::Kind::Transport, curl_multi_strerror(mc)}));
        }
    }

    Node take_node() {
        if (!spare_nodes_.empty()) {
            Node node = std::move(spare_nodes_.back());
            spare_nodes_.pop_back();
            return node;
        }
        fresh_.emplace(0, std::make_unique<Transfer>());
        return fresh_.extract(fresh_.begin());
    }

    // Ends a transfer that is in no list any more: gives its easy handle back, hands the result
    // to the waiting operation and keeps the transfer for the next request.
    void finish(Node node, HttpResult&& result) {
        Transfer& t = *node.mapped();
        recycle(t);
        t.completion.post(std::move(result));
        t.request = {};  // still here when an error ended the transfer
        // A failed answer keeps its room here; a handed-over one left none.
        for (std::string* room : {&t.response.head, &t.response.body}) {
            if (room->capacity() > kKeptRoom) {
                std::string().swap(*room);
            } else {
                room->clear();
            }
        }
        t.response.status = 0;
        t.head_done = false;
        if (spare_nodes_.size() < kSpareNodes) spare_nodes_.push_back(std::move(node));
    }

    // Sets the easy handle up for the transfer; returns an error text when the request is unusable.
    std::string configure(Transfer& t) {
        CURL* e = t.easy;
        const HttpRequest& r = t.request;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::header_cb);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::write_cb);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_cb);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_cb);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
        if (r.method != Method::Get) {
            // libcurl sends a request again on a fresh connection when a reused one closes
            // before any answer. The venue may have acted on the first one: a second order
            // must never follow, so the caller gets the failure and asks the venue instead.
            curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Engine::before_sending);
            curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
        }
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(r.timeout.count(), 1)));
        if (!ca_file_.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca_file_.c_str());
        }
        if (!ca_dir_.empty()) {
            curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir_.c_str());
            curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, ca_dir_.c_str());
        }
        if (r.url.find_first_of(std::string_view(" \r\n\0", 4)) != std::string::npos) return "URL contains white space";
        if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK) return "URL rejected";

        const UrlParts parts = split_url(r.url);
        const ProxyChoice* proxy = configured_ ? &*configured_ : nullptr;
        if (proxy == nullptr && env_.any()) proxy = env_choice(parts);
        // Setting both always keeps libcurl away from the environment: the choice is ours.
        curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        // Plain HTTP is HTTP/1.1 here, one request per connection at a time. Left open to
        // HTTP/2, libcurl would hold every new request until the first connection's answer
        // showed whether it multiplexes: one answer the venue is slow to give would hold back
        // every order behind it. Over TLS the hand-shake tells at once.
        if (iequals(parts.scheme, "http")) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        if (proxy != nullptr && proxy->default_port) curl_easy_setopt(e, CURLOPT_PROXYPORT, 8080L);

        // The request target goes out exactly as the caller wrote it: libcurl would drop a bare
        // trailing "?". A plain-HTTP request through an HTTP proxy uses the absolute form.
        // Scratch kept by the engine: libcurl copies the target.
        std::string& target = target_;
        target.clear();
        if (proxy != nullptr && !proxy->socks && iequals(parts.scheme, "http")) {
            target.assign(parts.absolute);
        } else if (parts.origin.empty() || parts.origin.front() == '?') {
            target = "/";
            target += parts.origin;
        } else {
            target.assign(parts.origin);
        }
        curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, target.c_str());

        const bool has_body = !r.body.empty() || r.method == Method::Post;
        if (has_body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        }
        if (r.method != Method::Post && (r.method != Method::Get || has_body)) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(r.method).data());
        }

        // The list libcurl reads is built over the transfer's own storage instead of one
        // allocation per line: libcurl only reads it, until the transfer ends.
        bool content_type = false;
        std::string& text = t.header_text;
        text.clear();
        for (const Header& h : r.headers) {
            // A NUL would end the line early here and start another one; the value is held to the
            // one rule every signer and `set-credentials` check against.
            if (h.name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos ||
                !header_value_ok(h.value)) {
                return "invalid header " + h.name.substr(0, h.name.find('\0'));
            }
            content_type = content_type || iequals(h.name, "Content-Type");
            text += h.name;
            if (h.value.empty()) {
                text += ';';
            } else {
                text += ": ";
                text += h.value;
            }
            text += '\0';
        }
        // libcurl would add a form content type to every body and an Expect to large ones.
        if (has_body && !content_type) text.append("Content-Type:").push_back('\0');
        text.append("Expect:").push_back('\0');
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
        t.header_list.resize(lines);
        char* line = text.data();
        for (std::size_t i = 0; i < lines; ++i) {
            t.header_list[i].data = line;
            t.header_list[i].next = i + 1 < lines ? &t.header_list[i + 1] : nullptr;
            line += std::strlen(line) + 1;
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.data());
        return {};
    }

    void cancel(std::uint64_t id) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        Node node = transfers_.extract(it);
        curl_multi_remove_handle(multi_, node.mapped()->easy);
        finish(std::move(node), tl::unexpected(HttpError{HttpError::Kind::Cancelled, "request cancelled"}));
    }

    void recycle(Transfer& t) {
        if (t.easy == nullptr) return;
        if (closed_ || idle_.size() >= 16) {
            curl_easy_cleanup(t.easy);
        } else {
            curl_easy_reset(t.easy);
            if (idle_.capacity() < 16) idle_.reserve(16);
            idle_.push_back(t.easy);
        }
        t.easy = nullptr;
    }

    void finish_done() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* e = m->easy_handle;
            const CURLcode rc = m->data.result;
            Transfer* raw = nullptr;
            curl_easy_getinfo(e, CURLINFO_PRIVATE, &raw);
            auto it = transfers_.find(raw->id);
            if (it == transfers_.end()) continue;
            Node node = transfers_.extract(it);
            Transfer& t = *node.mapped();
            curl_multi_remove_handle(multi_, e);
            if (rc == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
                t.response.status = static_cast<int>(status);
                t.response.request = std::move(t.request);
                t.request = {};
                finish(std::move(node), HttpResult(std::move(t.response)));
            } else {
                HttpError err;
                err.kind = classify(rc);
                // The library's error buffer may quote a proxy URL with its password.
                err.message = redact::text(t.error[0] != '\0' ? std::string_view(t.error) : curl_easy_strerror(rc));
                if (t.resend_stopped) {
                    err.kind = HttpError::Kind::Transport;
                    err.message = "connection closed before the answer; the " +
                                  std::string(method_name(t.request.method)) +
                                  " was sent once and is not sent again";
                }
                err.head_received = t.head_done;
                finish(std::move(node), tl::unexpected(std::move(err)));
            }
        }
    }

    // --- event loop glue -----------------------------------------------------------------

    void arm(const SockPtr& s) {
        if ((s->want & CURL_POLL_IN) && !s->reading) {
            s->reading = true;
            s->sd.async_wait(asio::posix::stream_descriptor::wait_read,
                             [weak = this->weak_from_this(), s](boost::system::error_code ec) {
                                 s->reading = false;
                                 if (auto self = weak.lock()) self->on_ready(s, ec, CURL_CSELECT_IN);
                             });
        }
        if ((s->want & CURL_POLL_OUT) && !s->writing) {
            s->writing = true;
            s->sd.async_wait(asio::posix::stream_descriptor::wait_write,
                             [weak = this->weak_from_this(), s](boost::system::error_code ec) {
                                 s->writing = false;
                                 if (auto self = weak.lock()) self->on_ready(s, ec, CURL_CSELECT_OUT);
                             });
        }
    }

    bool current(const SockPtr& s) const {
        auto it = socks_.find(s->fd);
        return it != socks_.end() && it->second == s;
    }

    void on_ready(const SockPtr& s, boost::system::error_code ec, int flag) {
        if (closed_ || !current(s)) return;
        const int wanted = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
        if (ec == asio::error::operation_aborted) {
            arm(s);  // cancelled by a change of interest; wait again if still wanted
            return;
        }
        if (!(s->want & wanted)) return;
        int running = 0;
        curl_multi_socket_action(multi_, s->fd, ec ? CURL_CSELECT_ERR : flag, &running);
        finish_done();
        if (!ec && current(s)) arm(s);
    }

    void on_timeout() {
        if (closed_) return;
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        finish_done();
    }

    static int socket_cb(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* self = static_cast<Engine*>(userp);
        auto it = self->socks_.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it == self->socks_.end()) return 0;
            it->second->want = 0;
            if (it->second->ours) {
                boost::system::error_code ignored;
                it->second->sd.cancel(ignored);
            } else {
                it->second->sd.release();
                self->socks_.erase(it);
            }
            return 0;
        }
        if (it == self->socks_.end()) {
            it = self->socks_.emplace(fd, std::make_shared<Sock<Strand>>(self->strand_, fd, false)).first;
        }
        it->second->want = what;
        self->arm(it->second);
        return 0;
    }

    static int timer_cb(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Engine*>(userp);
        if (timeout_ms < 0) {
            ++self->timer_gen_;
            self->timer_.cancel();
            return 0;
        }
        if (timeout_ms == 0) {
            // Due at once (every new transfer): a post costs no timer-queue update.
            self->timer_.cancel();
            asio::post(self->strand_, [weak = self->weak_from_this(), gen = ++self->timer_gen_] {
                auto s = weak.lock();
                if (s && s->timer_gen_ == gen) s->on_timeout();
            });
            return 0;
        }
        ++self->timer_gen_;
        self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        self->timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->on_timeout();
        });
        return 0;
    }

    static curl_socket_t open_cb(void* clientp, curlsocktype, curl_sockaddr* addr) {
        auto* self = static_cast<Engine*>(clientp);
        const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        try {
            auto s = std::make_shared<Sock<Strand>>(self->strand_, fd, true);
            self->socks_[fd] = std::move(s);
        } catch (...) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        return fd;
    }

    static int close_cb(void* clientp, curl_socket_t fd) {
        auto* self = static_cast<Engine*>(clientp);
        auto it = self->socks_.find(fd);
        if (it != self->socks_.end()) {
            it->second->sd.release();
            self->socks_.erase(it);
        }
        return ::close(fd);
    }

    // Called each time the request is about to go on the wire.
    static int before_sending(void* userp, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(userp);
        if (++t->sendings > 1) {
            t->resend_stopped = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        const std::size_t len = size * n;
        std::string_view line(data, len);
        if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
            // A new status line: an interim (1xx) head before it is not the final one.
            t->response.head.clear();
            t->head_done = false;
        } else if (line == "\r\n" || line == "\n") {
            t->head_done = true;
            if (auto cl = t->response.header("Content-Length")) {
                std::size_t v = 0;
                for (char c : *cl) {
                    if (c < '0' || c > '9') {
                        v = 0;
                        break;
                    }
                    v = v * 10 + static_cast<std::size_t>(c - '0');
                    if (v > (64u << 20)) break;
                }
                t->response.body.reserve(std::min<std::size_t>(v, 64u << 20));
            }
        } else {
            // One reservation for a usual head instead of growing through several.
            if (t->response.head.capacity() < kHeadReserve) t->response.head.reserve(kHeadReserve);
            t->response.head.append(line);
        }
        return len;
    }

    static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        t->response.body.append(data, size * n);
        return size * n;
    }

    Strand strand_;
    Timer timer_;
    CURLM* multi_ = nullptr;
    bool closed_ = false;
    std::uint64_t timer_gen_ = 0;  // a posted zero time-out runs only if no newer setting came
    std::atomic<std::uint64_t> next_id_{1};
    Transfers transfers_;
    Transfers fresh_;  // where new transfers are made before they join `transfers_`
    std::vector<Node> spare_nodes_;
    std::string target_;
    std::unordered_map<curl_socket_t, SockPtr> socks_;
    std::vector<CURL*> idle_;
};

void EngineRegistry::shutdown() {
    std::vector<std::shared_ptr<EngineBase>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& weak : engines_) {
            if (auto e = weak.lock()) live.push_back(std::move(e));
        }
        engines_.clear();
    }
    for (const auto& e : live) e->abandon();
}

namespace {

using Plain = asio::io_context::executor_type;
using IoStrand = asio::strand<Plain>;
using AnyStrand = asio::strand<asio::any_io_executor>;

}  // namespace

namespace detail {

struct HttpClientCore {
    std::unique_ptr<asio::io_context> own;  // private event loop, when the client has no executor
    std::shared_ptr<EngineBase> engine;
    std::variant<Engine<IoStrand>*, Engine<AnyStrand>*> typed;  // the same engine, with its type
    std::mutex blocking;

    // The poll lane of the client's loop (runtime/task.hpp), when it names one: requests sent
    // from there run on an engine of that loop's own, so a poll's transfer, answer and
    // parsing never reach the loop's threads.
    const asio::execution_context* polls = nullptr;
    asio::any_io_executor polls_executor;
    HttpClientOptions options;
    std::mutex lane_mutex;
    std::unique_ptr<HttpClientCore> lane;  // made by the first request from the poll lane

    ~HttpClientCore() {
        if (!engine) return;
        if (own) {
            // Nobody else runs the private loop: shut down right here.
            engine->shutdown();
            engine.reset();
            own.reset();
        } else {
            auto strand = engine->strand_executor();
            asio::post(strand, [e = std::move(engine)] { e->shutdown(); });
        }
    }
};

}  // namespace detail

namespace {

template <class Strand>
void install(detail::HttpClientCore& core, const asio::any_io_executor& ex, Strand strand,
             const HttpClientOptions& options) {
    auto engine = std::make_shared<Engine<Strand>>(ex, std::move(strand), options);
    asio::use_service<EngineRegistry>(asio::query(ex, asio::execution::context)).add(engine);
    core.typed = engine.get();
    core.engine = std::move(engine);
}

// A loop's own executor, or a strand over it, gets the typed engine; any other executor a
// strand over its type-erased form.
void make_engine(detail::HttpClientCore& core, const asio::any_io_executor& ex, const HttpClientOptions& options) {
    using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
    if (const auto* io = ex.target<Plain>()) {
        install(core, ex, asio::make_strand(*io), options);
    } else if (const auto* tracked = ex.target<Tracked>()) {
        install(core, ex, asio::make_strand(asio::require(*tracked, asio::execution::outstanding_work.untracked)),
                options);
    } else if (const auto* strand = ex.target<IoStrand>()) {
        // Already serialised: the requests share the caller's strand.
        install(core, ex, *strand, options);
    } else {
        install(core, ex, AnyStrand(ex), options);
    }
}

detail::HttpClientCore& lane_of(detail::HttpClientCore& core) {
    std::lock_guard<std::mutex> lock(core.lane_mutex);
    if (!core.lane) {
        auto lane = std::make_unique<detail::HttpClientCore>();
        make_engine(*lane, core.polls_executor, core.options);
        core.lane = std::move(lane);
    }
    return *core.lane;
}

void name_poll_lane(detail::HttpClientCore& core, const asio::any_io_executor& ex, const HttpClientOptions& options) {
    asio::any_io_executor polls = runtime::poll_lane(ex);
    const auto& lane_context = asio::query(polls, asio::execution::context);
    if (&lane_context == &asio::query(ex, asio::execution::context)) return;
    core.polls = &lane_context;
    core.polls_executor = std::move(polls);
    core.options = options;
}

}  // namespace

HttpRequest take_request() {
    auto& requests = spares().requests;
    if (requests.empty()) return {};
    HttpRequest r = std::move(requests.back());
    requests.pop_back();
    return r;
}

void give_back(HttpRequest&& used) {
    Spares& s = spares();
    // Header texts go to their own list, so a taken request never carries a header it did not get.
    for (Header& h : used.headers) {
        keep_text(s.texts, std::move(h.name));
        keep_text(s.texts, std::move(h.value));
    }
    if (s.requests.size() >= kSpareRequests) return;
    used.method = Method::Get;
    used.url.clear();
    used.headers.clear();
    used.body.clear();
    used.timeout = kDefaultRequestTimeout;
    if (s.requests.capacity() == 0) s.requests.reserve(kSpareRequests);
    s.requests.push_back(std::move(used));
}

void give_back(HttpResponse&& used) {
    Spares& s = spares();
    keep_buffer(s.heads, std::move(used.head), kKeptRoom);
    keep_buffer(s.bodies, std::move(used.body), kKeptRoom);
    give_back(std::move(used.request));
}

void add_header(HttpRequest& request, std::string_view name, std::string_view value) {
    request.headers.push_back(Header{text_of(name), text_of(value)});
}

bool header_value_ok(std::string_view value) {
    for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    std::string_view rest = head;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (iequals(trim(line.substr(0, colon)), name)) return trim(line.substr(colon + 1));
    }
    return std::nullopt;
}

tl::expected<void, std::string> check_proxy(std::string_view url) {
    auto c = inspect_proxy(url);
    if (!c) return tl::unexpected(std::move(c.error()));
    return {};
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : core_(std::make_shared<detail::HttpClientCore>()) {
    make_engine(*core_, executor, options);
    name_poll_lane(*core_, executor, options);
}

HttpClient::HttpClient(HttpClientOptions options) : core_(std::make_shared<detail::HttpClientCore>()) {
    core_->own = std::make_unique<asio::io_context>(1);
    make_engine(*core_, core_->own->get_executor(), options);
}

bool HttpClient::uses_configured_proxy() const { return core_->engine->uses_configured_proxy(); }

std::optional<std::string> HttpClient::proxy_refused() const {
    const std::string& why = core_->engine->proxy_refused();
    if (why.empty()) return std::nullopt;
    return why;
}

asio::any_io_executor HttpClient::executor() const { return core_->engine->inner(); }

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
        // The client itself is not held: dropping its last copy ends the request.
        [engine = core_->engine, typed = core_->typed, polls = core_->polls,
         weak = std::weak_ptr<detail::HttpClientCore>(core_)](auto handler, HttpRequest r) {
            auto at = typed;
            std::shared_ptr<EngineBase> lane_engine;
            if (polls != nullptr &&
                &asio::query(asio::get_associated_executor(handler), asio::execution::context) == polls) {
                if (auto core = weak.lock()) {
                    const auto& lane = lane_of(*core);
                    lane_engine = lane.engine;
                    at = lane.typed;
                }
            }
            std::visit([&](auto* e) { e->start(std::move(r), std::move(handler)); }, at);
        },
        asio::use_awaitable, std::move(request));
}

HttpResult HttpClient::send_blocking(HttpRequest request) const {
    if (core_->own) {
        std::lock_guard<std::mutex> lock(core_->blocking);
        asio::io_context& ctx = *core_->own;
        auto fut = asio::co_spawn(ctx, send(std::move(request)), asio::use_future);
        ctx.restart();
        while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (ctx.run_one() == 0) ctx.restart();
        }
        return fut.get();
    }
    const auto& inner = core_->engine->inner();
    const auto* io = inner.target<Plain>();
    const auto* strand = inner.target<IoStrand>();
    if ((io != nullptr && io->running_in_this_thread()) ||
        (strand != nullptr && strand->get_inner_executor().running_in_this_thread())) {
        throw std::logic_error("HttpClient::send_blocking called on the client's own event loop");
    }
    return asio::co_spawn(core_->engine->strand_executor(), send(std::move(request)), asio::use_future).get();
}

}  // namespace corvanite::net
