#include "executor/api_module/order_lookup.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/api_module/ask_again.hpp"

namespace corvanite::api_module {

namespace {

namespace asio = boost::asio;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;

constexpr std::string_view kLookupTarget = "executor::api_module::order_lookup";

// The venues' codes for a request refused for its time, nonce or signature, or for its key or
// its rights: a fault of the request's making, or of the account's, that says nothing of the
// order, so asking again is right however often it comes.
constexpr std::int32_t kSigningRefusals[] = {
    -1002, -1021, -1022, -2014, -2015,                              // Binance, Aster
    10002, 10003, 10004, 10005, 10007, 10009, 10010, 33004,         // Bybit
    50100, 50101, 50102, 50103, 50104, 50105, 50106, 50107, 50108,  // OKX
    50109, 50110, 50111, 50112, 50113, 50114,                       //
    40001, 40002, 40003, 40004, 40005, 40006, 40007, 40008, 40009,  // Bitget
    40010, 40011, 40012, 40013, 40014, 40037,                       //
    400001, 400002, 400003, 400004, 400005, 400006, 400007, 411100,  // KuCoin
    13004, 13009, 13021,                                            // Deribit
    -1001,                                                          // Orderly
};
// Gate.io names its refusals by label, at the head of the error's text.
constexpr std::string_view kSigningLabels[] = {"INVALID_KEY",     "INVALID_SIGNATURE", "INVALID_CREDENTIALS",
                                               "REQUEST_EXPIRED", "IP_FORBIDDEN",      "MISSING_REQUIRED_HEADER",
                                               "FORBIDDEN",       "READ_ONLY"};

bool signing_refusal(const ApiError& error) {
    if (std::find(std::begin(kSigningRefusals), std::end(kSigningRefusals), error.code()) != std::end(kSigningRefusals))
        return true;
    const std::string& text = error.text();
    return std::any_of(std::begin(kSigningLabels), std::end(kSigningLabels), [&](std::string_view label) {
        return text.size() > label.size() && text.starts_with(label) && text[label.size()] == ':';
    });
}

// One order asked about; `ended` once its fate is known by another road.
struct LookupAsk {
    std::atomic<bool> ended{false};
};

}  // namespace

struct Lookups::State {
    std::mutex mutex;
    // By "c" and the client order id, or "o" and the venue's order id.
    std::unordered_map<std::string, std::shared_ptr<LookupAsk>> asking;
    bool bounded = true;
};

namespace {

std::string lookup_key(bool by_id, std::string_view id) {
    std::string key(by_id ? "o" : "c");
    key.append(id);
    return key;
}

// A lookup's place among its executor's: left before its last word is posted, so the executor
// may ask about the order again as soon as that word is in.
struct LookupPlace {
    std::shared_ptr<Lookups::State> book;
    std::string key;
    std::shared_ptr<LookupAsk> ask;

    LookupPlace(std::shared_ptr<Lookups::State> b, std::string k, std::shared_ptr<LookupAsk> a)
        : book(std::move(b)), key(std::move(k)), ask(std::move(a)) {}
    // Moved into its task, the place is the task's to leave.
    LookupPlace(LookupPlace&& o) noexcept : book(std::move(o.book)), key(std::move(o.key)), ask(std::move(o.ask)) {}
    LookupPlace(const LookupPlace&) = delete;
    LookupPlace& operator=(const LookupPlace&) = delete;
    LookupPlace& operator=(LookupPlace&&) = delete;

    void leave() {
        if (!book) return;
        std::lock_guard lock(book->mutex);
        const auto it = book->asking.find(key);
        if (it != book->asking.end() && it->second == ask) book->asking.erase(it);
        book.reset();
    }
    ~LookupPlace() { leave(); }
};

// One ask; a lookup that threw answers nothing, as a refusal does.
asio::awaitable<LookUpResult> ask_once(const OrderLookupSource& source, const Symbol& symbol,
                                       const std::string& client_order_id, bool by_id) {
    try {
        auto op = by_id ? source.look_up_by_id(symbol, client_order_id) : source.look_up(symbol, client_order_id);
        co_return co_await std::move(op);
    } catch (const boost::system::system_error& e) {
        if (is_cancellation(e)) throw;
        co_return tl::unexpected(ApiError::network(std::string("lookup failed: ") + e.what()));
    } catch (const std::exception& e) {
        co_return tl::unexpected(ApiError::network(std::string("lookup failed: ") + e.what()));
    }
}

// The lookup's last word: the venue's answer (`known`: the order as it holds it), or its giving up.
void post_word(const OrderLookupSource& source, const Symbol& symbol, const std::string& id, bool by_id,
               Order* known, bool gave_up) {
    events::ev::OrderLookedUp word;
    word.symbol = symbol;
    word.gave_up = gave_up;
    if (by_id) {
        word.order_id = id;
        if (known != nullptr) word.client_order_id = known->client_order_id;
    } else {
        word.client_order_id = id;
    }
    if (known != nullptr) word.order = std::make_unique<Order>(std::move(*known));
    source.events.send(std::move(word));
}

// `by_id`: `id` is the venue's order id, asked through `look_up_by_id`.
asio::awaitable<void> look_up_task(OrderLookupSource source, Symbol symbol, std::string id, bool by_id,
                                   LookupPlace place) {
    const LookupAsk& ask = *place.ask;
    AskAgain again(kLookUpRetryFirstMs, kLookUpRetryLongestMs);
    std::int64_t not_before = 0;
    const std::int64_t started = runtime::mono_ms();
    std::optional<ApiError> refused_as;  // the client error of the last refusals, in a row
    int in_a_row = 0;
    for (;;) {
        co_await api::host_backoff::wait_free(source.base_url, not_before);
        if (ask.ended || !source.events.has_receiver()) co_return;
        api::host_queue::Turn turn = co_await api::host_queue::take(source.base_url);
        if (ask.ended || !source.events.has_receiver()) co_return;
        LookUpResult got = co_await ask_once(source, symbol, id, by_id);
        turn.end(got);
        if (ask.ended) co_return;
        if (got) {
            place.leave();
            post_word(source, symbol, id, by_id, got->has_value() ? &**got : nullptr, false);
            co_return;
        }
        ApiError error = std::move(got.error());
        if (!plain_client_error(error)) {
            refused_as.reset();
            in_a_row = 0;
        } else if (refused_as && *refused_as == error) {
            ++in_a_row;
        } else {
            refused_as = error;
            in_a_row = 1;
        }
        if (in_a_row >= kLookUpGiveUpAfter) {
            log::warn(kLookupTarget, "the venue refuses to look the order up, its open orders and fills are to tell",
                      {{by_id ? "order_id" : "client_order_id", id}, {"error", error.message()}, {"refusals", in_a_row}});
            place.leave();
            post_word(source, symbol, id, by_id, nullptr, true);
            co_return;
        }
        const std::int64_t pause = again.next_pause();
        // The pause runs from the end of the host's wait, so the ask never meets the wait's last
        // instant; it is set before the refusal is told, which may be acted on at once.
        not_before = api::host_backoff::after_hold_ms(source.base_url, pause);
        if (again.tell()) {
            log::warn(kLookupTarget, "the venue has not answered about an order yet, asking again",
                      {{by_id ? "order_id" : "client_order_id", id},
                       {"error", error.message()},
                       {"waited_ms", runtime::mono_ms() - started},
                       {"pause_ms", pause}});
            source.events.send(events::ev::RestQueryError{kOpLookUpOrder, error});
        } else {
            log::info(kLookupTarget, "order lookup refused, asking again",
                      {{by_id ? "order_id" : "client_order_id", id}, {"error", error.message()}, {"pause_ms", pause}});
        }
    }
}

bool start_lookup(const std::shared_ptr<Lookups::State>& book, OrderLookupSource source, Symbol symbol, std::string id,
                  bool by_id) {
    LookupPlace place{book, lookup_key(by_id, id), std::make_shared<LookupAsk>()};
    {
        std::lock_guard lock(book->mutex);
        // One lookup per order at a time.
        if (book->asking.contains(place.key)) return true;
        if (book->bounded && book->asking.size() >= kLookupsAtOnce) return false;
        book->asking.emplace(place.key, place.ask);
    }
    auto runtime = source.runtime;
    runtime::spawn_poll(runtime, look_up_task(std::move(source), std::move(symbol), std::move(id), by_id, std::move(place)));
    return true;
}

}  // namespace

bool plain_client_error(const ApiError& error) {
    const int status = error.http_status();
    if (status < 400 || status >= 500) return false;
    // Unauthorized, forbidden, proxy authentication, request time-out, a rate limit.
    if (status == 401 || status == 403 || status == 407 || status == 408 || status == 418 || status == 429) return false;
    if (error.is_backoff() || error.is_server_failure()) return false;
    if (error.kind() == ApiError::Network || error.kind() == ApiError::Timeout) return false;
    return !signing_refusal(error);
}

Lookups::Lookups() : state_(std::make_shared<State>()) {}

Lookups::~Lookups() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    for (auto& [key, ask] : state_->asking) ask->ended = true;
    state_->asking.clear();
}

Lookups::Lookups(Lookups&&) noexcept = default;
Lookups& Lookups::operator=(Lookups&&) noexcept = default;

bool Lookups::look_up(OrderLookupSource source, Symbol symbol, std::string client_order_id) {
    if (!source.look_up) return false;
    return start_lookup(state_, std::move(source), std::move(symbol), std::move(client_order_id), false);
}

bool Lookups::look_up_id(OrderLookupSource source, Symbol symbol, std::string order_id) {
    if (!source.look_up_by_id) return false;
    return start_lookup(state_, std::move(source), std::move(symbol), std::move(order_id), true);
}

void Lookups::end(std::string_view client_order_id) {
    std::lock_guard lock(state_->mutex);
    if (state_->asking.empty()) return;
    const auto it = state_->asking.find(lookup_key(false, client_order_id));
    if (it == state_->asking.end()) return;
    it->second->ended = true;
    state_->asking.erase(it);
}

std::size_t Lookups::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->asking.size();
}

void look_up_order(OrderLookupSource source, Symbol symbol, std::string client_order_id) {
    if (!source.look_up) return;
    auto book = std::make_shared<Lookups::State>();
    book->bounded = false;
    (void)start_lookup(book, std::move(source), std::move(symbol), std::move(client_order_id), false);
}

void look_up_order_id(OrderLookupSource source, Symbol symbol, std::string order_id) {
    if (!source.look_up_by_id) return;
    auto book = std::make_shared<Lookups::State>();
    book->bounded = false;
    (void)start_lookup(book, std::move(source), std::move(symbol), std::move(order_id), true);
}

}  // namespace corvanite::api_module
