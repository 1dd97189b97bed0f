// Order frames of every venue against a hand-written builder of the same bytes (for venues
// that take orders over REST, the body or the query text that is signed and sent): fixed text copied into one reused buffer, numbers by std::to_chars, the same
// signature where the venue signs each frame. Both sides are timed batch by batch in turn, so
// a loaded machine slows both alike; counters give each side's best batch per frame, their
// ratio (goal: at most 1.5) and the venue side's allocations per frame once written frames
// come back as buffers, as the order-entry loop hands them back.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "bench/alloc_counter.hpp"
#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/primitives/evm.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"

namespace {

using namespace corvanite;

// The hand-written side: raw appends into a buffer sized once.
class Raw {
public:
    explicit Raw(std::string& buf) : buf_(buf) {
        buf_.resize(buf_.capacity() < 1024 ? 1024 : buf_.capacity());
        p_ = buf_.data();
    }
    ~Raw() { buf_.resize(static_cast<std::size_t>(p_ - buf_.data())); }
    template <std::size_t N>
    Raw& lit(const char (&s)[N]) {
        std::memcpy(p_, s, N - 1);
        p_ += N - 1;
        return *this;
    }
    Raw& str(std::string_view s) {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
        return *this;
    }
    Raw& num(double v) {
        p_ = std::to_chars(p_, buf_.data() + buf_.size(), v, std::chars_format::fixed).ptr;
        return *this;
    }
    Raw& i64(std::int64_t v) {
        p_ = std::to_chars(p_, buf_.data() + buf_.size(), v).ptr;
        return *this;
    }
    char* at() { return p_; }
    const char* begin() const { return buf_.data(); }

private:
    std::string& buf_;
    char* p_;
};

void hex_into(const std::uint8_t* mac, std::size_t n, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[mac[i] >> 4];
        out[2 * i + 1] = digits[mac[i] & 15];
    }
}

// Venue and floor timed in turn; the first frame of each checked equal before timing.
template <class Venue, class Floor>
void ratio(benchmark::State& state, Venue venue, Floor floor) {
    constexpr int kBatch = 64;
    using Clock = std::chrono::steady_clock;
    std::string floor_buf;
    floor_buf.reserve(1024);
    {
        std::string v = venue();
        floor(floor_buf);
        if (v != floor_buf) {
            state.SkipWithError(("frames differ:\n" + v + "\n" + floor_buf).c_str());
            return;
        }
        json_text::frame::give_back(std::move(v));
    }
    Clock::duration best_venue = Clock::duration::max();
    Clock::duration best_floor = Clock::duration::max();
    std::uint64_t allocs = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::count();
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::string frame = venue();
            benchmark::DoNotOptimize(frame.data());
            json_text::frame::give_back(std::move(frame));
        }
        const auto t1 = Clock::now();
        allocs += bench_allocs::count() - a0;
        frames += kBatch;
        for (int i = 0; i < kBatch; ++i) {
            floor(floor_buf);
            benchmark::DoNotOptimize(floor_buf.data());
        }
        const auto t2 = Clock::now();
        best_venue = std::min(best_venue, t1 - t0);
        best_floor = std::min(best_floor, t2 - t1);
    }
    const double venue_ns = std::chrono::duration<double, std::nano>(best_venue).count() / kBatch;
    const double floor_ns = std::chrono::duration<double, std::nano>(best_floor).count() / kBatch;
    state.counters["venue_ns"] = venue_ns;
    state.counters["floor_ns"] = floor_ns;
    state.counters["ratio"] = venue_ns / floor_ns;
    state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, frames));
}

primitives::OrderRequest order(std::string id, primitives::Symbol symbol, double size, double price,
                               primitives::Side side) {
    return primitives::OrderRequest{std::move(id), std::move(symbol), primitives::TimeInForce::PostOnly, size, price, side,
                                    false};
}

// Binance futures order.place on a logged-on session (no per-frame signature).
void BM_BinanceOrderPlaceLoggedOn(benchmark::State& state) {
    const credential::BinanceCredential cred{"bench", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                             "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                             std::nullopt};
    const binance::Signer signer(cred);
    const auto o = order("cv_1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    ratio(
        state, [&] { return ws_api::binance::msg::order_place_futures("req_12", o, signer, true, 1702555534000); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"id":"req_12","method":"order.place","params":{"newClientOrderId":")")
                .str(o.client_order_id)
                .lit(R"(","newOrderRespType":"RESULT","price":")")
                .num(o.price)
                .lit(R"(","quantity":")")
                .num(o.size)
                .lit(R"(","side":"SELL","symbol":"BTCUSDT","timeInForce":"GTX","timestamp":)")
                .i64(1702555534000)
                .lit(R"(,"type":"LIMIT"}})");
        });
}
BENCHMARK(BM_BinanceOrderPlaceLoggedOn);

// Binance futures order.place signed with HMAC-SHA256 in the frame; the floor signs the same
// payload with the same signer.
void BM_BinanceOrderPlaceSigned(benchmark::State& state) {
    const credential::BinanceCredential cred{"bench", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                             "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                             std::nullopt};
    const binance::Signer signer(cred);
    const auto o = order("cv_1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    std::string payload;
    payload.reserve(512);
    ratio(
        state, [&] { return ws_api::binance::msg::order_place_futures("req_12", o, signer, false, 1702555534000); },
        [&](std::string& buf) {
            {
                Raw p(payload);
                p.lit("apiKey=")
                    .str(signer.api_key())
                    .lit("&newClientOrderId=")
                    .str(o.client_order_id)
                    .lit("&newOrderRespType=RESULT&price=")
                    .num(o.price)
                    .lit("&quantity=")
                    .num(o.size)
                    .lit("&side=SELL&symbol=BTCUSDT&timeInForce=GTX&timestamp=")
                    .i64(1702555534000)
                    .lit("&type=LIMIT");
            }
            char sig[binance::Signer::kMaxSignatureSize];
            const std::size_t n = signer.sign_into(payload, sig);
            Raw w(buf);
            w.lit(R"({"id":"req_12","method":"order.place","params":{"apiKey":")")
                .str(signer.api_key())
                .lit(R"(","newClientOrderId":")")
                .str(o.client_order_id)
                .lit(R"(","newOrderRespType":"RESULT","price":")")
                .num(o.price)
                .lit(R"(","quantity":")")
                .num(o.size)
                .lit(R"(","side":"SELL","signature":")")
                .str({sig, n})
                .lit(R"(","symbol":"BTCUSDT","timeInForce":"GTX","timestamp":)")
                .i64(1702555534000)
                .lit(R"(,"type":"LIMIT"}})");
        });
}
BENCHMARK(BM_BinanceOrderPlaceSigned);

// Bybit order.create: the connection is signed once at login, the frame carries the header block.
void BM_BybitOrderCreate(benchmark::State& state) {
    const auto o = order("1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    ratio(
        state, [&] { return ws_api::bybit::msg::order_create("12", o, "BTCUSDT", false, 1702555534000); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"reqId":"12","header":{"X-BAPI-TIMESTAMP":")")
                .i64(1702555534000)
                .lit(R"(","X-BAPI-RECV-WINDOW":"5000","Referer":")")
                .str(ws_api::bybit::kBrokerCode)
                .lit(R"("},"op":"order.create","args":[{"category":"linear","symbol":"BTCUSDT","side":"Sell",)")
                .lit(R"("orderType":"Limit","qty":")")
                .num(o.size)
                .lit(R"(","price":")")
                .num(o.price)
                .lit(R"(","timeInForce":"PostOnly","orderLinkId":")")
                .str(o.client_order_id)
                .lit(R"(","positionIdx":0}]})");
        });
}
BENCHMARK(BM_BybitOrderCreate);

// OKX order by instrument code on a logged-on session, a spot pair quoted in BTC.
void BM_OkxOrder(benchmark::State& state) {
    const auto o = order("1702555534000001", {"eth", "btc"}, 0.25, 0.05312, primitives::Side::Buy);
    std::uint64_t id = 1;
    std::uint64_t floor_id = 1;
    ratio(
        state,
        [&] {
            char buf[24];
            const std::string_view req(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, id++).ptr - buf));
            return ws_api::okx::msg::order(req, o, 10459, "cash", 1700000010123);
        },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"id":")")
                .i64(static_cast<std::int64_t>(floor_id++))
                .lit(R"(","op":"order","args":[{"clOrdId":")")
                .str(o.client_order_id)
                .lit(R"(","instIdCode":)")
                .i64(10459)
                .lit(R"(,"tdMode":"cash","ordType":"post_only","side":"buy","sz":")")
                .num(o.size)
                .lit(R"(","px":")")
                .num(o.price)
                .lit(R"("}]})");
        });
}
BENCHMARK(BM_OkxOrder);

// Deribit private/buy on an authenticated session.
void BM_DeribitBuy(benchmark::State& state) {
    const auto o = order("1702555534000001", {"btc", "usdc"}, 0.1, 64000.5, primitives::Side::Buy);
    ratio(
        state, [&] { return ws_api::deribit::msg::place_order("12", o, primitives::InstrumentKind::Perpetual, 1700000010123); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"jsonrpc":"2.0","id":"12","method":"private/buy","params":{"instrument_name":"BTC_USDC-PERPETUAL",)")
                .lit(R"("amount":)")
                .num(o.size)
                .lit(R"(,"type":"limit","price":)")
                .num(o.price)
                .lit(R"(,"time_in_force":"good_til_cancelled","post_only":true,"reject_post_only":true,"label":")")
                .str(o.client_order_id)
                .lit(R"("}})");
        });
}
BENCHMARK(BM_DeribitBuy);

// Gate.io futures.order_place: every frame carries an HMAC-SHA512 signature of its parameters.
void BM_GateioFuturesOrderPlace(benchmark::State& state) {
    const credential::GateioCredential cred{"bench", "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6",
                                            "GATESECRETFORBENCHMARKS0123456789abcdef0123456789abcdef"};
    const auto o = order("t-1700000000000000001", {"btc", "usdt"}, 10, 65000.1, primitives::Side::Sell);
    const credential::HmacSigner signer(credential::HmacAlgorithm::Sha512, cred.api_secret);
    std::string param;
    std::string text;
    param.reserve(256);
    text.reserve(512);
    ratio(
        state, [&] { return ws_api::gateio::msg::futures_order_place(cred, "2", o, 1700000000); },
        [&](std::string& buf) {
            {
                Raw p(param);
                p.lit(R"({"contract":"BTC_USDT","size":-10,"price":")")
                    .num(o.price)
                    .lit(R"(","tif":"poc","text":")")
                    .str(o.client_order_id)
                    .lit(R"("})");
            }
            {
                Raw t(text);
                t.lit("api\nfutures.order_place\n").str(param).lit("\n").i64(1700000000);
            }
            std::uint8_t mac[64];
            signer.sign_into(credential::as_bytes(text), mac);
            char sig[128];
            hex_into(mac, 64, sig);
            Raw w(buf);
            w.lit(R"({"time":)")
                .i64(1700000000)
                .lit(R"(,"channel":"futures.order_place","event":"api","payload":{"req_id":"2","req_header":)")
                .lit(R"({"X-Gate-Channel-Id":")")
                .str(ws_api::gateio::msg::kChannelId)
                .lit(R"("},"api_key":")")
                .str(cred.api_key)
                .lit(R"(","timestamp":")")
                .i64(1700000000)
                .lit(R"(","signature":")")
                .str({sig, 128})
                .lit(R"(","req_param":)")
                .str(param)
                .lit("}}");
        });
}
BENCHMARK(BM_GateioFuturesOrderPlace);

// REST venues: the order's body or query text, as signed and sent.

// Bitget futures place-order body, classic account.
void BM_BitgetFuturesOrderBody(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    ratio(
        state, [&] { return bitget::client::order_body(o); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)")
                .lit(R"("size":")")
                .num(o.size)
                .lit(R"(","side":"sell","clientOid":")")
                .str(o.client_order_id)
                .lit(R"(","reduceOnly":"NO","orderType":"limit","price":")")
                .num(o.price)
                .lit(R"(","force":"post_only"})");
        });
}
BENCHMARK(BM_BitgetFuturesOrderBody);

// Bitget spot place-order body for a pair quoted in BTC, classic account.
void BM_BitgetSpotOrderBody(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"eth", "btc"}, 0.25, 0.05312, primitives::Side::Buy);
    ratio(
        state, [&] { return bitget::client_spot::spot_order_body(primitives::BitgetAccountMode::Classic, o); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"symbol":"ETHBTC","side":"buy","orderType":"limit","force":"post_only","price":")")
                .num(o.price)
                .lit(R"(","size":")")
                .num(o.size)
                .lit(R"(","clientOid":")")
                .str(o.client_order_id)
                .lit(R"("})");
        });
}
BENCHMARK(BM_BitgetSpotOrderBody);

// KuCoin futures place-order body: whole contracts.
void BM_KucoinFuturesOrderBody(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usdt"}, 3, 43000.1, primitives::Side::Sell);
    ratio(
        state,
        [&] {
            return *kucoin::client::order_body(o.client_order_id, o.symbol, o.side, o.price, o.size, o.time_in_force,
                                               o.reduce_only);
        },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"clientOid":")")
                .str(o.client_order_id)
                .lit(R"(","symbol":"XBTUSDTM","side":"sell","size":)")
                .i64(3)
                .lit(R"(,"reduceOnly":false,"marginMode":"CROSS","type":"limit","price":")")
                .num(o.price)
                .lit(R"(","timeInForce":"GTC","postOnly":true})");
        });
}
BENCHMARK(BM_KucoinFuturesOrderBody);

// KuCoin spot place-order body for a pair quoted in BTC.
void BM_KucoinSpotOrderBody(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"eth", "btc"}, 0.25, 0.05312, primitives::Side::Buy);
    ratio(
        state,
        [&] {
            return kucoin::client_spot::order_body(o.client_order_id, o.symbol, o.side, o.time_in_force, o.price,
                                                   o.size);
        },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"clientOid":")")
                .str(o.client_order_id)
                .lit(R"(","symbol":"ETH-BTC","side":"buy","type":"limit","tradeType":"TRADE","price":")")
                .num(o.price)
                .lit(R"(","size":")")
                .num(o.size)
                .lit(R"(","timeInForce":"GTC","postOnly":true})");
        });
}
BENCHMARK(BM_KucoinSpotOrderBody);

// Orderly place-order body.
void BM_OrderlyOrderBody(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usdc"}, 0.01, 64000.5, primitives::Side::Buy);
    ratio(
        state, [&] { return *orderly::orders::order_body(o); },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit(R"({"symbol":"PERP_BTC_USDC","client_order_id":")")
                .str(o.client_order_id)
                .lit(R"(","order_type":"POST_ONLY","order_price":)")
                .num(o.price)
                .lit(R"(,"order_quantity":)")
                .num(o.size)
                .lit(R"(,"side":"BUY","reduce_only":false})");
        });
}
BENCHMARK(BM_OrderlyOrderBody);

// Kraken futures sendorder: the query text that is signed and sent.
void BM_KrakenFuturesSendOrder(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usd"}, 0.001, 43000.5, primitives::Side::Sell);
    ratio(
        state,
        [&] {
            return *kraken::client::send_order_query(o.symbol, o.side, o.size, o.price, o.time_in_force,
                                                     o.client_order_id, o.reduce_only);
        },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit("orderType=post&symbol=PF_XBTUSD&side=sell&size=")
                .num(o.size)
                .lit("&limitPrice=")
                .num(o.price)
                .lit("&cliOrdId=")
                .str(o.client_order_id)
                .lit("&reduceOnly=false");
        });
}
BENCHMARK(BM_KrakenFuturesSendOrder);

// Kraken spot AddOrder for a pair quoted in BTC: the form text, before the nonce the request adds.
void BM_KrakenSpotAddOrder(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"eth", "btc"}, 0.25, 0.05312, primitives::Side::Buy);
    ratio(
        state,
        [&] {
            return *kraken::client_spot::add_order_form(o.symbol, o.side, o.size, o.price, o.time_in_force,
                                                        o.client_order_id, false, 1700000010123);
        },
        [&](std::string& buf) {
            Raw w(buf);
            w.lit("pair=ETHXBT&type=buy&ordertype=limit&price=")
                .num(o.price)
                .lit("&volume=")
                .num(o.size)
                .lit("&cl_ord_id=")
                .str(o.client_order_id)
                .lit("&oflags=post%2Cfciq");
        });
}
BENCHMARK(BM_KrakenSpotAddOrder);

// An Aster post-only order's query after its symbol and side, before any signing part.
Raw& aster_query(Raw& w, std::string_view symbol_side, const primitives::OrderRequest& o) {
    return w.str(symbol_side)
        .lit("&type=LIMIT&quantity=")
        .num(o.size)
        .lit("&price=")
        .num(o.price)
        .lit("&timeInForce=GTX&newClientOrderId=")
        .str(o.client_order_id)
        .lit("&newOrderRespType=RESULT");
}

// Aster futures order: the query text before the time stamp and signature the request adds.
void BM_AsterOrderQuery(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    ratio(
        state, [&] { return *aster::rest::place_query(o, false); },
        [&](std::string& buf) {
            Raw w(buf);
            aster_query(w, "symbol=BTCUSDT&side=SELL", o);
        });
}
BENCHMARK(BM_AsterOrderQuery);

// Aster spot order for a pair quoted in BTC.
void BM_AsterSpotOrderQuery(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"eth", "btc"}, 0.25, 0.05312, primitives::Side::Buy);
    ratio(
        state, [&] { return *aster::rest::place_query(o, true); },
        [&](std::string& buf) {
            Raw w(buf);
            aster_query(w, "symbol=ETHBTC&side=BUY", o);
        });
}
BENCHMARK(BM_AsterSpotOrderQuery);



// Hyperliquid: every order frame carries a secp256k1 signature (tens of microseconds) over the
// Keccak digest of the action's MessagePack, so the frame is timed in three parts: everything
// but the signature, the signature alone against libsecp256k1 called directly with a context
// made once and the key already decoded, and the whole frame.

namespace hl = corvanite::hyperliquid;

constexpr std::string_view kHlKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::uint64_t kHlNonce = 1718000000000;

primitives::OrderRequest hl_order() {
    return order("0x0000000000000000000000000000007b", {"btc", "usdc"}, 0.002, 64123.0, primitives::Side::Buy);
}

// The hand-written side: the action's MessagePack from fixed bytes into a buffer on the stack,
// three Keccak runs with the constant hashes computed beforehand, the frame by raw appends.
struct HlFloor {
    hl::Digest domain = hl::sign::eip712_domain_separator("Exchange", "1", 1337, hl::Address{});
    hl::Digest agent_type = credential::keccak256(std::string_view("Agent(string source,bytes32 connectionId)"));
    hl::Digest source = credential::keccak256(std::string_view("a"));

    hl::Digest digest(const primitives::OrderRequest& o, std::string_view price, std::string_view size) const {
        std::uint8_t buf[256];
        std::uint8_t* p = buf;
        auto put = [&](std::string_view bytes) {
            std::memcpy(p, bytes.data(), bytes.size());
            p += bytes.size();
        };
        auto str = [&](std::string_view t) {
            if (t.size() < 32) {
                *p++ = static_cast<std::uint8_t>(0xa0 | t.size());
            } else {
                *p++ = 0xd9;
                *p++ = static_cast<std::uint8_t>(t.size());
            }
            put(t);
        };
        put("\x83\xa4" "type\xa5" "order\xa6" "orders\x91\x87\xa1" "a\x03\xa1" "b\xc3\xa1" "p");
        str(price);
        put("\xa1" "s");
        str(size);
        put("\xa1" "r\xc2\xa1" "t\x81\xa5" "limit\x81\xa3" "tif\xa3" "Alo\xa1" "c");
        str(o.client_order_id);
        put("\xa8" "grouping\xa2" "na");
        for (int i = 7; i >= 0; --i) *p++ = static_cast<std::uint8_t>(kHlNonce >> (8 * i));
        *p++ = 0;
        const hl::Digest cid = credential::keccak256(encoding::Bytes(buf, static_cast<std::size_t>(p - buf)));
        std::uint8_t words[96];
        std::memcpy(words, agent_type.data(), 32);
        std::memcpy(words + 32, source.data(), 32);
        std::memcpy(words + 64, cid.data(), 32);
        const hl::Digest agent = credential::keccak256(encoding::Bytes(words, 96));
        std::uint8_t outer[66] = {0x19, 0x01};
        std::memcpy(outer + 2, domain.data(), 32);
        std::memcpy(outer + 34, agent.data(), 32);
        return credential::keccak256(encoding::Bytes(outer, 66));
    }

    void text(std::string& buf, const primitives::OrderRequest& o, std::string_view price, std::string_view size,
              const hl::sign::CompactSignature& sig) const {
        char hex[128];
        hex_into(sig.rs.data(), 64, hex);
        Raw w(buf);
        w.lit(R"({"method":"post","id":)")
            .i64(1)
            .lit(R"(,"request":{"type":"action","payload":{"action":{"type":"order","orders":[{"a":3,"b":true,"p":")")
            .str(price)
            .lit(R"(","s":")")
            .str(size)
            .lit(R"(","r":false,"t":{"limit":{"tif":"Alo"}},"c":")")
            .str(o.client_order_id)
            .lit(R"("}],"grouping":"na"},"nonce":)")
            .i64(static_cast<std::int64_t>(kHlNonce))
            .lit(R"(,"signature":{"r":"0x)")
            .str({hex, 64})
            .lit(R"(","s":"0x)")
            .str({hex + 64, 64})
            .lit(R"(","v":)")
            .i64(sig.v)
            .lit(R"(},"vaultAddress":null}}})");
    }
};

// A price or size as the floor writes it: shortest fixed digits (the same text for these).
std::string_view hl_number(char* buf, double v) {
    return {buf, static_cast<std::size_t>(std::to_chars(buf, buf + 64, v, std::chars_format::fixed).ptr - buf)};
}

// libsecp256k1 called directly: a context made once, the key decoded once.
struct DirectSigner {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> secret{};
    DirectSigner() {
        for (std::size_t i = 0; i < 32; ++i) {
            secret[i] = static_cast<std::uint8_t>(std::stoi(std::string(kHlKey.substr(2 + 2 * i, 2)), nullptr, 16));
        }
    }
    ~DirectSigner() { secp256k1_context_destroy(ctx); }
    hl::sign::CompactSignature sign(const hl::Digest& d) const {
        secp256k1_ecdsa_recoverable_signature sig;
        secp256k1_ecdsa_sign_recoverable(ctx, &sig, d.data(), secret.data(), nullptr, nullptr);
        hl::sign::CompactSignature out;
        int recid = 0;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.rs.data(), &recid, &sig);
        out.v = static_cast<std::uint8_t>(27 + recid);
        return out;
    }
};

// The frame without its signature: MessagePack, digest and frame text around a signature made
// beforehand.
void BM_HyperliquidOrderUnsigned(benchmark::State& state) {
    const auto o = hl_order();
    const HlFloor floor;
    const DirectSigner direct;
    char pbuf[64], sbuf[64];
    const auto sig = direct.sign(floor.digest(o, hl_number(pbuf, o.price), hl_number(sbuf, o.size)));
    ratio(
        state,
        [&] {
            const ws_api::hyperliquid::msg::WireNumbers numbers(o);
            auto digest =
                ws_api::hyperliquid::msg::place_order_digest(numbers, kHlNonce, o, 3, std::nullopt, std::nullopt, false);
            benchmark::DoNotOptimize(digest);
            return ws_api::hyperliquid::msg::place_order_text(numbers, 1, kHlNonce, o, 3, std::nullopt, std::nullopt,
                                                              sig);
        },
        [&](std::string& buf) {
            char pb[64], sb[64];
            const auto price = hl_number(pb, o.price), size = hl_number(sb, o.size);
            auto digest = floor.digest(o, price, size);
            benchmark::DoNotOptimize(digest);
            floor.text(buf, o, price, size, sig);
        });
}
BENCHMARK(BM_HyperliquidOrderUnsigned);

// The signature alone: the venue road (key decoded per call) against the library called directly.
void BM_HyperliquidOrderSignature(benchmark::State& state) {
    const auto o = hl_order();
    const HlFloor floor;
    const DirectSigner direct;
    char pbuf[64], sbuf[64];
    const auto digest = floor.digest(o, hl_number(pbuf, o.price), hl_number(sbuf, o.size));
    const auto venue = hl::sign::sign_digest_compact(kHlKey, digest);
    if (!venue || venue->rs != direct.sign(digest).rs) {
        state.SkipWithError("signatures differ");
        return;
    }
    constexpr int kBatch = 8;
    using Clock = std::chrono::steady_clock;
    Clock::duration best_venue = Clock::duration::max(), best_floor = Clock::duration::max();
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::count();
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(hl::sign::sign_digest_compact(kHlKey, digest));
        const auto t1 = Clock::now();
        allocs += bench_allocs::count() - a0;
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(direct.sign(digest));
        const auto t2 = Clock::now();
        best_venue = std::min(best_venue, t1 - t0);
        best_floor = std::min(best_floor, t2 - t1);
    }
    const double venue_ns = std::chrono::duration<double, std::nano>(best_venue).count() / kBatch;
    const double floor_ns = std::chrono::duration<double, std::nano>(best_floor).count() / kBatch;
    state.counters["venue_ns"] = venue_ns;
    state.counters["floor_ns"] = floor_ns;
    state.counters["ratio"] = venue_ns / floor_ns;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()) * kBatch);
}
BENCHMARK(BM_HyperliquidOrderSignature);

// The whole signed frame as the order path makes it.
void BM_HyperliquidOrderSigned(benchmark::State& state) {
    const auto o = hl_order();
    const HlFloor floor;
    const DirectSigner direct;
    credential::HyperliquidCredential cred{"bench", "0x14791697260e4c9a71f18484c9f997b308e59325", std::string(kHlKey),
                                           std::nullopt, std::nullopt};
    ratio(
        state,
        [&] { return *ws_api::hyperliquid::msg::place_order_frame(1, kHlNonce, o, 3, std::nullopt, cred, false); },
        [&](std::string& buf) {
            char pb[64], sb[64];
            const auto price = hl_number(pb, o.price), size = hl_number(sb, o.size);
            floor.text(buf, o, price, size, direct.sign(floor.digest(o, price, size)));
        });
}
BENCHMARK(BM_HyperliquidOrderSigned);

// Aster v3 order: the query text with the wallet's part and its EIP-712 signature (secp256k1
// over the Keccak digest of the text), as the order path signs and sends it. The floor hashes
// the same text with the type hash and domain computed beforehand and signs with libsecp256k1
// called directly (DirectSigner, above).
void BM_AsterSignedV3Order(benchmark::State& state) {
    const auto o = order("cv1702555534000001", {"btc", "usdt"}, 0.001, 43000.1, primitives::Side::Sell);
    constexpr std::string_view kUser = "0x2222222222222222222222222222222222222222";
    constexpr std::string_view kSigner = "0x14791697260e4c9a71f18484c9f997b308e59325";
    constexpr std::uint64_t kNonce = 1718000000000001;
    const DirectSigner direct;
    const hl::Digest type_hash = credential::keccak256(std::string_view("Message(string msg)"));
    const hl::Digest domain = hl::sign::eip712_domain_separator("AsterSignTransaction", "1", 1666, hl::Address{});
    ratio(
        state,
        [&] {
            auto q = aster::rest::place_query(o, false);
            (void)aster::sign::sign_query(*q, kUser, kSigner, kNonce, kHlKey, false);
            return std::move(*q);
        },
        [&](std::string& buf) {
            Raw w(buf);
            char* start = w.at();
            aster_query(w, "symbol=BTCUSDT&side=SELL", o)
                .lit("&asterChain=Mainnet&user=")
                .str(kUser)
                .lit("&signer=")
                .str(kSigner)
                .lit("&nonce=")
                .i64(static_cast<std::int64_t>(kNonce));
            const hl::Digest msg = credential::keccak256(std::string_view(start, static_cast<std::size_t>(w.at() - start)));
            std::uint8_t words[64];
            std::memcpy(words, type_hash.data(), 32);
            std::memcpy(words + 32, msg.data(), 32);
            const hl::Digest st = credential::keccak256(encoding::Bytes(words, 64));
            std::uint8_t outer[66] = {0x19, 0x01};
            std::memcpy(outer + 2, domain.data(), 32);
            std::memcpy(outer + 34, st.data(), 32);
            const auto sig = direct.sign(credential::keccak256(encoding::Bytes(outer, 66)));
            char hex[130];
            hex_into(sig.rs.data(), 64, hex);
            hex_into(&sig.v, 1, hex + 128);
            w.lit("&signature=0x").str({hex, 130});
        });
}
BENCHMARK(BM_AsterSignedV3Order);

}  // namespace
