#include "exchange_lib/events/direct.hpp"

#include <utility>

namespace corvanite::events {

namespace {

struct Open {
    const void* channel = nullptr;
    direct::Sink* sink = nullptr;
    bool busy = false;  // an event handled now may make market data of its own: it queues
};

thread_local Open t_open;

}  // namespace

direct::Scope::Scope(const EventReceiver& events, Sink& sink) noexcept {
    t_open = Open{events.channel(), &sink, false};
}

direct::Scope::~Scope() { t_open = Open{}; }

bool send_market(const EventSender& tx, ev::MarketData&& data) {
    Open& open = t_open;
    if (open.sink != nullptr && !open.busy && open.channel == tx.channel() && tx.len() == 0) {
        ExecutorEvent event(std::move(data));
        open.busy = true;
        const bool taken = open.sink->take(event);
        open.busy = false;
        if (taken) return true;
        return tx.send(std::move(event));
    }
    return tx.send(ExecutorEvent(std::move(data)));
}

}  // namespace corvanite::events
