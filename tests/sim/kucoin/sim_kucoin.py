"""The KuCoin front-end of the simulated venue, written from KuCoin's public API pages: REST
(KC-API-* headers, HMAC-SHA256 in Base64 over timestamp + method + endpoint + body, key version 2
with the signed passphrase), the stream tokens ("bullet"), the WebSocket protocol (welcome,
ping/pong, subscribe/ack), the private topics and the public ticker and candle topics, for USDT
perpetual futures (sizes in contracts) and spot on the shared core.

Futures REST answers on its own port (KuCoin serves it on a host of its own); spot REST, the
WebSocket endpoint and the control surface share the main port.

`/_sim/late_bookings` (answer "error") answers the next placements HTTP 500 {"code": "500000", "msg":
"Internal Server Error"} and books them later, or never. `/_sim/account {"spot_lookup_not_found":
"400100"}` makes the spot lookup by clientOid answer an order it does not hold with HTTP 400 {"code":
"400100", "msg": "order not exist."} rather than success with no data. `/_sim/account {"lose_pushes":
true}` loses every private push until it is set false, while the streams stay open and answer pings (a
venue whose push pipeline stalls).
"""

import base64
import hashlib
import hmac
import itertools
import json
import os
import secrets
import sys
from decimal import Decimal

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402

FUT, SPOT_M = "futures", "spot"
TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
TIF = {"GTC": E.GTC, "IOC": E.IOC, "FOK": E.FOK}
PRIVATE = {FUT: ("/contractMarket/tradeOrders", "/contract/positionAll", "/contractAccount/wallet"),
           SPOT_M: ("/spotMarket/tradeOrders", "/account/balance")}
PING_INTERVAL_MS = 18000


class Key:
    def __init__(self, api_key, secret, passphrase):
        self.api_key, self.secret, self.passphrase = api_key, secret, passphrase

    def sign(self, text):
        return base64.b64encode(hmac.new(self.secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


class VenueError(Exception):
    def __init__(self, code, msg, status=200):
        super().__init__(msg)
        self.code, self.msg, self.status = code, msg, status


def default_instruments():
    def fut(name, base, tick, mult, price):
        return Instrument(FUT, DERIVATIVE, name, base, "USDT", tick, "1", "1", "0", price, settle="USDT",
                          multiplier=mult)

    def spot(name, base, quote, tick, step, min_qty, min_quote, price):
        return Instrument(SPOT_M, SPOT, name, base, quote, tick, step, min_qty, min_quote, price)

    return [fut("XBTUSDTM", "XBT", "0.1", "0.001", "60000"), fut("ETHUSDTM", "ETH", "0.01", "0.01", "3000"),
            spot("BTC-USDT", "BTC", "USDT", "0.1", "0.00000001", "0.00001", "0.1", "60000"),
            spot("ETH-BTC", "ETH", "BTC", "0.00001", "0.0000001", "0.0001", "0.00001", "0.05")]


class SpotEngine(E.Engine):
    """KuCoin charges a spot trade's fee in the pair's fee currency, its quote, on either side."""

    def fee_for(self, order, qty, price, maker):
        rate = self.maker_fee if maker else self.taker_fee
        return (qty * price * rate).quantize(self.fee_quantum), order.inst.quote


# A request the venue answers with "data": null (an order it does not hold).
NO_DATA = object()


def ok(data):
    return {"code": "200000", "data": data}


class Conn(core.Conn):
    @property
    def kind(self):
        if any(s in PRIVATE[self.market] for s in self.streams) or self.role == USER:
            return USER
        return MARKET


class Sim(core.Venue):
    name = "kucoin"
    conn_class = Conn
    late_answers = ("error",)

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), fut_fees=("0.0002", "0.0006"),
                 spot_fees=("0.001", "0.001")):
        self.fut_fees, self.spot_fees = fut_fees, spot_fees
        self.ids = itertools.count(0x6720000000000000)
        self.tokens = {}  # token -> (market, private key or None)
        self.fut_port = None
        self.account_mode = "CLASSIC"
        self.position_mode = 0
        # How the spot lookup by clientOid answers for an order it does not hold: "no_data" (success
        # with no data) or "400100" (the code's "order not exist." refusal, HTTP 400).
        self.spot_lookup_not_found = "no_data"
        self.lose_pushes = False
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        self.engines = {
            FUT: E.Engine(FUT, self.instruments, None, *self.fut_fees, listener=self, derivative=True,
                          wallet={"USDT": "100000"}),
            SPOT_M: SpotEngine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    def new_id(self):
        return f"{next(self.ids):x}"

    async def start(self, host="127.0.0.1", port=0, tls=None):
        port = await super().start(host, port, tls)
        site = web.TCPSite(self.runner, host, 0)
        await site.start()
        self.fut_port = site._server.sockets[0].getsockname()[1]
        return port

    def market_of(self, request):
        sock = request.transport.get_extra_info("sockname") if request.transport else None
        return FUT if sock and sock[1] == self.fut_port else SPOT_M

    def routes(self, app):
        app.router.add_get("/endpoint", self.ws_endpoint)

    def endpoints_toml(self, host="127.0.0.1"):
        return (f'# KuCoin simulator on loopback\nkucoin.spot.rest = "{self.http_base(host)}"\n'
                f'kucoin.futures.rest = "http://{host}:{self.fut_port}"\n')

    def rate_limit_response(self, request, retry_after):
        return core.json_response({"code": "429000", "msg": "Too Many Requests"}, 429,
                                  {"gw-ratelimit-limit": "2000", "gw-ratelimit-remaining": "0",
                                   "gw-ratelimit-reset": str(int(retry_after) * 1000)})

    def account_switch(self, body):
        if "account_mode" in body:
            self.account_mode = body["account_mode"]
        if "position_mode" in body:
            self.position_mode = int(body["position_mode"])
        if "spot_lookup_not_found" in body:
            if body["spot_lookup_not_found"] not in ("no_data", "400100"):
                raise ValueError("spot_lookup_not_found is no_data or 400100")
            self.spot_lookup_not_found = body["spot_lookup_not_found"]
        if "lose_pushes" in body:
            self.lose_pushes = bool(body["lose_pushes"])
        return {"account_mode": self.account_mode, "position_mode": self.position_mode,
                "spot_lookup_not_found": self.spot_lookup_not_found, "lose_pushes": self.lose_pushes}

    # ---- records ---------------------------------------------------------------------------

    def fut_order_row(self, o):
        return {"id": o.id, "symbol": o.inst.symbol, "type": "limit", "side": o.side.lower(),
                "price": o.inst.fp(o.price), "size": int(o.qty), "value": plain(o.qty * o.inst.multiplier * o.price),
                "dealValue": plain(o.cum_quote * o.inst.multiplier), "dealSize": int(o.filled), "stp": "",
                "stop": "", "stopPriceType": "", "stopTriggered": False, "stopPrice": None,
                "timeInForce": o.tif_label or "GTC", "postOnly": o.tif == E.POST_ONLY, "hidden": False,
                "iceberg": False, "leverage": "3", "forceHold": False, "closeOrder": False, "visibleSize": 0,
                "clientOid": o.client_id or "", "remark": None, "tags": "", "isActive": o.open,
                "cancelExist": o.status == "CANCELED", "createdAt": o.time, "updatedAt": o.update_time,
                "endAt": None if o.open else o.update_time, "orderTime": o.time * 1000000, "settleCurrency": "USDT",
                "marginMode": "CROSS", "status": "open" if o.open else "done", "filledSize": int(o.filled),
                "filledValue": plain(o.cum_quote * o.inst.multiplier), "reduceOnly": o.reduce_only}

    def spot_order_row(self, o):
        return {"id": o.id, "symbol": o.inst.symbol, "opType": "DEAL", "type": "limit", "side": o.side.lower(),
                "price": o.inst.fp(o.price), "size": plain(o.qty), "funds": "0", "dealFunds": plain(o.cum_quote),
                "dealSize": plain(o.filled), "fee": plain(o.cum_fee), "feeCurrency": o.inst.quote, "stp": "",
                "stop": "", "stopTriggered": False, "stopPrice": "0", "timeInForce": o.tif_label or "GTC",
                "postOnly": o.tif == E.POST_ONLY, "hidden": False, "iceberg": False, "visibleSize": "0",
                "cancelAfter": 0, "channel": "API", "clientOid": o.client_id or "", "remark": None, "tags": None,
                "isActive": o.open, "cancelExist": o.status == "CANCELED", "createdAt": o.time,
                "tradeType": "TRADE"}

    def fill_row(self, f):
        o = f.order
        if o.inst.market == FUT:
            return {"symbol": o.inst.symbol, "tradeId": str(f.trade_id), "orderId": o.id, "side": o.side.lower(),
                    "liquidity": "maker" if f.maker else "taker", "forceTaker": False, "price": o.inst.fp(f.price),
                    "size": int(f.qty), "value": plain(f.qty * o.inst.multiplier * f.price),
                    "feeRate": self.fut_fees[0] if f.maker else self.fut_fees[1], "fixFee": "0",
                    "feeCurrency": "USDT", "stop": "", "fee": plain(f.fee), "orderType": "limit",
                    "tradeType": "trade", "createdAt": o.time, "settleCurrency": "USDT", "openFeePay": plain(f.fee),
                    "closeFeePay": "0", "tradeTime": f.time * 1000000, "marginMode": "CROSS"}
        return {"symbol": o.inst.symbol, "tradeId": str(f.trade_id), "orderId": o.id, "counterOrderId": "cp",
                "side": o.side.lower(), "liquidity": "maker" if f.maker else "taker", "forceTaker": False,
                "price": o.inst.fp(f.price), "size": plain(f.qty), "funds": plain(f.qty * f.price),
                "fee": plain(f.fee), "feeRate": self.spot_fees[0], "feeCurrency": f.fee_asset, "stop": "",
                "type": "limit", "createdAt": f.time, "tradeType": "TRADE"}

    def fut_positions(self, only=None):
        rows = []
        for sym, (amt, entry) in self.engines[FUT].positions.items():
            if only and sym not in only:
                continue
            rows.append({"id": sym, "symbol": sym, "autoDeposit": False, "crossMode": True, "currentQty": int(amt),
                         "avgEntryPrice": plain(entry) if amt else "0", "isOpen": amt != 0,
                         "currentTimestamp": now_ms(), "settleCurrency": "USDT", "marginMode": "CROSS",
                         "realLeverage": 1, "leverage": 3})
        return rows

    def spot_accounts(self):
        return [{"id": f"acc-{a}", "currency": a, "type": "trade", "balance": plain(free + locked),
                 "available": plain(free), "holds": plain(locked)}
                for a, (free, locked) in sorted(self.engines[SPOT_M].balances.items())]

    # ---- engine events -----------------------------------------------------------------------

    def push(self, market, topic, subject, data):
        if self.lose_pushes:
            return
        for c in list(self.conns):
            if c.market == market and topic in c.streams:
                c.send({"type": "message", "topic": topic, "subject": subject, "channelType": "private",
                        "data": data})

    def order_event(self, engine, order, event, fill=None):
        t = now_ms()
        kind = {"NEW": "open", "TRADE": "match", "CANCELED": "canceled", "EXPIRED": "canceled",
                "AMENDED": "update"}.get(event, "update")
        if event == "TRADE" and not order.open:
            kind = "match"
        fut = engine.market == FUT
        size = (lambda q: str(int(q))) if fut else plain
        data = {"orderId": order.id, "symbol": order.inst.symbol, "type": kind,
                "status": "open" if order.open else "done", "orderType": "limit", "side": order.side.lower(),
                "price": order.inst.fp(order.price), "size": size(order.qty),
                "remainSize": size(order.qty - order.filled if order.open else 0), "filledSize": size(order.filled),
                "canceledSize": size(order.qty - order.filled if order.status in ("CANCELED", "EXPIRED") else 0),
                "clientOid": order.client_id or "", "orderTime": order.time * 1000000 if fut else order.time,
                "ts": t * 1000000}
        if fill is not None:
            data.update({"matchSize": size(fill.qty), "matchPrice": order.inst.fp(fill.price),
                         "tradeId": str(fill.trade_id), "liquidity": "maker" if fill.maker else "taker"})
            if not fut:  # the spot push names the fee charged, never its amount
                data["feeType"] = "makerFee" if fill.maker else "takerFee"
        topic = "/contractMarket/tradeOrders" if fut else "/spotMarket/tradeOrders"
        self.push(engine.market, topic, "orderChange" if not fut else "symbolOrderChange", data)
        if fill is not None and not order.open:
            done = dict(data, type="filled", status="done")
            for k in ("matchSize", "matchPrice", "tradeId", "liquidity", "feeType"):
                done.pop(k, None)
            self.push(engine.market, topic, "orderChange" if not fut else "symbolOrderChange", done)

    def account_event(self, engine, symbols, assets):
        t = now_ms()
        if engine.market == FUT:
            for row in self.fut_positions(symbols):
                self.push(FUT, "/contract/positionAll", "position.change", row)
            total = engine.wallet.get("USDT", Decimal(0))
            self.push(FUT, "/contractAccount/wallet", "availableBalance.change",
                      {"availableBalance": fmt(total, 8), "holdBalance": "0", "currency": "USDT",
                       "timestamp": str(t)})
        else:
            for a in assets:
                free, locked = engine.balances.get(a, [Decimal(0), Decimal(0)])
                self.push(SPOT_M, "/account/balance", "account.balance",
                          {"accountId": f"acc-{a}", "currency": a, "total": plain(free + locked),
                           "available": plain(free), "hold": plain(locked), "availableChange": "0",
                           "holdChange": "0", "relationEvent": "trade.setted", "relationEventId": str(t),
                           "relationContext": {}, "time": str(t)})

    # ---- REST --------------------------------------------------------------------------------

    PUBLIC = ("/api/v1/contracts/active", "/api/v2/symbols", "/api/v1/market/allTickers", "/api/v1/bullet-public")

    async def handle_rest(self, request, entry):
        body = await request.text() if request.can_read_body else ""
        market = self.market_of(request)
        entry["market"] = market
        try:
            key = None
            if request.path not in self.PUBLIC:
                key = self.authorize(request, body)
            data = self.rest_call(market, request.method, request.path, dict(request.query), body, key)
            if data is NO_DATA:
                entry["status"] = 200
                return core.json_response(ok(None))
            if data is None:
                self.note_unhandled("rest", f"{market} {request.method} {request.path}", "no such endpoint")
                entry["status"] = 404
                return core.json_response({"code": "404000", "msg": "Url Not Found"}, 404)
            entry["status"] = 200
            return core.json_response(ok(data))
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return core.json_response({"code": e.code, "msg": e.msg}, e.status)

    def authorize(self, request, body):
        h = request.headers
        where = f"{request.method} {request.path}"
        key = self.keys.get(h.get("KC-API-KEY", ""))
        if key is None:
            self.note_unhandled("rest", where, "unknown or missing KC-API-KEY")
            raise VenueError("400003", "KC-API-KEY not exists", 401)
        ts = h.get("KC-API-TIMESTAMP", "")
        if not ts.isdigit() or abs(int(ts) - now_ms()) > 5000:
            self.note_unhandled("rest", where, f"KC-API-TIMESTAMP {ts!r}")
            raise VenueError("400002", "KC-API-TIMESTAMP Invalid", 401)
        if h.get("KC-API-KEY-VERSION") != "2" or h.get("KC-API-PASSPHRASE") != key.sign(key.passphrase):
            self.note_unhandled("rest", where, "passphrase or key version")
            raise VenueError("400004", "KC-API-PASSPHRASE error", 401)
        endpoint = request.path + ("?" + request.query_string if request.query_string else "")
        if not hmac.compare_digest(key.sign(ts + request.method + endpoint + body), h.get("KC-API-SIGN", "")):
            self.note_unhandled("rest", where, "signature not valid")
            raise VenueError("400005", "Signature error", 401)
        if request.method in ("POST", "PUT") and body and h.get("Content-Type", "").split(";")[0] != "application/json":
            self.note_unhandled("rest", where, "body without Content-Type application/json")
            raise VenueError("415000", "Unsupported Media Type", 415)
        return key

    def page(self, rows, p):
        cur, size = int(p.get("currentPage", 1)), int(p.get("pageSize", 50))
        total_page = max(1, -(-len(rows) // size))
        return {"currentPage": cur, "pageSize": size, "totalNum": len(rows), "totalPage": total_page,
                "items": rows[(cur - 1) * size: cur * size]}

    def order_by_client_oid(self, eng, fut, cid):
        """The order of that clientOid, active or done; no data when the venue has none."""
        order = eng.find(client_id=cid) if cid else None
        if order is None and not fut and self.spot_lookup_not_found == "400100":
            raise VenueError("400100", "order not exist.", 400)
        if order is None:
            return NO_DATA
        if fut:
            return dict(self.fut_order_row(order), avgDealPrice=plain(order.avg()))
        return self.spot_order_row(order)

    def order_by_id(self, eng, fut, oid):
        """GET /api/v1/orders/{orderId}: the order, active or done. Spot answers an order it does not
        hold with 400100 ("the order does not exist"), futures with no data."""
        order = eng.find(order_id=oid)
        if order is None:
            if fut:
                return NO_DATA
            raise VenueError("400100", "order not exist.", 400)
        if fut:
            return dict(self.fut_order_row(order), avgDealPrice=plain(order.avg()))
        return self.spot_order_row(order)

    def rest_call(self, market, method, path, p, body, key):
        eng = self.engines[market]
        fut = market == FUT
        if method == "POST" and path in ("/api/v1/bullet-public", "/api/v1/bullet-private"):
            token = secrets.token_urlsafe(24) + "=="
            self.tokens[token] = (market, key if path.endswith("private") else None)
            return {"token": token, "instanceServers": [
                {"endpoint": self.ws_base() + "/endpoint", "encrypt": True, "protocol": "websocket",
                 "pingInterval": PING_INTERVAL_MS, "pingTimeout": 10000}]}
        if method == "POST" and path == "/api/v1/orders":
            placement = json.loads(body or "{}")
            self.late_placement(eng, market, placement)
            return self.place(eng, market, placement)
        if method == "DELETE":
            prefix = "/api/v1/orders/client-order/" if fut else "/api/v1/order/client-order/"
            if not path.startswith(prefix):
                return None
            cid = path[len(prefix):]
            order = next((o for o in eng.orders.values() if o.client_id == cid and o.open), None)
            if fut and p.get("symbol") is None:
                self.note_unhandled("rest", f"cancel {cid}", "futures cancel without symbol")
            if order is None:
                if fut:
                    raise VenueError("100004", "Order not exist or not allow to be cancelled", 400)
                raise VenueError("400100", "order_not_exist_or_not_allow_to_cancel", 400)
            eng.cancel(order)
            return {"clientOid": cid} if fut else {"cancelledOrderId": order.id, "clientOid": cid}
        if method != "GET":
            return None
        if (fut and path == "/api/v1/orders/byClientOid") or (not fut and path.startswith("/api/v1/order/client-order/")):
            return self.order_by_client_oid(eng, fut, p.get("clientOid") if fut else path.rsplit("/", 1)[1])
        if path.startswith("/api/v1/orders/") and path.count("/") == 4:
            return self.order_by_id(eng, fut, path.rsplit("/", 1)[1])
        if path == "/api/ua/v1/account/mode":
            return {"selfAccountMode": self.account_mode, "accountMode": self.account_mode}
        if fut and path == "/api/v2/position/getPositionMode":
            return {"positionMode": self.position_mode}
        if fut and path == "/api/v1/contracts/active":
            return [{"symbol": i.symbol, "rootSymbol": "USDT", "type": "FFWCSX", "baseCurrency": i.base,
                     "quoteCurrency": "USDT", "settleCurrency": "USDT", "maxOrderQty": 1000000,
                     "maxPrice": 1000000.0, "lotSize": 1, "tickSize": float(i.tick), "indexPriceTickSize": 0.01,
                     "multiplier": float(i.multiplier), "makerFeeRate": float(self.fut_fees[0]),
                     "takerFeeRate": float(self.fut_fees[1]), "isDeleverage": True, "isQuanto": False,
                     "isInverse": False, "markMethod": "FairPrice", "status": "Open", "maxLeverage": 125}
                    for i in eng.instruments.values()]
        if fut and path == "/api/v1/account-overview":
            cur = p.get("currency", "XBT")
            total = eng.wallet.get(cur, Decimal(0))
            return {"accountEquity": float(total), "unrealisedPNL": 0, "marginBalance": float(total),
                    "positionMargin": 0, "orderMargin": 0, "frozenFunds": 0, "availableBalance": float(total),
                    "currency": cur, "riskRatio": 0}
        if fut and path == "/api/v1/positions":
            return [r for r in self.fut_positions() if r["currentQty"] != 0]
        if path == "/api/v1/orders":
            if p.get("status") != "active":
                self.note_unhandled("rest", f"orders status={p.get('status')}", "only active orders are listed")
                raise VenueError("400100", "status", 400)
            rows = [self.fut_order_row(o) if fut else self.spot_order_row(o)
                    for o in sorted(eng.open_orders(), key=lambda o: o.time)]
            return self.page(rows, p)
        if path == "/api/v1/trade-fees":
            maker, taker = plain(eng.maker_fee), plain(eng.taker_fee)
            names = [p.get("symbol", "")] if fut else p.get("symbols", "").split(",")
            if not all(n in eng.instruments for n in names) or len(names) > 10:
                self.note_unhandled("rest", f"trade-fees {p}", "unknown symbol")
                raise VenueError("400100", "symbol not exists", 400)
            rows = [{"symbol": n, "takerFeeRate": taker, "makerFeeRate": maker} for n in names]
            return rows[0] if fut else rows
        if path == "/api/v1/fills":
            start = int(p.get("startAt", 0))
            rows = [self.fill_row(f) for f in sorted(eng.fills, key=lambda f: -f.time)
                    if f.order.inst.symbol == p.get("symbol") and f.time >= start]
            return self.page(rows, p)
        if not fut and path == "/api/v2/symbols":
            return [{"symbol": i.symbol, "name": i.symbol, "baseCurrency": i.base, "quoteCurrency": i.quote,
                     "feeCurrency": i.quote, "market": "USDS", "baseMinSize": plain(i.min_qty),
                     "quoteMinSize": plain(i.min_notional), "baseMaxSize": "10000000000",
                     "quoteMaxSize": "99999999", "baseIncrement": plain(i.step), "quoteIncrement": "0.000001",
                     "priceIncrement": plain(i.tick), "priceLimitRate": "0.1", "minFunds": plain(i.min_notional),
                     "isMarginEnabled": False, "enableTrading": True, "feeCategory": 1,
                     "makerFeeCoefficient": "1.00", "takerFeeCoefficient": "1.00", "st": False}
                    for i in eng.instruments.values()]
        if not fut and path == "/api/v1/accounts":
            return self.spot_accounts()
        if not fut and path == "/api/v1/market/allTickers":
            return {"time": now_ms(), "ticker": [
                {"symbol": s, "symbolName": s, "buy": b.inst.fp(b.bid), "bestBidSize": plain(b.bid_qty),
                 "sell": b.inst.fp(b.ask), "bestAskSize": plain(b.ask_qty), "last": b.inst.fp(b.bid),
                 "changeRate": "0", "changePrice": "0", "high": b.inst.fp(b.ask), "low": b.inst.fp(b.bid),
                 "vol": "0", "volValue": "0", "averagePrice": b.inst.fp(b.bid), "takerFeeRate": "0.001",
                 "makerFeeRate": "0.001", "takerCoefficient": "1", "makerCoefficient": "1"}
                for s, b in self.books[SPOT_M].items()]}
        return None

    def late_placement(self, eng, market, placement):
        """Raises the venue's server error (HTTP 500) for a placement `/_sim/late_bookings` takes,
        after handing it to be booked later."""
        booking = self.late_bookings.take(placement.get("clientOid") or None)
        if booking is None:
            return
        self.late_bookings.later(booking, eng, lambda: self.place(eng, market, placement))
        raise VenueError("500000", "Internal Server Error", 500)

    def place(self, eng, market, a):
        fut = market == FUT
        inst = eng.instruments.get(a.get("symbol"))
        if inst is None:
            raise VenueError("100003" if fut else "400100", "Contract parameter invalid", 400)
        cid = a.get("clientOid", "")
        if not cid or len(cid) > 40:
            self.note_unhandled("rest", "place", f"clientOid {cid!r}")
            raise VenueError("400100", "clientOid", 400)
        side = {"buy": E.BUY, "sell": E.SELL}.get(a.get("side"))
        if side is None or a.get("type", "limit") != "limit":
            raise VenueError("400100", "side or type", 400)
        tif_text = a.get("timeInForce", "GTC")
        if tif_text not in TIF or (fut and tif_text == "FOK"):
            self.note_unhandled("rest", "place", f"timeInForce {tif_text!r}")
            raise VenueError("400100", "timeInForce", 400)
        tif = E.POST_ONLY if a.get("postOnly") is True else TIF[tif_text]
        if fut:
            size = a.get("size")
            if not isinstance(size, int) or size <= 0:
                self.note_unhandled("rest", "place", f"size {size!r} is not a whole number of contracts")
                raise VenueError("100001", "size", 400)
            qty = Decimal(size)
            if a.get("marginMode") not in (None, "ISOLATED", "CROSS"):
                raise VenueError("100001", "marginMode", 400)
        else:
            qty = Decimal(str(a.get("size", "0")))
        price = Decimal(str(a.get("price", "0")))
        try:
            order = eng.place(inst, side, tif, price, qty, cid, a.get("reduceOnly") is True and fut,
                              tif_label=None if tif == E.POST_ONLY else tif_text, new_id=self.new_id)
        except E.Reject as r:
            if r.reason == E.POST_ONLY_CROSS:
                # KuCoin takes a post-only order that would trade, then cancels it.
                oid = self.new_id()
                self.post_only_cancel(market, inst, side, price, qty, cid, oid)
                return {"orderId": oid, "clientOid": cid}
            raise self.refusal(r.reason, fut)
        return {"orderId": order.id, "clientOid": cid}

    def post_only_cancel(self, market, inst, side, price, qty, cid, oid):
        fut = market == FUT
        t = now_ms()
        size = str(int(qty)) if fut else plain(qty)
        data = {"orderId": oid, "symbol": inst.symbol, "type": "canceled", "status": "done", "orderType": "limit",
                "side": side.lower(), "price": inst.fp(price), "size": size, "remainSize": "0", "filledSize": "0",
                "canceledSize": size, "clientOid": cid, "orderTime": t * 1000000 if fut else t, "ts": t * 1000000}
        topic = "/contractMarket/tradeOrders" if fut else "/spotMarket/tradeOrders"
        self.push(market, topic, "symbolOrderChange" if fut else "orderChange", data)

    def refusal(self, reason, fut):
        if reason == E.INSUFFICIENT_BALANCE:
            return VenueError("300003", "Balance not enough", 400) if fut else \
                VenueError("200004", "Balance insufficient!", 400)
        if reason == E.REDUCE_ONLY:
            return VenueError("300009", "No open positions to close.", 400)
        return VenueError("400100", f"Parameter Error: {reason}", 400)

    # ---- WebSocket ---------------------------------------------------------------------------

    async def ws_endpoint(self, request):
        token = request.query.get("token", "")
        if token not in self.tokens:
            self.note_unhandled("ws", "connect", "unknown or reused token")
            return web.Response(status=401, text='{"code":401,"msg":"token is invalid"}')
        market, key = self.tokens.pop(token)
        if key is not None and self.login_refused():
            return web.Response(status=401, text='{"code":401,"msg":"token is invalid"}')
        conn = await self.open_ws(request, market, USER if key is not None else MARKET)
        conn.logon = None
        conn.private_key = key
        conn.send({"id": request.query.get("connectId", ""), "type": "welcome"})
        return await self.serve(conn, self.on_text)

    async def on_text(self, conn, text):
        try:
            req = json.loads(text)
            kind, rid = req.get("type"), req.get("id")
        except (ValueError, AttributeError):
            self.note_unhandled("ws", text[:200], "not JSON")
            return
        if not isinstance(rid, str):
            self.note_unhandled("ws", text[:200], "id is not a string")
        if kind == "ping":
            conn.send({"id": rid, "type": "pong", "timestamp": now_ms() * 1000})
        elif kind == "subscribe":
            topic = req.get("topic", "")
            private = topic in PRIVATE[conn.market]
            if private and (conn.private_key is None or req.get("privateChannel") is not True):
                self.note_unhandled("ws", f"subscribe {topic}", "private topic on a public connection")
                conn.send({"id": rid, "type": "error", "code": 403, "data": "login is required"})
                return
            if not private and not self.public_topic(conn.market, topic):
                self.note_unhandled("ws", f"subscribe {topic}", "no such topic")
                conn.send({"id": rid, "type": "error", "code": 404, "data": "topic does not exist"})
                return
            conn.streams.add(topic)
            if req.get("response") is True:
                conn.send({"id": rid, "type": "ack"})
        else:
            self.note_unhandled("ws", str(kind), "no such message type")

    def public_topic(self, market, topic):
        names = self.books[market]
        prefixes = ("/contractMarket/tickerV2:", "/contractMarket/limitCandle:") if market == FUT else \
            ("/market/ticker:", "/market/candles:")
        for pre in prefixes:
            if topic.startswith(pre):
                return topic[len(pre):].split("_")[0] in names
        return False

    # ---- market pushes -----------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        fut = market == FUT
        ticker = ("/contractMarket/tickerV2:" if fut else "/market/ticker:") + inst.symbol
        candles = ("/contractMarket/limitCandle:" if fut else "/market/candles:") + inst.symbol + "_1min"
        for c in self.conns:
            if c.market != market:
                continue
            if ticker in c.streams:
                if fut:
                    data = {"symbol": inst.symbol, "sequence": book.update_id, "bestBidSize": int(book.bid_qty),
                            "bestBidPrice": inst.fp(book.bid), "bestAskPrice": inst.fp(book.ask),
                            "bestAskSize": int(book.ask_qty), "ts": ms * 1000000}
                    c.send({"topic": ticker, "type": "message", "subject": "tickerV2", "sn": book.update_id,
                            "data": data})
                else:
                    data = {"sequence": str(book.update_id), "price": inst.fp(book.bid), "size": "0.1",
                            "bestAsk": inst.fp(book.ask), "bestAskSize": plain(book.ask_qty),
                            "bestBid": inst.fp(book.bid), "bestBidSize": plain(book.bid_qty), "time": ms}
                    c.send({"type": "message", "topic": ticker, "subject": "trade.ticker", "data": data})
            if candles in c.streams:
                for cndl in (closed, book.candle):
                    if cndl is None:
                        continue
                    row = [str(cndl["t"] // 1000), inst.fp(Decimal(cndl["o"])), inst.fp(Decimal(cndl["c"])),
                           inst.fp(Decimal(cndl["h"])), inst.fp(Decimal(cndl["l"])), plain(Decimal(cndl["v"])),
                           plain(Decimal(cndl["q"]))]
                    c.send({"type": "message", "topic": candles,
                            "subject": "candle.stick" if fut else "trade.candles.update",
                            "data": {"symbol": inst.symbol, "candles": row, "time": ms * (1 if fut else 1000000)}})


def make_keys(specs):
    """Keys from "KEY:SECRET:PASSPHRASE" texts."""
    return [Key(*s.split(":", 2)) for s in specs]
