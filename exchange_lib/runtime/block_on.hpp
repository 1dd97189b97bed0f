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
#include <stdexcept>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace corvanite::runtime {

template <class T>
T block_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
    if (const auto* io = ex.target<boost::asio::io_context::executor_type>(); io && io->running_in_this_thread()) {
        throw std::logic_error("block_on called from a thread of its own io_context");
    }
    return boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task), boost::asio::use_future).get();
}

template <class T>
T block_on(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
    if (ctx.get_executor().running_in_this_thread()) {
        throw std::logic_error("block_on called from a thread of its own io_context");
    }
    return boost::asio::co_spawn(boost::asio::make_strand(ctx), std::move(task), boost::asio::use_future).get();
}

}  // namespace corvanite::runtime
