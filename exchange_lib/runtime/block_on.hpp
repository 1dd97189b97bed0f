#pragma once
// Blocking wait on a coroutine from a plain thread (an executor's event loop, the command
// line, a test):
//
//     auto fees = runtime::block_on(ctx, api.query_fees());
//
// The coroutine runs on a new strand of the given executor (so it may use select and
// parallel groups on a multi-threaded pool) while the calling thread waits; its result is
// returned and its exception rethrown. Never call this from a thread that runs the same
// io_context: that thread would wait for itself (it is refused with std::logic_error when
// detectable).
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace corvanite::runtime {

namespace detail {

// The waits themselves, compiled once (block_on.cpp): each result type only adds the small
// coroutine that stores its value.
void block_on_void(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task);
void block_on_void(boost::asio::io_context& ctx, boost::asio::awaitable<void> task);

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

template <class T, class Where>
T wait_on(Where& where, boost::asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
        detail::block_on_void(where, std::move(task));
    } else {
        std::optional<T> out;
        detail::block_on_void(where, detail::store_result(std::move(task), out));
        return std::move(*out);
    }
}

}  // namespace detail

template <class T>
T block_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
    return detail::wait_on<T>(ex, std::move(task));
}

template <class T>
T block_on(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
    return detail::wait_on<T>(ctx, std::move(task));
}

}  // namespace corvanite::runtime
