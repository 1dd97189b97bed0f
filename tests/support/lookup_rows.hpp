#pragma once
// Rows of the venues' order-lookup tables: the venue's answer and what the lookup must make of
// it (the order as read, none when the venue does not know it, or an error).
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::test_support::lookup_rows {

struct Expect {
    enum Kind { Found, NotKnown, Failed } kind;
    primitives::OrderStatus status = primitives::OrderStatus::New;
    double size = 0.0;
    double filled = 0.0;
    double avg_price = 0.0;
    primitives::Side side = primitives::Side::Buy;
    primitives::ApiError::Kind error = primitives::ApiError::Api;
    int http_status = 0;  // an Api error's code, where the row names one
};

inline Expect found(primitives::OrderStatus status, double size, double filled, double avg_price, primitives::Side side) {
    return {Expect::Found, status, size, filled, avg_price, side};
}
inline Expect not_known() { return {Expect::NotKnown}; }
inline Expect failed(primitives::ApiError::Kind kind, int http_status = 0) {
    Expect e{Expect::Failed};
    e.error = kind;
    e.http_status = http_status;
    return e;
}

struct Row {
    const char* name;
    HttpResponse answer;
    Expect expect;
};

// The order a row expects carries these ids and symbol.
struct Ids {
    primitives::Symbol symbol;
    std::string client_order_id;
    std::string order_id;
};

inline void check(const Row& row, const primitives::ApiResult<std::optional<primitives::Order>>& got, const Ids& ids) {
    SCOPED_TRACE(row.name);
    const Expect& want = row.expect;
    if (want.kind == Expect::Failed) {
        ASSERT_FALSE(got) << "an answer where an error was due";
        EXPECT_EQ(got.error().kind(), want.error) << got.error().message();
        if (want.http_status != 0) {
            EXPECT_EQ(got.error().code(), want.http_status) << got.error().message();
        }
        return;
    }
    ASSERT_TRUE(got) << got.error().message();
    if (want.kind == Expect::NotKnown) {
        EXPECT_FALSE(got->has_value());
        return;
    }
    ASSERT_TRUE(got->has_value());
    const primitives::Order& o = **got;
    EXPECT_EQ(o.symbol, ids.symbol);
    EXPECT_EQ(o.client_order_id, ids.client_order_id);
    EXPECT_EQ(o.order_id, ids.order_id);
    EXPECT_EQ(o.status, want.status);
    EXPECT_EQ(o.side, want.side);
    EXPECT_DOUBLE_EQ(o.size, want.size);
    EXPECT_DOUBLE_EQ(o.filled_size, want.filled);
    EXPECT_DOUBLE_EQ(o.avg_price, want.avg_price);
    EXPECT_GT(o.last_update_ts_ms, 0);
    EXPECT_EQ(o.info_source, primitives::InfoSource::QueryOrderApi);
}

// Asks `source` for the order of `ids` once per row, the loopback venue answering the row's answer
// at `method path` and nothing else; `seen` checks the request the venue got.
template <class Seen>
void ask_each(const boost::asio::any_io_executor& ex, HttpServer& server, const api_module::OrderLookupSource& source,
              const char* method, const std::string& path, const std::vector<Row>& rows, const Ids& ids, Seen seen) {
    ASSERT_TRUE(source.look_up);
    EXPECT_EQ(source.base_url, server.url());
    for (const Row& row : rows) {
        api::host_backoff::clear();
        server.clear();
        server.route(method, path, row.answer);
        const auto got = runtime::block_on(ex, source.look_up(ids.symbol, ids.client_order_id));
        {
            SCOPED_TRACE(row.name);
            seen(server.last_request());
        }
        check(row, got, ids);
    }
}

}  // namespace corvanite::test_support::lookup_rows
