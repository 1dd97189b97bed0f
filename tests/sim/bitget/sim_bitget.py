"""The Bitget front-end of the simulated venue, REST side (the WebSocket side is ws_bitget.py): the v2 (classic account) and v3
(unified account) paths of USDT- and USDC-margined perpetuals and spot, signed with the ACCESS-*
headers, on the shared core.

Written from Bitget's public API documentation. The account mode is the simulator's switch
(`POST /_sim/account {"account_mode": "unified"}`): a private v2 call on a unified account is
refused with 40084 and a v3 call on a classic account (its settings included) with 40085, as the venue refuses a
call of the other mode.
"""

import asyncio
import base64
import hashlib
import hmac
import itertools
import json
import os
import sys
from decimal import Decimal, InvalidOperation

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402
from ws_bitget import WsSide  # noqa: E402

FUT_M, SPOT_M = "futures", "spot"
UNIFIED_MODES = ("unified", "hybrid", "upgrading", "switching")


class Key:
    def __init__(self, api_key, secret, passphrase):
        self.api_key, self.secret, self.passphrase = api_key, secret, passphrase

    def sign(self, text):
        return base64.b64encode(hmac.new(self.secret.encode(), text.encode(), hashlib.sha256).digest()).decode()

    def verify(self, text, signature):
        return hmac.compare_digest(self.sign(text), signature or "")


def make_keys(specs):
    """Keys from "KEY:SECRET:PASSPHRASE" texts."""
    return [Key(*s.split(":", 2)) for s in specs]


class VenueError(Exception):
    def __init__(self, code, msg, status=400):
        super().__init__(msg)
        self.code, self.msg, self.status = str(code), msg, status


def default_instruments():
    def perp(symbol, base, settle, tick, lot, price):
        return Instrument(FUT_M, DERIVATIVE, symbol, base, settle, tick, lot, lot, "5", price, settle=settle)

    def spot(symbol, base, quote, tick, lot, min_notional, price):
        return Instrument(SPOT_M, SPOT, symbol, base, quote, tick, lot, lot, min_notional, price)

    return [
        perp("BTCUSDT", "BTC", "USDT", "0.1", "0.001", "60000"),
        perp("ETHUSDT", "ETH", "USDT", "0.01", "0.01", "3000"),
        perp("BTCPERP", "BTC", "USDC", "0.1", "0.001", "60010"),
        spot("BTCUSDT", "BTC", "USDT", "0.01", "0.000001", "1", "60000"),
        spot("ETHUSDT", "ETH", "USDT", "0.01", "0.0001", "1", "3000"),
        spot("ETHBTC", "ETH", "BTC", "0.000001", "0.0001", "0", "0.05"),
    ]


# The gateway's answer to a request the venue did not finish in time: it may still act on it.
TIMED_OUT = ("40010", "Request timed out")
PLACE_PATHS = ("/api/v2/mix/order/place-order", "/api/v2/spot/trade/place-order", "/api/v3/trade/place-order")
TIF = {"gtc": E.GTC, "ioc": E.IOC, "fok": E.FOK, "post_only": E.POST_ONLY}
STATUS = {"NEW": "live", "PARTIALLY_FILLED": "partially_filled", "FILLED": "filled", "CANCELED": "cancelled",
          "EXPIRED": "cancelled"}
# Engine refusals in the venue's words: (futures code, spot code, message).
REJECT = {
    E.PRICE_NOT_POSITIVE: ("40020", "40020", "Parameter price error"),
    E.PRICE_OFF_TICK: ("40020", "40020", "Parameter price error"),
    E.QTY_NOT_POSITIVE: ("40020", "40020", "Parameter size error"),
    E.QTY_OFF_STEP: ("40020", "40020", "Parameter size error"),
    E.QTY_BELOW_MIN: ("45111", "45110", "less than the minimum order quantity"),
    E.NOTIONAL_BELOW_MIN: ("45111", "45110", "less than the minimum order amount"),
    E.REDUCE_ONLY: ("22002", "22002", "No position to close"),
    E.DUPLICATE_CLIENT_ID: ("40757", "43118", "Duplicate clientOid"),
    E.POST_ONLY_CROSS: ("40020", "40020", "post_only order would take liquidity"),
    E.INSUFFICIENT_BALANCE: ("40754", "43012", "Insufficient balance"),
    E.NOT_FOUND: ("40768", "43001", "The order does not exist"),
}


def dec(p, key):
    try:
        return Decimal(str(p[key]))
    except (KeyError, InvalidOperation, TypeError):
        raise VenueError(40020, f"Parameter {key} error")


class Sim(WsSide, core.Venue):
    name = "bitget"
    late_answers = ("error",)

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), fut_fees=("0.0002", "0.0006"),
                 spot_fees=("0.001", "0.001")):
        self.fut_fees, self.spot_fees = fut_fees, spot_fees
        self.account_mode = "classic"
        self.hold_mode = "one_way_mode"
        self.asset_mode = "single"
        # The venue may push a classic spot order's fill before it answers the placement, and the
        # order's own push after that answer: the fill row names the order only by its orderId.
        self.spot_fill_first = False
        self.answering = None  # pushes held until the placement being answered has its answer
        # The next placements the venue leaves unanswered until the switch is set to 0 again, as a
        # venue whose matching engine is slow to take one order leaves its request waiting.
        self.unanswered_left = 0
        self.answer_again = asyncio.Event()
        self.unanswered = {}  # the requests left waiting, by id
        # Every REST answer closes its connection ("Connection: close"): a client never finds a
        # kept-alive connection to the venue, as after a pause longer than either side keeps one.
        self.close_connections = False
        self.ord_ids = itertools.count(1177262937391050752)
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        self.engines = {
            FUT_M: E.Engine(FUT_M, self.instruments, None, *self.fut_fees, listener=self, derivative=True,
                            wallet={"USDT": "100000", "USDC": "50000"}),
            SPOT_M: E.Engine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    def new_id(self):
        return str(next(self.ord_ids))

    @property
    def unified(self):
        return self.account_mode in UNIFIED_MODES

    # ---- hooks ---------------------------------------------------------------------------

    def endpoints_toml(self, host="127.0.0.1"):
        ws = self.ws_base(host)
        return (f'# Bitget simulator on loopback\nbitget.live.rest = "{self.http_base(host)}"\n'
                f'bitget.live.ws_stream = "{ws}"\nbitget.live.ws_user = "{ws}"\n')

    def rate_limit_response(self, request, retry_after):
        return core.json_response({"code": "429", "msg": "Too Many Requests", "requestTime": now_ms(), "data": None},
                                  429)

    def account_switch(self, body):
        for k in ("account_mode", "hold_mode", "asset_mode"):
            if k in body:
                setattr(self, k, str(body[k]))
        if "spot_fill_first" in body:
            self.spot_fill_first = bool(body["spot_fill_first"])
        if "unanswered_placements" in body:
            self.unanswered_left = int(body["unanswered_placements"])
            if self.unanswered_left == 0:
                released, self.answer_again = self.answer_again, asyncio.Event()
                released.set()
        return {"account_mode": self.account_mode, "hold_mode": self.hold_mode, "asset_mode": self.asset_mode,
                "spot_fill_first": self.spot_fill_first, "unanswered_placements": self.unanswered_left}

    # ---- REST ----------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        response = await self.answer_rest(request, entry)
        if self.close_connections:
            response.force_close()
        return response

    async def answer_rest(self, request, entry):
        body_text = await request.text() if request.can_read_body else ""
        try:
            private = not request.path.startswith(("/api/v2/mix/market/", "/api/v2/spot/public/",
                                                   "/api/v2/spot/market/", "/api/v3/market/"))
            if private:
                self.authorize(request, body_text)
            params = dict(request.query)
            if request.method == "POST":
                params = json.loads(body_text) if body_text.strip() else {}
            if request.path in PLACE_PATHS and self.late_bookings.left != 0:
                late = self.late_placement(request.path, params, entry)
                if late is not None:
                    return late
            if request.path in PLACE_PATHS and self.unanswered:
                # How many placements left unanswered still wait on a connection the client holds open.
                entry["beside_unanswered"] = sum(1 for r in self.unanswered.values()
                                                 if r.transport is not None and not r.transport.is_closing())
            if self.unanswered_left != 0 and request.path in PLACE_PATHS:
                # Taken and left waiting: placed, and answered, only once the switch lets it go.
                self.unanswered_left -= 1 if self.unanswered_left > 0 else 0
                entry["unanswered"] = True
                self.unanswered[id(request)] = request
                try:
                    await self.answer_again.wait()
                finally:
                    self.unanswered.pop(id(request), None)
            fill_first = self.spot_fill_first and request.path == "/api/v2/spot/trade/place-order"
            if fill_first:
                self.answering = []
            try:
                data = self.rest_call(request.method, request.path, params, private)
            finally:
                held, self.answering = self.answering, None
            if fill_first and held:
                # The fill is out; the answer follows a moment later, the order's push after it.
                await asyncio.sleep(0.05)
                asyncio.get_running_loop().call_later(0.05, lambda: [push() for push in held])
            if data is None:
                self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
                entry["status"], entry["code"] = 404, "40404"
                return core.json_response({"code": "40404", "msg": "Request URL NOT FOUND", "requestTime": now_ms(),
                                           "data": None}, 404)
            entry["status"], entry["code"] = 200, "00000"
            return core.json_response({"code": "00000", "msg": "success", "requestTime": now_ms(), "data": data})
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return core.json_response({"code": e.code, "msg": e.msg, "requestTime": now_ms(), "data": None}, e.status)
        except (ValueError, TypeError):
            entry["status"], entry["code"] = 400, "40020"
            return core.json_response({"code": "40020", "msg": "Parameter error", "requestTime": now_ms(),
                                       "data": None}, 400)

    def late_placement(self, path, params, entry):
        """The answer to a placement `/_sim/late_bookings` takes (the venue's time-out, HTTP 500),
        booked later; None when it is not taken."""
        booking = self.late_bookings.take(params.get("clientOid") or None)
        if booking is None:
            return None
        spot = path == "/api/v2/spot/trade/place-order" or (path.startswith("/api/v3/") and
                                                              params.get("category") == "SPOT")
        eng = self.engines[SPOT_M if spot else FUT_M]
        self.late_bookings.later(booking, eng, lambda: self.rest_call("POST", path, params, True))
        entry["late"] = True
        entry["status"], entry["code"] = 500, TIMED_OUT[0]
        return core.json_response({"code": TIMED_OUT[0], "msg": TIMED_OUT[1], "requestTime": now_ms(), "data": None},
                                  500)

    def authorize(self, request, body_text):
        h = request.headers
        where = f"{request.method} {request.raw_path}"
        for name, code in (("ACCESS-KEY", 40001), ("ACCESS-SIGN", 40002), ("ACCESS-TIMESTAMP", 40003),
                           ("ACCESS-PASSPHRASE", 40011)):
            if not h.get(name):
                self.note_unhandled("rest", where, f"{name} missing")
                raise VenueError(code, f"{name} header is required", 400)
        key = self.keys.get(h["ACCESS-KEY"])
        if key is None:
            self.note_unhandled("rest", where, "unknown API key")
            raise VenueError(40006, "Invalid ACCESS_KEY", 400)
        ts = h["ACCESS-TIMESTAMP"]
        if not ts.isdigit() or abs(now_ms() - int(ts)) > 30000:
            self.note_unhandled("rest", where, f"timestamp {ts!r} not milliseconds of now")
            raise VenueError(40008, "Request timestamp expired", 400)
        if h["ACCESS-PASSPHRASE"] != key.passphrase:
            self.note_unhandled("rest", where, "wrong passphrase")
            raise VenueError(40012, "apikey/password is incorrect", 400)
        # The signed text: timestamp, method, the path with "?" and the query as sent, the body.
        if not key.verify(ts + request.method + request.raw_path + body_text, h["ACCESS-SIGN"]):
            self.note_unhandled("rest", where, "signature not valid")
            raise VenueError(40009, "sign signature error", 400)
        if (h.get("locale") or "") not in ("", "en-US", "zh-CN"):
            self.note_unhandled("rest", where, "unknown locale")
        return key

    def mode_check(self, path):
        # The unified account's settings refuse a classic account like every other v3 path.
        if path.startswith("/api/v2/") and self.unified:
            raise VenueError(40084, "You are in Unified Account mode, please use the UTA endpoints")
        if path.startswith("/api/v3/") and not self.unified:
            raise VenueError(40085, "You are in Classic Account mode, please use the classic endpoints")

    def rest_call(self, method, path, p, private):
        if private:
            self.mode_check(path)
        if method == "GET":
            return self.get(path, p)
        if method == "POST":
            return self.post(path, p)
        return None

    # ---- reads ---------------------------------------------------------------------------

    def insts(self, market, settle=None):
        return [i for i in self.engines[market].instruments.values() if settle is None or i.settle == settle]

    @staticmethod
    def settle_of(product):
        if product == "USDT-FUTURES":
            return "USDT"
        if product == "USDC-FUTURES":
            return "USDC"
        raise VenueError(40020, "Parameter productType error")

    def get(self, path, p):
        fills = self.fills_call(path, p)
        if fills is not None:
            return fills
        if path == "/api/v2/mix/market/contracts":
            return [self.contract_row(i) for i in self.insts(FUT_M, self.settle_of(p.get("productType")))]
        if path == "/api/v3/market/instruments":
            if p.get("category") == "SPOT":
                return [self.spot_symbol_row(i, True) for i in self.insts(SPOT_M)]
            return [self.uta_instrument_row(i) for i in self.insts(FUT_M, self.settle_of(p.get("category")))]
        if path == "/api/v2/spot/public/symbols":
            return [self.spot_symbol_row(i, False) for i in self.insts(SPOT_M)]
        if path in ("/api/v2/spot/market/tickers", "/api/v3/market/tickers"):
            if path.startswith("/api/v3") and p.get("category") != "SPOT":
                return None
            return [self.spot_ticker_row(i, path.startswith("/api/v3")) for i in self.insts(SPOT_M)]
        if path == "/api/v3/account/settings":
            # The documented answer of a unified account.
            return {"uid": "1111111111", "accountMode": self.account_mode, "assetMode": self.asset_mode,
                    "accountLevel": "advanced", "holdMode": self.hold_mode, "stpMode": "none",
                    "symbolConfigList": [{"category": "USDT-FUTURES", "symbol": i.symbol, "marginMode": "crossed",
                                          "leverage": "10"} for i in self.insts(FUT_M, "USDT")],
                    "coinConfigList": []}
        if path == "/api/v2/mix/account/account":
            settle = self.settle_of(p.get("productType"))
            return {"marginCoin": settle, "locked": "0", "available": plain(self.engines[FUT_M].wallet.get(settle, 0)),
                    "marginMode": "crossed", "posMode": self.hold_mode, "assetMode": self.asset_mode,
                    "crossedMarginLeverage": 10}
        if path == "/api/v2/mix/account/accounts":
            settle = self.settle_of(p.get("productType"))
            eq = self.engines[FUT_M].wallet.get(settle, Decimal(0))
            return [{"marginCoin": settle, "locked": "0", "available": plain(eq), "accountEquity": plain(eq),
                     "usdtEquity": plain(eq), "unrealizedPL": "0", "coupon": "0"}]
        if path == "/api/v2/mix/position/all-position":
            return self.position_rows(self.settle_of(p.get("productType")), False)
        if path == "/api/v3/position/current-position":
            return {"list": self.position_rows(self.settle_of(p.get("category")), True)}
        if path == "/api/v3/account/assets":
            return self.uta_assets()
        if path == "/api/v2/spot/account/assets":
            return [{"coin": a, "available": plain(free), "frozen": plain(locked), "locked": "0",
                     "limitAvailable": "0", "uTime": str(now_ms())}
                    for a, (free, locked) in sorted(self.engines[SPOT_M].balances.items())]
        if path == "/api/v2/mix/order/orders-pending":
            rows = [self.futures_order_row(o) for o in self.open_of(FUT_M, self.settle_of(p.get("productType")))]
            return self.page(rows, p, "idLessThan", classic_futures=True)
        if path == "/api/v3/trade/unfilled-orders":
            if p.get("category") == "SPOT":
                rows = [self.uta_order_row(o) for o in self.open_of(SPOT_M)]
            else:
                rows = [self.uta_order_row(o) for o in self.open_of(FUT_M, self.settle_of(p.get("category")))]
            return self.page(rows, p, "cursor")
        if path == "/api/v2/spot/trade/unfilled-orders":
            rows = [self.spot_order_row(o) for o in self.open_of(SPOT_M)]
            return self.page(rows, p, "idLessThan", spot_list=True)
        if path in ("/api/v2/mix/order/detail", "/api/v2/spot/trade/orderInfo", "/api/v3/trade/order-info"):
            return self.order_info(path, p)
        return None

    def order_info(self, path, p):
        """One order, open or ended, by orderId or clientOid, with the venue's not-found code."""
        if path == "/api/v2/mix/order/detail":
            inst = self.inst_of(FUT_M, p.get("symbol"), self.settle_of(p.get("productType")))
            order = self.engines[FUT_M].find(inst, order_id=p.get("orderId"), client_id=p.get("clientOid"))
            if order is None:
                raise VenueError(40109, "The data of the order cannot be found, please confirm the order number")
            row = self.futures_order_row(order)
            row["state"] = row.pop("status")
            return row
        if path == "/api/v2/spot/trade/orderInfo":
            order = self.engines[SPOT_M].find(order_id=p.get("orderId"), client_id=p.get("clientOid"))
            if order is None:
                raise VenueError(43001, "The order does not exist")
            return [dict(self.spot_order_row(order), price=order.inst.fp(order.price), priceAvg=plain(order.avg()))]
        for market in (FUT_M, SPOT_M):
            order = self.engines[market].find(order_id=p.get("orderId"), client_id=p.get("clientOid"))
            if order is not None:
                return self.uta_order_row(order)
        raise VenueError(25204, "Order does not exist")

    def open_of(self, market, settle=None):
        orders = [o for o in self.engines[market].open_orders() if settle is None or o.inst.settle == settle]
        return sorted(orders, key=lambda o: int(o.id), reverse=True)  # newest first, as listed

    @staticmethod
    def page(rows, p, cursor_key, classic_futures=False, spot_list=False):
        limit = min(int(p.get("limit", "100")), 100)
        below = p.get(cursor_key)
        if below:
            rows = [r for r in rows if int(r["orderId"]) < int(below)]
        rows = rows[:limit]
        end = rows[-1]["orderId"] if rows else ""
        if spot_list:
            return rows
        if classic_futures:
            return {"entrustedList": rows or None, "endId": end}
        return {"list": rows, "cursor": end}

    def contract_row(self, i):
        return {"symbol": i.symbol, "baseCoin": i.base, "quoteCoin": i.settle, "makerFeeRate": self.fut_fees[0],
                "takerFeeRate": self.fut_fees[1], "supportMarginCoins": [i.settle], "minTradeNum": plain(i.min_qty),
                "priceEndStep": plain(i.tick.scaleb(i.price_places)), "volumePlace": str(i.qty_places),
                "pricePlace": str(i.price_places), "sizeMultiplier": plain(i.step), "symbolType": "perpetual",
                "minTradeUSDT": plain(i.min_notional), "symbolStatus": "normal", "offTime": "-1",
                "limitOpenTime": "-1", "fundInterval": "8", "minLever": "1", "maxLever": "125"}

    def uta_instrument_row(self, i):
        return {"symbol": i.symbol, "category": f"{i.settle}-FUTURES", "baseCoin": i.base, "quoteCoin": i.settle,
                "minOrderQty": plain(i.min_qty), "pricePrecision": str(i.price_places),
                "quantityPrecision": str(i.qty_places), "priceMultiplier": plain(i.tick),
                "quantityMultiplier": plain(i.step), "symbolType": "perpetual",
                "minOrderAmount": plain(i.min_notional), "status": "online", "maxLeverage": "125"}

    def spot_symbol_row(self, i, uta):
        row = {"symbol": i.symbol, "baseCoin": i.base, "quoteCoin": i.quote, "pricePrecision": str(i.price_places),
               "quantityPrecision": str(i.qty_places), "status": "online"}
        if uta:
            row.update({"category": "SPOT", "minOrderAmount": plain(i.min_notional), "minOrderQty": plain(i.min_qty)})
        else:
            row.update({"minTradeAmount": "0", "minTradeUSDT": plain(i.min_notional), "quotePrecision": "8"})
        return row

    def spot_ticker_row(self, i, uta):
        b = self.books[SPOT_M][i.symbol]
        if uta:
            return {"category": "SPOT", "symbol": i.symbol, "ts": str(now_ms()), "lastPrice": i.fp(b.bid),
                    "bid1Price": i.fp(b.bid), "ask1Price": i.fp(b.ask), "bid1Size": "1", "ask1Size": "1"}
        return {"symbol": i.symbol, "lastPr": i.fp(b.bid), "bidPr": i.fp(b.bid), "askPr": i.fp(b.ask),
                "bidSz": "1", "askSz": "1", "ts": str(now_ms())}

    def position_rows(self, settle, uta):
        """Each position with the time of its last change, as the venue documents: cTime and uTime
        on a classic account, createdTime and updatedTime on a unified one."""
        eng = self.engines[FUT_M]
        rows = []
        for sym, (amt, entry) in eng.positions.items():
            inst = eng.instruments[sym]
            if amt == 0 or inst.settle != settle:
                continue
            side = "long" if amt > 0 else "short"
            changed = str(eng.position_times.get(sym, 0))
            if uta:
                rows.append({"category": f"{settle}-FUTURES", "symbol": sym, "marginCoin": settle, "holdMode":
                             "one_way_mode", "posSide": side, "marginMode": "crossed", "total": plain(abs(amt)),
                             "available": plain(abs(amt)), "avgPrice": plain(entry), "leverage": "10",
                             "createdTime": changed, "updatedTime": changed})
            else:
                rows.append({"marginCoin": settle, "symbol": sym, "holdSide": side, "total": plain(abs(amt)),
                             "available": plain(abs(amt)), "openPriceAvg": plain(entry), "marginMode": "crossed",
                             "posMode": "one_way_mode", "leverage": "10", "unrealizedPL": "0",
                             "cTime": changed, "uTime": changed})
        return rows

    def uta_assets(self):
        wallet = self.engines[FUT_M].wallet
        spot = self.engines[SPOT_M].balances
        coins = sorted(set(wallet) | set(spot))
        assets = []
        for c in coins:
            bal = wallet.get(c, Decimal(0)) + sum(spot.get(c, [Decimal(0), Decimal(0)]))
            assets.append({"coin": c, "equity": plain(bal), "balance": plain(bal), "available": plain(bal),
                           "locked": "0", "debt": "0"})
        equity = wallet.get("USDT", Decimal(0)) + wallet.get("USDC", Decimal(0))
        return {"accountEquity": plain(equity), "usdtEquity": plain(equity), "unrealisedPnl": "0", "assets": assets}

    # ---- orders ----------------------------------------------------------------------------

    def futures_order_row(self, o):
        return {"symbol": o.inst.symbol, "size": plain(o.qty), "orderId": str(o.id), "clientOid": o.client_id or "",
                "baseVolume": plain(o.filled), "price": o.inst.fp(o.price), "priceAvg": plain(o.avg()),
                "status": STATUS.get(o.status, "live"), "side": o.side.lower(), "force": o.tif_label or "gtc",
                "marginCoin": o.inst.settle, "marginMode": "crossed", "posMode": "one_way_mode",
                "orderType": "limit", "reduceOnly": "YES" if o.reduce_only else "NO", "cTime": str(o.time),
                "uTime": str(o.update_time)}

    def uta_order_row(self, o):
        cat = "SPOT" if o.inst.market == SPOT_M else f"{o.inst.settle}-FUTURES"
        return {"orderId": str(o.id), "clientOid": o.client_id or "", "category": cat, "symbol": o.inst.symbol,
                "orderType": "limit", "side": o.side.lower(), "price": o.inst.fp(o.price), "qty": plain(o.qty),
                "cumExecQty": plain(o.filled), "avgPrice": plain(o.avg()), "timeInForce": o.tif_label or "gtc",
                "orderStatus": STATUS.get(o.status, "live"), "reduceOnly": "yes" if o.reduce_only else "no",
                "createdTime": str(o.time), "updatedTime": str(o.update_time)}

    def spot_order_row(self, o):
        # The venue lists a spot order's limit price under priceAvg.
        return {"userId": "1", "symbol": o.inst.symbol, "orderId": str(o.id), "clientOid": o.client_id or "",
                "priceAvg": o.inst.fp(o.price), "size": plain(o.qty), "orderType": "limit", "side": o.side.lower(),
                "status": STATUS.get(o.status, "live"), "baseVolume": plain(o.filled), "quoteVolume": "0",
                "enterPointSource": "API", "orderSource": "normal", "cTime": str(o.time), "uTime": str(o.update_time)}

    def post(self, path, p):
        if path == "/api/v2/mix/order/place-order":
            settle = self.settle_of(p.get("productType"))
            if p.get("marginCoin", "").upper() != settle:
                raise VenueError(40020, "Parameter marginCoin error")
            return self.place(FUT_M, p, p.get("symbol"), p.get("size"), p.get("force", "gtc"),
                              p.get("reduceOnly") == "YES", settle)
        if path == "/api/v2/spot/trade/place-order":
            return self.place(SPOT_M, p, p.get("symbol"), p.get("size"), p.get("force", "gtc"), False)
        if path == "/api/v3/trade/place-order":
            market = SPOT_M if p.get("category") == "SPOT" else FUT_M
            settle = None if market == SPOT_M else self.settle_of(p.get("category"))
            return self.place(market, p, p.get("symbol"), p.get("qty"), p.get("timeInForce", "gtc"),
                              p.get("reduceOnly") == "yes", settle)
        if path == "/api/v2/mix/order/cancel-order":
            return self.cancel(FUT_M, p, self.settle_of(p.get("productType")))
        if path == "/api/v2/spot/trade/cancel-order":
            return self.cancel(SPOT_M, p)
        if path == "/api/v3/trade/cancel-order":
            market = SPOT_M if p.get("category") == "SPOT" else FUT_M
            return self.cancel(market, p, None if market == SPOT_M else self.settle_of(p.get("category")))
        return None

    def inst_of(self, market, symbol, settle=None):
        inst = self.engines[market].instruments.get(symbol or "")
        if inst is None or (settle is not None and inst.settle != settle):
            raise VenueError(40034, "Parameter symbol does not exist")
        return inst

    def refuse(self, market, method, reason, client_id):
        fut, spot, msg = REJECT.get(reason, ("40020", "40020", reason))
        code = fut if market == FUT_M else spot
        self.engines[market].reject(method, reason, client_id, code)
        return VenueError(code, msg)

    def place(self, market, p, symbol, qty_text, force, reduce_only, settle=None):
        inst = self.inst_of(market, symbol, settle)
        if p.get("orderType") != "limit":
            raise VenueError(40020, "Parameter orderType error")
        if force not in TIF:
            raise VenueError(40020, "Parameter force error")
        side = {"buy": E.BUY, "sell": E.SELL}.get(p.get("side"))
        if side is None:
            raise VenueError(40020, "Parameter side error")
        client_id = p.get("clientOid") or None
        price, qty = dec(p, "price"), dec({"q": qty_text}, "q")
        try:
            order = self.engines[market].place(inst, side, TIF[force], price, qty, client_id,
                                               reduce_only=reduce_only, tif_label=force, new_id=self.new_id)
        except E.Reject as r:
            raise self.refuse(market, "place", r.reason, client_id)
        return {"orderId": str(order.id), "clientOid": order.client_id or ""}

    def cancel(self, market, p, settle=None):
        inst = self.inst_of(market, p.get("symbol"), settle)
        eng = self.engines[market]
        order = eng.find(inst, order_id=p.get("orderId"), client_id=p.get("clientOid"))
        try:
            eng.cancel(order)
        except E.Reject as r:
            raise self.refuse(market, "cancel", r.reason, p.get("clientOid"))
        return {"orderId": str(order.id), "clientOid": order.client_id or ""}
