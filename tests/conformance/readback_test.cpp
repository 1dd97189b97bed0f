// Fills missed while a private stream was down reach the executor once each, whatever the venue:
// the first read-back is answered with the venue's rate-limit refusal, or any other refusal it
// documents (a server error, busy, a timestamp or nonce refusal), which comes out as an error
// keeping the answer's HTTP status, never as fills, and is asked again until answered; a gap holding more trades than one page is read page after page as the venue
// documents.
// Each row is a loopback venue that lists trades the way the real one does.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "executor/api_module/fill_recovery.hpp"
#include "tests/conformance/loopback_venue.hpp"
#include "tests/support/time_text.hpp"

namespace corvanite::conformance::readback_test {
namespace {

using namespace std::chrono_literals;
using api_module::ApiModule;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
namespace ev = events::ev;
namespace lv = loopback_venue;
using lv::params_of;
using lv::Query;

constexpr std::int64_t kSince = 1'700'000'000'000;

// One trade the venue holds: its id and time; index 0 is the oldest.
struct Trade {
    std::string id;
    std::int64_t ms = 0;
};
using Trades = std::vector<Trade>;

std::int64_t num(const Query& q, const char* key, std::int64_t fallback = 0) {
    const auto it = q.find(key);
    return it == q.end() || it->second.empty() ? fallback : std::stoll(it->second);
}

std::string seconds_text(std::int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1); }

std::string iso_time(std::int64_t ms) { return test_support::iso_time_ms(ms); }

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) {
        if (!out.empty()) out += ',';
        out += r;
    }
    return out;
}

// The trades from `from` on (oldest first), at most `n`.
std::vector<const Trade*> oldest_first(const Trades& t, std::size_t from, std::size_t n) {
    std::vector<const Trade*> out;
    for (std::size_t i = from; i < t.size() && out.size() < n; ++i) out.push_back(&t[i]);
    return out;
}

// The trades newest first, skipping `skip`, at most `n`.
std::vector<const Trade*> newest_first(const Trades& t, std::size_t skip, std::size_t n) {
    std::vector<const Trade*> out;
    for (std::size_t i = t.size(); i-- > 0 && out.size() < n + skip;) out.push_back(&t[i]);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())));
    return out;
}

struct Venue {
    const char* name;
    lv::Reach reach;
    std::string path;
    std::size_t page_rows;
    HttpResponse rate_limited;
    // The venue's answer to one read of the list, as its documentation pages it.
    std::function<HttpResponse(const HttpRequest&, const Trades&)> answer;
    // What the venue answers besides the trade list (a log-in), when anything.
    lv::OtherAnswer other = nullptr;
};

// ---- Binance (and Aster, which lists trades alike): oldest first, 1000 a page; the next page
// by fromId alone. Futures rows name the side, spot rows say whether the account bought.
HttpResponse binance_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    std::size_t from = 0;
    if (q.count("fromId")) {
        if (q.count("startTime")) return HttpResponse::json(400, R"({"code":-1128,"msg":"Combination of optional parameters invalid."})");
        from = static_cast<std::size_t>(num(q, "fromId") - 100);
    } else {
        while (from < t.size() && t[from].ms < num(q, "startTime")) ++from;
    }
    std::vector<std::string> rows;
    for (const Trade* x : oldest_first(t, from, static_cast<std::size_t>(num(q, "limit", 500)))) {
        if (r.path() == "/api/v3/myTrades") {
            rows.push_back(R"({"symbol":"ETHBTC","id":)" + x->id +
                           R"(,"orderId":7,"orderListId":-1,"price":"0.05","qty":"0.1","quoteQty":"0.005","commission":"0.0001","commissionAsset":"ETH","time":)" +
                           std::to_string(x->ms) + R"(,"isBuyer":true,"isMaker":true,"isBestMatch":true})");
            continue;
        }
        rows.push_back(R"({"buyer":true,"commission":"0.01","commissionAsset":"USDT","id":)" + x->id +
                       R"(,"maker":true,"orderId":7,"price":"60000","qty":"0.001","quoteQty":"60","realizedPnl":"0","side":"BUY","positionSide":"BOTH","symbol":"BTCUSDT","time":)" +
                       std::to_string(x->ms) + "}");
    }
    return HttpResponse::json(200, "[" + joined(rows) + "]");
}

// ---- Bybit v5 execution list: newest first, a cursor to the next page.
HttpResponse bybit_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const std::size_t skip = q.count("cursor") ? std::stoul(q.at("cursor").substr(1)) : 0;
    const std::size_t limit = static_cast<std::size_t>(num(q, "limit", 50));
    std::vector<std::string> rows;
    for (const Trade* x : newest_first(t, skip, limit)) {
        rows.push_back(R"({"symbol":"BTCUSDT","orderType":"Limit","orderLinkId":"","side":"Buy","orderId":"o7","execTime":")" +
                       std::to_string(x->ms) + R"(","feeCurrency":"","isMaker":true,"execFee":"0.01","execId":")" + x->id +
                       R"(","execPrice":"60000","execQty":"0.001","execType":"Trade","orderQty":"1","orderPrice":"60000","category":"linear"})");
    }
    const std::string next = skip + limit < t.size() ? "p" + std::to_string(skip + limit) : "";
    return HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","nextPageCursor":")" + next +
                                       R"(","list":[)" + joined(rows) + R"(]},"retExtInfo":{},"time":1})");
}

// ---- Bitget: newest first, 100 a page; classic pages ask idLessThan, unified a cursor.
std::size_t bitget_skip(const Trades& t, const Query& q) {
    if (q.count("cursor")) return std::stoul(q.at("cursor"));
    if (!q.count("idLessThan")) return 0;
    std::size_t skip = 0;
    for (std::size_t i = t.size(); i-- > 0 && t[i].id >= q.at("idLessThan");) ++skip;
    return skip;
}

std::string bitget_envelope(const std::string& data) {
    return R"({"code":"00000","msg":"success","requestTime":1700000000000,"data":)" + data + "}";
}

HttpResponse bitget_futures_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const auto page = newest_first(t, bitget_skip(t, q), static_cast<std::size_t>(num(q, "limit", 100)));
    std::vector<std::string> rows;
    for (const Trade* x : page) {
        rows.push_back(R"({"orderId":"o7","tradeId":")" + x->id +
                       R"(","symbol":"BTCUSDT","orderType":"limit","side":"buy","price":"60000","baseVolume":"0.001","quoteVolume":"60","profit":"0","tradeSide":"open","posMode":"one_way_mode","tradeScope":"maker","feeDetail":[{"feeCoin":"USDT","deduction":"no","totalDeductionFee":"0","totalFee":"-0.01"}],"cTime":")" +
                       std::to_string(x->ms) + R"(","uTime":")" + std::to_string(x->ms) + R"("})");
    }
    const std::string end = page.empty() ? "" : page.back()->id;
    return HttpResponse::json(200, bitget_envelope(R"({"fillList":[)" + joined(rows) + R"(],"endId":")" + end + R"("})"));
}

HttpResponse bitget_unified_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const std::size_t skip = bitget_skip(t, q);
    const std::size_t limit = static_cast<std::size_t>(num(q, "limit", 100));
    std::vector<std::string> rows;
    for (const Trade* x : newest_first(t, skip, limit)) {
        rows.push_back(R"({"execId":")" + x->id +
                       R"(","orderId":"o7","clientOid":"","category":"USDT-FUTURES","symbol":"BTCUSDT","orderType":"limit","side":"buy","execPrice":"60000","execQty":"0.001","execValue":"60","tradeScope":"maker","feeDetail":[{"feeCoin":"USDT","fee":"0.01"}],"createdTime":")" +
                       std::to_string(x->ms) + R"(","updatedTime":")" + std::to_string(x->ms) + R"("})");
    }
    const std::string cursor = skip + limit < t.size() ? std::to_string(skip + limit) : "";
    return HttpResponse::json(200, bitget_envelope(R"({"list":[)" + joined(rows) + R"(],"cursor":")" + cursor + R"("})"));
}

HttpResponse bitget_spot_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    std::vector<std::string> rows;
    for (const Trade* x : newest_first(t, bitget_skip(t, q), static_cast<std::size_t>(num(q, "limit", 100)))) {
        rows.push_back(R"({"userId":"1","symbol":"BTCUSDT","orderId":"o7","tradeId":")" + x->id +
                       R"(","orderType":"limit","side":"buy","priceAvg":"60000","size":"0.001","amount":"60","feeDetail":{"deduction":"no","feeCoin":"BTC","totalDeductionFee":"0","totalFee":"-0.000001"},"tradeScope":"maker","cTime":")" +
                       std::to_string(x->ms) + R"(","uTime":")" + std::to_string(x->ms) + R"("})");
    }
    return HttpResponse::json(200, bitget_envelope("[" + joined(rows) + "]"));
}

// ---- Gate.io: oldest first, 1000 a page; futures by offset, spot by page number.
std::string gate_rows(const std::vector<const Trade*>& page, bool futures) {
    std::vector<std::string> rows;
    for (const Trade* x : page) {
        if (futures) {
            rows.push_back(R"({"trade_id":")" + x->id + R"(","create_time":)" + seconds_text(x->ms) +
                           R"(,"contract":"BTC_USDT","order_id":"7","size":1,"close_size":0,"price":"60000","role":"maker","text":"t-x","fee":"0.01","point_fee":"0"})");
        } else {
            rows.push_back(R"({"id":")" + x->id + R"(","create_time":")" + std::to_string(x->ms / 1000) +
                           R"(","create_time_ms":")" + seconds_text(x->ms * 1000) +
                           R"(","currency_pair":"BTC_USDT","side":"buy","role":"maker","amount":"0.001","price":"60000","order_id":"7","fee":"0.000001","fee_currency":"BTC","point_fee":"0","gt_fee":"0","text":"t-x"})");
        }
    }
    return "[" + joined(rows) + "]";
}

std::size_t gate_first(const Trades& t, const Query& q) {
    std::size_t i = 0;
    while (i < t.size() && t[i].ms < num(q, "from") * 1000) ++i;
    return i;
}

HttpResponse gate_futures_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const std::size_t limit = static_cast<std::size_t>(num(q, "limit", 100));
    return HttpResponse::json(200, gate_rows(oldest_first(t, gate_first(t, q) + num(q, "offset"), limit), true));
}

// The account trades on margin too: a list asked of no account holds those trades as well, in
// rows that do not say which account they are of.
HttpResponse gate_spot_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const auto account = q.find("account");
    Trades listed = t;
    if (account == q.end()) {
        listed.push_back({"900001", kSince + 20'500});
        std::stable_sort(listed.begin(), listed.end(), [](const Trade& a, const Trade& b) { return a.ms < b.ms; });
    } else if (account->second != "spot") {
        listed = {{"900001", kSince + 20'500}};
    }
    const std::size_t limit = static_cast<std::size_t>(num(q, "limit", 100));
    const std::size_t skip = (static_cast<std::size_t>(num(q, "page", 1)) - 1) * limit;
    return HttpResponse::json(200, gate_rows(oldest_first(listed, gate_first(listed, q) + skip, limit), false));
}

// ---- Orderly: pages numbered from 1, the total in meta.
HttpResponse orderly_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const std::size_t size = static_cast<std::size_t>(num(q, "size", 25));
    const std::size_t page = static_cast<std::size_t>(num(q, "page", 1));
    std::vector<std::string> rows;
    for (const Trade* x : oldest_first(t, (page - 1) * size, size)) {
        rows.push_back(R"({"id":)" + x->id +
                       R"(,"symbol":"PERP_BTC_USDC","fee":"0.01","fee_asset":"USDC","side":"BUY","order_id":7,"executed_price":"60000","executed_quantity":"0.001","executed_timestamp":)" +
                       std::to_string(x->ms) + R"(,"is_maker":1,"realized_pnl":"0"})");
    }
    return HttpResponse::json(200, R"({"success":true,"data":{"meta":{"total":)" + std::to_string(t.size()) +
                                       R"(,"records_per_page":)" + std::to_string(size) + R"(,"current_page":)" +
                                       std::to_string(page) + R"(},"rows":[)" + joined(rows) + R"(]},"timestamp":1})");
}

// ---- Kraken futures: the 100 fills before lastFillTime (or the latest), newest first.
HttpResponse kraken_futures_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    std::vector<std::string> rows;
    for (std::size_t i = t.size(); i-- > 0 && rows.size() < 100;) {
        if (q.count("lastFillTime") && iso_time(t[i].ms) >= q.at("lastFillTime")) continue;
        rows.push_back(R"({"fill_id":")" + t[i].id + R"(","symbol":"PF_XBTUSD","side":"buy","order_id":"o7","size":0.001,"price":60000,"fillTime":")" +
                       iso_time(t[i].ms) + R"(","fillType":"maker"})");
    }
    return HttpResponse::json(200, R"({"result":"success","fills":[)" + joined(rows) + R"(],"serverTime":"2023-11-14T22:13:20.000Z"})");
}

// ---- Kraken spot TradesHistory: 50 at a time, newest first, ofs and count.
HttpResponse kraken_spot_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.body);
    std::vector<std::string> rows;
    for (const Trade* x : newest_first(t, static_cast<std::size_t>(num(q, "ofs")), 50)) {
        rows.push_back("\"" + x->id + R"(":{"ordertxid":"O7","postxid":"P1","pair":"XXBTZUSD","time":)" + seconds_text(x->ms) +
                       R"(,"type":"buy","ordertype":"limit","price":"60000","cost":"60","fee":"0.1","vol":"0.001","margin":"0","misc":"","maker":true})");
    }
    return HttpResponse::json(200, R"({"error":[],"result":{"trades":{)" + joined(rows) + R"(},"count":)" +
                                       std::to_string(t.size()) + "}}");
}

// ---- OKX: newest first, 100 a page; the next (older) page by "after" the oldest bill.
HttpResponse okx_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    std::vector<std::string> rows;
    for (std::size_t i = t.size(); i-- > 0 && rows.size() < static_cast<std::size_t>(num(q, "limit", 100));) {
        if (q.count("after") && std::stoll(t[i].id) >= num(q, "after")) continue;
        rows.push_back(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","tradeId":")" + t[i].id + R"(","ordId":"7","clOrdId":"","billId":")" +
                       t[i].id + R"(","subType":"1","tag":"","fillPx":"60000","fillSz":"1","fillIdxPx":"","fillPnl":"0","side":"buy","posSide":"net","execType":"M","feeCcy":"USDT","fee":"-0.01","ts":")" +
                       std::to_string(t[i].ms) + R"(","fillTime":")" + std::to_string(t[i].ms) + R"("})");
    }
    return HttpResponse::json(200, R"({"code":"0","msg":"","data":[)" + joined(rows) + "]}");
}

// ---- KuCoin futures: numbered pages of 100, the page count in the answer.
HttpResponse kucoin_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    const std::size_t size = static_cast<std::size_t>(num(q, "pageSize", 50));
    const std::size_t page = static_cast<std::size_t>(num(q, "currentPage", 1));
    std::vector<std::string> rows;
    for (const Trade* x : newest_first(t, (page - 1) * size, size)) {
        rows.push_back(R"({"symbol":"XBTUSDTM","tradeId":")" + x->id +
                       R"(","orderId":"o7","side":"buy","liquidity":"maker","forceTaker":false,"price":"60000","size":1,"value":"60","feeRate":"0.0002","fixFee":"0","feeCurrency":"USDT","stop":"","fee":"0.012","orderType":"limit","tradeType":"trade","createdAt":)" +
                       std::to_string(x->ms) + R"(,"settleCurrency":"USDT","tradeTime":)" + std::to_string(x->ms * 1'000'000) + "}");
    }
    const std::size_t pages = (t.size() + size - 1) / size;
    return HttpResponse::json(200, R"({"code":"200000","data":{"currentPage":)" + std::to_string(page) + R"(,"pageSize":)" +
                                       std::to_string(size) + R"(,"totalNum":)" + std::to_string(t.size()) +
                                       R"(,"totalPage":)" + std::to_string(pages) + R"(,"items":[)" + joined(rows) + "]}}");
}

// ---- Deribit: oldest first from start_timestamp, "count" a page, has_more while more remain.
HttpResponse deribit_page(const HttpRequest& r, const Trades& t) {
    const Query q = params_of(r.query());
    std::size_t from = 0;
    while (from < t.size() && t[from].ms < num(q, "start_timestamp")) ++from;
    const std::size_t count = static_cast<std::size_t>(num(q, "count", 10));
    std::vector<std::string> rows;
    for (const Trade* x : oldest_first(t, from, count)) {
        rows.push_back(R"({"trade_id":")" + x->id +
                       R"(","order_id":"o7","label":"","instrument_name":"BTC_USDC-PERPETUAL","direction":"buy","price":60000,"amount":0.001,"fee":0.01,"fee_currency":"USDC","liquidity":"M","timestamp":)" +
                       std::to_string(x->ms) + "}");
    }
    const bool more = from + count < t.size();
    return HttpResponse::json(200, R"({"jsonrpc":"2.0","result":{"trades":[)" + joined(rows) + R"(],"has_more":)" +
                                       (more ? "true" : "false") + R"(},"usIn":1,"usOut":2,"usDiff":1,"testnet":false})");
}

// ---- Hyperliquid userFillsByTime: oldest first from startTime, at most 2000 an answer.
HttpResponse hyperliquid_page(const HttpRequest& r, const Trades& t) {
    const auto body = boost::json::parse(r.body).as_object();
    const std::int64_t start = body.at("startTime").as_int64();
    std::size_t from = 0;
    while (from < t.size() && t[from].ms < start) ++from;
    std::vector<std::string> rows;
    for (const Trade* x : oldest_first(t, from, 2000)) {
        rows.push_back(R"({"coin":"BTC","px":"60000","sz":"0.001","side":"B","time":)" + std::to_string(x->ms) +
                       R"(,"startPosition":"0","dir":"Open Long","closedPnl":"0","hash":"0x0","oid":7,"crossed":false,"fee":"0.01","tid":)" +
                       x->id + R"(,"feeToken":"USDC"})");
    }
    return HttpResponse::json(200, "[" + joined(rows) + "]");
}

std::vector<Venue> venues() {
    std::vector<Venue> v;
    v.push_back({"binance futures", lv::binance_futures(), "/fapi/v1/userTrades", 1000,
                 HttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests; current limit is 2400 requests per minute."})")
                     .with_header("Retry-After", "2"),
                 binance_page});
    v.push_back({"bybit linear", lv::bybit_linear(), "/v5/execution/list", 100, HttpResponse::text(403, "access too frequent"),
                 bybit_page});
    const HttpResponse bitget_429 =
        HttpResponse::json(429, R"({"code":"429","msg":"Too Many Requests","requestTime":1700000000000,"data":null})");
    v.push_back({"bitget classic futures", lv::bitget_futures(bitget::BitgetAccountMode::Classic), "/api/v2/mix/order/fills",
                 100, bitget_429, bitget_futures_page});
    v.push_back({"bitget unified futures", lv::bitget_futures(bitget::BitgetAccountMode::Uta), "/api/v3/trade/fills", 100,
                 bitget_429, bitget_unified_page});
    v.push_back({"bitget classic spot", lv::bitget_spot(), "/api/v2/spot/trade/fills", 100, bitget_429, bitget_spot_page});
    const HttpResponse gate_429 =
        HttpResponse::json(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})");
    v.push_back({"gateio futures", lv::gateio_futures(), "/api/v4/futures/usdt/my_trades_timerange", 1000, gate_429,
                 gate_futures_page});
    v.push_back({"gateio spot", lv::gateio_spot(), "/api/v4/spot/my_trades", 1000, gate_429, gate_spot_page});
    v.push_back({"orderly", lv::orderly(Symbol{"btc", "usdc"}), "/v1/trades", 500,
                 HttpResponse::json(429, R"({"success":false,"code":-1003,"message":"Rate limit exceed."})"), orderly_page});
    v.push_back({"kraken futures", lv::kraken_futures(), "/derivatives/api/v3/fills", 100,
                 HttpResponse::json(429, R"({"result":"error","error":"apiLimitExceeded","serverTime":"2023-11-14T22:13:20.000Z"})"),
                 kraken_futures_page});
    v.push_back({"kraken spot", lv::kraken_spot(), "/0/private/TradesHistory", 50,
                 HttpResponse::json(200, R"({"error":["EAPI:Rate limit exceeded"]})"), kraken_spot_page});
    v.push_back({"binance spot btc quoted", lv::binance_spot(Symbol{"eth", "btc"}), "/api/v3/myTrades", 1000,
                 HttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests; current limit of IP is 6000 requests per minute."})")
                     .with_header("Retry-After", "1"),
                 binance_page});
    v.push_back({"aster v1", lv::aster_v1(), "/fapi/v1/userTrades", 1000,
                 HttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests."})").with_header("Retry-After", "1"),
                 binance_page});
    v.push_back({"okx swap", lv::okx_swap(), "/api/v5/trade/fills", 100,
                 HttpResponse::json(429, R"({"code":"50011","msg":"Rate limit reached. Please refer to API documentation and throttle requests accordingly.","data":[]})"),
                 okx_page});
    v.push_back({"kucoin futures", lv::kucoin_futures(), "/api/v1/fills", 100,
                 HttpResponse::json(429, R"({"code":"429000","msg":"Too Many Requests"})").with_header("gw-ratelimit-reset", "1500"),
                 kucoin_page});
    v.push_back({"deribit perpetual", lv::deribit_perpetual(), "/api/v2/private/get_user_trades_by_instrument_and_time", 1000,
                 HttpResponse::json(429, R"({"jsonrpc":"2.0","error":{"message":"too_many_requests","code":10028},"testnet":false})"),
                 deribit_page, lv::deribit_auth});
    v.push_back({"hyperliquid perpetual", lv::hyperliquid_perpetual(), "/info", 2000,
                 HttpResponse::json(429, "null").with_header("Retry-After", "1"), hyperliquid_page});
    return v;
}

// Refusals each venue documents besides its rate limit, in the status and body the venue sends
// them with, and whether each says the venue failed or does not know (a 5xx, busy, try again)
// rather than refused the request (a timestamp, recvWindow or nonce refusal).
struct Refusal {
    const char* venue;  // the row of venues() it is sent on
    const char* name;
    HttpResponse answer;
    bool server_failure;
};

std::vector<Refusal> refusals() {
    auto json = [](int status, const char* body) { return HttpResponse::json(status, body); };
    return {
        {"binance futures", "500 unknown", json(500, R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})"), true},
        {"binance futures", "500 unknown as sent", json(500, R"({"code":-1000,"msg":"An unknown error occured while processing the request."})"), true},
        {"binance futures", "503 status unknown",
         json(503, R"({"code":-1007,"msg":"Timeout waiting for response from backend server. Send status unknown; execution status unknown."})"),
         true},
        {"binance futures", "400 timestamp", json(400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"), false},
        {"binance spot btc quoted", "500 unknown",
         json(500, R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})"), true},
        {"binance spot btc quoted", "503 unknown",
         json(503, R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})"), true},
        {"binance spot btc quoted", "503 status unknown",
         json(503, R"({"code":-1007,"msg":"Timeout waiting for response from backend server. Send status unknown; execution status unknown."})"),
         true},
        {"binance spot btc quoted", "400 server busy",
         json(400, R"({"code":-1008,"msg":"Server is currently overloaded with other requests. Please try again in a few minutes."})"), true},
        {"binance spot btc quoted", "400 timestamp",
         json(400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"), false},
        {"aster v1", "500 unknown", json(500, R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})"), true},
        {"aster v1", "500 unknown as sent", json(500, R"({"code":-1000,"msg":"An unknown error occured while processing the request."})"), true},
        {"aster v1", "400 timestamp", json(400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"), false},
        {"bybit linear", "500 internal",
         json(500, R"({"retCode":10016,"retMsg":"Internal system error.","result":{},"retExtInfo":{},"time":1700000000000})"), true},
        {"bybit linear", "500 server error",
         json(500, R"({"retCode":10016,"retMsg":"Server error.","result":{},"retExtInfo":{},"time":1700000030000})"), true},
        {"bybit linear", "200 server error",
         json(200, R"({"retCode":10016,"retMsg":"Server error.","result":{},"retExtInfo":{},"time":1700000030000})"), true},
        {"bybit linear", "200 server timeout",
         json(200, R"({"retCode":10000,"retMsg":"Server Timeout","result":{},"retExtInfo":{},"time":1700000030000})"), true},
        {"bybit linear", "200 time window",
         json(200, R"({"retCode":10002,"retMsg":"invalid request, please check your server timestamp or recv_window param","result":{},"retExtInfo":{},"time":1700000000000})"),
         false},
        {"bybit linear", "200 rate", json(200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1700000030000})"), false},
        {"okx swap", "503 unavailable", json(503, R"({"code":"50001","msg":"Service temporarily unavailable. Please try again later.","data":[]})"), true},
        {"okx swap", "200 busy", json(200, R"({"code":"50013","msg":"Systems are busy. Please try again later.","data":[]})"), true},
        {"okx swap", "200 endpoint timeout",
         json(200, R"({"code":"50004","msg":"API endpoint request timeout (does not mean that the request was successful or failed, please check the request result).","data":[]})"),
         true},
        {"okx swap", "401 timestamp expired", json(401, R"({"code":"50102","msg":"Timestamp request expired","data":[]})"), false},
        {"okx swap", "500 with a success code", json(500, R"({"code":"0","msg":"","data":[]})"), true},
        {"bitget classic futures", "500 system error",
         json(500, R"({"code":"50000","msg":"System error","requestTime":1700000000000,"data":null})"), true},
        {"bitget classic futures", "500 service error",
         json(500, R"({"code":"40725","msg":"service return an error","requestTime":1700000030000,"data":null})"), true},
        {"bitget classic futures", "400 timestamp expired",
         json(400, R"({"code":"40008","msg":"Request timestamp expired","requestTime":1700000030000,"data":null})"), false},
        {"bitget classic futures", "400 timestamp missing",
         json(400, R"({"code":"40005","msg":"Invalid ACCESS_TIMESTAMP","requestTime":1700000030000,"data":null})"), false},
        {"bitget unified futures", "500 system error",
         json(500, R"({"code":"50000","msg":"System error","requestTime":1700000000000,"data":null})"), true},
        {"bitget classic spot", "500 system error",
         json(500, R"({"code":"50000","msg":"System error","requestTime":1700000000000,"data":null})"), true},
        {"kucoin futures", "500 internal", json(500, R"({"code":"500000","msg":"Internal Server Error"})"), true},
        {"kucoin futures", "500 internal as sent", json(500, R"({"code":"500000","msg":"Internal Server Error."})"), true},
        {"kucoin futures", "401 timestamp",
         json(401, R"({"code":"400002","msg":"KC-API-TIMESTAMP Invalid -- Time differs from server time by more than 5 seconds"})"), false},
        {"kucoin futures", "401 timestamp short", json(401, R"({"code":"400002","msg":"Invalid KC-API-TIMESTAMP"})"), false},
        {"gateio futures", "500 server error", json(500, R"({"label":"SERVER_ERROR","message":"Internal server error"})"), true},
        {"gateio spot", "500 server error", json(500, R"({"label":"SERVER_ERROR","message":"Internal server error"})"), true},
        {"gateio spot", "503 too busy", json(503, R"({"label":"TOO_BUSY","message":"Server is too busy"})"), true},
        {"gateio spot", "502 gateway page", HttpResponse::text(502, "<html><head><title>502 Bad Gateway</title></head></html>"), true},
        {"orderly", "500 unknown",
         json(500, R"({"success":false,"code":-1000,"message":"An unknown error occurred while processing the request."})"), true},
        {"kraken spot", "unavailable", json(200, R"({"error":["EService:Unavailable"]})"), true},
        {"kraken spot", "busy", json(200, R"({"error":["EService:Busy"]})"), true},
        {"kraken spot", "nonce", json(200, R"({"error":["EAPI:Invalid nonce"]})"), false},
        {"kraken spot", "520 page", HttpResponse::text(520, "error code: 520"), true},
        {"kraken futures", "nonce",
         json(200, R"({"result":"error","error":"nonceBelowThreshold","serverTime":"2023-11-14T22:13:20.000Z"})"), false},
        {"kraken futures", "limit",
         json(200, R"({"result":"error","serverTime":"2023-11-14T22:13:50.000Z","error":"apiLimitExceeded"})"), false},
        {"kraken futures", "503", json(503, R"({"result":"error","serverTime":"2023-11-14T22:13:50.000Z","error":"Unavailable"})"), true},
        {"deribit perpetual", "internal server error",
         json(500, R"({"jsonrpc":"2.0","error":{"message":"internal_server_error","code":11094},"testnet":false})"), true},
        {"deribit perpetual", "temporarily unavailable",
         json(400, R"({"jsonrpc":"2.0","error":{"message":"temporarily_unavailable","code":13028},"testnet":false})"), true},
        {"deribit perpetual", "temporarily unavailable 503",
         json(503, R"({"jsonrpc":"2.0","error":{"message":"temporarily_unavailable","code":13028},"testnet":false})"), true},
        {"deribit perpetual", "retry", json(400, R"({"jsonrpc":"2.0","error":{"message":"retry","code":10040},"testnet":false})"), true},
        {"deribit perpetual", "unauthorized",
         json(400, R"({"jsonrpc":"2.0","error":{"message":"unauthorized","code":13009},"testnet":false})"), false},
        {"deribit perpetual", "neither result nor error", json(200, R"({"jsonrpc":"2.0","testnet":false})"), false},
        {"hyperliquid perpetual", "500", HttpResponse::text(500, "Internal Server Error"), true},
    };
}

class ReadBackConformance : public ::testing::TestWithParam<Venue>, protected lv::TradeListServer {
protected:
    void SetUp() override { ASSERT_TRUE(point(GetParam().reach)); }

    // Serves `trades` on the venue's list, the first read refused (by `refusal`, else the venue's
    // rate limit); anything else gets "{}".
    void serve(const Trades& trades, std::optional<HttpResponse> refusal = std::nullopt) {
        const Venue& v = GetParam();
        TradeListServer::serve(v.path, v.other, refusal.value_or(v.rate_limited),
                               [answer = v.answer, trades](const HttpRequest& r) { return answer(r, trades); });
    }

    // Lets time run until the read-back is over; the fills and errors it posted.
    std::vector<events::ExecutorEvent> drain(ApiModule& api) {
        std::vector<events::ExecutorEvent> got;
        // Up to ten minutes of venue time: Bybit's IP limit asks for five.
        for (int round = 0; round < 600; ++round) {
            std::this_thread::sleep_for(3ms);
            while (auto e = rx.try_recv()) got.push_back(std::move(*e));
            if (!api.read_back_pending() && list_reads > 1) break;
            clock.advance(1s);
        }
        while (auto e = rx.try_recv()) got.push_back(std::move(*e));
        return got;
    }
};

TEST_P(ReadBackConformance, AFillMissedInTheGapArrivesOnceAfterTheVenueRefusedTheFirstRead) {
    const Venue& v = GetParam();
    // More than two pages, the oldest just inside the gap.
    Trades trades;
    for (std::size_t i = 0; i < 2 * v.page_rows + 3; ++i) {
        trades.push_back({std::to_string(100 + i), kSince + 20'000 + static_cast<std::int64_t>(i) * 1000});
    }
    serve(trades);
    ApiModule api = v.reach.make(http.url(), tx, rt.ex());
    api.recover_fills({v.reach.symbol}, kSince, true);
    const auto got = drain(api);

    std::map<std::string, int> seen;
    int refused = 0;
    for (const auto& e : got) {
        if (const auto* f = std::get_if<ev::OrderFill>(&e)) {
            ++seen[f->order->trade_id];
            EXPECT_EQ(f->order->symbol, v.reach.symbol);
            EXPECT_EQ(f->order->info_source, primitives::InfoSource::QueryOrderApi);
        } else if (const auto* err = std::get_if<ev::RestQueryError>(&e)) {
            EXPECT_EQ(err->operation, api_module::kOpUserTrades);
            EXPECT_EQ(err->error.kind(), primitives::ApiError::RateLimited) << err->error.message();
            ++refused;
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(seen.size(), trades.size()) << "every trade of the gap";
    for (const Trade& t : trades) EXPECT_EQ(seen[t.id], 1) << "trade " << t.id;
    EXPECT_FALSE(api.read_back_pending());
}

// A refusal says nothing of what traded, whatever its status or code: it comes out as an error
// that keeps the answer's HTTP status, never as a list of fills, the read is asked again, and the
// trades reach the executor once the venue answers.
TEST_P(ReadBackConformance, AReadTheVenueRefusedIsAnErrorAndIsAskedAgainUntilItAnswers) {
    const Venue& v = GetParam();
    const Trades trades{{"200", kSince + 20'000}, {"201", kSince + 21'000}};
    for (const Refusal& refusal : refusals()) {
        if (std::string_view(refusal.venue) != v.name) continue;
        SCOPED_TRACE(std::string(refusal.name) + ": " + std::to_string(refusal.answer.status) + " " + refusal.answer.body);
        api::host_backoff::clear();
        list_reads = 0;
        serve(trades, refusal.answer);
        ApiModule api = v.reach.make(http.url(), tx, rt.ex());
        api.recover_fills({v.reach.symbol}, kSince, true);
        const auto got = drain(api);
        std::optional<primitives::ApiError> error;
        std::map<std::string, int> seen;
        for (const auto& e : got) {
            if (const auto* err = std::get_if<ev::RestQueryError>(&e)) {
                EXPECT_EQ(err->operation, api_module::kOpUserTrades);
                if (!error) error = err->error;
            } else if (const auto* f = std::get_if<ev::OrderFill>(&e)) {
                EXPECT_TRUE(error.has_value()) << "a fill told by a refused read";
                ++seen[f->order->trade_id];
            }
        }
        if (!error) {
            ADD_FAILURE() << "the refused read came out as an answer";
            continue;
        }
        EXPECT_EQ(error->http_status(), refusal.answer.status) << primitives::debug_text(*error);
        EXPECT_EQ(error->is_server_failure(), refusal.server_failure) << primitives::debug_text(*error);
        EXPECT_EQ(seen, (std::map<std::string, int>{{"200", 1}, {"201", 1}}));
        EXPECT_GE(list_reads.load(), 2);
        EXPECT_FALSE(api.read_back_pending());
    }
}

// Every refusal is sent on a venue of the table.
TEST(ReadBackRefusals, EachNamesAVenueOfTheTable) {
    const std::vector<Venue> table = venues();
    for (const Refusal& r : refusals()) {
        const bool known = std::any_of(table.begin(), table.end(), [&](const Venue& v) { return std::string_view(v.name) == r.venue; });
        EXPECT_TRUE(known) << r.venue;
    }
}

INSTANTIATE_TEST_SUITE_P(Venues, ReadBackConformance, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return lv::test_name(info.param.name); });

}  // namespace
}  // namespace corvanite::conformance::readback_test
