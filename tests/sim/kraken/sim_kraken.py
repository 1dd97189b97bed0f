"""The Kraken front-end of the simulated venue: the Kraken Futures REST API (paths under
/derivatives/api/v3/, parameters in the query string, APIKey/Nonce/Authent headers) and the
Kraken spot REST API (/0/public/ and /0/private/ methods, API-Key/API-Sign headers, form bodies
beginning with the nonce), on the shared core. Written from Kraken's public API documentation.

Signatures, as Kraken documents them:
  futures Authent = Base64(HMAC-SHA512(Base64-decoded secret, SHA-256(postData + Nonce + endpointPath)))
          where endpointPath is the path without "/derivatives" and postData the query string;
  spot API-Sign  = Base64(HMAC-SHA512(Base64-decoded secret, URI path + SHA-256(nonce + POST data))).
Each key's nonces must grow; a request whose signature or nonce fails is refused as the venue
refuses it and listed as unhandled.
"""

import base64
import hashlib
import hmac
import itertools
import os
import sys
import urllib.parse
from datetime import datetime, timezone
from decimal import Decimal, InvalidOperation

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402
from ws_kraken import WsSide, fill_uuid, trade_txid  # noqa: E402

FUT_M, SPOT_M = "futures", "spot"
FUT_PREFIX = "/derivatives"
# Kraken's own asset codes in balances, and the pair names of REST requests.
ASSET_CODE = {"BTC": "XXBT", "USD": "ZUSD", "ETH": "XETH", "USDT": "USDT", "USDC": "USDC"}
ALTNAME = {"XXBT": "XBT", "ZUSD": "ZUSD", "XETH": "ETH", "USDT": "USDT", "USDC": "USDC"}
# Spot pairs as AssetPairs lists them: the result key and the altname, which is how an order's
# "descr" names its pair; requests may use either, or the wsname.
PAIR_NAMES = {"XBT/USD": ("XXBTZUSD", "XBTUSD"), "XBT/USDT": ("XBTUSDT", "XBTUSDT"), "ETH/XBT": ("XETHXXBT", "ETHXBT")}
SPOT_TIF = {"GTC": E.GTC, "IOC": E.IOC, "GTD": E.GTC}
# A fixed-maturity contract: it stops trading at 16:00 UTC on its date (the last Friday of a month).
FF_XBTUSD, FF_LAST_TRADING = "FF_XBTUSD_271231", "2027-12-31T16:00:00.000Z"
# The account's fee schedule.
FEE_SCHEDULE_UID = "eef90775-995b-4596-9257-0917f6134766"
FUT_TIF = {"lmt": E.GTC, "post": E.POST_ONLY, "ioc": E.IOC, "fok": E.FOK}
SPOT_KEYS = {"AddOrder": {"pair", "type", "ordertype", "price", "volume", "cl_ord_id", "oflags", "timeinforce",
                          "reduce_only", "deadline"},
             "AmendOrder": {"cl_ord_id", "txid", "order_qty", "limit_price", "deadline"},
             "CancelOrder": {"cl_ord_id", "txid"},
             "TradesHistory": {"type", "trades", "start", "end", "ofs", "consolidate_taker", "ledgers"},
             "OpenOrders": {"trades", "userref", "cl_ord_id"},
             "ClosedOrders": {"trades", "userref", "cl_ord_id", "start", "end", "ofs", "closetime",
                              "consolidate_taker"},
             "QueryOrders": {"trades", "userref", "txid", "consolidate_taker"}}


class Key:
    def __init__(self, api_key, secret, market):
        self.api_key, self.secret, self.market = api_key, secret, market
        self.raw = base64.b64decode(secret)
        self.last_nonce = 0

    def authent(self, post_data, nonce, path):
        digest = hashlib.sha256((post_data + nonce + path).encode()).digest()
        return base64.b64encode(hmac.new(self.raw, digest, hashlib.sha512).digest()).decode()

    def api_sign(self, path, nonce, body):
        digest = hashlib.sha256((nonce + body).encode()).digest()
        return base64.b64encode(hmac.new(self.raw, path.encode() + digest, hashlib.sha512).digest()).decode()

    def sign_challenge(self, challenge):
        digest = hashlib.sha256(challenge.encode()).digest()
        return base64.b64encode(hmac.new(self.raw, digest, hashlib.sha512).digest()).decode()


def make_keys(specs):
    """KEY:SECRET:futures|spot, the secret in standard Base64."""
    out = []
    for s in specs:
        api_key, secret, market = s.rsplit(":", 2)
        out.append(Key(api_key, secret, market))
    return out


def pair_names(inst):
    """(AssetPairs key, altname) of a spot instrument."""
    return PAIR_NAMES.get(inst.symbol, (inst.symbol.replace("/", ""),) * 2)


def iso(ms):
    return datetime.fromtimestamp(ms / 1000, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def inverse(symbol):
    """PI_ and FI_ contracts are margined in the coin, apart from the multi-collateral account."""
    return symbol.startswith(("PI_", "FI_"))


def instrument_row(i):
    """A row of /instruments as Kraken documents it: its type, its fee schedule and, for a dated
    contract, when it stops trading."""
    row = {"symbol": i.symbol, "type": "futures_inverse" if inverse(i.symbol) else "flexible_futures",
           "tradeable": True, "tickSize": float(i.tick), "contractSize": 1,
           "contractValueTradePrecision": i.qty_places, "postOnly": False}
    if i.symbol.startswith(("FF_", "FI_")):
        row["lastTradingTime"] = FF_LAST_TRADING
    if not inverse(i.symbol):
        # The multi-collateral contracts share the one schedule /feeschedules lists.
        row["feeScheduleUid"] = FEE_SCHEDULE_UID
    return row


def ticker_tag(symbol):
    return "quarter" if symbol.startswith(("FF_", "FI_")) else "perpetual"


def default_instruments():
    return [
        Instrument(FUT_M, DERIVATIVE, "PF_XBTUSD", "BTC", "USD", "0.5", "0.0001", "0.0001", "0", "64000", settle="USD"),
        Instrument(FUT_M, DERIVATIVE, "PF_ETHUSD", "ETH", "USD", "0.1", "0.001", "0.001", "0", "3000", settle="USD"),
        # The same account lists Kraken's inverse perpetual (sized in USD contracts, margined in
        # BTC) and a fixed-maturity multi-collateral contract of the same pair beside it.
        Instrument(FUT_M, DERIVATIVE, "PI_XBTUSD", "BTC", "USD", "0.5", "1", "1", "0", "64000", settle="BTC"),
        Instrument(FUT_M, DERIVATIVE, FF_XBTUSD, "BTC", "USD", "0.5", "0.0001", "0.0001", "0", "64500", settle="USD"),
        Instrument(SPOT_M, SPOT, "XBT/USDT", "BTC", "USDT", "0.1", "0.00000001", "0.0001", "0.5", "64000"),
        Instrument(SPOT_M, SPOT, "XBT/USD", "BTC", "USD", "0.1", "0.00000001", "0.0001", "0.5", "64000"),
        Instrument(SPOT_M, SPOT, "ETH/XBT", "ETH", "BTC", "0.00001", "0.00000001", "0.002", "0.00002", "0.05"),
    ]


class SpotEngine(E.Engine):
    """Kraken's spot fee currency follows the order's flags: "fciq" asks for the quote, "fcib" for
    the base; without either a buy pays in the quote and a sell in the base (AddOrder's oflags)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.fee_in_quote = {}  # client order id -> the fee currency its flags asked for

    def fee_for(self, order, qty, price, maker):
        rate = self.maker_fee if maker else self.taker_fee
        quote = self.fee_in_quote.get(order.client_id, order.side == E.BUY)
        if quote:
            return (qty * price * rate).quantize(self.fee_quantum), order.inst.quote
        return (qty * rate).quantize(self.fee_quantum), order.inst.base


class Refusal(Exception):
    """A venue refusal: the futures error text or the spot error string."""

    def __init__(self, text, status=200):
        super().__init__(text)
        self.text, self.status = text, status


class Sim(WsSide, core.Venue):
    name = "kraken"
    late_answers = ("error",)

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), fut_fees=("0.0002", "0.0005"),
                 spot_fees=("0.0016", "0.0026")):
        self.fut_fees, self.spot_fees = fut_fees, spot_fees
        self.txids = itertools.count(100001)
        self.amend_ids = itertools.count(500001)
        self.spot_gone = {}  # txid -> (client id, why): post-only orders Kraken accepted then cancelled
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.ws_setup()
        self.instruments = default_instruments()
        self.engines = {
            FUT_M: E.Engine(FUT_M, self.instruments, None, *self.fut_fees, listener=self, derivative=True,
                            wallet={"USD": "100000"}),
            SPOT_M: SpotEngine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "USD": "100000", "BTC": "2", "ETH": "20"}),
        }

    def fut_id(self):
        n = next(self.txids)
        return f"{n:08x}-0000-4000-8000-{n:012x}"

    def spot_id(self):
        n = next(self.txids)
        return f"O{n:05d}-{n % 99991:05d}-{n:06X}"[:19]

    def endpoints_toml(self, host="127.0.0.1"):
        base = self.http_base(host)
        ws = self.ws_base(host)
        return (f'kraken.futures.rest = "{base}"\nkraken.futures_demo.rest = "{base}"\n'
                f'kraken.futures.ws = "{ws}"\nkraken.futures_demo.ws = "{ws}"\n'
                f'kraken.spot.rest = "{base}"\nkraken.spot.ws_stream = "{ws}"\n'
                f'kraken.spot.ws_user = "{ws}/auth"\n')

    def account_switch(self, body):
        if "send_placed" in body:
            self.send_placed = bool(body["send_placed"])
        if "lose_fill_pushes" in body:
            # The next N futures fills pushes never reach the peers; the connection stays up and
            # every other push goes out (frames the venue lost).
            self.lost_fill_pushes = int(body["lose_fill_pushes"])
        return {"send_placed": getattr(self, "send_placed", False),
                "lose_fill_pushes": getattr(self, "lost_fill_pushes", 0)}

    def control_extra(self, op, body, request):
        """`order`: a limit order placed from elsewhere (the web site, another program) on the
        key's account: {"symbol": "ETH/XBT", "side": "buy", "price": P, "qty": Q, "client_id": C},
        with "market": "futures" a futures order ("symbol": "FF_XBTUSD_271231").
        `position`: the futures account holds {"symbol": "PI_XBTUSD", "size": signed, "price": P}
        (traded elsewhere; size 0 closes it)."""
        if op == "position":
            positions = self.hold_position(body["symbol"], body["size"], body.get("price"))
            return core.json_response({"positions": {s: str(p[0]) for s, p in positions.items()}})
        if op != "order":
            return WsSide.control_extra(self, op, body, request)
        side = E.BUY if body.get("side", "buy") == "buy" else E.SELL
        if body.get("market") == FUT_M:
            order = self.rest_futures_order(body["symbol"], body.get("side", "buy"), body["price"], body["qty"],
                                            body.get("client_id", ""))
            return core.json_response({"order_id": str(order.id)})
        eng = self.engines[SPOT_M]
        inst = self.spot_inst(body["symbol"])
        order = eng.place(inst, side, E.GTC, Decimal(str(body["price"])), Decimal(str(body["qty"])),
                          body.get("client_id", ""), tag="limit", tif_label="GTC", new_id=self.spot_id)
        return core.json_response({"txid": str(order.id)})

    def hold_position(self, symbol, size, price=None):
        """The futures account holds `size` (signed) of `symbol`, traded elsewhere; 0 closes it."""
        eng = self.engines[FUT_M]
        inst = self.fut_inst(symbol)
        size = Decimal(str(size))
        if size == 0:
            eng.positions.pop(inst.symbol, None)
        else:
            eng.positions[inst.symbol] = [size, Decimal(str(price)) if price is not None else inst.start_price]
        return eng.positions

    def rest_futures_order(self, symbol, side, price, qty, client_id=""):
        """A futures limit order placed elsewhere on the account."""
        return self.engines[FUT_M].place(self.fut_inst(symbol), E.BUY if side == "buy" else E.SELL, E.GTC,
                                         Decimal(str(price)), Decimal(str(qty)), client_id, tag="lmt",
                                         new_id=self.fut_id)

    def rate_limit_response(self, request, retry_after):
        if request.path.startswith("/0/"):
            return core.json_response({"error": ["EAPI:Rate limit exceeded"]}, 429)
        return core.json_response({"result": "error", "error": "apiLimitExceeded", "serverTime": iso(now_ms())}, 429)

    # ---- REST ---------------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        path = request.path
        try:
            if path.startswith(FUT_PREFIX + "/api/v3/"):
                return self.fut_call(request, entry, path[len(FUT_PREFIX):])
            if path.startswith("/api/charts/v1/trade/"):
                return self.fut_candles(request, entry, path)
            if path.startswith("/0/public/"):
                return self.spot_public(request, entry, path[len("/0/public/"):])
            if path.startswith("/0/private/"):
                body = (await request.read()).decode()
                return self.spot_private(request, entry, path, body)
        except Refusal as r:
            entry["status"] = r.status
            if path.startswith("/0/"):
                entry["code"] = r.text
                return core.json_response({"error": [r.text]}, r.status)
            entry["code"] = r.text
            return core.json_response({"result": "error", "error": r.text, "serverTime": iso(now_ms())}, r.status)
        return await super().handle_rest(request, entry)

    # ---- futures ------------------------------------------------------------------------------

    def fut_auth(self, request, endpoint):
        api_key = request.headers.get("APIKey")
        key = self.keys.get(api_key)
        nonce = request.headers.get("Nonce", "")
        authent = request.headers.get("Authent", "")
        what = f"{request.method} {request.path}"
        if key is None or key.market != FUT_M:
            self.note_unhandled("rest", what, "unknown futures key")
            raise Refusal("authenticationError", 401)
        if not hmac.compare_digest(key.authent(request.query_string, nonce, endpoint), authent):
            self.note_unhandled("rest", what, "bad Authent")
            raise Refusal("authenticationError", 401)
        if not nonce.isdigit() or int(nonce) <= key.last_nonce:
            self.note_unhandled("rest", what, f"nonce {nonce} not above {key.last_nonce}")
            raise Refusal("nonceBelowThreshold")
        key.last_nonce = int(nonce)
        if request.content_type not in ("", "application/octet-stream") and request.method == "POST":
            self.note_unhandled("rest", what, f"unexpected content type {request.content_type}")
        return key

    def fut_inst(self, symbol):
        inst = self.engines[FUT_M].instruments.get((symbol or "").upper())
        if inst is None:
            raise Refusal("invalidArgument: symbol")
        return inst

    def fut_call(self, request, entry, endpoint):
        q = dict(urllib.parse.parse_qsl(request.query_string, keep_blank_values=True))
        eng = self.engines[FUT_M]
        method = request.method
        if endpoint == "/api/v3/instruments" and method == "GET":
            rows = [instrument_row(i) for i in eng.instruments.values()]
            return self.ok(entry, {"result": "success", "instruments": rows, "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/feeschedules" and method == "GET":
            return self.ok(entry, {"result": "success", "feeSchedules": [self.fee_schedule()],
                                   "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/tickers" and method == "GET":
            rows = []
            for sym, i in eng.instruments.items():
                b = self.books[FUT_M][sym]
                rows.append({"symbol": sym, "tag": ticker_tag(sym), "bid": float(b.bid), "ask": float(b.ask),
                             "bidSize": 1.5, "askSize": 2.0, "markPrice": float((b.bid + b.ask) / 2),
                             "suspended": False, "postOnly": False})
            return self.ok(entry, {"result": "success", "tickers": rows, "serverTime": iso(now_ms())})
        self.fut_auth(request, endpoint)
        if endpoint == "/api/v3/accounts" and method == "GET":
            wallet = eng.wallet.get("USD", Decimal(0))
            unreal = Decimal(0)
            for sym, (amt, entry_px) in eng.positions.items():
                if inverse(sym):
                    continue
                b = self.books[FUT_M][sym]
                unreal += amt * ((b.bid + b.ask) / 2 - entry_px)
            flex = {"type": "multiCollateralMarginAccount", "currencies": {"USD": {"quantity": float(wallet)}},
                    "balanceValue": float(wallet), "portfolioValue": float(wallet + unreal),
                    "totalUnrealized": float(unreal), "maintenanceMargin": 0.0, "marginEquity": float(wallet + unreal),
                    "availableMargin": float(wallet + unreal)}
            return self.ok(entry, {"result": "success", "accounts": {"flex": flex}, "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/feeschedules/volumes" and method == "GET":
            volume = sum(f.qty * f.price for f in eng.fills)
            return self.ok(entry, {"result": "success", "volumesByFeeSchedule": {FEE_SCHEDULE_UID: float(volume)},
                                   "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/openpositions" and method == "GET":
            rows = [{"side": "long" if amt > 0 else "short", "symbol": sym, "price": float(px), "size": float(abs(amt)),
                     "fillTime": iso(now_ms())} for sym, (amt, px) in eng.positions.items() if amt != 0]
            return self.ok(entry, {"result": "success", "openPositions": rows, "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/openorders" and method == "GET":
            rows = [self.fut_order_row(o) for o in eng.open_orders()]
            return self.ok(entry, {"result": "success", "openOrders": rows, "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/sendorder" and method == "POST" and self.late_bookings.left != 0:
            late = self.late_send(eng, q, entry)
            if late is not None:
                return late
        if endpoint == "/api/v3/sendorder" and method == "POST":
            return self.ok(entry, {"result": "success", "sendStatus": self.fut_send(eng, q),
                                   "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/cancelorder" and method == "POST":
            order = eng.find(order_id=q.get("order_id"), client_id=q.get("cliOrdId"))
            if order is None or not order.open:
                status = {"status": "notFound", "receivedTime": iso(now_ms())}
            else:
                eng.cancel(order)
                status = {"status": "cancelled", "order_id": str(order.id), "receivedTime": iso(now_ms())}
            return self.ok(entry, {"result": "success", "cancelStatus": status, "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/fills" and method == "GET":
            return self.ok(entry, {"result": "success", "fills": self.fut_fills(eng, q.get("lastFillTime")),
                                   "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/orders/status" and method == "POST":
            return self.ok(entry, {"result": "success", "orders": self.fut_orders_status(eng, request.query_string),
                                   "serverTime": iso(now_ms())})
        if endpoint == "/api/v3/editorder" and method == "POST":
            return self.ok(entry, {"result": "success", "editStatus": self.fut_edit(eng, q),
                                   "serverTime": iso(now_ms())})
        self.note_unhandled("rest", f"{method} {request.path}", "no such futures endpoint")
        raise Refusal("notFound", 404)

    def late_send(self, eng, q, entry):
        """The answer to a placement `/_sim/late_bookings` takes (the venue unavailable, HTTP 503),
        booked later; None when it is not taken."""
        booking = self.late_bookings.take(q.get("cliOrdId") or None)
        if booking is None:
            return None
        self.late_bookings.later(booking, eng, lambda: self.fut_send(eng, q))
        entry["late"] = True
        entry["status"], entry["code"] = 503, "Unavailable"
        return core.json_response({"result": "error", "error": "Unavailable", "serverTime": iso(now_ms())}, 503)

    def fee_schedule(self):
        """The account's schedule as /feeschedules lists it: fees in percent of notional from a 30-day
        USD volume; one tier, the rates the engine charges whatever the volume."""
        maker, taker = (Decimal(f) * 100 for f in self.fut_fees)
        return {"uid": FEE_SCHEDULE_UID, "name": "flex futures fees",
                "tiers": [{"makerFee": float(maker), "takerFee": float(taker), "usdVolume": 0.0}]}

    def fut_order_row(self, o):
        return {"order_id": str(o.id), "cliOrdId": o.client_id, "symbol": o.inst.symbol,
                "side": "buy" if o.side == E.BUY else "sell", "orderType": o.tag or "lmt",
                "limitPrice": float(o.price), "unfilledSize": float(o.remaining), "filledSize": float(o.filled),
                "status": "partiallyFilled" if o.filled > 0 else "untouched", "reduceOnly": o.reduce_only,
                "receivedTime": iso(o.time), "lastUpdateTime": iso(o.update_time)}

    def fut_orders_status(self, eng, query_string):
        """The asked orders that are open or ended in the last 5 seconds; others are left out."""
        pairs = urllib.parse.parse_qsl(query_string, keep_blank_values=True)
        ids = {v for k, v in pairs if k == "orderIds"}
        cli_ids = {v for k, v in pairs if k == "cliOrdIds"}
        rows = []
        for o in eng.orders.values():
            if str(o.id) not in ids and not (o.client_id and o.client_id in cli_ids):
                continue
            if not o.open and now_ms() - o.update_time > 5000:
                continue
            if o.open:
                status = "ENTERED_BOOK"
            elif o.status == "FILLED":
                status = "FULLY_EXECUTED"
            else:
                status = "CANCELLED"
            order = {"type": "ORDER", "orderId": str(o.id), "symbol": o.inst.symbol,
                     "side": "buy" if o.side == E.BUY else "sell", "quantity": float(o.qty),
                     "filled": float(o.filled), "limitPrice": float(o.price), "reduceOnly": o.reduce_only,
                     "timestamp": iso(o.time), "lastUpdateTimestamp": iso(o.update_time)}
            if o.client_id:
                order["cliOrdId"] = o.client_id
            rows.append({"order": order, "status": status, "updateReason": None, "error": None})
        return rows

    @staticmethod
    def dec(text):
        try:
            d = Decimal(text)
        except (InvalidOperation, TypeError):
            raise Refusal("invalidArgument")
        if not d.is_finite():
            raise Refusal("invalidArgument")
        return d

    def fut_send(self, eng, q):
        order_type = q.get("orderType", "")
        if order_type not in FUT_TIF or q.get("side") not in ("buy", "sell"):
            raise Refusal("invalidArgument")
        inst = self.fut_inst(q.get("symbol"))
        side = E.BUY if q["side"] == "buy" else E.SELL
        size, price = self.dec(q.get("size")), self.dec(q.get("limitPrice"))
        received = iso(now_ms())
        try:
            order = eng.place(inst, side, FUT_TIF[order_type], price, size, q.get("cliOrdId", ""),
                              q.get("reduceOnly") == "true", tag=order_type, new_id=self.fut_id)
        except E.Reject as r:
            status = {E.POST_ONLY_CROSS: "postWouldExecute", E.INSUFFICIENT_BALANCE: "insufficientAvailableFunds",
                      E.REDUCE_ONLY: "wouldNotReducePosition", E.DUPLICATE_CLIENT_ID: "clientOrderIdAlreadyExist",
                      E.PRICE_OFF_TICK: "invalidPrice", E.QTY_OFF_STEP: "invalidSize",
                      E.QTY_BELOW_MIN: "invalidSize"}.get(r.reason, "invalidArgument")
            eng.reject("sendorder", r.reason, q.get("cliOrdId"), status)
            return {"status": status, "receivedTime": received, "orderEvents": []}
        if order.status == "EXPIRED" and order.filled == 0 and order.tif in (E.IOC, E.FOK):
            status = "iocWouldNotExecute"
        elif getattr(self, "send_placed", False):
            # As the venue answers a taker: the order was placed, whatever it met on the way in.
            status = "placed"
        elif order.status == "FILLED":
            status = "filled"
        elif order.filled > 0:
            status = "partiallyFilled"
        else:
            status = "placed"
        return {"order_id": str(order.id), "status": status, "receivedTime": received,
                "orderEvents": [{"type": "PLACE", "order": self.fut_order_row(order)}]}

    def fut_edit(self, eng, q):
        order = eng.find(order_id=q.get("orderId"), client_id=q.get("cliOrdId"))
        if order is None or not order.open:
            return {"status": "orderForEditNotFound", "receivedTime": iso(now_ms())}
        size = self.dec(q["size"]) if "size" in q else order.qty
        price = self.dec(q["limitPrice"]) if "limitPrice" in q else order.price
        try:
            eng.amend(order, price, size)
        except E.Reject as r:
            status = {E.POST_ONLY_CROSS: "postWouldExecute", E.NO_CHANGE: "edited",
                      E.QTY_BELOW_FILLED: "invalidSize"}.get(r.reason, "invalidArgument")
            if status != "edited":
                eng.reject("editorder", r.reason, order.client_id, status)
                return {"status": status, "receivedTime": iso(now_ms())}
        return {"status": "edited", "orderId": str(order.id), "receivedTime": iso(now_ms()), "orderEvents": []}

    @staticmethod
    def fut_fills(eng, last_fill_time):
        """The 100 newest fills, or the 100 before lastFillTime, newest first."""
        fills = sorted(eng.fills, key=lambda f: (f.time, f.trade_id), reverse=True)
        if last_fill_time:
            before = datetime.strptime(last_fill_time.replace("Z", "+0000"), "%Y-%m-%dT%H:%M:%S.%f%z")
            cut = int(before.timestamp() * 1000)
            fills = [f for f in fills if f.time < cut]
        rows = []
        for f in fills[:100]:
            o = f.order
            row = {"fill_id": fill_uuid(f.trade_id), "symbol": o.inst.symbol.lower(),
                   "side": "buy" if o.side == E.BUY else "sell", "order_id": str(o.id), "size": float(f.qty),
                   "price": float(f.price), "fillTime": iso(f.time), "fillType": "maker" if f.maker else "taker"}
            if o.client_id:
                row["cliOrdId"] = o.client_id
            rows.append(row)
        return rows

    def fut_candles(self, request, entry, path):
        parts = path.split("/")
        symbol, resolution = parts[-2], parts[-1]
        inst = self.engines[FUT_M].instruments.get(symbol)
        if inst is None or resolution != "1m":
            self.note_unhandled("rest", f"GET {path}", "unknown chart")
            raise Refusal("notFound", 404)
        q = dict(urllib.parse.parse_qsl(request.query_string))
        try:
            start, end = int(q["from"]) * 1000, int(q["to"]) * 1000
        except (KeyError, ValueError):
            self.note_unhandled("rest", f"GET {path}", "chart request without from/to in seconds")
            raise Refusal("invalidArgument", 400)
        book = self.books[FUT_M][symbol]
        rows = [{"time": c["t"], "open": c["o"], "high": c["h"], "low": c["l"], "close": c["c"], "volume": c["v"]}
                for c in book.history(self.seed, start, end, 5000, include_open=True)]
        return self.ok(entry, {"candles": rows, "more_candles": False})

    # ---- spot -----------------------------------------------------------------------------------

    def spot_inst(self, pair):
        for inst in self.engines[SPOT_M].instruments.values():
            if pair in (inst.symbol, *pair_names(inst)):
                return inst
        raise Refusal("EQuery:Unknown asset pair")

    def spot_public(self, request, entry, method):
        q = dict(urllib.parse.parse_qsl(request.query_string, keep_blank_values=True))
        eng = self.engines[SPOT_M]
        if method == "AssetPairs":
            out = {}
            for i in eng.instruments.values():
                base, quote = i.symbol.split("/")
                key, altname = pair_names(i)
                out[key] = {
                    "altname": altname, "wsname": i.symbol, "base": ASSET_CODE.get(i.base, i.base),
                    "quote": ASSET_CODE.get(i.quote, i.quote), "pair_decimals": i.price_places,
                    "lot_decimals": i.qty_places, "tick_size": plain(i.tick), "ordermin": plain(i.min_qty),
                    "costmin": plain(i.min_notional), "status": "online"}
            return self.ok(entry, {"error": [], "result": out})
        if method == "Assets":
            out = {code: {"aclass": "currency", "altname": ALTNAME[code], "decimals": 8, "display_decimals": 5,
                          "status": "enabled"} for code in ASSET_CODE.values()}
            return self.ok(entry, {"error": [], "result": out})
        if method == "Ticker":
            inst = self.spot_inst(q.get("pair", ""))
            b = self.books[SPOT_M][inst.symbol]
            row = {"a": [plain(b.ask), "1", "1.000"], "b": [plain(b.bid), "1", "1.000"], "c": [plain(b.bid), "0.1"]}
            return self.ok(entry, {"error": [], "result": {inst.symbol.replace("/", ""): row}})
        if method == "OHLC":
            inst = self.spot_inst(q.get("pair", ""))
            if q.get("interval", "1") != "1":
                self.note_unhandled("rest", f"GET {request.path}", "interval other than 1 minute")
            end = now_ms()
            rows = [[c["t"] // 1000, c["o"], c["h"], c["l"], c["c"], c["c"], c["v"], c["n"]]
                    for c in self.books[SPOT_M][inst.symbol].history(self.seed, end - 720 * 60000, end, 720,
                                                                      include_open=True)]
            last = rows[-1][0] if rows else 0
            return self.ok(entry, {"error": [], "result": {inst.symbol.replace("/", ""): rows, "last": last}})
        self.note_unhandled("rest", f"{request.method} {request.path}", "no such public method")
        raise Refusal("EGeneral:Unknown method", 404)

    def spot_auth(self, request, path, body, form):
        key = self.keys.get(request.headers.get("API-Key"))
        what = f"{request.method} {path}"
        nonce = form.get("nonce", "")
        if key is None or key.market != SPOT_M:
            self.note_unhandled("rest", what, "unknown spot key")
            raise Refusal("EAPI:Invalid key")
        if not body.startswith("nonce="):
            self.note_unhandled("rest", what, "body does not begin with the nonce")
        if not hmac.compare_digest(key.api_sign(path, nonce, body), request.headers.get("API-Sign", "")):
            self.note_unhandled("rest", what, "bad API-Sign")
            raise Refusal("EAPI:Invalid signature")
        if not nonce.isdigit() or int(nonce) <= key.last_nonce:
            self.note_unhandled("rest", what, f"nonce {nonce} not above {key.last_nonce}")
            raise Refusal("EAPI:Invalid nonce")
        key.last_nonce = int(nonce)
        if request.content_type != "application/x-www-form-urlencoded":
            self.note_unhandled("rest", what, f"content type {request.content_type}")

    def spot_private(self, request, entry, path, body):
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        method = path[len("/0/private/"):]
        self.spot_auth(request, path, body, form)
        allowed = SPOT_KEYS.get(method)
        if allowed is not None:
            extra = set(form) - allowed - {"nonce"}
            if extra:
                self.note_unhandled("rest", f"POST {path}", f"unexpected keys {sorted(extra)}")
        eng = self.engines[SPOT_M]
        if method == "Balance":
            out = {ASSET_CODE.get(a, a): fmt(b[0] + b[1], 8) for a, b in eng.balances.items()}
            return self.ok(entry, {"error": [], "result": out})
        if method == "OpenOrders":
            cl = form.get("cl_ord_id")
            return self.ok(entry, {"error": [], "result": {"open": {str(o.id): self.spot_order_row(o)
                                                                    for o in eng.open_orders()
                                                                    if cl is None or o.client_id == cl}}})
        if method == "ClosedOrders":
            # The 50 most recent closed orders, restricted to a client order id when one is named.
            cl = form.get("cl_ord_id")
            done = [o for o in eng.orders.values() if not o.open and (cl is None or o.client_id == cl)]
            done.sort(key=lambda o: o.update_time, reverse=True)
            rows = {str(o.id): self.spot_order_row(o) for o in done[:50]}
            return self.ok(entry, {"error": [], "result": {"closed": rows, "count": len(done)}})
        if method == "QueryOrders":
            # The orders named by txid (comma separated), keyed by it; a txid the venue does not
            # hold is left out.
            wanted = [t for t in form.get("txid", "").split(",") if t]
            rows = {}
            for txid in wanted:
                order = eng.find(order_id=txid)
                if order is not None:
                    rows[str(order.id)] = self.spot_order_row(order)
            return self.ok(entry, {"error": [], "result": rows})
        if method == "GetWebSocketsToken":
            refused = self.login_refused()
            self.logins.append({"time_ms": now_ms(), "what": "token", "refused": refused})
            if refused:
                raise Refusal("EAPI:Invalid key")
            token = base64.b64encode(os.urandom(32)).decode().rstrip("=")
            self.ws_tokens[token] = self.keys.get(request.headers.get("API-Key"))
            return self.ok(entry, {"error": [], "result": {"token": token, "expires": 900}})
        if method == "TradesHistory":
            return self.ok(entry, {"error": [], "result": self.spot_trades(eng, form)})
        if method == "AddOrder":
            return self.ok(entry, {"error": [], "result": self.spot_add(eng, form)})
        if method == "CancelOrder":
            order = eng.find(order_id=form.get("txid"), client_id=form.get("cl_ord_id"))
            if order is None or not order.open:
                raise Refusal("EOrder:Unknown order")
            eng.cancel(order)
            return self.ok(entry, {"error": [], "result": {"count": 1}})
        if method == "AmendOrder":
            self.spot_deadline(form)
            order = eng.find(order_id=form.get("txid"), client_id=form.get("cl_ord_id"))
            if order is None or not order.open:
                raise Refusal("EOrder:Unknown order")
            qty = self.spot_dec(form["order_qty"]) if "order_qty" in form else order.qty
            price = self.spot_dec(form["limit_price"]) if "limit_price" in form else order.price
            try:
                eng.amend(order, price, qty)
            except E.Reject as r:
                if r.reason != E.NO_CHANGE:
                    raise Refusal(self.spot_reject_text(r.reason))
            return self.ok(entry, {"error": [], "result": {"amend_id": f"T{next(self.amend_ids)}-AMEND-SIM"}})
        self.note_unhandled("rest", f"POST {path}", "no such private method")
        raise Refusal("EGeneral:Unknown method", 404)

    @staticmethod
    def spot_dec(text):
        try:
            d = Decimal(text)
        except (InvalidOperation, TypeError):
            raise Refusal("EGeneral:Invalid arguments")
        if not d.is_finite():
            raise Refusal("EGeneral:Invalid arguments")
        return d

    @staticmethod
    def spot_reject_text(reason):
        return {E.INSUFFICIENT_BALANCE: "EOrder:Insufficient funds", E.QTY_BELOW_MIN: "EOrder:Order minimum not met",
                E.NOTIONAL_BELOW_MIN: "EOrder:Cost minimum not met", E.PRICE_OFF_TICK: "EGeneral:Invalid arguments:price",
                E.QTY_OFF_STEP: "EGeneral:Invalid arguments:volume", E.DUPLICATE_CLIENT_ID: "EOrder:Duplicate order",
                E.REDUCE_ONLY: "EOrder:Reduce only:Non-PC", E.NOT_FOUND: "EOrder:Unknown order"}.get(
                    reason, "EGeneral:Invalid arguments")

    def spot_trades(self, eng, form):
        """Newest first, 50 a page from `ofs`; `start` and `end` are exclusive Unix seconds."""
        fills = sorted(eng.fills, key=lambda f: (f.time, f.trade_id), reverse=True)
        try:
            start = Decimal(form["start"]) if "start" in form else None
            end = Decimal(form["end"]) if "end" in form else None
            ofs = int(form.get("ofs", "0"))
        except (InvalidOperation, ValueError):
            raise Refusal("EGeneral:Invalid arguments")
        if start is not None:
            fills = [f for f in fills if Decimal(f.time) / 1000 > start]
        if end is not None:
            fills = [f for f in fills if Decimal(f.time) / 1000 < end]
        out = {}
        for f in fills[ofs:ofs + 50]:
            o, inst = f.order, f.order.inst
            out[trade_txid(f.trade_id)] = {
                "ordertxid": str(o.id), "postxid": "TKH2SE-M7IF5-CFI7LT", "pair": inst.symbol.replace("/", ""),
                "time": f.time / 1000, "type": "buy" if o.side == E.BUY else "sell", "ordertype": "limit",
                "price": plain(f.price), "cost": plain(f.qty * f.price), "fee": plain(f.fee), "vol": plain(f.qty),
                "margin": "0.00000", "leverage": "0", "misc": "", "trade_id": f.trade_id, "maker": f.maker}
        return {"trades": out, "count": len(fills)}

    def spot_order_row(self, o):
        row = {"refid": None, "userref": 0, "cl_ord_id": o.client_id,
                "status": "open", "opentm": o.time / 1000, "starttm": 0, "expiretm": 0,
                "descr": {"pair": pair_names(o.inst)[1], "type": "buy" if o.side == E.BUY else "sell",
                          "ordertype": "limit", "price": plain(o.price)},
                "vol": plain(o.qty), "vol_exec": plain(o.filled), "price": plain(o.avg()) if o.filled else "0",
                "oflags": ",".join(f for f in ("post" if o.tif == E.POST_ONLY else "",
                                               {True: "fciq", False: "fcib"}.get(self.engines[SPOT_M].fee_in_quote.get(o.client_id), ""))
                                   if f),
                "timeinforce": "IOC" if o.tif == E.IOC else "GTC"}
        if not o.open:
            row["status"] = {"FILLED": "closed", "EXPIRED": "expired"}.get(o.status, "canceled")
            row["closetm"] = o.update_time / 1000
        return row

    @staticmethod
    def spot_deadline(form):
        """AddOrder's and AmendOrder's `deadline` (RFC 3339): the matching engine refuses the request
        when it would take it up later, and the venue takes one 2 to 60 s ahead only."""
        text = form.get("deadline")
        if text is None:
            return
        try:
            at = datetime.fromisoformat(text.replace("Z", "+00:00"))
        except ValueError:
            raise Refusal("EGeneral:Invalid arguments:deadline")
        if at.tzinfo is None:
            raise Refusal("EGeneral:Invalid arguments:deadline")
        ms = int(at.timestamp() * 1000)
        now = now_ms()
        if ms > now + 60000:
            raise Refusal("EGeneral:Invalid arguments:deadline")
        if now >= ms:
            raise Refusal("EOrder:Deadline elapsed")

    def spot_add(self, eng, form):
        self.spot_deadline(form)
        if form.get("ordertype") != "limit" or form.get("type") not in ("buy", "sell"):
            raise Refusal("EGeneral:Invalid arguments:ordertype")
        tif_text = form.get("timeinforce", "GTC")
        if tif_text not in SPOT_TIF:
            raise Refusal("EGeneral:Invalid arguments:timeinforce")
        inst = self.spot_inst(form.get("pair", ""))
        side = E.BUY if form["type"] == "buy" else E.SELL
        flags = form.get("oflags", "").split(",")
        if "fciq" in flags and "fcib" in flags:
            raise Refusal("EGeneral:Invalid arguments:oflags")
        post = "post" in flags
        tif = E.POST_ONLY if post else SPOT_TIF[tif_text]
        price, qty = self.spot_dec(form.get("price")), self.spot_dec(form.get("volume"))
        client_id = form.get("cl_ord_id", "")
        if "fciq" in flags or "fcib" in flags:
            eng.fee_in_quote[client_id] = "fciq" in flags
        try:
            order = eng.place(inst, side, tif, price, qty, client_id, form.get("reduce_only") == "true",
                              tag="limit", tif_label="post" if post else tif_text, new_id=self.spot_id)
        except E.Reject as r:
            if r.reason == E.POST_ONLY_CROSS:
                # Kraken accepts a crossing post-only order and cancels it at once.
                txid = self.spot_id()
                self.spot_gone[txid] = (client_id, "Post only order")
                self.spot_post_only_gone(txid, inst, form["type"], qty, price, client_id)
                eng.reject("AddOrder", r.reason, client_id, "cancelled after acceptance")
                return {"descr": {"order": f"{form['type']} {form.get('volume')} {form.get('pair')} @ limit "
                                           f"{form.get('price')}"}, "txid": [txid]}
            text = self.spot_reject_text(r.reason)
            eng.reject("AddOrder", r.reason, client_id, text)
            raise Refusal(text)
        return {"descr": {"order": f"{form['type']} {form.get('volume')} {form.get('pair')} @ limit "
                                   f"{form.get('price')}"}, "txid": [str(order.id)]}

    # ---- helpers ----------------------------------------------------------------------------------

    @staticmethod
    def ok(entry, obj):
        entry["status"] = 200
        return core.json_response(obj)
