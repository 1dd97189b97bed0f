// The signal datagram reader, as one table of texts, and its conversion to Signal.
#include "executor/signal_manager/datagram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::signal_manager::source::datagram_test {
namespace {

const std::string kMeta =
    R"({"price":65000.5,"spread":0.1,"l1_cnt":3,"l1_size":1.25,"trade_cnt_per_min":42,"avg_trade_size":0.02,)"
    R"("trade_volume_per_min":0.84,"meta_trade_cnt_per_min":7,"avg_meta_trade_size":0.1,"meta_trade_volume_per_min":0.7})";

std::string payload(const std::string& y_pred = "0.0012", const std::string& meta = kMeta) {
    return R"({"local_ts_ns":1700000000000000100,"exchange":"binance","symbol":"BTCUSDT","mid_price":65000.55,)"
           R"("y_pred":)" +
           y_pred +
           R"(,"smoothed_y_pred":null,"smoothed_y_pred_by_price":-0.5,)"
           R"("int_vol_calculater_volatility":0.3,"composite_volatility":0.31,"reference_volatility":0.29,)"
           R"("adverse_bp":1.5,"metadata_output":)" +
           meta + "}";
}

std::string datagram(const std::string& body = payload(), const std::string& ts = "1700000000000000000") {
    return R"({"pod_name":"alpha-pod","event_ts_ns":)" + ts + R"(,"signal":)" + body + "}";
}

// Replaces the first occurrence of `from`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const std::string kMetaArray = "[65000.5,0.1,3,1.25,42,0.02,0.84,7,0.1,0.7]";
const std::string kPayloadArray = R"([1700000000000000100,"binance","BTCUSDT",65000.55,0.0012,null,-0.5,0.3,0.31,)"
                                  R"(0.29,1.5,)" +
                                  kMeta + "]";

struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: read; otherwise a part of the error text
};

TEST(Datagram, ReadingRules) {
    const std::vector<Case> cases = {
        {"object form", datagram(), ""},
        {"blanks around, line feed after", " \t\r\n" + datagram() + "\n", ""},
        {"keys in any order",
         R"({"signal":)" + payload() + R"(,"event_ts_ns":1700000000000000000,"pod_name":"alpha-pod"})", ""},
        {"unknown keys at every level, any value",
         with(with(with(datagram(), "{\"pod_name\"", R"({"extra":{"a":[1,{"b":null}],"c":"\"}"},"pod_name")"),
                   "{\"local_ts_ns\"", R"({"note":[true,false,-1.5e3,"x"],"local_ts_ns")"),
              "{\"price\"", R"({"more":null,"price")"),
         ""},
        {"array form at the top", R"(["alpha-pod",1700000000000000000,)" + payload() + "]", ""},
        {"array form inside", datagram(with(kPayloadArray, kMeta, kMetaArray)), ""},
        {"array form in the payload only", datagram(kPayloadArray), ""},
        {"counts may have fractions", datagram(with(payload(), "\"l1_cnt\":3", "\"l1_cnt\":2.5")), ""},
        {"negative event time", datagram(payload(), "-5"), ""},
        {"escapes in strings", with(datagram(), "\"alpha-pod\"", R"("alpha\u002dpod")"), ""},

        {"null mid price", datagram(with(payload(), "65000.55", "null")), "invalid type: null, expected f64"},
        {"event time with exponent", datagram(payload(), "1.7e18"), "invalid type: floating point `1.7e18`"},
        {"event time with fraction", datagram(payload(), "5.0"), "expected i64"},
        {"event time above i64", datagram(payload(), "9223372036854775808"), "invalid value: integer"},
        {"event time as text", datagram(payload(), "\"17\""), "invalid type: string, expected i64"},
        {"event time null", datagram(payload(), "null"), "invalid type: null, expected i64"},
        {"duplicate top key", with(datagram(), "{\"pod_name\"", R"({"pod_name":"x","pod_name")"),
         "duplicate field `pod_name`"},
        {"duplicate payload key",
         datagram(with(payload(), "\"adverse_bp\":1.5", "\"adverse_bp\":1.5,\"adverse_bp\":2")),
         "duplicate field `adverse_bp`"},
        {"missing key", with(datagram(), "\"pod_name\":\"alpha-pod\",", ""), "missing field `pod_name`"},
        {"missing metadata key", datagram(payload("0.1", with(kMeta, ",\"spread\":0.1", ""))),
         "missing field `spread`"},
        {"short array", R"(["alpha-pod",1700000000000000000])", "expected struct UdpSignal with 3 elements"},
        {"short metadata array", datagram(payload("0.1", "[1,2]")),
         "expected struct UdpMetadataOutput with 10 elements"},
        {"long payload array", datagram(with(kPayloadArray, kMeta, kMeta + ",1")), "struct UdpSignalPayload with 12"},
        {"not a record", "42", "expected struct UdpSignal"},
        {"payload as text", datagram("\"x\""), "expected struct UdpSignalPayload"},
        {"trailing characters", datagram() + "x", "trailing characters"},
        {"two values", datagram() + datagram(), "trailing characters"},
        {"cut short", datagram().substr(0, 100), "EOF"},
        {"empty", "", "EOF"},
        {"nan is no number", datagram(with(payload(), "65000.55", "NaN")), "expected f64"},
        {"huge number", datagram(with(payload(), "65000.55", "1e999")), "number out of range"},
        {"leading zero", datagram(with(payload(), "65000.55", "065000.55")), "invalid number"},
        {"control character in text", with(datagram(), "alpha-pod", "alpha\npod"), "control character"},
        {"deep unknown value",
         with(datagram(), "{\"pod_name\"", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"pod_name\""),
         "recursion limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = deserialize_udp_signal(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->pod_name, "alpha-pod");
            EXPECT_EQ(got->signal.symbol, "BTCUSDT");
            EXPECT_EQ(got->signal.metadata_output.meta_trade_volume_per_min, 0.7);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        }
    }
}

TEST(Datagram, ArrayFormReadsAsTheObjectForm) {
    auto object = deserialize_udp_signal(datagram());
    auto array =
        deserialize_udp_signal(R"(["alpha-pod",1700000000000000000,)" + with(kPayloadArray, kMeta, kMetaArray) + "]");
    ASSERT_TRUE(object);
    ASSERT_TRUE(array);
    auto a = to_signal(std::move(*object), primitives::Exchange::BinanceFutures);
    auto b = to_signal(std::move(*array), primitives::Exchange::BinanceFutures);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(primitives::debug_text(*a), primitives::debug_text(*b));
}

TEST(Datagram, ValuesAreTakenAsTheyCome) {
    auto udp = deserialize_udp_signal(datagram(payload("null")));
    ASSERT_TRUE(udp);
    auto s = to_signal(std::move(*udp), primitives::Exchange::BinanceFutures);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, "alpha-pod");
    EXPECT_EQ(s->symbol, (primitives::Symbol{"btc", "usdt"}));
    EXPECT_EQ(s->exchange, "binance");
    EXPECT_EQ(s->event_ts_ns, 1700000000000000000);
    EXPECT_EQ(s->local_ts_ns, 1700000000000000100);
    EXPECT_EQ(s->mid_price, 65000.55);
    EXPECT_TRUE(std::isnan(s->y_pred));
    EXPECT_TRUE(std::isnan(s->smoothed_y_pred));
    EXPECT_EQ(s->smoothed_y_pred_by_price, -0.5);
    EXPECT_EQ(s->volatility, 0.3);
    EXPECT_EQ(s->composite_volatility, 0.31);
    EXPECT_EQ(s->reference_volatility, 0.29);
    EXPECT_EQ(s->adverse_bp, 1.5);
    EXPECT_EQ(s->metadata.price, 65000.5);
    EXPECT_EQ(s->metadata.l1_cnt, 3.0);
    EXPECT_EQ(s->metadata.meta_trade_cnt_per_min, 7.0);
}

TEST(Datagram, SymbolIsReadWithTheSourcesExchange) {
    struct SymbolCase {
        std::string text;
        std::string producer_exchange;
        primitives::Exchange source_exchange;
        std::optional<primitives::Symbol> symbol;
    };
    const std::vector<SymbolCase> cases = {
        {"eth-btc", "okx", primitives::Exchange::Binance, primitives::Symbol{"eth", "btc"}},
        {"ETHUSDT", "okx", primitives::Exchange::BinanceFutures, primitives::Symbol{"eth", "usdt"}},
        {"BTC-USDT-SWAP", "okx", primitives::Exchange::BinanceFutures, std::nullopt},
        {"NOPE", "binance", primitives::Exchange::BinanceFutures, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto udp = deserialize_udp_signal(datagram(with(with(payload(), "\"BTCUSDT\"", "\"" + c.text + "\""),
                                                        "\"binance\"", "\"" + c.producer_exchange + "\"")));
        ASSERT_TRUE(udp) << udp.error();
        auto s = to_signal(std::move(*udp), c.source_exchange);
        ASSERT_EQ(s.has_value(), c.symbol.has_value());
        if (!s) continue;
        EXPECT_EQ(s->symbol, *c.symbol);
        EXPECT_EQ(s->exchange, c.producer_exchange);  // kept, even when it names another venue
    }
}

}  // namespace
}  // namespace corvanite::signal_manager::source::datagram_test
