#include "exchange_lib/ws_api/task.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/proxy/connect_ws.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/redact.hpp"

namespace corvanite::ws_api {

namespace asio = boost::asio;
using runtime::Clock;

std::string key_text(const RequestKey& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    return std::to_string(std::get<std::uint64_t>(key));
}

// ---- pending table -----------------------------------------------------------------------

void PendingTable::insert(RequestKey key, PendingRequest request) {
    insert(std::move(key), request.client_order_id, request.sent_at, request.request_type);
}

void PendingTable::insert(RequestKey key, std::string_view client_order_id, Clock::time_point sent_at,
                          RequestType type) {
    Map::iterator it;
    if (spare_.empty()) {
        it = entries_.try_emplace(std::move(key)).first;
    } else {
        Map::node_type node = spare_.take();
        node.key() = std::move(key);
        auto placed = entries_.insert(std::move(node));
        it = placed.position;
        if (!placed.inserted) spare_.keep(std::move(placed.node));
    }
    Slot& slot = it->second;
    slot.request.client_order_id.assign(client_order_id);
    slot.request.sent_at = sent_at;
    slot.request.request_type = type;
    slot.seq = next_seq_++;
}

std::optional<PendingRequest> PendingTable::take(const RequestKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<PendingRequest> out(it->second.request);
    recycle(it);
    return out;
}

std::vector<PendingTable::Entry> PendingTable::ordered(std::vector<std::pair<RequestKey, Slot>> taken) {
    std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    std::vector<Entry> out;
    out.reserve(taken.size());
    for (auto& [key, slot] : taken) out.push_back(Entry{std::move(key), std::move(slot.request)});
    return out;
}

std::vector<PendingTable::Entry> PendingTable::expire(Clock::time_point now, Clock::duration expiry) {
    const auto limit_s = std::chrono::duration_cast<std::chrono::seconds>(expiry).count();
    std::vector<std::pair<RequestKey, Slot>> taken;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Ages count in whole seconds: an entry 29.9 s old is 29 s old.
        const auto age_s = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.request.sent_at).count();
        const auto next = std::next(it);
        if (age_s >= limit_s) {
            taken.emplace_back(it->first, it->second);
            recycle(it);
        }
        it = next;
    }
    return ordered(std::move(taken));
}

std::vector<PendingTable::Entry> PendingTable::take_all() {
    std::vector<std::pair<RequestKey, Slot>> taken;
    taken.reserve(entries_.size());
    for (const auto& [key, slot] : entries_) taken.emplace_back(key, slot);
    while (!entries_.empty()) recycle(entries_.begin());
    return ordered(std::move(taken));
}

// ---- task core -----------------------------------------------------------------------------

TaskCore::TaskCore(TaskInputs inputs, TaskTexts texts)
    : conn_idx_(inputs.conn_idx),
      generation_(inputs.generation),
      texts_(texts),
      event_tx_(std::move(inputs.event_tx)),
      requests_(std::move(inputs.requests)),
      opens_at_(inputs.opens_at),
      status_(inputs.status ? std::move(inputs.status) : std::make_shared<SlotStatus>()),
      cancel_road_(std::move(inputs.cancel_road)) {}

TaskCore::TaskCore(TaskCore&& other) noexcept
    : conn_idx_(other.conn_idx_),
      generation_(other.generation_),
      texts_(other.texts_),
      event_tx_(std::move(other.event_tx_)),
      requests_(std::move(other.requests_)),
      opens_at_(other.opens_at_),
      status_(other.status_),
      cancel_road_(std::move(other.cancel_road_)),
      pending_(std::move(other.pending_)),
      next_id_(other.next_id_),
      finished_(other.finished_) {
    other.moved_ = true;
}

TaskCore::~TaskCore() {
    if (moved_) return;
    // Aborted, or dropped before it ran: nothing may vanish. After finish() this only
    // catches a request the pool handed over in the last instant.
    try {
        fail_pending("connection lost");
        fail_queued("connection lost");
    } catch (...) {
    }
}

void TaskCore::answer(RequestType type, std::string client_order_id, ApiError error, bool unsent) const {
    event_tx_.send(error_event(type, std::move(client_order_id), std::move(error), unsent));
}

std::size_t TaskCore::expire_pending(Clock::time_point now, Clock::duration expiry) {
    auto expired = pending_.expire(now, expiry);
    for (auto& e : expired) {
        const std::string id = key_text(e.key);
        log::warn(texts_.target, texts_.timed_out,
                  {{"conn_idx", conn_idx_},
                   {texts_.id_field, id},
                   {"client_order_id", e.request.client_order_id},
                   {"request_type", request_type_name(e.request.request_type)}});
        answer(e.request.request_type, std::move(e.request.client_order_id), ApiError::timeout());
    }
    if (!texts_.cleanup_done.empty()) {
        log::trace(texts_.target, texts_.cleanup_done,
                   {{"conn_idx", conn_idx_}, {"removed", expired.size()}, {"remaining", pending_.size()}});
    }
    return expired.size();
}

std::size_t TaskCore::fail_queued(std::string_view text) {
    std::size_t n = 0;
    while (auto request = requests_.try_recv()) {
        ++n;
        // Never written: the venue's REST cancel can still take it.
        if (auto* cancel = std::get_if<req::Cancel>(&*request); cancel != nullptr && cancel_road_) {
            log::warn(texts_.target, "ws_api cancel order not sent, cancelling over REST",
                      {{"conn_idx", conn_idx_}, {"client_order_id", cancel->client_order_id}});
            cancel_road_(std::move(*cancel));
            continue;
        }
        answer(request_type(*request), client_order_id(*request), ApiError::network(std::string(text)), true);
    }
    return n;
}

std::size_t TaskCore::fail_pending(std::string_view text) {
    auto all = pending_.take_all();
    for (auto& e : all) {
        answer(e.request.request_type, std::move(e.request.client_order_id), ApiError::network(std::string(text)));
    }
    return all.size();
}

void TaskCore::finish() {
    if (finished_) return;
    finished_ = true;
    // In-flight requests were sent before the queued ones.
    fail_pending("connection lost");
    fail_queued("connection lost");
    event_tx_.send(events::ev::WsApiDisconnected{conn_idx_, generation_});
}

// ---- link ----------------------------------------------------------------------------------

namespace {

asio::awaitable<void> read_frames(std::shared_ptr<net::WsConnection> conn, runtime::Sender<Incoming> out) {
    for (;;) {
        auto msg = co_await conn->read();
        if (!msg) {
            // Cancelled: the owner stopped this reader and waits for nothing.
            if (msg.error().kind != net::WsError::Kind::Cancelled) {
                out.send(Incoming{Incoming::Kind::End, {}, std::move(msg.error())});
            }
            co_return;
        }
        Incoming in{msg->binary ? Incoming::Kind::Binary : Incoming::Kind::Text, std::string(msg->data), {}};
        if (!out.send(std::move(in))) co_return;
    }
}

net::WsError not_open() {
    net::WsError e;
    e.kind = net::WsError::Kind::Io;
    e.message = "connection is not open";
    return e;
}

net::WsError timed_out() {
    net::WsError e;
    e.kind = net::WsError::Kind::Timeout;
    e.message = "connect deadline passed";
    return e;
}

}  // namespace

Link& Link::operator=(Link&& other) noexcept {
    if (this != &other) {
        stop();
        conn_ = std::move(other.conn_);
        reader_ = std::move(other.reader_);
        frames_ = std::move(other.frames_);
    }
    return *this;
}

Link::~Link() { stop(); }

void Link::stop() noexcept {
    reader_.abort();
    reader_ = runtime::TaskHandle();
    conn_.reset();
}

asio::awaitable<tl::expected<Link, net::WsError>> Link::open(net::WsRequest request, Clock::duration deadline) {
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(deadline);
    // The transport's own deadline follows the steady clock; this one follows
    // runtime::Clock, so tests can let it pass.
    auto r = co_await runtime::with_timeout(deadline, proxy::connect_ws(std::move(request), bound));
    if (!r) co_return tl::unexpected(timed_out());
    if (!*r) co_return tl::unexpected(std::move(r->error()));

    Link link;
    link.conn_ = std::make_shared<net::WsConnection>(std::move(**r));
    auto [tx, rx] = runtime::unbounded_channel<Incoming>();
    link.frames_ = std::move(rx);
    // Spawned from the task's strand: the reader never runs beside the task's own steps.
    auto ex = co_await asio::this_coro::executor;
    link.reader_ = runtime::spawn(ex, read_frames(link.conn_, std::move(tx)));
    co_return link;
}

asio::awaitable<tl::expected<void, net::WsError>> Link::write(std::string_view text) {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_open());
    co_return co_await conn->write_text(text);
}

asio::awaitable<tl::expected<void, net::WsError>> Link::ping() {
    auto conn = conn_;
    if (!conn) co_return tl::unexpected(not_open());
    co_return co_await conn->ping();
}

std::string end_reason(const Incoming& end) {
    if (!end.error || end.error->kind == net::WsError::Kind::Closed ||
        (end.error->kind == net::WsError::Kind::Io && end.error->io == net::WsError::IoKind::UnexpectedEof)) {
        return "connection closed";
    }
    return "ws error: " + end.error->message;
}

// ---- phases --------------------------------------------------------------------------------

asio::awaitable<std::optional<Link>> connect_phase(TaskCore& core, net::WsRequest request) {
    const TaskTexts& t = core.texts();
    std::string url = request.url;
    auto link = co_await Link::open(std::move(request), kConnectDeadline);
    if (link) {
        if (!t.connected.empty()) log::info(t.target, t.connected, {{"conn_idx", core.conn_idx()}, {"url", redact::url(url)}});
        co_return std::move(*link);
    }
    const net::WsError& e = link.error();
    if (e.kind == net::WsError::Kind::Timeout) {
        log::warn(t.target, t.connect_timeout, {{"conn_idx", core.conn_idx()}});
    } else if (e.kind == net::WsError::Kind::Url && !t.bad_url.empty()) {
        log::warn(t.target, t.bad_url, {{"conn_idx", core.conn_idx()}, {"error", e.message}});
    } else {
        log::warn(t.target, t.connect_failed, {{"conn_idx", core.conn_idx()}, {"error", e.message}});
    }
    co_return std::nullopt;
}

asio::awaitable<bool> login_phase(TaskCore& core, asio::awaitable<tl::expected<bool, std::string>> login) {
    const TaskTexts& t = core.texts();
    auto r = co_await runtime::with_timeout(kLoginDeadline, std::move(login));
    if (!r) {
        log::warn(t.target, t.login_failed, {{"conn_idx", core.conn_idx()}, {"error", t.login_timeout}});
        co_return false;
    }
    if (!*r) {
        log::warn(t.target, t.login_failed, {{"conn_idx", core.conn_idx()}, {"error", r->error()}});
        co_return false;
    }
    if (**r && !t.login_ok.empty()) log::info(t.target, t.login_ok, {{"conn_idx", core.conn_idx()}});
    co_return true;
}

void log_request_sent(const TaskCore& core, const WsApiRequest& request, const RequestKey& key) {
    const TaskTexts& t = core.texts();
    const auto type = request_type(request);
    const std::string_view text = type == RequestType::Place    ? t.place_sent
                                  : type == RequestType::Cancel ? t.cancel_sent
                                                                : t.modify_sent;
    if (text.empty() || !log::enabled(t.target, log::Level::Debug)) return;
    const std::string id = key_text(key);
    const std::string sym = symbol(request).concat();
    switch (type) {
        case RequestType::Place: {
            const auto& o = std::get<req::Place>(request).order;
            log::debug(t.target, text,
                       {{"conn_idx", core.conn_idx()},
                        {t.id_field, id},
                        {"client_order_id", o.client_order_id},
                        {"symbol", sym},
                        {"side", primitives::side_name(o.side)},
                        {"price", o.price},
                        {"size", o.size}});
            break;
        }
        case RequestType::Cancel:
            log::debug(t.target, text,
                       {{"conn_idx", core.conn_idx()},
                        {t.id_field, id},
                        {"client_order_id", client_order_id(request)},
                        {"symbol", sym}});
            break;
        case RequestType::Modify: {
            const auto& o = std::get<req::Modify>(request).order;
            log::debug(t.target, text,
                       {{"conn_idx", core.conn_idx()},
                        {t.id_field, id},
                        {"client_order_id", o.client_order_id},
                        {"symbol", sym},
                        {"new_price", o.price},
                        {"new_size", o.size}});
            break;
        }
    }
}

void teardown(TaskCore& core, const std::optional<std::string>& error) {
    const TaskTexts& t = core.texts();
    if (error) log::warn(t.target, t.connection_error, {{"conn_idx", core.conn_idx()}, {"error", *error}});
    if (!error || t.disconnected_after_error) log::info(t.target, t.disconnected, {{"conn_idx", core.conn_idx()}});
    core.finish();
}

}  // namespace corvanite::ws_api
