#include "exchange_lib/ws_api/ws_api_pool.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/stage_probe.hpp"

namespace corvanite::ws_api {

std::string_view request_type_name(RequestType t) {
    switch (t) {
        case RequestType::Place:
            return "Place";
        case RequestType::Cancel:
            return "Cancel";
        case RequestType::Modify:
            return "Modify";
    }
    return "Place";
}

RequestType request_type(const WsApiRequest& r) noexcept { return static_cast<RequestType>(r.index()); }

const std::string& client_order_id(const WsApiRequest& r) noexcept {
    switch (r.index()) {
        case 0:
            return std::get<req::Place>(r).order.client_order_id;
        case 1:
            return std::get<req::Cancel>(r).client_order_id;
        default:
            return std::get<req::Modify>(r).order.client_order_id;
    }
}

std::string& client_order_id(WsApiRequest& r) noexcept {
    return const_cast<std::string&>(client_order_id(std::as_const(r)));
}

const Symbol& symbol(const WsApiRequest& r) noexcept {
    switch (r.index()) {
        case 0:
            return std::get<req::Place>(r).order.symbol;
        case 1:
            return std::get<req::Cancel>(r).symbol;
        default:
            return std::get<req::Modify>(r).order.symbol;
    }
}

events::ExecutorEvent error_event(RequestType type, std::string client_order_id, ApiError error, bool unsent) {
    switch (type) {
        case RequestType::Place:
            return events::ev::PlaceOrderError{std::move(client_order_id), std::move(error), unsent};
        case RequestType::Cancel:
            return events::ev::CancelOrderError{std::move(client_order_id), std::move(error)};
        case RequestType::Modify:
            return events::ev::ModifyOrderError{std::move(client_order_id), std::move(error)};
    }
    return events::ev::PlaceOrderError{std::move(client_order_id), std::move(error), unsent};
}

events::ExecutorEvent order_reply_event(RequestType type, std::string client_order_id,
                                        primitives::ApiResult<primitives::OpenOrder> reply) {
    if (!reply) return error_event(type, std::move(client_order_id), std::move(reply.error()));
    const primitives::InfoSource source = type == RequestType::Place    ? primitives::InfoSource::NewOrderApi
                                          : type == RequestType::Cancel ? primitives::InfoSource::CancelOrderApi
                                                                        : primitives::InfoSource::ModifyOrderApi;
    return events::ev::OrderResponse{
        std::make_unique<primitives::Order>(primitives::Order::from_open_order(std::move(*reply), source))};
}

WsApiPool::WsApiPool(boost::asio::any_io_executor runtime, std::size_t connection_count, events::EventSender event_tx,
                     TaskFactory make_task)
    : runtime_(std::move(runtime)),
      event_tx_(std::move(event_tx)),
      make_task_(std::move(make_task)),
      connection_count_(connection_count) {}

WsApiPool::WsApiPool(WsApiPool&&) noexcept = default;
WsApiPool& WsApiPool::operator=(WsApiPool&&) noexcept = default;
WsApiPool::~WsApiPool() = default;

void WsApiPool::fail(RequestType type, std::string client_order_id) {
    const std::string_view message = type == RequestType::Place    ? "ws_api no connection for place order"
                                      : type == RequestType::Cancel ? "ws_api no connection for cancel order"
                                                                    : "ws_api no connection for modify order";
    log::warn(kLogTarget, message, {{"client_order_id", client_order_id}});
    event_tx_.send(error_event(type, std::move(client_order_id), ApiError::network("no connection available"), true));
}

void WsApiPool::place_order(OrderRequest order) { send_or_fail(WsApiRequest(req::Place{std::move(order)})); }

void WsApiPool::cancel_order(Symbol symbol, std::string client_order_id, api::host_backoff::Pass pass) {
    send_or_fail(WsApiRequest(req::Cancel{std::move(symbol), std::move(client_order_id), pass}));
}

void WsApiPool::modify_order(OrderRequest order) { send_or_fail(WsApiRequest(req::Modify{std::move(order)})); }

void WsApiPool::send_or_fail(WsApiRequest&& request) {
    // A refused request stays here, so its id is only copied when it has to be answered.
    if (send_to_ready(request)) return;
    if (auto* cancel = std::get_if<req::Cancel>(&request); cancel != nullptr && cancel_road_) {
        log::warn(kLogTarget, "ws_api no connection for cancel order, cancelling over REST",
                  {{"client_order_id", cancel->client_order_id}});
        cancel_road_(std::move(*cancel));
        return;
    }
    fail(request_type(request), client_order_id(request));
}

bool WsApiPool::send_to_ready(WsApiRequest& request) {
    const std::size_t n = slots_.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (cursor_ + k) % n;
        auto& slot = slots_[i];
        if (!slot || slot->task.is_finished()) continue;
        // A task waiting out its reopening delay would hold the request back that long.
        if (slot->opens_at > runtime::Clock::now()) continue;
        corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Handed);
        // A task whose receiver is gone is ending: the next slot may still take the request.
        // Called from an event handled on the loop's own thread inside the runtime, the task
        // builds and writes the request before this returns.
        if (!slot->tx.try_send_here(request)) continue;
        cursor_ = i + 1 == n ? 0 : i + 1;
        return true;
    }
    return false;
}

std::size_t WsApiPool::running_count() const {
    std::size_t live = 0;
    for (const auto& slot : slots_) {
        if (slot && !slot->task.is_finished()) ++live;
    }
    return live;
}

std::size_t WsApiPool::ensure_connections() {
    const std::size_t live = running_count();
    if (live >= connection_count_) return 0;
    const std::size_t missing = connection_count_ - live;
    const auto now = runtime::Clock::now();
    for (std::size_t started = 0; started < missing; ++started) {
        std::size_t idx = 0;
        while (idx < slots_.size() && slots_[idx]) ++idx;
        if (idx == pace_.size()) pace_.emplace_back();
        Pace& pace = pace_[idx];
        auto opens_at = now + pace.backoff;
        if (pace.last_open && *pace.last_open + kReopenMinGap > opens_at) opens_at = *pace.last_open + kReopenMinGap;
        pace.last_open = opens_at;

        log::debug(kLogTarget, "ws_api spawning connection", {{"conn_idx", idx}});
        auto [tx, rx] = runtime::unbounded_channel<WsApiRequest>();
        const std::uint64_t generation = next_generation_++;
        auto status = std::make_shared<SlotStatus>();
        TaskInputs inputs{idx, generation, event_tx_, std::move(rx), opens_at, status, cancel_road_};
        auto task = runtime::spawn(runtime_, make_task_(std::move(inputs)));
        Slot slot{std::move(task), std::move(tx), generation, std::move(status), opens_at};
        if (idx == slots_.size()) {
            slots_.emplace_back(std::move(slot));
        } else {
            slots_[idx].emplace(std::move(slot));
        }
    }
    return missing;
}

void WsApiPool::restart_connection(std::size_t conn_idx, std::uint64_t generation) {
    if (conn_idx < slots_.size()) {
        auto& slot = slots_[conn_idx];
        if (slot && slot->generation != generation) {
            // The slot already holds a newer connection than the one that ended.
            log::debug(kLogTarget, "ws_api stale disconnect ignored",
                       {{"conn_idx", conn_idx}, {"generation", generation}, {"current", slot->generation}});
            ensure_connections();
            return;
        }
        if (slot) retire(conn_idx, /*abort=*/true);
        cursor_ = (conn_idx + 1) % slots_.size();
    }
    ensure_connections();
}

void WsApiPool::reap_finished() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] && slots_[i]->task.is_finished()) retire(i, /*abort=*/false);
    }
    ensure_connections();
}

void WsApiPool::retire(std::size_t idx, bool abort) {
    auto& slot = slots_[idx];
    if (abort) slot->task.abort();
    Pace& pace = pace_[idx];
    const auto served = slot->status->served_for(runtime::Clock::now());
    if (!served || *served < kShortLived) {
        // Refused, unreachable or dropped soon after login: back off further.
        pace.backoff = pace.backoff == runtime::Clock::duration::zero() ? kReopenMinGap
                                                                         : std::min(pace.backoff * 2, kReopenMaxDelay);
    } else if (*served >= kLongLived) {
        pace.backoff = runtime::Clock::duration::zero();
    }
    slot.reset();
}

runtime::Clock::duration WsApiPool::slot_backoff(std::size_t i) const {
    return i < pace_.size() ? pace_[i].backoff : runtime::Clock::duration::zero();
}

std::optional<std::uint64_t> WsApiPool::slot_generation(std::size_t i) const {
    if (i >= slots_.size() || !slots_[i]) return std::nullopt;
    return slots_[i]->generation;
}

std::shared_ptr<const runtime::LoopProgress> WsApiPool::slot_progress(std::size_t i) const {
    if (i >= slots_.size() || !slots_[i] || !slots_[i]->status) return nullptr;
    const std::shared_ptr<SlotStatus>& status = slots_[i]->status;
    return std::shared_ptr<const runtime::LoopProgress>(status, &status->progress());
}

bool WsApiPool::slot_finished(std::size_t i) const {
    return i >= slots_.size() || !slots_[i] || slots_[i]->task.is_finished();
}

}  // namespace corvanite::ws_api
