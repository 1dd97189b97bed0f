#include "exchange_lib/runtime/block_on.hpp"

namespace corvanite::runtime::detail {

void block_on_void(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task) {
    if (const auto* io = ex.target<boost::asio::io_context::executor_type>(); io && io->running_in_this_thread()) {
        throw std::logic_error("block_on called from a thread of its own io_context");
    }
    boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task), boost::asio::use_future).get();
}

void block_on_void(boost::asio::io_context& ctx, boost::asio::awaitable<void> task) {
    if (ctx.get_executor().running_in_this_thread()) {
        throw std::logic_error("block_on called from a thread of its own io_context");
    }
    boost::asio::co_spawn(boost::asio::make_strand(ctx), std::move(task), boost::asio::use_future).get();
}

}  // namespace corvanite::runtime::detail
