#pragma once
// One-shot reply channel: one value, from one sender to one receiver.
//
//     auto [reply_tx, reply_rx] = runtime::oneshot<Reply>();
//
// The sender can tell whether the receiver still waits (is_closed()), so work whose
// requester has given up can be declined.
#include <optional>
#include <utility>

#include "exchange_lib/runtime/channel.hpp"

namespace corvanite::runtime {

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;

    // Delivers the value; false when the receiver is gone or a value was already sent.
    bool send(T value) {
        Sender<T> tx = std::move(tx_);
        return tx.send(std::move(value));
    }
    // The receiver is gone (or the value was sent): a value sent now reaches nobody.
    bool is_closed() const noexcept { return !tx_.has_receiver(); }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}

    Sender<T> tx_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;

    // The value, or nothing when the sender went away without sending.
    std::optional<T> recv() { return rx_.recv(); }
    // As recv, giving up after `timeout` on runtime::Clock.
    std::optional<T> recv_for(Clock::duration timeout) { return rx_.recv_for(timeout); }
    std::optional<T> try_recv() { return rx_.try_recv(); }
    asio::awaitable<std::optional<T>> async_recv() { return rx_.async_recv(); }
    template <class Token>
    auto async_wait(Token&& token) {
        return rx_.async_wait(std::forward<Token>(token));
    }
    // Nothing more will come: the value was taken, or the sender is gone.
    bool is_closed() const noexcept { return rx_.is_closed(); }
    bool ready() const noexcept { return rx_.ready(); }

    detail::RecvBranch<T> select_branch() noexcept { return rx_.select_branch(); }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

    Receiver<T> rx_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [tx, rx] = unbounded_channel<T>();
    return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace corvanite::runtime
