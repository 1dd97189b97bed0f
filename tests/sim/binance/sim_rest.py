"""Binance REST endpoints of the simulated venue and its own /_sim/ controls."""

import json
import time
import urllib.parse
from decimal import Decimal

from aiohttp import web

from sim_auth import split_signed_query
import sim_orders
from sim_orders import FUTURES, SPOT, VenueError
from simcore.clock import now_ms
from simcore.market import fmt

NONE, KEY, SIGNED = "none", "key", "signed"


def _json(obj, status=200, headers=None):
    return web.Response(text=json.dumps(obj, separators=(",", ":")), status=status,
                        content_type="application/json", headers=headers)


# ---- futures -----------------------------------------------------------------------------

def futures_exchange_info(sim, p):
    symbols = []
    for inst in sim.engines[FUTURES].instruments.values():
        symbols.append({
            "symbol": inst.symbol, "pair": inst.symbol, "contractType": "PERPETUAL", "deliveryDate": 4133404800000,
            "onboardDate": 1569398400000, "status": "TRADING", "maintMarginPercent": "2.5000",
            "requiredMarginPercent": "5.0000", "baseAsset": inst.base, "quoteAsset": inst.quote,
            "marginAsset": inst.quote, "pricePrecision": inst.price_places, "quantityPrecision": inst.qty_places,
            "baseAssetPrecision": 8, "quotePrecision": 8, "underlyingType": "COIN", "underlyingSubType": ["PoW"],
            "settlePlan": 0, "triggerProtect": "0.0500",
            "filters": [
                {"filterType": "PRICE_FILTER", "minPrice": inst.fp(inst.tick), "maxPrice": "4529764",
                 "tickSize": str(inst.tick)},
                {"filterType": "LOT_SIZE", "minQty": str(inst.min_qty), "maxQty": "1000", "stepSize": str(inst.step)},
                {"filterType": "MARKET_LOT_SIZE", "minQty": str(inst.min_qty), "maxQty": "120",
                 "stepSize": str(inst.step)},
                {"filterType": "MAX_NUM_ORDERS", "limit": 200},
                {"filterType": "MAX_NUM_ALGO_ORDERS", "limit": 10},
                {"filterType": "MIN_NOTIONAL", "notional": str(inst.min_notional)},
                {"filterType": "PERCENT_PRICE", "multiplierUp": "1.0500", "multiplierDown": "0.9500",
                 "multiplierDecimal": "4"}],
            "orderTypes": ["LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET",
                           "TRAILING_STOP_MARKET"],
            "timeInForce": ["GTC", "IOC", "FOK", "GTX", "GTD"], "liquidationFee": "0.012500",
            "marketTakeBound": "0.05"})
    return {"timezone": "UTC", "serverTime": now_ms(), "futuresType": "U_MARGINED",
            "rateLimits": [{"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE", "intervalNum": 1, "limit": 2400},
                           {"rateLimitType": "ORDERS", "interval": "MINUTE", "intervalNum": 1, "limit": 1200}],
            "exchangeFilters": [], "assets": [{"asset": "USDT", "marginAvailable": True, "autoAssetExchange": "-10000"}],
            "symbols": symbols}


def book_tickers(sim, market, p):
    sym = p.get("symbol")
    if sym is not None and sym not in sim.books[market]:
        raise VenueError(-1121, "Invalid symbol.")
    out = []
    for book in sim.books[market].values():
        if sym is not None and book.inst.symbol != sym:
            continue
        inst = book.inst
        e = {"symbol": inst.symbol, "bidPrice": inst.fp(book.bid), "bidQty": inst.fq(book.bid_qty),
             "askPrice": inst.fp(book.ask), "askQty": inst.fq(book.ask_qty)}
        if market == FUTURES:
            e["time"] = now_ms()
            e["lastUpdateId"] = book.update_id
        out.append(e)
    return out[0] if sym is not None else out  # one symbol asked: one object


def klines(sim, market, symbol, p):
    book = sim.books[market].get(symbol)
    if book is None:
        raise VenueError(-1121, "Invalid symbol.")
    if p.get("interval") != "1m":
        raise VenueError(-1120, "Invalid interval.")
    limit = min(int(p.get("limit", 500)), 1500 if market == FUTURES else 1000)
    end = int(p.get("endTime", now_ms()))
    start = int(p.get("startTime", end - limit * 60000))
    return [[r["t"], r["o"], r["h"], r["l"], r["c"], r["v"], r["t"] + 59999, r["q"], r["n"], r["bv"], r["bq"], "0"]
            for r in book.history(sim.seed, start, end, limit)]


def futures_positions(sim):
    eng = sim.engines[FUTURES]
    out = []
    for sym, (amt, entry) in eng.positions.items():
        inst = eng.instruments[sym]
        mark = (sim.books[FUTURES][sym].bid + sim.books[FUTURES][sym].ask) / 2
        out.append({"symbol": sym, "positionSide": "BOTH", "positionAmt": inst.fq(amt), "entryPrice": fmt(entry, 8),
                    "breakEvenPrice": fmt(entry, 8), "markPrice": fmt(mark, 8),
                    "unRealizedProfit": fmt(amt * (mark - entry), 8), "liquidationPrice": "0", "isolatedMargin": "0",
                    "notional": fmt(amt * mark, 8), "marginAsset": "USDT", "isolatedWallet": "0",
                    "initialMargin": "0", "maintMargin": "0", "positionInitialMargin": "0",
                    "openOrderInitialMargin": "0", "adl": 0, "bidNotional": "0", "askNotional": "0",
                    # The position's last change, as the venue documents it: not the time of the read.
                    "updateTime": eng.position_times.get(sym, 0)})
    return out


def futures_balance(sim, p):
    w = fmt(sim.engines[FUTURES].wallet["USDT"], 8)
    return [{"accountAlias": "SgsR", "asset": "USDT", "balance": w, "crossWalletBalance": w, "crossUnPnl": "0.00000000",
             "availableBalance": w, "maxWithdrawAmount": w, "marginAvailable": True, "updateTime": now_ms()}]


def futures_account(sim, p):
    w = fmt(sim.engines[FUTURES].wallet["USDT"], 8)
    return {"totalInitialMargin": "0.00000000", "totalMaintMargin": "0.00000000", "totalWalletBalance": w,
            "totalUnrealizedProfit": "0.00000000", "totalMarginBalance": w, "totalPositionInitialMargin": "0.00000000",
            "totalOpenOrderInitialMargin": "0.00000000", "totalCrossWalletBalance": w, "totalCrossUnPnl": "0.00000000",
            "availableBalance": w, "maxWithdrawAmount": w,
            "assets": [{"asset": "USDT", "walletBalance": w, "unrealizedProfit": "0.00000000", "marginBalance": w,
                        "maintMargin": "0.00000000", "initialMargin": "0.00000000",
                        "positionInitialMargin": "0.00000000", "openOrderInitialMargin": "0.00000000",
                        "crossWalletBalance": w, "crossUnPnl": "0.00000000", "availableBalance": w,
                        "maxWithdrawAmount": w, "updateTime": now_ms()}],
            "positions": [{"symbol": e["symbol"], "positionSide": "BOTH", "positionAmt": e["positionAmt"],
                           "unrealizedProfit": e["unRealizedProfit"], "isolatedMargin": "0", "notional": e["notional"],
                           "isolatedWallet": "0", "initialMargin": "0", "maintMargin": "0",
                           "updateTime": e["updateTime"]} for e in futures_positions(sim)]}


def cancel_order(sim, market, p):
    """DELETE /fapi/v1/order, /api/v3/order: the order named by origClientOrderId or orderId, as the
    trading API's order.cancel answers it (spot names the cancel's own id in clientOrderId)."""
    eng = sim.engines[market]
    order, cancel_id = sim_orders.cancel(eng, p)
    return sim_orders.order_json(eng, order, cancel_id if market == SPOT else None)


def open_orders(sim, market, p):
    eng = sim.engines[market]
    sym = p.get("symbol")
    if sym is not None and sym not in eng.instruments:
        raise VenueError(-1121, "Invalid symbol.")
    return [sim_orders.open_order_json(eng, o) for o in eng.open_orders(sym)]


def query_order(sim, market, p):
    """GET /fapi/v1/order, /api/v3/order: one order by origClientOrderId or orderId, in the form of
    the open-order list, finished ones included; one the venue never took is -2013."""
    eng = sim.engines[market]
    order = sim_orders.find(eng, p, sim_orders.instrument(eng, p))
    if order is None:
        raise VenueError(-2013, "Order does not exist.")
    return sim_orders.open_order_json(eng, order)


def income(sim, p):
    start, end = int(p.get("startTime", 0)), int(p.get("endTime", now_ms()))
    kind = p.get("incomeType")
    rows = [r for r in sim.funding if start <= r["time"] <= end and (kind is None or r["incomeType"] == kind)]
    return rows[: int(p.get("limit", 100))]


# ---- account trade lists (futures userTrades, spot myTrades) --------------------------------

TRADE_LIST_PARAMS = {"symbol", "orderId", "startTime", "endTime", "fromId", "limit", "recvWindow", "timestamp",
                     "signature"}
# The parameter sets spot accepts together (besides symbol); futures only refuses fromId with a time.
SPOT_TRADE_COMBINATIONS = [set(), {"orderId"}, {"startTime"}, {"endTime"}, {"fromId"}, {"startTime", "endTime"},
                           {"orderId", "fromId"}]
DAY_MS = 86400000


def _int_param(p, name):
    v = p.get(name)
    if v is None or v == "":
        return None
    try:
        return int(v)
    except ValueError:
        raise VenueError(-1100, f"Illegal characters found in parameter '{name}'; legal range is '^[0-9]{{1,20}}$'.")


def account_trades(sim, market, path, p):
    """The account's fills of one symbol, oldest first, each with the id the user stream pushed as `t`."""
    unknown = sorted(set(p) - TRADE_LIST_PARAMS)
    if unknown:
        sim.note_unhandled("rest", f"GET {path}", "unknown parameter(s) " + ", ".join(unknown))
        raise VenueError(-1104, f"Not all sent parameters were read; read {len(p) - len(unknown)} parameter(s) "
                                f"but was sent {len(p)}.")
    eng = sim.engines[market]
    sym = p.get("symbol")
    if not sym:
        raise sim_orders.mandatory("symbol")
    if sym not in eng.instruments:
        raise VenueError(-1121, "Invalid symbol.")
    order_id, start, end, from_id = (_int_param(p, k) for k in ("orderId", "startTime", "endTime", "fromId"))
    given = {k for k, v in (("orderId", order_id), ("startTime", start), ("endTime", end), ("fromId", from_id))
             if v is not None}
    if market == SPOT:
        bad_combination = given not in SPOT_TRADE_COMBINATIONS
    else:
        bad_combination = from_id is not None and (start is not None or end is not None)
    if bad_combination:
        raise VenueError(-1128, "Combination of optional parameters invalid.")
    limit = _int_param(p, "limit")
    limit = 500 if limit is None else limit
    if not 1 <= limit <= 1000:
        raise VenueError(-1130, "Invalid data sent for a parameter.")
    span = DAY_MS if market == SPOT else 7 * DAY_MS
    # From an id or a time on: the oldest `limit`; otherwise the most recent ones.
    oldest_first = bool(given - {"orderId"})
    if start is not None and end is not None and end - start > span:
        raise VenueError(-1127, "Lookup interval is too big.")
    if start is not None and end is None:
        end = start + span
    elif end is not None and start is None:
        start = end - span
    elif start is None and end is None and from_id is None and market == FUTURES:
        end = now_ms()
        start = end - span  # neither given: the last 7 days

    rows = [f for f in eng.fills if f.order.inst.symbol == sym
            and (order_id is None or f.order.id == order_id)
            and (from_id is None or f.trade_id >= from_id)
            and (start is None or start <= f.time <= end)]
    rows = rows[:limit] if oldest_first else rows[-limit:]
    return [_trade_json(market, f) for f in rows]


def _trade_json(market, f):
    o, inst = f.order, f.order.inst
    if market == FUTURES:
        return {"buyer": o.side == "BUY", "commission": fmt(f.fee, 8), "commissionAsset": f.fee_asset,
                "id": f.trade_id, "maker": f.maker, "orderId": o.id, "price": inst.fp(f.price), "qty": inst.fq(f.qty),
                "quoteQty": fmt(f.qty * f.price, 5), "realizedPnl": fmt(f.realized, 8), "side": o.side,
                "positionSide": "BOTH", "symbol": inst.symbol, "time": f.time}
    return {"symbol": inst.symbol, "id": f.trade_id, "orderId": o.id, "orderListId": -1, "price": fmt(f.price, 8),
            "qty": fmt(f.qty, 8), "quoteQty": fmt(f.qty * f.price, 8), "commission": fmt(f.fee, 8),
            "commissionAsset": f.fee_asset, "time": f.time, "isBuyer": o.side == "BUY", "isMaker": f.maker,
            "isBestMatch": True}


def listen_key(sim, p, method):
    if method == "POST":
        # The venue hands out the live key again while it is valid.
        key = next(iter(sim.listen_keys), None) or _new_key(sim)
        return {"listenKey": key}
    if method == "PUT":
        if not sim.listen_keys:
            raise VenueError(-1125, "This listenKey does not exist.")
        for k in sim.listen_keys:
            sim.listen_keys[k] = time.monotonic()
        return {}
    sim.listen_keys.clear()
    return {}


def _new_key(sim):
    import secrets
    key = secrets.token_urlsafe(45)[:60]
    sim.listen_keys[key] = time.monotonic()
    return key


# ---- spot --------------------------------------------------------------------------------

def spot_exchange_info(sim, p):
    symbols = []
    for inst in sim.engines[SPOT].instruments.values():
        symbols.append({
            "symbol": inst.symbol, "status": "TRADING", "baseAsset": inst.base, "baseAssetPrecision": 8,
            "quoteAsset": inst.quote, "quotePrecision": 8, "quoteAssetPrecision": 8, "baseCommissionPrecision": 8,
            "quoteCommissionPrecision": 8,
            "orderTypes": ["LIMIT", "LIMIT_MAKER", "MARKET", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"],
            "icebergAllowed": True, "ocoAllowed": True, "otoAllowed": True, "quoteOrderQtyMarketAllowed": True,
            "allowTrailingStop": True, "cancelReplaceAllowed": True, "isSpotTradingAllowed": True,
            "isMarginTradingAllowed": True,
            "filters": [
                {"filterType": "PRICE_FILTER", "minPrice": fmt(inst.tick, 8), "maxPrice": "1000000.00000000",
                 "tickSize": fmt(inst.tick, 8)},
                {"filterType": "LOT_SIZE", "minQty": fmt(inst.min_qty, 8), "maxQty": "9000.00000000",
                 "stepSize": fmt(inst.step, 8)},
                {"filterType": "ICEBERG_PARTS", "limit": 10},
                {"filterType": "MARKET_LOT_SIZE", "minQty": "0.00000000", "maxQty": "100.00000000",
                 "stepSize": "0.00000000"},
                {"filterType": "TRAILING_DELTA", "minTrailingAboveDelta": 10, "maxTrailingAboveDelta": 2000,
                 "minTrailingBelowDelta": 10, "maxTrailingBelowDelta": 2000},
                {"filterType": "PERCENT_PRICE_BY_SIDE", "bidMultiplierUp": "5", "bidMultiplierDown": "0.2",
                 "askMultiplierUp": "5", "askMultiplierDown": "0.2", "avgPriceMins": 5},
                {"filterType": "NOTIONAL", "minNotional": fmt(inst.min_notional, 8), "applyMinToMarket": True,
                 "maxNotional": "9000000.00000000", "applyMaxToMarket": False, "avgPriceMins": 5},
                {"filterType": "MAX_NUM_ORDERS", "maxNumOrders": 200},
                {"filterType": "MAX_NUM_ALGO_ORDERS", "maxNumAlgoOrders": 5}],
            "permissions": [], "permissionSets": [["SPOT", "MARGIN"]], "defaultSelfTradePreventionMode": "EXPIRE_MAKER",
            "allowedSelfTradePreventionModes": ["EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"]})
    return {"timezone": "UTC", "serverTime": now_ms(),
            "rateLimits": [{"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE", "intervalNum": 1, "limit": 6000}],
            "exchangeFilters": [], "symbols": symbols}


def spot_account(sim, p):
    eng = sim.engines[SPOT]
    omit = str(p.get("omitZeroBalances", "false")).lower() == "true"
    balances = [{"asset": a, "free": fmt(b[0], 8), "locked": fmt(b[1], 8)} for a, b in sorted(eng.balances.items())
                if not (omit and b[0] == 0 and b[1] == 0)]
    rate = fmt(eng.maker_fee, 8), fmt(eng.taker_fee, 8)
    return {"makerCommission": int(eng.maker_fee * 10000), "takerCommission": int(eng.taker_fee * 10000),
            "buyerCommission": 0, "sellerCommission": 0,
            "commissionRates": {"maker": rate[0], "taker": rate[1], "buyer": "0.00000000", "seller": "0.00000000"},
            "canTrade": sim.can_trade, "canWithdraw": True, "canDeposit": True, "brokered": False,
            "requireSelfTradePrevention": False, "preventSor": False, "updateTime": eng.account_ms, "accountType": "SPOT",
            "balances": balances, "permissions": ["SPOT"], "uid": 354937868}


def user_assets(sim, p):
    eng = sim.engines[SPOT]
    btc_price = (sim.books[SPOT]["BTCUSDT"].bid + sim.books[SPOT]["BTCUSDT"].ask) / 2
    out = []
    for a, (free, locked) in sorted(eng.balances.items()):
        if free + locked == 0:
            continue
        if a == "BTC":
            val = free + locked
        elif a == "USDT":
            val = (free + locked) / btc_price
        else:
            book = sim.books[SPOT].get(a + "BTC")
            val = (free + locked) * ((book.bid + book.ask) / 2) if book else Decimal(0)
        out.append({"asset": a, "free": fmt(free, 8), "locked": fmt(locked, 8), "freeze": "0", "withdrawing": "0",
                    "ipoable": "0", "btcValuation": fmt(val, 8)})
    return out


def ticker_price(sim, p):
    sym = p.get("symbol")
    book = sim.books[SPOT].get(sym)
    if book is None:
        raise VenueError(-1121, "Invalid symbol.")
    return {"symbol": sym, "price": book.inst.fp((book.bid + book.ask) / 2)}


def portfolio_account(sim, p):
    # The simulated account is an ordinary one: the venue refuses the portfolio-margin view.
    raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)


ROUTES = {
    ("GET", "/fapi/v1/ping"): (NONE, lambda s, p: {}),
    ("GET", "/fapi/v1/time"): (NONE, lambda s, p: {"serverTime": now_ms()}),
    ("GET", "/fapi/v1/exchangeInfo"): (NONE, futures_exchange_info),
    ("GET", "/fapi/v1/ticker/bookTicker"): (NONE, lambda s, p: book_tickers(s, FUTURES, p)),
    ("GET", "/fapi/v1/continuousKlines"): (NONE, lambda s, p: klines(s, FUTURES, p.get("pair"), p)),
    ("GET", "/fapi/v1/klines"): (NONE, lambda s, p: klines(s, FUTURES, p.get("symbol"), p)),
    ("GET", "/fapi/v3/balance"): (SIGNED, futures_balance),
    ("GET", "/fapi/v2/balance"): (SIGNED, futures_balance),
    ("GET", "/fapi/v3/positionRisk"): (SIGNED, lambda s, p: futures_positions(s)),
    ("GET", "/fapi/v3/account"): (SIGNED, futures_account),
    ("GET", "/fapi/v1/openOrders"): (SIGNED, lambda s, p: open_orders(s, FUTURES, p)),
    ("GET", "/fapi/v1/commissionRate"): (SIGNED, lambda s, p: {
        "symbol": p.get("symbol", "BTCUSDT"), "makerCommissionRate": str(s.engines[FUTURES].maker_fee),
        "takerCommissionRate": str(s.engines[FUTURES].taker_fee)}),
    ("GET", "/fapi/v1/income"): (SIGNED, income),
    ("GET", "/fapi/v1/userTrades"): (SIGNED, lambda s, p: account_trades(s, FUTURES, "/fapi/v1/userTrades", p)),
    ("POST", "/fapi/v1/listenKey"): (KEY, lambda s, p: listen_key(s, p, "POST")),
    ("PUT", "/fapi/v1/listenKey"): (KEY, lambda s, p: listen_key(s, p, "PUT")),
    ("DELETE", "/fapi/v1/listenKey"): (KEY, lambda s, p: listen_key(s, p, "DELETE")),
    ("GET", "/fapi/v1/positionSide/dual"): (SIGNED, lambda s, p: {"dualSidePosition": s.dual_side}),
    ("DELETE", "/fapi/v1/order"): (SIGNED, lambda s, p: cancel_order(s, FUTURES, p)),
    ("GET", "/fapi/v1/order"): (SIGNED, lambda s, p: query_order(s, FUTURES, p)),
    ("POST", "/fapi/v1/stock/contract"): (SIGNED, lambda s, p: {"code": 200, "msg": "success"}),
    ("GET", "/api/v3/ping"): (NONE, lambda s, p: {}),
    ("GET", "/api/v3/time"): (NONE, lambda s, p: {"serverTime": now_ms()}),
    ("GET", "/api/v3/exchangeInfo"): (NONE, spot_exchange_info),
    ("GET", "/api/v3/ticker/bookTicker"): (NONE, lambda s, p: book_tickers(s, SPOT, p)),
    ("GET", "/api/v3/ticker/price"): (NONE, ticker_price),
    ("GET", "/api/v3/klines"): (NONE, lambda s, p: klines(s, SPOT, p.get("symbol"), p)),
    ("GET", "/api/v3/account"): (SIGNED, spot_account),
    ("GET", "/api/v3/openOrders"): (SIGNED, lambda s, p: open_orders(s, SPOT, p)),
    ("GET", "/api/v3/myTrades"): (SIGNED, lambda s, p: account_trades(s, SPOT, "/api/v3/myTrades", p)),
    ("DELETE", "/api/v3/order"): (SIGNED, lambda s, p: cancel_order(s, SPOT, p)),
    ("GET", "/api/v3/order"): (SIGNED, lambda s, p: query_order(s, SPOT, p)),
    ("POST", "/sapi/v1/asset/getUserAsset"): (SIGNED, user_assets),
    ("GET", "/sapi/v1/portfolio/account"): (SIGNED, portfolio_account),
}


async def handle(sim, request, entry):
    try:
        route = ROUTES.get((request.method, request.path))
        if route is None:
            sim.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
            raise VenueError(-1000 if request.path.startswith(("/fapi", "/api", "/sapi")) else -1,
                             "Unknown endpoint.", 404)
        security, fn = route
        raw = request.rel_url.raw_query_string
        body = (await request.text()) if request.can_read_body else ""
        params = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
        params.update(urllib.parse.parse_qsl(body, keep_blank_values=True))
        if security != NONE:
            authorize(sim, request, raw, body, params, security)
        refused = refusal(sim, request.path)
        if refused is not None:
            entry["refused"] = True
            raise refused
        result = fn(sim, params)
        entry["status"] = 200
        return _json(result)
    except (ValueError, TypeError, KeyError):
        entry["status"], entry["code"] = 400, -1100
        return _json({"code": -1100, "msg": "Illegal characters found in a parameter."}, 400)
    except VenueError as e:
        entry["status"] = e.status
        entry["code"] = e.code
        return _json(e.body(), e.status)


def authorize(sim, request, raw, body, params, security):
    api_key = request.headers.get("X-MBX-APIKEY")
    if not api_key:
        raise VenueError(-2014, "API-key format invalid.", 401)
    key = sim.keys.get(api_key)
    if key is None:
        raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
    if security != SIGNED:
        return
    payload, sig = split_signed_query(raw)
    if sig is None and body:
        payload_b, sig = split_signed_query(body)
        payload = payload + payload_b
    elif body:
        payload = payload + body
    if not sig:
        raise VenueError(-1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.")
    if not key.verify(payload, sig):
        sim.note_unhandled("rest", f"{request.method} {request.path}", "signature not valid")
        raise VenueError(-1022, "Signature for this request is not valid.")
    sim.check_timestamp(params)


# ---- control surface -----------------------------------------------------------------------

def refusal(sim, path):
    """The error a refused path is answered with while its refusal lasts, else None. A refusal
    that lasts some seconds counts them from the first request it refuses."""
    r = sim.refusals.get(path)
    if r is None:
        return None
    now = time.monotonic()
    if r["seconds"] is not None:
        if r["until"] is None:
            r["until"] = now + r["seconds"]
        elif now >= r["until"]:
            del sim.refusals[path]
            return None
    return VenueError(r["code"], r["msg"], r["status"])


def control_extra(sim, op, body):
    """Binance's own control operations."""
    if op == "refuse":
        # A signed request to `path` is answered with the venue's error body under `status` for
        # `seconds` from the first one refused (absent: until told otherwise; 0 ends it).
        path = body["path"]
        seconds = body.get("seconds")
        if seconds is not None and float(seconds) <= 0:
            sim.refusals.pop(path, None)
        else:
            sim.refusals[path] = {"status": int(body["status"]), "code": int(body["code"]), "msg": str(body["msg"]),
                                  "seconds": None if seconds is None else float(seconds), "until": None}
        return _json({"refusing": sorted(sim.refusals)})
    if op == "expire_listen_key":
        # The venue tells the stream its key is gone and stops serving it.
        for key in list(sim.listen_keys):
            sim.push_user(FUTURES, {"e": "listenKeyExpired", "E": now_ms(), "listenKey": key})
        sim.listen_keys.clear()
        return _json({"ok": True})
    if op == "funding":
        row = {"symbol": body["symbol"], "incomeType": "FUNDING_FEE", "income": str(body["income"]), "asset": "USDT",
               "info": "FUNDING_FEE", "time": int(body.get("time", now_ms())), "tranId": 9689322392 + len(sim.funding),
               "tradeId": ""}
        sim.funding.append(row)
        sim.engines[FUTURES].wallet["USDT"] += Decimal(str(body["income"]))
        return _json(row)
    return None
