"""The Bybit v5 front-end of the simulated venue: a unified account trading linear perpetuals and
spot. REST (HMAC headers, recv window), the `/v5/trade` order-entry socket, the private stream
(`order`, `execution`, `position`, `wallet`, every category on one topic) and the public linear
and spot streams, on the shared simulator core."""

import hashlib
import hmac
import itertools
import json
import os
import sys
import urllib.parse
import uuid
from decimal import Decimal, InvalidOperation

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402

LINEAR = "linear"
CATEGORIES = (LINEAR, "spot")
TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
PRIVATE_TOPICS = ("order", "execution", "position", "wallet")


class VenueError(Exception):
    """A refusal as the venue words it: retCode and retMsg (HTTP status 200, as the venue answers)."""

    def __init__(self, code, msg, status=200):
        super().__init__(msg)
        self.code = code
        self.msg = msg
        self.status = status


def sign(secret, text):
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()


class Key:
    def __init__(self, api_key, secret):
        self.api_key = api_key
        self.secret = secret

    def verify(self, text, signature):
        return hmac.compare_digest(sign(self.secret, text), str(signature).lower())


def default_instruments():
    def lin(symbol, base, tick, step, min_qty, price):
        return Instrument(LINEAR, DERIVATIVE, symbol, base, "USDT", tick, step, min_qty, "5", price)

    def spot(symbol, base, quote, tick, step, min_qty, min_amt, price):
        return Instrument("spot", SPOT, symbol, base, quote, tick, step, min_qty, min_amt, price)

    return [
        lin("BTCUSDT", "BTC", "0.10", "0.001", "0.001", "60000"),
        lin("ETHUSDT", "ETH", "0.01", "0.01", "0.01", "3000"),
        spot("BTCUSDT", "BTC", "USDT", "0.01", "0.000001", "0.000048", "1", "60000"),
        spot("ETHUSDT", "ETH", "USDT", "0.01", "0.00001", "0.00062", "1", "3000"),
        spot("ETHBTC", "ETH", "BTC", "0.000001", "0.00001", "0.0001", "0.000001", "0.05"),
    ]


# Refusals of order entry, per category, in the venue's codes and words.
LINEAR_REFUSALS = {
    E.PRICE_NOT_POSITIVE: (10001, "Order price has too many decimals."),
    E.PRICE_OFF_TICK: (10001, "Order price has too many decimals."),
    E.QTY_NOT_POSITIVE: (10001, "Qty invalid"),
    E.QTY_OFF_STEP: (10001, "Order quantity has too many decimals."),
    E.QTY_BELOW_MIN: (10001, "The number of contracts exceeds minimum limit allowed"),
    E.NOTIONAL_BELOW_MIN: (110094, "Order does not meet minimum order value 5USDT"),
    E.REDUCE_ONLY: (110017, "current position is zero, cannot fix reduce-only order qty"),
    E.DUPLICATE_CLIENT_ID: (10001, "Duplicate clientOrderId"),
    E.INSUFFICIENT_BALANCE: (110007, "ab not enough for new order"),
    E.NOT_FOUND: (110001, "order not exists or too late to cancel"),
    E.NO_CHANGE: (10001, "The order remains unchanged as the parameters entered match the existing ones."),
    E.QTY_BELOW_FILLED: (10001, "Qty invalid"),
}
SPOT_REFUSALS = {
    E.PRICE_NOT_POSITIVE: (170130, "Data sent for paramter '%s' is not valid."),
    E.PRICE_OFF_TICK: (170134, "Order price has too many decimals."),
    E.QTY_NOT_POSITIVE: (170130, "Data sent for paramter '%s' is not valid."),
    E.QTY_OFF_STEP: (170137, "Order quantity has too many decimals."),
    E.QTY_BELOW_MIN: (170136, "Order quantity exceeded lower limit."),
    E.NOTIONAL_BELOW_MIN: (170140, "Order value exceeded lower limit."),
    E.DUPLICATE_CLIENT_ID: (170141, "Duplicate clientOrderId"),
    E.INSUFFICIENT_BALANCE: (170131, "Insufficient balance."),
    E.NOT_FOUND: (170213, "Order does not exist."),
    E.NO_CHANGE: (10001, "The order remains unchanged as the parameters entered match the existing ones."),
    E.QTY_BELOW_FILLED: (170130, "Data sent for paramter '%s' is not valid."),
}

TIF = {"GTC": E.GTC, "IOC": E.IOC, "FOK": E.FOK, "PostOnly": E.POST_ONLY}
STATUS = {"NEW": "New", "PARTIALLY_FILLED": "PartiallyFilled", "FILLED": "Filled", "CANCELED": "Cancelled",
          "EXPIRED": "Cancelled", "REJECTED": "Rejected"}
SIDE = {"Buy": E.BUY, "Sell": E.SELL}
SIDE_OUT = {E.BUY: "Buy", E.SELL: "Sell"}


class Conn(core.Conn):
    def __init__(self, venue, request, ws, market, role):
        super().__init__(venue, request, ws, market, role)
        self.conn_id = uuid.uuid4().hex[:20] + "-" + format(next(venue.conn_ids), "x")
        self.sent_tickers = {}  # symbol -> the ticker fields this connection holds


class Sim(core.Venue):
    name = "bybit"
    conn_class = Conn

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), linear_fees=("0.0002", "0.00055"),
                 spot_fees=("0.001", "0.001")):
        self.linear_fees, self.spot_fees = linear_fees, spot_fees
        self.conn_ids = itertools.count(1)
        self.seq = itertools.count(7000000000)
        self.storm_mode = "retcode"
        # 1 classic, 3/4 UTA 1.0 (pro), 5/6 UTA 2.0 (pro).
        self.unified_margin_status = 5
        self.extra_listings = 0
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        ids = itertools.count(1)

        def new_id():
            # The venue's order ids are UUIDs.
            return str(uuid.UUID(int=(self.seed << 64) + next(ids)))
        self.new_order_id = new_id
        self.engines = {
            LINEAR: E.Engine(LINEAR, self.instruments, None, *self.linear_fees, listener=self, derivative=True,
                             wallet={"USDT": "100000"}),
            "spot": E.Engine("spot", self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    # ---- life ----------------------------------------------------------------------------

    def routes(self, app):
        app.router.add_get("/v5/trade", self.ws_trade)
        app.router.add_get("/v5/private", self.ws_private)
        async def linear(request):
            return await self.ws_public(request, LINEAR)

        async def spot(request):
            return await self.ws_public(request, "spot")
        app.router.add_get("/v5/public/linear", linear)
        app.router.add_get("/v5/public/spot", spot)

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = self.http_base(host), self.ws_base(host)
        lines = ["# Bybit simulator on loopback"]
        for section in ("live", "testnet"):
            lines.append(f'bybit.{section}.rest = "{http}"')
            lines.append(f'bybit.{section}.ws_api = "{ws}"')
            lines.append(f'bybit.{section}.ws_stream = "{ws}"')
        return "\n".join(lines) + "\n"

    def account_switch(self, body):
        if "storm_mode" in body:
            self.storm_mode = body["storm_mode"]
        if "unified_margin_status" in body:
            # Only the account-info answer changes: the wallet stays readable.
            self.unified_margin_status = int(body["unified_margin_status"])
        if "extra_listings" in body:
            self.extra_listings = int(body["extra_listings"])
        return {"storm_mode": self.storm_mode, "unified_margin_status": self.unified_margin_status,
                "extra_listings": self.extra_listings}

    def rate_limit_response(self, request, retry_after):
        if self.storm_mode == "ip403":
            # The IP limit: a bare 403 page, no JSON and no hint.
            return web.Response(text="access too frequent", status=403, content_type="text/plain")
        reset = now_ms() + retry_after * 1000
        headers = {"X-Bapi-Limit": "10", "X-Bapi-Limit-Status": "0", "X-Bapi-Limit-Reset-Timestamp": str(reset)}
        if self.storm_mode == "http429":
            headers["Retry-After"] = str(retry_after)
            return core.json_response(self.envelope(None, 10006, "Too many visits!"), 429, headers)
        return core.json_response(self.envelope(None, 10006, "Too many visits!"), 200, headers)

    # ---- helpers -------------------------------------------------------------------------

    def envelope(self, result, code=0, msg="OK"):
        return {"retCode": code, "retMsg": msg, "result": result if result is not None else {}, "retExtInfo": {},
                "time": now_ms()}

    def category(self, params, allowed=CATEGORIES):
        cat = params.get("category")
        if not cat:
            raise VenueError(10001, "Missing some parameters that must be filled in, please check the parameters: "
                                    "category")
        if cat not in allowed:
            raise VenueError(10001, "Illegal category")
        return cat

    def inst(self, cat, symbol, required=True):
        if not symbol:
            if required:
                raise VenueError(10001, "params error: symbol invalid")
            return None
        inst = self.engines[cat].instruments.get(symbol)
        if inst is None:
            raise VenueError(10001, "params error: symbol invalid" if cat == LINEAR else "Not supported symbols")
        return inst

    def refusal(self, cat, reject, inst=None):
        table = LINEAR_REFUSALS if cat == LINEAR else SPOT_REFUSALS
        code, msg = table[reject.reason]
        if "%s" in msg:
            msg = msg % ("price" if "PRICE" in reject.reason.upper() else "qty")
        return VenueError(code, msg)

    # ---- REST ------------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        route = REST_ROUTES.get((request.method, request.path))
        if route is None:
            self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
            entry["status"] = 404
            return web.Response(status=404, text="404 page not found")
        private, fn = route
        raw_query = request.rel_url.raw_query_string
        body = await request.text() if request.can_read_body else ""
        try:
            if request.method == "GET":
                params = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
            else:
                try:
                    params = json.loads(body) if body.strip() else {}
                except ValueError:
                    raise VenueError(10001, "request body must be json")
                if not isinstance(params, dict):
                    raise VenueError(10001, "request body must be json")
            if private:
                self.authorize(request, raw_query if request.method == "GET" else body)
            result = fn(self, params)
            entry["status"], entry["code"] = 200, 0
            return core.json_response(self.envelope(result))
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return core.json_response(self.envelope(None, e.code, e.msg), e.status)

    def authorize(self, request, payload):
        h = request.headers
        api_key = h.get("X-BAPI-API-KEY")
        ts = h.get("X-BAPI-TIMESTAMP")
        sig = h.get("X-BAPI-SIGN")
        window = h.get("X-BAPI-RECV-WINDOW", "5000")
        if not api_key:
            self.note_unhandled("rest", f"{request.method} {request.path}", "no API key")
            raise VenueError(10003, "API key is invalid.", 401)
        key = self.keys.get(api_key)
        if key is None:
            self.note_unhandled("rest", f"{request.method} {request.path}", "unknown API key")
            raise VenueError(10003, "API key is invalid.", 401)
        if not ts or not sig:
            self.note_unhandled("rest", f"{request.method} {request.path}", "no timestamp or signature")
            raise VenueError(10004, "error sign!")
        if not key.verify(ts + api_key + window + payload, sig):
            self.note_unhandled("rest", f"{request.method} {request.path}", "signature not valid")
            raise VenueError(10004, f"error sign! origin_string[{ts + api_key + window + payload}]")
        self.check_time(ts, window)

    def check_time(self, ts, window):
        try:
            ts, window = int(ts), int(window)
        except (TypeError, ValueError):
            raise VenueError(10002, "invalid request, please check your server timestamp or recv_window param")
        now = now_ms()
        if not (now - window <= ts < now + 1000):
            raise VenueError(10002, "invalid request, please check your server timestamp or recv_window param. "
                                    f"req_timestamp[{ts}],server_timestamp[{now}],recv_window[{window}]")

    # ---- order entry (REST and the trade socket) -----------------------------------------

    def decimal(self, params, name):
        v = params.get(name)
        if v is None or v == "":
            raise VenueError(10001, f"Missing some parameters that must be filled in, please check the parameters: "
                                    f"{name}")
        if not isinstance(v, str):
            raise VenueError(10001, f"params error: {name} must be a string")
        try:
            d = Decimal(v)
        except InvalidOperation:
            raise VenueError(10001, f"params error: {name} invalid")
        if not d.is_finite():
            raise VenueError(10001, f"params error: {name} invalid")
        return d

    def create(self, params):
        cat = self.category(params)
        eng = self.engines[cat]
        inst = self.inst(cat, params.get("symbol"))
        side = SIDE.get(params.get("side"))
        if side is None:
            raise VenueError(10001, "params error: side invalid")
        if params.get("orderType") != "Limit":
            # Market orders are not what the daemon sends; refused so that one would show.
            raise VenueError(10001, "params error: orderType invalid")
        tif_text = params.get("timeInForce") or "GTC"
        tif = TIF.get(tif_text)
        if tif is None:
            raise VenueError(10001, "params error: timeInForce invalid")
        qty = self.decimal(params, "qty")
        price = self.decimal(params, "price")
        reduce_only = params.get("reduceOnly") in (True, "true")
        if reduce_only and cat != LINEAR:
            raise VenueError(10001, "params error: reduceOnly is not supported for spot")
        link = params.get("orderLinkId") or ""
        if len(link) > 36:
            raise VenueError(10001, "params error: orderLinkId invalid")
        if params.get("positionIdx") not in (None, 0, "0"):
            raise VenueError(10001, "position idx not match position mode")
        if tif == E.POST_ONLY and eng.crosses(side, price, self.books[cat][inst.symbol]):
            return self.post_only_cancelled(eng, inst, side, price, qty, link, tif_text)
        try:
            order = eng.place(inst, side, tif, price, qty, link, reduce_only, tag="Limit", tif_label=tif_text,
                              new_id=self.new_order_id)
        except E.Reject as r:
            eng.reject("create", r.reason, link)
            raise self.refusal(cat, r, inst)
        return {"orderId": order.id, "orderLinkId": order.client_id}

    def post_only_cancelled(self, eng, inst, side, price, qty, link, tif_text):
        """A crossing PostOnly order is accepted and cancelled at once, as the venue does."""
        try:
            eng.check_price_qty(inst, price, qty)
        except E.Reject as r:
            raise self.refusal(eng.market, r, inst)
        order = E.Order(self.new_order_id(), inst, link, side, E.POST_ONLY, price, qty, False, now_ms(), "Limit",
                        tif_text)
        eng.orders[order.id] = order
        eng.reject("create", E.POST_ONLY_CROSS, link)
        order.status = "CANCELED"
        order.reject_reason = "EC_PostOnlyWillTakeLiquidity"
        self.order_event(eng, order, "CANCELED")
        return {"orderId": order.id, "orderLinkId": order.client_id}

    def find(self, cat, params):
        inst = self.inst(cat, params.get("symbol"))
        oid, link = params.get("orderId"), params.get("orderLinkId")
        if not oid and not link:
            raise VenueError(10001, "orderId or orderLinkId is required")
        return self.engines[cat].find(inst, order_id=oid or None, client_id=link)

    def cancel(self, params):
        cat = self.category(params)
        eng = self.engines[cat]
        order = self.find(cat, params)
        try:
            eng.cancel(order)
        except E.Reject as r:
            eng.reject("cancel", r.reason, params.get("orderLinkId") or params.get("orderId"))
            raise self.refusal(cat, r)
        return {"orderId": order.id, "orderLinkId": order.client_id}

    def amend(self, params):
        cat = self.category(params)
        eng = self.engines[cat]
        order = self.find(cat, params)
        if order is None or not order.open:
            raise self.refusal(cat, E.Reject(E.NOT_FOUND))
        qty = self.decimal(params, "qty") if params.get("qty") else order.qty
        price = self.decimal(params, "price") if params.get("price") else order.price
        try:
            eng.amend(order, price, qty)
        except E.Reject as r:
            if r.reason == E.POST_ONLY_CROSS:
                # A PostOnly order amended across the book is cancelled, as on placement.
                order.reject_reason = "EC_PostOnlyWillTakeLiquidity"
                eng.close(order, "CANCELED")
                return {"orderId": order.id, "orderLinkId": order.client_id}
            raise self.refusal(cat, r)
        return {"orderId": order.id, "orderLinkId": order.client_id}

    def cancel_all(self, params):
        cat = self.category(params)
        eng = self.engines[cat]
        symbol = params.get("symbol")
        done = []
        for order in eng.open_orders(symbol or None):
            eng.cancel(order)
            done.append({"orderId": order.id, "orderLinkId": order.client_id})
        out = {"list": done}
        if cat == "spot":
            out["success"] = "1"
        return out

    # ---- records -------------------------------------------------------------------------

    def order_record(self, eng, order):
        inst = order.inst
        cat = eng.market
        leaves = order.remaining if order.open else Decimal(0)
        rec = {
            "category": cat, "symbol": inst.symbol, "orderId": order.id, "orderLinkId": order.client_id,
            "blockTradeId": "", "price": plain(order.price), "qty": plain(order.qty), "side": SIDE_OUT[order.side],
            "isLeverage": "0" if cat == "spot" else "", "positionIdx": 0, "orderStatus": self.status_text(eng, order),
            "createType": "CreateByUser" if cat == LINEAR else "", "cancelType": self.cancel_type(order),
            "rejectReason": getattr(order, "reject_reason", "EC_NoError"),
            "avgPrice": plain(order.avg()) if order.filled > 0 else ("" if cat == "spot" else "0"),
            "leavesQty": plain(leaves), "leavesValue": plain(leaves * order.price),
            "cumExecQty": plain(order.filled), "cumExecValue": plain(order.cum_quote),
            "cumExecFee": plain(order.cum_fee), "feeCurrency": "", "timeInForce": order.tif_text(),
            "orderType": "Limit", "stopOrderType": "", "ocoTriggerBy": "", "orderIv": "", "marketUnit": "",
            "triggerPrice": "", "takeProfit": "", "stopLoss": "", "tpslMode": "", "tpLimitPrice": "",
            "slLimitPrice": "", "tpTriggerBy": "", "slTriggerBy": "", "triggerDirection": 0, "triggerBy": "",
            "lastPriceOnCreated": plain(self.books[cat][inst.symbol].bid), "closeOnTrigger": False,
            "reduceOnly": order.reduce_only, "smpGroup": 0, "smpType": "None", "smpOrderId": "",
            "placeType": "", "createdTime": str(order.time), "updatedTime": str(order.update_time),
        }
        return rec

    def status_text(self, eng, order):
        if eng.market == "spot" and order.status == "CANCELED" and order.filled > 0:
            return "PartiallyFilledCanceled"
        return STATUS[order.status]

    def cancel_type(self, order):
        if order.status == "CANCELED":
            return "CancelByUser" if not getattr(order, "reject_reason", None) else "UNKNOWN"
        return "UNKNOWN"

    def exec_record(self, eng, fill):
        o = fill.order
        inst = o.inst
        cat = eng.market
        rec = {
            "category": cat, "symbol": inst.symbol, "isLeverage": "0" if cat == "spot" else "",
            "orderId": o.id, "orderLinkId": o.client_id, "side": SIDE_OUT[o.side], "orderPrice": plain(o.price),
            "orderQty": plain(o.qty), "leavesQty": plain(o.remaining), "createType": "CreateByUser",
            "orderType": "Limit", "stopOrderType": "", "execFee": plain(fill.fee), "execId": self.exec_id(fill),
            "execPrice": plain(fill.price), "execQty": plain(fill.qty), "execPnl": plain(fill.realized),
            "execType": "Trade", "execValue": plain(fill.qty * fill.price), "execTime": str(fill.time),
            "isMaker": fill.maker, "feeRate": plain(eng.maker_fee if fill.maker else eng.taker_fee),
            "tradeIv": "", "markIv": "", "markPrice": plain(fill.price), "indexPrice": "", "underlyingPrice": "",
            "blockTradeId": "", "closedSize": "0", "seq": fill.seq, "marketUnit": "",
            # Derivatives executions leave the fee coin empty (it is the settle coin); spot names it.
            "feeCurrency": fill.fee_asset if cat == "spot" else "",
        }
        return rec

    def exec_id(self, fill):
        if not hasattr(fill, "exec_id"):
            fill.exec_id = str(uuid.UUID(int=(self.seed << 96) + fill.trade_id +
                                         (0 if fill.order.inst.derivative else 1 << 40)))
        return fill.exec_id

    def position_record(self, inst, amt, entry):
        mark = (self.books[LINEAR][inst.symbol].bid + self.books[LINEAR][inst.symbol].ask) / 2
        side = "" if amt == 0 else ("Buy" if amt > 0 else "Sell")
        eng = self.engines[LINEAR]
        return {
            "positionIdx": 0, "riskId": 1, "riskLimitValue": "2000000", "symbol": inst.symbol, "side": side,
            "size": inst.fq(abs(amt)), "avgPrice": plain(entry) if amt else "0", "positionValue": plain(abs(amt) * entry),
            "tradeMode": 0, "autoAddMargin": 0, "positionStatus": "Normal", "leverage": "10",
            "markPrice": inst.fp(mark), "liqPrice": "", "bustPrice": "", "positionIM": "0", "positionMM": "0",
            "positionBalance": "0", "takeProfit": "0", "stopLoss": "0", "trailingStop": "0",
            "sessionAvgPrice": "", "unrealisedPnl": plain(amt * (mark - entry)) if amt else "0",
            "curRealisedPnl": "0", "cumRealisedPnl": "0", "adlRankIndicator": 2 if amt else 0,
            "createdTime": "1676538056258", "updatedTime": str(now_ms()), "seq": next(self.seq),
            "isReduceOnly": False, "mmrSysUpdatedTime": "", "leverageSysUpdatedTime": "", "tpslMode": "Full",
            "category": LINEAR,
        }

    def wallet_coins(self, coins=None):
        spot, lin = self.engines["spot"], self.engines[LINEAR]
        assets = set(spot.balances) | set(lin.wallet)
        out = []
        for a in sorted(assets):
            if coins and a not in coins:
                continue
            free, locked = spot.balances.get(a, [Decimal(0), Decimal(0)])
            total = free + locked + lin.wallet.get(a, Decimal(0))
            out.append({"coin": a, "equity": plain(total), "usdValue": fmt(total * self.usd_price(a), 8),
                        "walletBalance": plain(total),
                        "free": "", "locked": plain(locked), "spotHedgingQty": "0", "borrowAmount": "0",
                        "availableToWithdraw": "", "accruedInterest": "0", "totalOrderIM": "0",
                        "totalPositionIM": "0", "totalPositionMM": "0", "unrealisedPnl": "0",
                        "cumRealisedPnl": "0", "bonus": "0", "marginCollateral": True, "collateralSwitch": True,
                        "availableToBorrow": ""})
        return out

    def usd_price(self, asset):
        if asset in ("USDT", "USDC"):
            return Decimal(1)
        book = self.books["spot"].get(asset + "USDT")
        return (book.bid + book.ask) / 2 if book else Decimal(0)

    def wallet_record(self, coins=None):
        total = sum((Decimal(c["walletBalance"]) * self.usd_price(c["coin"]) for c in self.wallet_coins()),
                    Decimal(0))
        t = fmt(total, 8)
        return {"accountType": "UNIFIED", "accountIMRate": "0", "accountMMRate": "0", "accountLTV": "0",
                "totalEquity": t, "totalWalletBalance": t, "totalMarginBalance": t, "totalAvailableBalance": t,
                "totalPerpUPL": "0", "totalInitialMargin": "0", "totalMaintenanceMargin": "0",
                "coin": self.wallet_coins(coins)}

    # ---- private pushes (the engine's listener) ---------------------------------------------

    def order_event(self, eng, order, event, fill=None):
        if fill is not None:
            fill.seq = next(self.seq)
            self.push_private("execution", [self.exec_record(eng, fill)])
        if event == "NEW" and not order.open:
            return
        self.push_private("order", [self.order_record(eng, order)])

    def account_event(self, eng, symbols, assets):
        if eng.derivative:
            rows = []
            for s in symbols:
                amt, entry = eng.positions.get(s, [Decimal(0), Decimal(0)])
                rows.append(self.position_record(eng.instruments[s], amt, entry))
            self.push_private("position", rows)
        self.push_private("wallet", [self.wallet_record(set(assets))])

    def push_private(self, topic, rows):
        """Every row goes to each private connection subscribed to the all-category topic or to the
        row's own category topic."""
        if not rows:
            return
        ts = now_ms()
        for c in list(self.conns):
            if c.role != USER or c.logon is None:
                continue
            if topic in c.streams:
                data = rows
            else:
                data = [r for r in rows if f"{topic}.{r.get('category')}" in c.streams]
            if data:
                c.send({"id": uuid.uuid4().hex[:24], "topic": topic, "creationTime": ts, "data": data})

    # ---- public streams ------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        s = inst.symbol
        for c in self.conns:
            if c.role != MARKET or c.market != market or not c.streams:
                continue
            if f"orderbook.1.{s}" in c.streams:
                c.send(self.orderbook_frame(book, ms))
            if f"tickers.{s}" in c.streams:
                c.send(self.ticker_update(c, market, book, ms))
            if f"kline.1.{s}" in c.streams:
                if closed is not None:
                    c.send(self.kline_frame(book, closed, True, ms))
                if book.candle is not None:
                    c.send(self.kline_frame(book, book.candle, False, ms))
            if f"publicTrade.{s}" in c.streams:
                book.trade_id += 1
                c.send({"topic": f"publicTrade.{s}", "type": "snapshot", "ts": ms, "data": [
                    {"T": ms, "s": s, "S": "Sell", "v": inst.fq(inst.step), "p": inst.fp(book.bid),
                     "L": "ZeroMinusTick", "i": str(uuid.UUID(int=book.trade_id)), "BT": False, "RPI": False}]})

    def orderbook_frame(self, book, ms):
        inst = book.inst
        return {"topic": f"orderbook.1.{inst.symbol}", "type": "snapshot", "ts": ms,
                "data": {"s": inst.symbol, "b": [[inst.fp(book.bid), inst.fq(book.bid_qty)]],
                         "a": [[inst.fp(book.ask), inst.fq(book.ask_qty)]], "u": book.update_id,
                         "seq": book.update_id * 7},
                "cts": ms}

    def ticker_update(self, conn, market, book, ms):
        """Linear tickers: after the snapshot, a delta carries only the fields that changed."""
        frame = self.ticker_frame(market, book, ms, "snapshot")
        if market != LINEAR:
            return frame
        sent = conn.sent_tickers.setdefault(book.inst.symbol, {})
        changed = {k: v for k, v in frame["data"].items() if sent.get(k) != v}
        sent.update(frame["data"])
        changed["symbol"] = book.inst.symbol
        return dict(frame, type="delta", data=changed)

    def ticker_frame(self, market, book, ms, kind):
        inst = book.inst
        last = inst.fp(book.bid)
        if market == LINEAR:
            data = {"symbol": inst.symbol, "tickDirection": "ZeroMinusTick", "lastPrice": last,
                    "markPrice": last, "indexPrice": last, "bid1Price": inst.fp(book.bid),
                    "bid1Size": inst.fq(book.bid_qty), "ask1Price": inst.fp(book.ask),
                    "ask1Size": inst.fq(book.ask_qty)}
            if kind == "snapshot":
                data.update({"price24hPcnt": "0.001", "prevPrice24h": last, "highPrice24h": last,
                             "lowPrice24h": last, "prevPrice1h": last, "openInterest": "1000",
                             "openInterestValue": "1000", "turnover24h": "1000", "volume24h": "10",
                             "nextFundingTime": str((ms // 28800000 + 1) * 28800000), "fundingRate": "0.0001"})
            return {"topic": f"tickers.{inst.symbol}", "type": kind, "data": data, "cs": book.update_id, "ts": ms}
        return {"topic": f"tickers.{inst.symbol}", "ts": ms, "type": "snapshot", "cs": book.update_id,
                "data": {"symbol": inst.symbol, "lastPrice": last, "highPrice24h": last, "lowPrice24h": last,
                         "prevPrice24h": last, "volume24h": "10", "turnover24h": "1000", "price24hPcnt": "0.001",
                         "usdIndexPrice": last}}

    def kline_frame(self, book, c, confirm, ms):
        inst = book.inst
        return {"topic": f"kline.1.{inst.symbol}", "type": "snapshot", "ts": ms, "data": [
            {"start": c["t"], "end": c["t"] + 59999, "interval": "1", "open": inst.fp(c["o"]),
             "close": inst.fp(c["c"]), "high": inst.fp(c["h"]), "low": inst.fp(c["l"]), "volume": inst.fq(c["v"]),
             "turnover": fmt(c["q"], 4), "confirm": confirm, "timestamp": ms}]}

    # ---- WebSocket endpoints -------------------------------------------------------------

    async def ws_public(self, request, market):
        conn = await self.open_ws(request, market, MARKET)
        return await self.serve(conn, self.on_public_text)

    async def ws_private(self, request):
        conn = await self.open_ws(request, "all", USER)
        return await self.serve(conn, self.on_private_text)

    async def ws_trade(self, request):
        conn = await self.open_ws(request, "all", TRADING)
        return await self.serve(conn, self.on_trade_text)

    def parse(self, conn, text):
        try:
            req = json.loads(text)
            if not isinstance(req, dict):
                raise ValueError
            return req
        except ValueError:
            self.note_unhandled("ws", text[:200], f"{conn.kind}: not a JSON object")
            return None

    async def on_public_text(self, conn, text):
        req = self.parse(conn, text)
        if req is None:
            return
        op, rid = req.get("op"), req.get("req_id")
        base = {"success": True, "ret_msg": "", "conn_id": conn.conn_id, "op": op}
        if rid is not None:
            base["req_id"] = rid
        if op == "ping":
            conn.send(dict(base, ret_msg="pong"))
        elif op in ("subscribe", "unsubscribe"):
            args = req.get("args") or []
            bad = [a for a in args if not self.public_topic_known(conn.market, a)]
            if bad:
                self.note_unhandled("ws", f"{conn.market} {op} {bad}", "unknown public topic")
                conn.send(dict(base, success=False, ret_msg=f"Invalid symbol :[{bad[0]}]"))
                return
            if op == "subscribe":
                conn.streams.update(args)
                conn.send(dict(base, ret_msg="subscribe"))
                for a in args:  # the book and the ticker start with a snapshot
                    book = self.book_of(conn.market, a)
                    if book is None:
                        continue  # a listed-only instrument: a market that stays quiet
                    if a.startswith("orderbook.1."):
                        conn.send(self.orderbook_frame(book, now_ms()))
                    elif a.startswith("tickers."):
                        frame = self.ticker_frame(conn.market, book, now_ms(), "snapshot")
                        conn.sent_tickers[book.inst.symbol] = dict(frame["data"])
                        conn.send(frame)
            else:
                conn.streams.difference_update(args)
                conn.send(dict(base, ret_msg="unsubscribe"))
        else:
            self.note_unhandled("ws", f"public {text[:120]}", "unknown op")
            conn.send(dict(base, success=False, ret_msg=f"Invalid op: {op}"))

    def book_of(self, market, topic):
        return self.books[market].get(topic.rsplit(".", 1)[-1])

    def public_topic_known(self, market, topic):
        parts = str(topic).split(".")
        if self.book_of(market, str(topic)) is None and parts[-1] not in listed_symbols(self, market):
            return False
        return (parts[0] in ("tickers", "publicTrade") and len(parts) == 2) or \
            (parts[0] == "orderbook" and len(parts) == 3 and parts[1] in ("1", "50", "200")) or \
            (parts[0] == "kline" and len(parts) == 3 and parts[1] == "1")

    def auth(self, conn, args):
        """(ok, message) of an `auth` op: [api key, expires, HMAC of "GET/realtime" + expires]."""
        if not isinstance(args, list) or len(args) != 3:
            return False, "Params Error"
        api_key, expires, signature = args
        key = self.keys.get(api_key)
        if key is None or self.login_refused():
            return False, "API key is invalid."
        if not key.verify(f"GET/realtime{expires}", signature):
            self.note_unhandled("ws", f"{conn.kind} auth", "signature not valid")
            return False, "Invalid sign"
        try:
            if int(expires) <= now_ms():
                return False, "Request expired"
        except (TypeError, ValueError):
            return False, "Params Error"
        conn.logon = key
        return True, ""

    async def on_private_text(self, conn, text):
        req = self.parse(conn, text)
        if req is None:
            return
        op, rid = req.get("op"), req.get("req_id")
        base = {"success": True, "ret_msg": "", "op": op, "conn_id": conn.conn_id}
        if rid is not None:
            base["req_id"] = rid
        if op == "auth":
            ok, msg = self.auth(conn, req.get("args"))
            conn.send(dict(base, success=ok, ret_msg=msg))
        elif op == "ping":
            reply = {"op": "pong", "args": [str(now_ms())], "conn_id": conn.conn_id}
            reply["req_id"] = rid if rid is not None else ""
            conn.send(reply)
        elif op in ("subscribe", "unsubscribe"):
            if conn.logon is None:
                conn.send(dict(base, success=False, ret_msg="Request not authorized"))
                return
            args = req.get("args") or []
            known = set(PRIVATE_TOPICS) | {f"{t}.{c}" for t in ("order", "execution", "position")
                                           for c in ("linear", "spot", "inverse", "option")}
            bad = [a for a in args if a not in known]
            if bad:
                self.note_unhandled("ws", f"private {op} {bad}", "unknown private topic")
                conn.send(dict(base, success=False, ret_msg=f"Invalid topic :[{bad[0]}]"))
                return
            if op == "subscribe":
                conn.streams.update(args)
            else:
                conn.streams.difference_update(args)
            conn.send(base)
        else:
            self.note_unhandled("ws", f"private {text[:120]}", "unknown op")
            conn.send(dict(base, success=False, ret_msg=f"Invalid op: {op}"))

    async def on_trade_text(self, conn, text):
        req = self.parse(conn, text)
        if req is None:
            return
        op, rid = req.get("op"), req.get("reqId")
        reply = {"retCode": 0, "retMsg": "OK", "op": op, "connId": conn.conn_id}
        if rid is not None:
            reply = {"reqId": rid, **reply}
        if op == "auth":
            ok, msg = self.auth(conn, req.get("args"))
            if not ok:
                reply.update(retCode=10004 if msg == "Invalid sign" else 10003 if "key" in msg else 10001,
                             retMsg=msg)
            conn.send(reply)
            return
        if op == "ping":
            reply.update(op="pong", data=[str(now_ms())])
            conn.send(reply)
            return
        self.ws_log.append({"time_ms": now_ms(), "market": "trade", "method": op,
                            "params": (req.get("args") or [None])[0]})
        if conn.logon is None:
            reply.update(retCode=10003, retMsg="Request not authorized")
            conn.send(reply)
            return
        handler = {"order.create": self.create, "order.cancel": self.cancel, "order.amend": self.amend}.get(op)
        if handler is None:
            self.note_unhandled("ws", f"trade {op}", "unknown op")
            reply.update(retCode=10001, retMsg=f"Invalid op: {op}")
            conn.send(reply)
            return
        # The reply leaves before the private pushes the call causes.
        try:
            header = req.get("header") or {}
            self.check_time(header.get("X-BAPI-TIMESTAMP"), header.get("X-BAPI-RECV-WINDOW", "5000"))
            args = req.get("args")
            if not isinstance(args, list) or len(args) != 1 or not isinstance(args[0], dict):
                raise VenueError(10001, "params error: args must hold one order")
            data = handler(args[0])
            reply.update(data=data, retExtInfo={}, header={
                "X-Bapi-Limit": "10", "X-Bapi-Limit-Status": "9", "X-Bapi-Limit-Reset-Timestamp": str(now_ms()),
                "Traceid": uuid.uuid4().hex, "Timenow": str(now_ms())})
        except VenueError as e:
            reply.update(retCode=e.code, retMsg=e.msg, data={}, retExtInfo={})
        conn.send(reply)

    def connection_record(self, conn):
        return {"market": conn.market, "kind": conn.kind, "streams": sorted(conn.streams),
                "logged_on": conn.logon is not None}


# ---- REST routes ---------------------------------------------------------------------------

def server_time(sim, p):
    ms = now_ms()
    return {"timeSecond": str(ms // 1000), "timeNano": str(ms * 1000000)}


def listed_only(sim, cat):
    """Instruments the venue lists beside the traded ones (no book here): USDC perpetuals, a
    pre-launch contract, and `extra_listings` more USDT perpetuals so that a full listing spans
    pages."""
    if not sim.extra_listings:
        return []
    if cat != LINEAR:
        return [Instrument("spot", SPOT, "SOLBTC", "SOL", "BTC", "0.0000001", "0.001", "0.01", "0.00001", "0.0025")]
    out = [Instrument(LINEAR, DERIVATIVE, "BTCPERP", "BTC", "USDC", "0.5", "0.001", "0.001", "1", "60000",
                      settle="USDC"),
           Instrument(LINEAR, DERIVATIVE, "ETHPERP", "ETH", "USDC", "0.05", "0.01", "0.01", "1", "3000",
                      settle="USDC")]
    for i in range(sim.extra_listings):
        out.append(Instrument(LINEAR, DERIVATIVE, f"X{i:04d}USDT", f"X{i:04d}", "USDT", "0.0001", "1", "1", "5",
                              "1.5"))
    return out


def listed_symbols(sim, cat):
    key = (cat, sim.extra_listings)
    cache = sim.__dict__.setdefault("_listed_symbols", {})
    if key not in cache:
        cache[key] = {i.symbol for i in listed_only(sim, cat)}
    return cache[key]


def cursor_text(last):
    # Opaque to the client, as the venue's cursors are: the last row's key, percent-encoded.
    return urllib.parse.quote(f"last={last}&", safe="")


def after_cursor(rows, key, cursor):
    """The rows after the one a cursor names (all rows without a cursor)."""
    if not cursor:
        return rows
    last = dict(urllib.parse.parse_qsl(urllib.parse.unquote(cursor))).get("last")
    for i, r in enumerate(rows):
        if key(r) == last:
            return rows[i + 1:]
    raise VenueError(10001, "params error: cursor invalid")


def instruments_info(sim, p):
    cat = sim.category(p)
    symbol = p.get("symbol")
    rows = []
    insts = list(sim.engines[cat].instruments.values()) + listed_only(sim, cat)
    if p.get("status") not in (None, "", "Trading"):
        sim.note_unhandled("rest", f"instruments-info status={p.get('status')}", "only trading symbols are listed")
    for inst in insts:
        if symbol and inst.symbol != symbol:
            continue
        if cat == LINEAR:
            rows.append({
                "symbol": inst.symbol, "contractType": "LinearPerpetual", "status": "Trading",
                "baseCoin": inst.base, "quoteCoin": inst.quote, "launchTime": "1585526400000",
                "deliveryTime": "0", "deliveryFeeRate": "", "priceScale": str(inst.price_places),
                "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00", "leverageStep": "0.01"},
                "priceFilter": {"minPrice": str(inst.tick), "maxPrice": "1999999.80", "tickSize": str(inst.tick)},
                "lotSizeFilter": {"maxOrderQty": "1190.000", "minOrderQty": inst.fq(inst.min_qty),
                                  "qtyStep": inst.fq(inst.step), "postOnlyMaxOrderQty": "1190.000",
                                  "maxMktOrderQty": "500.000", "minNotionalValue": plain(inst.min_notional)},
                "unifiedMarginTrade": True, "fundingInterval": 480, "settleCoin": inst.settle,
                "copyTrading": "both", "upperFundingRate": "0.005", "lowerFundingRate": "-0.005",
                "isPreListing": False, "preListingInfo": None,
                "riskParameters": {"priceLimitRatioX": "0.01", "priceLimitRatioY": "0.02"},
                "displayName": ""})
        else:
            rows.append({
                "symbol": inst.symbol, "baseCoin": inst.base, "quoteCoin": inst.quote, "innovation": "0",
                "status": "Trading", "marginTrading": "utaOnly", "stTag": "0",
                "lotSizeFilter": {"basePrecision": plain(inst.step), "quotePrecision": "0.0000000001",
                                  "minOrderQty": plain(inst.min_qty), "maxOrderQty": "71.73956243",
                                  "minOrderAmt": plain(inst.min_notional), "maxOrderAmt": "2000000"},
                "priceFilter": {"tickSize": plain(inst.tick)},
                "riskParameters": {"priceLimitRatioX": "0.01", "priceLimitRatioY": "0.02"}})
    if cat != LINEAR:
        # Spot is not paged: limit and cursor are ignored.
        return {"category": cat, "list": rows, "nextPageCursor": ""}
    return paged(rows, p, 500, 1000, "list", {"category": cat}, key=lambda r: r["symbol"])


def tickers(sim, p):
    cat = sim.category(p)
    symbol = p.get("symbol")
    if symbol:
        sim.inst(cat, symbol)
    rows = []
    for book in sim.books[cat].values():
        inst = book.inst
        if symbol and inst.symbol != symbol:
            continue
        last = inst.fp(book.bid)
        row = {"symbol": inst.symbol, "bid1Price": inst.fp(book.bid), "bid1Size": inst.fq(book.bid_qty),
               "ask1Price": inst.fp(book.ask), "ask1Size": inst.fq(book.ask_qty), "lastPrice": last,
               "prevPrice24h": last, "price24hPcnt": "0.001", "highPrice24h": last, "lowPrice24h": last,
               "turnover24h": "1000", "volume24h": "10"}
        if cat == LINEAR:
            row.update({"indexPrice": last, "markPrice": last, "prevPrice1h": last, "openInterest": "1000",
                        "openInterestValue": "1000", "fundingRate": "0.0001",
                        "nextFundingTime": str((now_ms() // 28800000 + 1) * 28800000), "predictedDeliveryPrice": "",
                        "basisRate": "", "deliveryFeeRate": "", "deliveryTime": "0", "basis": ""})
        else:
            row["usdIndexPrice"] = last
        rows.append(row)
    return {"category": cat, "list": rows}


def kline(sim, p):
    cat = sim.category(p, (LINEAR, "spot"))
    inst = sim.inst(cat, p.get("symbol"))
    if p.get("interval") != "1":
        sim.note_unhandled("rest", f"kline interval {p.get('interval')}", "interval not simulated")
        raise VenueError(10001, "params error: interval invalid")
    try:
        limit = min(int(p.get("limit", 200)), 1000)
        end = int(p.get("end", now_ms()))
        start = int(p.get("start", 0))
    except ValueError:
        raise VenueError(10001, "params error")
    if not p.get("start"):
        start = end - end % 60000 - (limit - 1) * 60000
    # The list starts with the candle still forming, as the venue sends it.
    rows = sim.books[cat][inst.symbol].history(sim.seed, start, end, limit, newest_first=True, include_open=True)
    return {"symbol": inst.symbol, "category": cat,
            "list": [[str(r["t"]), r["o"], r["h"], r["l"], r["c"], r["v"], r["q"]] for r in rows]}


def wallet_balance(sim, p):
    if p.get("accountType") != "UNIFIED":
        raise VenueError(10001, "accountType only support UNIFIED.")
    coins = set(p["coin"].split(",")) if p.get("coin") else None
    return {"list": [sim.wallet_record(coins)]}


def position_list(sim, p):
    cat = sim.category(p, (LINEAR,))
    symbol, settle = p.get("symbol"), p.get("settleCoin")
    if not symbol and not settle:
        raise VenueError(10001, "symbol or settleCoin is required")
    eng = sim.engines[cat]
    rows = []
    for inst in eng.instruments.values():
        if (symbol and inst.symbol != symbol) or (settle and inst.settle != settle):
            continue
        amt, entry = eng.positions.get(inst.symbol, [Decimal(0), Decimal(0)])
        if amt == 0 and not symbol:
            continue  # a settle-coin query lists open positions only
        rows.append(sim.position_record(inst, amt, entry))
    return {"list": rows, "nextPageCursor": "", "category": cat}


def open_orders(sim, p):
    cat = sim.category(p)
    eng = sim.engines[cat]
    symbol = p.get("symbol")
    if cat == LINEAR and not symbol and not p.get("settleCoin") and not p.get("baseCoin"):
        raise VenueError(10001, "Missing some parameters that must be filled in, please check the parameters: "
                                "symbol/settleCoin/baseCoin")
    if p.get("openOnly") not in (None, "", "0"):
        sim.note_unhandled("rest", f"order/realtime openOnly={p.get('openOnly')}", "closed orders not simulated")
    settle, base = p.get("settleCoin"), p.get("baseCoin")
    rows = [sim.order_record(eng, o) for o in eng.open_orders(symbol or None)
            if (not p.get("orderLinkId") or o.client_id == p.get("orderLinkId"))
            and (not settle or o.inst.settle == settle) and (not base or o.inst.base == base)]
    rows.sort(key=lambda r: -int(r["createdTime"]))
    return paged(rows, p, 20, 50, "list", {"category": cat}, key=lambda r: r["orderId"])


def order_history(sim, p):
    """GET /v5/order/history: the account's ended orders, newest first; an unknown orderLinkId
    is an empty list."""
    cat = sim.category(p)
    eng = sim.engines[cat]
    symbol, link = p.get("symbol"), p.get("orderLinkId")
    rows = [sim.order_record(eng, o) for o in eng.orders.values()
            if not o.open and (not symbol or o.inst.symbol == symbol) and (not link or o.client_id == link)
            and (not p.get("orderId") or str(o.id) == p.get("orderId"))]
    rows.sort(key=lambda r: -int(r["updatedTime"]))
    return paged(rows, p, 20, 50, "list", {"category": cat}, key=lambda r: r["orderId"])


def paged(rows, p, default, cap, name, extra, key):
    """One page of `rows` after the venue's cursor; `key` names a row within the cursor."""
    try:
        limit = int(p.get("limit") or default)
    except ValueError:
        raise VenueError(10001, "params error: limit invalid")
    if not 1 <= limit <= cap:
        raise VenueError(10001, f"params error: limit must be in [1, {cap}]")
    rest = after_cursor(rows, key, p.get("cursor"))
    page = rest[:limit]
    nxt = cursor_text(key(page[-1])) if len(rest) > limit else ""
    return {name: page, "nextPageCursor": nxt, **extra}


def fee_rate(sim, p):
    cat = sim.category(p)
    eng = sim.engines[cat]
    symbol = p.get("symbol")
    rows = []
    for inst in eng.instruments.values():
        if symbol and inst.symbol != symbol:
            continue
        row = {"symbol": inst.symbol, "takerFeeRate": plain(eng.taker_fee), "makerFeeRate": plain(eng.maker_fee)}
        if cat == "spot":
            row["baseCoin"] = inst.base
        rows.append(row)
    return {"list": rows}


def executions(sim, p):
    cat = sim.category(p)
    eng = sim.engines[cat]
    symbol = p.get("symbol")
    try:
        start = int(p.get("startTime") or 0)
        end = int(p.get("endTime") or now_ms())
    except ValueError:
        raise VenueError(10001, "params error: startTime or endTime invalid")
    if p.get("execType") not in (None, "", "Trade"):
        sim.note_unhandled("rest", f"execution/list execType={p.get('execType')}", "only trades are simulated")
    if not p.get("startTime") and not p.get("endTime"):
        start = now_ms() - 7 * 86400000
    elif p.get("startTime") and not p.get("endTime"):
        end = start + 7 * 86400000
    elif p.get("endTime") and not p.get("startTime"):
        start = end - 7 * 86400000
    if end - start > 7 * 86400000:
        raise VenueError(10001, "The query time range cannot exceed 7 days.")
    rows = [sim.exec_record(eng, f) for f in reversed(eng.fills)
            if start <= f.time <= end and (not symbol or f.order.inst.symbol == symbol)
            and (not p.get("orderId") or f.order.id == p.get("orderId"))
            and (not p.get("orderLinkId") or f.order.client_id == p.get("orderLinkId"))]
    return paged(rows, p, 50, 100, "list", {"category": cat}, key=lambda r: r["execId"])


def switch_mode(sim, p):
    sim.category(p, (LINEAR,))
    if not p.get("symbol") and not p.get("coin"):
        raise VenueError(10001, "symbol or coin is required")
    mode = p.get("mode")
    if mode not in (0, 3, "0", "3"):
        raise VenueError(10001, "params error: mode invalid")
    if int(mode) == 0:
        raise VenueError(110025, "Position mode is not modified")
    sim.note_unhandled("rest", "switch-mode to hedge", "hedge mode is not simulated")
    raise VenueError(110024, "You have an existing position, so position mode cannot be switched")


def account_info(sim, p):
    return {"marginMode": "REGULAR_MARGIN", "updatedTime": "1697078946000",
            "unifiedMarginStatus": sim.unified_margin_status,
            "dcpStatus": "OFF", "timeWindow": 10, "smpGroup": 0, "isMasterTrader": False, "spotHedgingStatus": "OFF"}


REST_ROUTES = {
    ("GET", "/v5/market/time"): (False, server_time),
    ("GET", "/v5/market/instruments-info"): (False, instruments_info),
    ("GET", "/v5/market/tickers"): (False, tickers),
    ("GET", "/v5/market/kline"): (False, kline),
    ("GET", "/v5/account/wallet-balance"): (True, wallet_balance),
    ("GET", "/v5/account/fee-rate"): (True, fee_rate),
    ("GET", "/v5/account/info"): (True, account_info),
    ("GET", "/v5/position/list"): (True, position_list),
    ("GET", "/v5/order/realtime"): (True, open_orders),
    ("GET", "/v5/order/history"): (True, order_history),
    ("GET", "/v5/execution/list"): (True, executions),
    ("POST", "/v5/position/switch-mode"): (True, switch_mode),
    ("POST", "/v5/order/create"): (True, lambda s, p: s.create(p)),
    ("POST", "/v5/order/cancel"): (True, lambda s, p: s.cancel(p)),
    ("POST", "/v5/order/amend"): (True, lambda s, p: s.amend(p)),
    ("POST", "/v5/order/cancel-all"): (True, lambda s, p: s.cancel_all(p)),
}
