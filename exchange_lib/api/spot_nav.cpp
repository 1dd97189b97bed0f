#include "exchange_lib/api/spot_nav.hpp"

#include <string>

#include "exchange_lib/log/log.hpp"

namespace corvanite::api {

namespace {

void warn_nav_read_failed(std::string_view log_target, std::string_view venue, std::string_view read,
                          const ApiError& error) {
    std::string text(venue);
    text.append(" ").append(read).append(" failed, NAV will be 0");
    log::warn(log_target, text, {{"err", error.message()}});
}

}  // namespace

boost::asio::awaitable<std::optional<double>> spot_nav(
    std::string_view log_target, std::string_view venue, std::string_view balances_read,
    boost::asio::awaitable<ApiResult<executor::utils::BalanceMap>> balances, std::string_view tickers_read,
    boost::asio::awaitable<ApiResult<utils::BookTickerMap>> tickers) {
    auto held = co_await std::move(balances);
    if (!held) {
        warn_nav_read_failed(log_target, venue, balances_read, held.error());
        co_return std::nullopt;
    }
    if (held->empty()) co_return 0.0;
    auto prices = co_await std::move(tickers);
    if (!prices) {
        warn_nav_read_failed(log_target, venue, tickers_read, prices.error());
        co_return std::nullopt;
    }
    co_return utils::spot_nav_usd(*held, *prices);
}

}  // namespace corvanite::api
