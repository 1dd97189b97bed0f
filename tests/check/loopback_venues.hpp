#pragma once
// Live venue hosts on one loopback server and test hosts on another, so a request can never
// reach the wrong environment unnoticed; a runtime thread for the checks to run on.
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::check_test {

struct LoopbackVenues : ::testing::Test {
    test_support::HttpServer live;
    test_support::HttpServer test;
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};
    std::thread loop{[this] { ctx.run(); }};

    void SetUp() override {
        for (const char* key : {"binance.futures.rest", "binance.spot.rest", "bybit.live.rest", "okx.live.rest",
                                "deribit.live.rest", "gateio.futures.rest", "gateio.spot.rest",
                                "bitget.live.rest", "kraken.futures.rest", "kraken.spot.rest", "orderly.live.rest"})
            ASSERT_TRUE(endpoints::set_override(key, live.url()));
        for (const char* key : {"binance.futures_testnet.rest", "binance.spot_testnet.rest", "bybit.testnet.rest",
                                "deribit.testnet.rest", "gateio.futures_testnet.rest", "gateio.spot_testnet.rest",
                                "kraken.futures_demo.rest", "orderly.testnet.rest"})
            ASSERT_TRUE(endpoints::set_override(key, test.url()));
    }
    void TearDown() override {
        work.reset();
        ctx.stop();
        loop.join();
        endpoints::reset();
        // A rate-limit answer holds the loopback host back; a later test may get its port.
        api::host_backoff::clear();
    }
};

}  // namespace corvanite::check_test
