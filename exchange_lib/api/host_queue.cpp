#include "exchange_lib/api/host_queue.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::api::host_queue {

struct Host {
    // What a waiter is told: its turn has come, or it heads the queue while the host's back-off
    // runs and is to look again once that is over.
    enum class Word { Go, Watch };
    struct Waiter {
        runtime::Sender<Word> tx;
        bool alone = false;  // given its turn while the host's questions went one at a time
        bool ahead = false;  // joined ahead of the questions waiting in turn
    };

    std::mutex mutex;
    std::string host;
    std::size_t bound = kInFlight;
    std::size_t in_flight = 0;
    // Nothing is known of the host's budget yet, or a refusal or back-off was met since the last
    // answer to a question that went alone.
    bool alone = true;
    std::deque<std::shared_ptr<Waiter>> waiting;
    const Waiter* watcher = nullptr;

    // Under `mutex`: gives the turns there is room for, in arrival order; while the host is held,
    // the first waiter watches the hold instead.
    void pass_on_locked() {
        while (!waiting.empty()) {
            if (alone ? in_flight > 0 : in_flight >= bound) return;
            if (host_backoff::remaining_ms(host) > 0) {
                alone = true;
                while (watcher == nullptr && !waiting.empty()) {
                    if (waiting.front()->tx.send(Word::Watch)) {
                        watcher = waiting.front().get();
                    } else {
                        waiting.pop_front();
                    }
                }
                return;
            }
            std::shared_ptr<Waiter> next = std::move(waiting.front());
            waiting.pop_front();
            if (watcher == next.get()) watcher = nullptr;
            next->alone = alone;
            if (next->tx.send(Word::Go)) ++in_flight;
        }
    }

    void release(bool went_alone, Outcome outcome) {
        std::lock_guard lock(mutex);
        --in_flight;
        if (outcome == Outcome::Refused) {
            alone = true;
        } else if (outcome == Outcome::Answered && went_alone) {
            alone = false;
        }
        pass_on_locked();
    }
};

namespace {

struct HostQueues {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Host>> hosts;
};

HostQueues& host_queues() {
    static HostQueues q;
    return q;
}

std::shared_ptr<Host> host_for(std::string_view url) {
    std::string key = host_backoff::host_of(url);
    HostQueues& q = host_queues();
    std::lock_guard lock(q.mutex);
    std::shared_ptr<Host>& h = q.hosts[key];
    if (!h) {
        h = std::make_shared<Host>();
        h->host = std::move(key);
    }
    return h;
}

// A waiter's place in the queue. Left without its turn (its task cancelled), it leaves the
// queue, and a turn given to it in that same instant passes on.
class Waiting {
public:
    Waiting(std::shared_ptr<Host> host, std::shared_ptr<Host::Waiter> me, runtime::Receiver<Host::Word>& rx)
        : host_(std::move(host)), me_(std::move(me)), rx_(rx) {}
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        if (taken) return;
        std::lock_guard lock(host_->mutex);
        std::erase(host_->waiting, me_);
        if (host_->watcher == me_.get()) host_->watcher = nullptr;
        bool given = false;
        while (auto word = rx_.try_recv()) given = given || *word == Host::Word::Go;
        if (given) --host_->in_flight;
        host_->pass_on_locked();
    }

    bool taken = false;

private:
    std::shared_ptr<Host> host_;
    std::shared_ptr<Host::Waiter> me_;
    runtime::Receiver<Host::Word>& rx_;
};

}  // namespace

Outcome outcome_of(const primitives::ApiError& error) {
    const int status = error.http_status();
    if (error.kind() == primitives::ApiError::RateLimited || status == 429 || status == 418) return Outcome::Refused;
    return status > 0 ? Outcome::Answered : Outcome::NoWord;
}

Turn::Turn(Turn&& o) noexcept : host_(std::move(o.host_)), alone_(o.alone_) {}

Turn& Turn::operator=(Turn&& o) noexcept {
    if (this != &o) {
        end(Outcome::NoWord);
        host_ = std::move(o.host_);
        alone_ = o.alone_;
    }
    return *this;
}

Turn::~Turn() { end(Outcome::NoWord); }

void Turn::end(Outcome outcome) noexcept {
    if (!host_) return;
    std::shared_ptr<Host> host = std::move(host_);
    host->release(alone_, outcome);
}

boost::asio::awaitable<Turn> take(std::string url, Place where) {
    std::shared_ptr<Host> host = host_for(url);
    auto [tx, rx] = runtime::unbounded_channel<Host::Word>();
    auto me = std::make_shared<Host::Waiter>();
    me->tx = std::move(tx);
    me->ahead = where == Place::Ahead;
    Waiting place(host, me, rx);
    {
        std::lock_guard lock(host->mutex);
        auto at = host->waiting.end();
        if (me->ahead) {
            at = std::find_if(host->waiting.begin(), host->waiting.end(), [](const auto& w) { return !w->ahead; });
        }
        host->waiting.insert(at, me);
        host->pass_on_locked();
    }
    for (;;) {
        // The queue keeps this waiter's sender while it waits: a word always comes.
        const std::optional<Host::Word> word = co_await rx.async_recv();
        if (word && *word == Host::Word::Go) {
            place.taken = true;
            co_return Turn(host, me->alone);
        }
        for (;;) {
            const std::int64_t until = host_backoff::held_until_ns(host->host);
            if (until <= runtime::Clock::now().time_since_epoch().count()) break;
            co_await runtime::sleep_until(runtime::Clock::time_point(runtime::Clock::duration(until)));
        }
        std::lock_guard lock(host->mutex);
        if (host->watcher == me.get()) host->watcher = nullptr;
        host->pass_on_locked();
    }
}

void set_bound(std::string_view url, std::size_t bound) {
    std::shared_ptr<Host> host = host_for(url);
    std::lock_guard lock(host->mutex);
    host->bound = std::max<std::size_t>(bound, 1);
    host->pass_on_locked();
}

State state_of(std::string_view url) {
    std::shared_ptr<Host> host = host_for(url);
    std::lock_guard lock(host->mutex);
    return {host->in_flight, host->waiting.size(), host->alone};
}

void clear() {
    HostQueues& q = host_queues();
    std::lock_guard lock(q.mutex);
    q.hosts.clear();
}

}  // namespace corvanite::api::host_queue
