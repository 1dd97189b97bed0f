#pragma once
// Rows of the venues' order-lookup tables: the venue's answer and what the lookup must make of
// it (the order as read, none when the venue does not know it, or an error).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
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

}  // namespace corvanite::test_support::lookup_rows
