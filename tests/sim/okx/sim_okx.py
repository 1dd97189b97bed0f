"""The OKX v5 front-end of the simulated venue: REST, the private socket (login, order entry and
private channels), the public and business sockets, for SWAP and SPOT on the shared core.

Demo trading: a key registered as demo is accepted only with the `x-simulated-trading: 1` header
on REST and only on the demo WebSocket port; a live key only without them, as the venue does.
"""

import base64
import hashlib
import hmac
import itertools
import json
import os
import re
import sys
import time
import urllib.parse
from datetime import datetime, timezone
from decimal import ROUND_DOWN, ROUND_UP, Decimal

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402

SWAP_M, SPOT_M = "swap", "spot"
TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
INST_TYPE = {SWAP_M: "SWAP", SPOT_M: "SPOT"}
UID = "44705892343619584"
CLORD_RE = re.compile(r"^[A-Za-z0-9]{1,32}$")
# Positions of other instrument types on the same pairs: account-wide pushes carry them too.
OTHER_POSITIONS = [
    {"instType": "FUTURES", "instId": "BTC-USDT-261225", "pos": "-40", "ccy": "USDT", "posCcy": "", "avgPx": "61000.1",
     "mgnMode": "cross", "posId": "1752810569801498624"},
    {"instType": "MARGIN", "instId": "BTC-USDT", "pos": "0.3", "ccy": "BTC", "posCcy": "BTC", "avgPx": "59000",
     "mgnMode": "cross", "posId": "1752810569801498625"},
]


class Key:
    def __init__(self, api_key, secret, passphrase, demo=False):
        self.api_key, self.secret, self.passphrase, self.demo = api_key, secret, passphrase, demo

    def sign(self, text):
        return base64.b64encode(hmac.new(self.secret.encode(), text.encode(), hashlib.sha256).digest()).decode()

    def verify(self, text, signature):
        return hmac.compare_digest(self.sign(text), signature or "")


class VenueError(Exception):
    def __init__(self, code, msg, status=200):
        super().__init__(msg)
        self.code, self.msg, self.status = str(code), msg, status


def iso_ms(text):
    """Milliseconds of an OK-ACCESS-TIMESTAMP such as 2020-12-08T09:08:57.715Z, else None."""
    try:
        if not text.endswith("Z"):
            return None
        dt = datetime.strptime(text[:-1], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc)
        return int(dt.timestamp() * 1000)
    except (ValueError, AttributeError):
        return None


CT_VAL = {"BTC-USDT-SWAP": Decimal("0.01"), "ETH-USDT-SWAP": Decimal("0.1")}


def default_instruments():
    def swap(inst_id, base, tick, lot, price):
        return Instrument(SWAP_M, DERIVATIVE, inst_id, base, "USDT", tick, lot, lot, "0", price, settle="USDT",
                          multiplier=CT_VAL[inst_id])

    def spot(inst_id, base, quote, tick, lot, min_sz, price):
        return Instrument(SPOT_M, SPOT, inst_id, base, quote, tick, lot, min_sz, "0", price)

    return [
        swap("BTC-USDT-SWAP", "BTC", "0.1", "0.01", "60000"),
        swap("ETH-USDT-SWAP", "ETH", "0.01", "0.01", "3000"),
        spot("BTC-USDT", "BTC", "USDT", "0.1", "0.00000001", "0.00001", "60000"),
        spot("ETH-USDT", "ETH", "USDT", "0.01", "0.000001", "0.0001", "3000"),
        spot("ETH-BTC", "ETH", "BTC", "0.00001", "0.000001", "0.001", "0.05"),
    ]


TIF = {"limit": E.GTC, "post_only": E.POST_ONLY, "ioc": E.IOC, "fok": E.FOK, "market": E.IOC}
STATE = {"NEW": "live", "PARTIALLY_FILLED": "partially_filled", "FILLED": "filled", "CANCELED": "canceled",
         "EXPIRED": "canceled", "AMENDED": None}


class Conn(core.Conn):
    def __init__(self, venue, request, ws, market, role):
        super().__init__(venue, request, ws, market, role)
        self.demo = False

    @property
    def kind(self):
        # One private path serves both order entry and the private channels: what a connection
        # did tells which it is.
        if self.role == USER:
            return USER if self.streams else TRADING
        return self.role


class Sim(core.Venue):
    name = "okx"
    conn_class = Conn

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), swap_fees=("0.0002", "0.0005"),
                 spot_fees=("0.0008", "0.001")):
        self.swap_fees, self.spot_fees = swap_fees, spot_fees
        self.demo_port = None
        self.price_band = Decimal("0.05")
        self.ord_ids = itertools.count(1752810569801500000)
        self.bill_ids = itertools.count(690000000000000000)
        self.bills = {}  # trade id -> bill id
        self.inst_codes = {}
        self.extra_listings = False
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        for i, inst in enumerate(self.instruments):
            self.inst_codes[inst.symbol] = 10000 + i
        self.engines = {
            SWAP_M: E.Engine(SWAP_M, self.instruments, None, *self.swap_fees, listener=self, derivative=True,
                             wallet={"USDT": "100000"}),
            SPOT_M: E.Engine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    def new_id(self):
        return str(next(self.ord_ids))

    # ---- life ----------------------------------------------------------------------------

    async def start(self, host="127.0.0.1", port=0, tls=None):
        got = await super().start(host, port, tls)
        # The demo WebSocket host is another address: a second port here.
        site = web.TCPSite(self.runner, host, 0)
        await site.start()
        self.demo_port = site._server.sockets[0].getsockname()[1]
        return got

    def routes(self, app):
        app.router.add_get("/ws/v5/public", self.ws_public)
        app.router.add_get("/ws/v5/business", self.ws_business)
        app.router.add_get("/ws/v5/private", self.ws_private)

    def endpoints_toml(self, host="127.0.0.1"):
        ws = self.ws_base(host)
        demo_ws = f"ws://{host}:{self.demo_port}"
        return (f'# OKX simulator on loopback\nokx.live.rest = "{self.http_base(host)}"\nokx.live.ws = "{ws}"\n'
                f'okx.demo.ws = "{demo_ws}"\n')

    def is_demo_request(self, request):
        sock = request.transport.get_extra_info("sockname") if request.transport else None
        return bool(sock) and sock[1] == self.demo_port

    def rate_limit_response(self, request, retry_after):
        return core.json_response({"msg": "Too Many Requests", "code": "50011"}, 429,
                                  {"Retry-After": str(retry_after)})

    def account_switch(self, body):
        if "price_band" in body:
            self.price_band = Decimal(str(body["price_band"]))
        if "extra_listings" in body:
            self.extra_listings = bool(body["extra_listings"])
        return {"price_band": str(self.price_band), "extra_listings": self.extra_listings}

    # ---- helpers -------------------------------------------------------------------------

    def inst(self, inst_id=None, code=None):
        for eng in self.engines.values():
            for inst in eng.instruments.values():
                if inst.symbol == inst_id or (code is not None and str(self.inst_codes[inst.symbol]) == str(code)):
                    return eng, inst
        return None, None

    def order_json(self, order, fill=None, extra=None):
        inst = order.inst
        eng = self.engines[inst.market]
        state = STATE.get(order.status) or "live"
        fee_ccy = self.fee_ccy(order)
        d = {"instType": INST_TYPE[inst.market], "instId": inst.symbol, "tgtCcy": "", "ccy": "",
             "ordId": str(order.id), "clOrdId": order.client_id or "", "tag": "", "px": inst.fp(order.price),
             "pxUsd": "", "pxVol": "", "pxType": "", "sz": plain(order.qty), "notionalUsd": "",
             "ordType": order.tag or "limit", "side": order.side.lower(), "posSide": "net" if eng.derivative else "",
             "tdMode": "cross" if eng.derivative else "cash", "accFillSz": plain(order.filled),
             "fillNotionalUsd": "", "avgPx": plain(order.avg()) if order.filled else "", "state": state,
             "lever": "10" if eng.derivative else "", "pnl": "0", "feeCcy": fee_ccy, "fee": plain(-order.cum_fee),
             "rebateCcy": fee_ccy, "rebate": "0", "category": "normal", "uTime": str(order.update_time),
             "cTime": str(order.time), "source": "", "reduceOnly": "true" if order.reduce_only else "false",
             "cancelSource": getattr(order, "cancel_source", ""), "quickMgnType": "", "stpId": "", "stpMode": "",
             "attachAlgoClOrdId": "", "lastPx": inst.fp(self.books[inst.market][inst.symbol].bid),
             "algoClOrdId": "", "algoId": "", "amendResult": "", "reqId": "", "code": "0", "msg": "",
             "fillPx": "", "tradeId": "", "fillSz": "0", "fillTime": "", "fillPnl": "0", "fillFee": "0",
             "fillFeeCcy": "", "execType": "", "fillFwdPx": "", "fillMarkPx": "", "fillIdxPx": "",
             "fillMarkVol": "", "isTpLimit": "false", "linkedAlgoOrd": {"algoId": ""}}
        if fill is not None:
            d.update({"fillPx": inst.fp(fill.price), "tradeId": str(fill.trade_id), "fillSz": plain(fill.qty),
                      "fillTime": str(fill.time), "fillPnl": plain(fill.realized), "fillFee": plain(-fill.fee),
                      "fillFeeCcy": fill.fee_asset, "execType": "M" if fill.maker else "T"})
        if extra:
            d.update(extra)
        return d

    def fee_ccy(self, order):
        inst = order.inst
        if inst.market == SWAP_M:
            return inst.settle
        return inst.base if order.side == E.BUY else inst.quote

    def fill_json(self, f):
        o = f.order
        inst = o.inst
        bill = self.bills.setdefault(f.trade_id, str(next(self.bill_ids)))
        return {"instType": INST_TYPE[inst.market], "instId": inst.symbol, "tradeId": str(f.trade_id),
                "ordId": str(o.id), "clOrdId": o.client_id or "", "billId": bill, "subType": "1", "tag": "",
                "fillPx": inst.fp(f.price), "fillSz": plain(f.qty), "fillIdxPx": "", "fillPnl": plain(f.realized),
                "fillPxVol": "", "fillPxUsd": "", "fillMarkVol": "", "fillFwdPx": "", "fillMarkPx": "",
                "side": o.side.lower(), "posSide": "net" if inst.market == SWAP_M else "",
                "execType": "M" if f.maker else "T", "feeCcy": f.fee_asset, "fee": plain(-f.fee),
                "ts": str(f.time), "fillTime": str(f.time), "feeRate": ""}

    # ---- account views ---------------------------------------------------------------------

    def balances(self):
        """ccy -> (cash, frozen): one unified account over the spot balances and the swap wallet."""
        out = {}
        for a, (free, locked) in self.engines[SPOT_M].balances.items():
            out[a] = [free + locked, locked]
        for a, v in self.engines[SWAP_M].wallet.items():
            out.setdefault(a, [Decimal(0), Decimal(0)])[0] += v
        return out

    def balance_rows(self, ccys=None):
        ts = str(now_ms())
        rows = []
        for a, (cash, frozen) in sorted(self.balances().items()):
            if ccys and a not in ccys:
                continue
            avail = cash - frozen
            rows.append({"ccy": a, "eq": fmt(cash, 8), "cashBal": fmt(cash, 8), "availBal": fmt(avail, 8),
                         "availEq": fmt(avail, 8), "frozenBal": fmt(frozen, 8), "ordFrozen": fmt(frozen, 8),
                         "disEq": fmt(cash, 8), "eqUsd": fmt(cash, 8), "upl": "0", "uTime": ts,
                         "liab": "", "crossLiab": "", "isoEq": "0", "isoLiab": "", "mgnRatio": "",
                         "interest": "", "maxLoan": "", "notionalLever": "", "stgyEq": "0", "twap": "0",
                         "spotInUseAmt": "", "spotBal": "", "spotUpl": "", "borrowFroz": "", "imr": "",
                         "mmr": "", "fixedBal": "0", "rewardBal": "0"})
        return rows

    def account_json(self, ccys=None):
        details = self.balance_rows(ccys)
        total = sum(Decimal(r["eqUsd"]) for r in details if r["ccy"] == "USDT")
        return {"uTime": str(now_ms()), "totalEq": fmt(total, 8), "isoEq": "0", "adjEq": fmt(total, 8),
                "availEq": fmt(total, 8), "ordFroz": "0", "imr": "0", "mmr": "0", "borrowFroz": "",
                "notionalUsd": "0", "mgnRatio": "", "upl": "0", "details": details}

    def swap_position_rows(self, symbols=None):
        eng = self.engines[SWAP_M]
        rows = []
        ts = str(now_ms())
        for sym, (amt, entry) in eng.positions.items():
            if symbols and sym not in symbols:
                continue
            inst = eng.instruments[sym]
            rows.append({"instType": "SWAP", "instId": sym, "mgnMode": "cross", "posSide": "net", "pos": plain(amt),
                         "availPos": "", "avgPx": plain(entry) if amt else "", "ccy": inst.settle, "posCcy": "",
                         "posId": str(1752810569801400000 + self.inst_codes[sym]), "lever": "10", "upl": "0",
                         "uplRatio": "0", "liqPx": "", "markPx": inst.fp(self.books[SWAP_M][sym].bid),
                         "margin": "", "imr": "0", "mmr": "0", "notionalUsd": "0", "adl": "1", "cTime": ts,
                         "uTime": ts, "pTime": ts, "realizedPnl": "0", "tradeId": ""})
        return rows

    def other_position_rows(self):
        ts = str(now_ms())
        return [dict(p, posSide="net", availPos="", lever="3", upl="0", cTime=ts, uTime=ts, pTime=ts,
                     tradeId="") for p in OTHER_POSITIONS]

    # ---- engine events -----------------------------------------------------------------------

    def order_event(self, engine, order, event, fill=None):
        if event == "AMENDED":
            extra = {"amendResult": "0", "reqId": getattr(order, "req_id", "")}
        else:
            extra = None
        row = self.order_json(order, fill, extra)
        inst_type = INST_TYPE[engine.market]
        for c in list(self.conns):
            for arg in self.subscribed(c, "orders"):
                if arg.get("instType", "ANY") in ("ANY", inst_type) and arg.get("instId", order.inst.symbol) == \
                        order.inst.symbol:
                    c.send({"arg": arg, "data": [row]})
                    break

    def account_event(self, engine, symbols, assets):
        ccys = set(assets)
        if engine.derivative:
            ccys.add("USDT")
        for c in list(self.conns):
            for arg in self.subscribed(c, "account"):
                if arg.get("ccy") in (None, "") or arg["ccy"] in ccys:
                    c.send({"arg": arg, "data": [self.account_json(ccys if arg.get("ccy") is None else {arg["ccy"]})]})
                    break
            for arg in self.subscribed(c, "balance_and_position"):
                bal = [{"ccy": r["ccy"], "cashBal": r["cashBal"], "uTime": r["uTime"]} for r in self.balance_rows(ccys)]
                pos = self.other_position_rows()
                if engine.derivative:
                    pos = self.swap_position_rows(symbols) + pos
                pos = [{k: p[k] for k in ("posId", "tradeId", "instId", "instType", "mgnMode", "posSide", "pos",
                                          "ccy", "posCcy", "avgPx", "uTime")} for p in pos]
                c.send({"arg": arg, "data": [{"pTime": str(now_ms()), "eventType": "filled", "balData": bal,
                                              "posData": pos, "trades": []}]})
                break
            if engine.derivative:
                for arg in self.subscribed(c, "positions"):
                    kind = arg.get("instType", "ANY")
                    rows = self.swap_position_rows(symbols) if kind in ("ANY", "SWAP") else []
                    if kind == "ANY":
                        rows += self.other_position_rows()
                    elif kind != "SWAP":
                        rows = [r for r in self.other_position_rows() if r["instType"] == kind]
                    if rows:
                        c.send({"arg": arg, "data": rows})
                    break

    def subscribed(self, conn, channel):
        return [json.loads(s) for s in conn.streams if json.loads(s).get("channel") == channel]

    # ---- REST ----------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        path = request.path
        body_text = await request.text() if request.can_read_body else ""
        try:
            key = None
            if path.startswith(("/api/v5/account/", "/api/v5/trade/", "/api/v5/asset/")):
                key = self.authorize_rest(request, body_text)
            elif request.headers.get("x-simulated-trading") not in (None, "0", "1"):
                raise VenueError(50038, "This feature is unavailable in demo trading", 400)
            params = dict(request.query)
            if request.method == "POST":
                params = json.loads(body_text) if body_text.strip() else {}
            data = self.rest_call(request.method, path, params, key)
            if data is None:
                self.note_unhandled("rest", f"{request.method} {path}", "no such endpoint")
                entry["status"], entry["code"] = 404, "404"
                return core.json_response({"msg": "", "code": "404"}, 404)
            entry["status"], entry["code"] = 200, "0"
            if isinstance(data, tuple):  # (code, msg, data) of an order call
                code, msg, rows = data
                entry["code"] = code
                return core.json_response({"code": code, "msg": msg, "data": rows})
            return core.json_response({"code": "0", "msg": "", "data": data})
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return core.json_response({"msg": e.msg, "code": e.code, "data": []}, e.status)
        except (ValueError, KeyError, TypeError):
            entry["status"], entry["code"] = 400, "50000"
            return core.json_response({"msg": "Body can not be empty.", "code": "50000", "data": []}, 400)

    def authorize_rest(self, request, body_text):
        h = request.headers
        api_key = h.get("OK-ACCESS-KEY")
        if not api_key:
            raise VenueError(50103, "Request header OK-ACCESS-KEY can not be empty.", 401)
        if not h.get("OK-ACCESS-PASSPHRASE"):
            raise VenueError(50104, "Request header OK-ACCESS-PASSPHRASE can not be empty.", 401)
        ts_text = h.get("OK-ACCESS-TIMESTAMP")
        if not ts_text:
            raise VenueError(50107, "Request header OK-ACCESS-TIMESTAMP can not be empty.", 401)
        if not h.get("OK-ACCESS-SIGN"):
            raise VenueError(50106, "Request header OK-ACCESS-SIGN can not be empty.", 401)
        key = self.keys.get(api_key)
        if key is None:
            self.note_unhandled("rest", f"{request.method} {request.path}", "unknown API key")
            raise VenueError(50111, "Invalid OK-ACCESS-KEY.", 401)
        ts = iso_ms(ts_text)
        if ts is None:
            self.note_unhandled("rest", f"{request.method} {request.path}", f"timestamp {ts_text!r} not ISO")
            raise VenueError(50112, "Invalid OK-ACCESS-TIMESTAMP.", 401)
        if abs(now_ms() - ts) > 30000:
            raise VenueError(50102, "Timestamp request expired.", 401)
        if h.get("OK-ACCESS-PASSPHRASE") != key.passphrase:
            self.note_unhandled("rest", f"{request.method} {request.path}", "wrong passphrase")
            raise VenueError(50105, "Invalid OK-ACCESS-PASSPHRASE.", 401)
        # The signed path is the request target as sent, query included.
        target = request.raw_path
        if not key.verify(ts_text + request.method + target + body_text, h.get("OK-ACCESS-SIGN")):
            self.note_unhandled("rest", f"{request.method} {request.raw_path}", "signature not valid")
            raise VenueError(50113, "Invalid Sign", 401)
        demo = h.get("x-simulated-trading") == "1"
        if demo != key.demo:
            self.note_unhandled("rest", f"{request.method} {request.path}",
                                "demo key without x-simulated-trading" if key.demo else "live key in demo mode")
            raise VenueError(50101, "APIKey does not match current environment.", 401)
        return key

    def rest_call(self, method, path, p, key):
        if method == "GET":
            if path == "/api/v5/public/time":
                return [{"ts": str(now_ms())}]
            if path == "/api/v5/public/instruments":
                return self.instruments_rows(p)
            if path == "/api/v5/market/tickers":
                return [self.ticker_row(i) for i in self.insts_of(self.need(p, "instType"))]
            if path == "/api/v5/market/ticker":
                _, inst = self.need_inst(p)
                return [self.ticker_row(inst)]
            if path in ("/api/v5/market/candles", "/api/v5/market/history-candles"):
                return self.candles(p, path.endswith("history-candles"))
            if path == "/api/v5/account/balance":
                ccys = set(p["ccy"].split(",")) if p.get("ccy") else None
                return [self.account_json(ccys)]
            if path == "/api/v5/account/positions":
                kind = p.get("instType")
                rows = self.swap_position_rows(p["instId"].split(",") if p.get("instId") else None)
                rows = [r for r in rows if r["pos"] != "0"]
                if kind in (None, ""):
                    rows += self.other_position_rows()
                elif kind != "SWAP":
                    rows = [r for r in self.other_position_rows() if r["instType"] == kind]
                return rows
            if path == "/api/v5/account/config":
                return [{"uid": UID, "mainUid": UID, "acctLv": "2", "acctStpMode": "cancel_maker",
                         "posMode": "net_mode", "autoLoan": False, "greeksType": "PA", "level": "Lv1",
                         "levelTmp": "", "ctIsoMode": "automatic", "mgnIsoMode": "automatic", "roleType": "0",
                         "traderInsts": [], "spotRoleType": "0", "spotTraderInsts": [], "opAuth": "0",
                         "kycLv": "3", "label": "sim", "ip": "", "perm": "read_only,trade",
                         "liquidationGear": "-1", "enableSpotBorrow": False, "spotBorrowAutoRepay": False,
                         "type": "0", "settleCcy": "USDT", "settleCcyList": ["USDT"]}]
            if path == "/api/v5/account/trade-fee":
                kind = self.need(p, "instType")
                e = self.engines[SWAP_M if kind == "SWAP" else SPOT_M]
                maker, taker = plain(-e.maker_fee), plain(-e.taker_fee)
                return [{"category": "1", "delivery": "", "exercise": "", "instType": kind, "level": "Lv1",
                         "maker": maker, "taker": taker, "makerU": maker if kind == "SWAP" else "",
                         "takerU": taker if kind == "SWAP" else "", "makerUSDC": "", "takerUSDC": "",
                         "ruleType": "normal", "ts": str(now_ms()), "fiat": []}]
            if path == "/api/v5/account/bills":
                return []
            if path == "/api/v5/trade/orders-pending":
                return self.pending(p)
            if path == "/api/v5/trade/order":
                eng, inst = self.need_inst(p)
                o = eng.find(inst, order_id=p.get("ordId") or None, client_id=p.get("clOrdId"))
                if o is None:
                    raise VenueError(51603, "Order does not exist.")
                return [self.order_json(o)]
            if path in ("/api/v5/trade/fills", "/api/v5/trade/fills-history"):
                return self.fills(p)
            return None
        if method == "POST":
            if path in ("/api/v5/trade/order", "/api/v5/trade/cancel-order", "/api/v5/trade/amend-order"):
                op = {"order": "order", "cancel-order": "cancel-order", "amend-order": "amend-order"}[
                    path.rsplit("/", 1)[1]]
                row = self.order_op(op, p)
                ok = row["sCode"] == "0"
                return ("0" if ok else "1", "" if ok else "All operations failed", [row])
            return None
        return None

    def need(self, p, name):
        v = p.get(name)
        if v in (None, ""):
            raise VenueError(50014, f"Parameter {name} can not be empty.", 400)
        return v

    def need_inst(self, p):
        eng, inst = self.inst(p.get("instId"), p.get("instIdCode"))
        if inst is None:
            raise VenueError(51001, "Instrument ID, Instrument ID code, or Spread ID doesn't exist.")
        return eng, inst

    def insts_of(self, inst_type):
        market = {"SWAP": SWAP_M, "SPOT": SPOT_M}.get(inst_type)
        if market is None:
            return []
        return list(self.engines[market].instruments.values())

    def listed_only(self, kind):
        """Instruments listed beside the traded ones (no book here): a contract before its
        launch, a suspended pair and a pair quoted in USDC."""
        if not self.extra_listings:
            return []
        if kind == "SWAP":
            inst = Instrument(SWAP_M, DERIVATIVE, "NEW-USDT-SWAP", "NEW", "USDT", "0.0001", "1", "1", "0", "1",
                              settle="USDT", multiplier=Decimal(10))
            return [(inst, "preopen")]
        if kind == "SPOT":
            return [(Instrument(SPOT_M, SPOT, "SOL-BTC", "SOL", "BTC", "0.0000001", "0.001", "0.01", "0", "0.0025"),
                     "suspend"),
                    (Instrument(SPOT_M, SPOT, "BTC-USDC", "BTC", "USDC", "0.1", "0.00000001", "0.00001", "0",
                                "60000"), "live")]
        return []

    def instruments_rows(self, p):
        kind = self.need(p, "instType")
        rows = []
        listed = [(inst, "live") for inst in self.insts_of(kind)] + self.listed_only(kind)
        for inst, state in listed:
            code = self.inst_codes.setdefault(inst.symbol, 10000 + len(self.inst_codes))
            if p.get("instId") and p["instId"] != inst.symbol:
                continue
            swap = inst.market == SWAP_M
            rows.append({"instType": kind, "instId": inst.symbol, "instIdCode": code,
                         "uly": f"{inst.base}-USDT" if swap else "", "instFamily": f"{inst.base}-USDT" if swap else "",
                         "baseCcy": "" if swap else inst.base, "quoteCcy": "" if swap else inst.quote,
                         "settleCcy": inst.settle if swap else "", "ctVal": plain(inst.multiplier) if swap else "",
                         "ctMult": "1" if swap else "", "ctValCcy": inst.base if swap else "",
                         "ctType": "linear" if swap else "", "optType": "", "stk": "", "listTime": "1606468572000",
                         "expTime": "", "lever": "100" if swap else "10", "tickSz": plain(inst.tick),
                         "lotSz": plain(inst.step), "minSz": plain(inst.min_qty), "alias": "", "state": state,
                         "ruleType": "normal", "maxLmtSz": "100000000", "maxMktSz": "10000",
                         "maxLmtAmt": "20000000", "maxMktAmt": "1000000", "maxTwapSz": "", "maxIcebergSz": "",
                         "maxTriggerSz": "", "maxStopSz": "", "futureSettlement": False, "contTdSwTime": "",
                         "openType": "", "tradeQuoteCcyList": [] if swap else [inst.quote], "instCategory": "1"})
        return rows

    def ticker_row(self, inst):
        book = self.books[inst.market][inst.symbol]
        last = book.candle["c"] if book.candle else book.bid
        return {"instType": INST_TYPE[inst.market], "instId": inst.symbol, "last": inst.fp(last), "lastSz": "1",
                "askPx": inst.fp(book.ask), "askSz": plain(book.ask_qty), "bidPx": inst.fp(book.bid),
                "bidSz": plain(book.bid_qty), "open24h": inst.fp(inst.start_price),
                "high24h": inst.fp(max(book.ask, inst.start_price)), "low24h": inst.fp(min(book.bid, inst.start_price)),
                "volCcy24h": "1000", "vol24h": "100000", "sodUtc0": inst.fp(inst.start_price),
                "sodUtc8": inst.fp(inst.start_price), "ts": str(now_ms())}

    def candle_row(self, inst, c, confirm):
        v = Decimal(c["v"])
        return [str(c["t"]), inst.fp(Decimal(c["o"])), inst.fp(Decimal(c["h"])), inst.fp(Decimal(c["l"])),
                inst.fp(Decimal(c["c"])), plain(v), fmt(Decimal(c["q"]), 5), fmt(Decimal(c["q"]), 5),
                "1" if confirm else "0"]

    def candles(self, p, history):
        _, inst = self.need_inst(p)
        bar = p.get("bar", "1m")
        if bar != "1m":
            self.note_unhandled("rest", f"candles bar={bar}", "only 1m candles are simulated")
            raise VenueError(51000, "Parameter bar error")
        limit = min(int(p.get("limit", 100)), 100 if history else 300)
        after, before = p.get("after"), p.get("before")
        end = int(after) - 1 if after else now_ms()
        start = int(before) + 1 if before else 0
        book = self.books[inst.market][inst.symbol]
        rows = book.history(self.seed, start, end, limit, newest_first=True, include_open=not history)
        cur = now_ms() // 60000 * 60000
        return [self.candle_row(inst, r, r["t"] < cur) for r in rows]

    def pending(self, p):
        kind = p.get("instType")
        rows = []
        for eng in self.engines.values():
            if kind and INST_TYPE[eng.market] != kind:
                continue
            for o in eng.open_orders():
                if p.get("instId") and o.inst.symbol != p["instId"]:
                    continue
                rows.append(self.order_json(o))
        # Newest first; `after` pages to older orders and `before` to newer ones, by order id.
        rows.sort(key=lambda r: -int(r["ordId"]))
        try:
            limit = int(p.get("limit") or 100)
            after = int(p["after"]) if p.get("after") else None
            before = int(p["before"]) if p.get("before") else None
        except ValueError:
            raise VenueError(51000, "Parameter after/before/limit error", 400)
        if not 1 <= limit <= 100:
            raise VenueError(51000, "Parameter limit error", 400)
        if after is not None:
            rows = [r for r in rows if int(r["ordId"]) < after]
        if before is not None:
            rows = [r for r in rows if int(r["ordId"]) > before][-limit:]
        return rows[:limit]

    def fills(self, p):
        kind = p.get("instType")
        rows = []
        for eng in self.engines.values():
            if kind and INST_TYPE[eng.market] != kind:
                continue
            for f in eng.fills:
                if p.get("instId") and f.order.inst.symbol != p["instId"]:
                    continue
                if p.get("ordId") and str(f.order.id) != p["ordId"]:
                    continue
                if p.get("begin") and f.time < int(p["begin"]):
                    continue
                if p.get("end") and f.time > int(p["end"]):
                    continue
                rows.append(self.fill_json(f))
        rows.sort(key=lambda r: -int(r["billId"]))
        if p.get("after"):
            rows = [r for r in rows if int(r["billId"]) < int(p["after"])]
        if p.get("before"):
            rows = [r for r in rows if int(r["billId"]) > int(p["before"])]
        return rows[: min(int(p.get("limit", 100)), 100)]

    # ---- order entry (WebSocket ops and REST) ----------------------------------------------

    def order_op(self, op, a):
        """One order, cancel or amend: the venue's per-order result row with sCode and sMsg."""
        ts = str(now_ms())
        base = {"clOrdId": a.get("clOrdId", ""), "ordId": a.get("ordId", ""), "tag": a.get("tag", ""), "ts": ts}
        if op == "amend-order":
            base["reqId"] = a.get("reqId", "")
        try:
            eng, inst = self.need_inst(a)
            if op == "order":
                order = self.place(eng, inst, a)
                base["ordId"] = str(order.id)
            elif op == "cancel-order":
                if not a.get("ordId") and not a.get("clOrdId"):
                    raise VenueError(51000, "Parameter ordId error")
                order = eng.find(inst, order_id=a.get("ordId") or None, client_id=a.get("clOrdId"))
                if order is None or not order.open:
                    raise VenueError(51400, "Order cancellation failed as the order has been filled, canceled or "
                                            "does not exist.")
                order.cancel_source = "1"
                eng.cancel(order)
                base["ordId"] = str(order.id)
                base["clOrdId"] = order.client_id or ""
            else:
                order = eng.find(inst, order_id=a.get("ordId") or None, client_id=a.get("clOrdId"))
                if order is None or not order.open:
                    raise VenueError(51503, "Order modification failed as the order has been filled, canceled or "
                                            "does not exist.")
                price = Decimal(a["newPx"]) if a.get("newPx") else order.price
                qty = Decimal(a["newSz"]) if a.get("newSz") else order.qty
                order.req_id = a.get("reqId", "")
                if price != order.price or qty != order.qty:
                    self.check_band(eng, inst, order.side, price)
                    try:
                        eng.amend(order, price, qty)
                    except E.Reject as r:
                        if r.reason == E.POST_ONLY_CROSS:
                            raise VenueError(51000, "Parameter newPx error")
                        raise
                base["ordId"] = str(order.id)
                base["clOrdId"] = order.client_id or ""
            base.update({"sCode": "0", "sMsg": "Order placed" if op == "order" else ""})
        except VenueError as e:
            eng_ = self.inst(a.get("instId"), a.get("instIdCode"))[0]
            if eng_ is not None:
                eng_.reject(op, e.msg, a.get("clOrdId"), e.code)
            base.update({"sCode": e.code, "sMsg": e.msg})
        except E.Reject as r:
            code, msg = self.reject_text(r.reason, a, eng, inst)
            eng.reject(op, r.reason, a.get("clOrdId"), code)
            base.update({"sCode": code, "sMsg": msg})
        except (ValueError, ArithmeticError):
            base.update({"sCode": "51000", "sMsg": "Parameter sz error"})
        return base

    def reject_text(self, reason, a, eng, inst):
        if reason == E.INSUFFICIENT_BALANCE:
            ccy = inst.quote if a.get("side") == "buy" else inst.base
            return "51008", f"Order failed. Insufficient {ccy} balance in account."
        return {
            E.PRICE_NOT_POSITIVE: ("51000", "Parameter px error"),
            E.PRICE_OFF_TICK: ("51000", "Parameter px error"),
            E.QTY_NOT_POSITIVE: ("51000", "Parameter sz error"),
            E.QTY_OFF_STEP: ("51121", "Order quantity must be a multiple of the lot size."),
            E.QTY_BELOW_MIN: ("51020", "Your order should meet or exceed the minimum order amount."),
            E.NOTIONAL_BELOW_MIN: ("51020", "Your order should meet or exceed the minimum order amount."),
            E.REDUCE_ONLY: ("51169", "Order failed because you don't have any positions in this direction for "
                                     "this contract to reduce or close."),
            E.DUPLICATE_CLIENT_ID: ("51016", "Duplicated client order ID"),
            E.NOT_FOUND: ("51603", "Order does not exist."),
            E.QTY_BELOW_FILLED: ("51000", "Parameter newSz error"),
            E.NO_CHANGE: ("51000", "Parameter newSz error"),
        }.get(reason, ("51000", "Parameter error"))

    def check_band(self, eng, inst, side, price):
        book = self.books[inst.market][inst.symbol]
        mid = (book.bid + book.ask) / 2
        hi = (mid * (1 + self.price_band) / inst.tick).to_integral_value(rounding=ROUND_DOWN) * inst.tick
        lo = (mid * (1 - self.price_band) / inst.tick).to_integral_value(rounding=ROUND_UP) * inst.tick
        if (side == E.BUY and price > hi) or (side == E.SELL and price < lo):
            raise VenueError(51006, f"Order price is not within the price limit (max buy price: {inst.fp(hi)} "
                                    f"min sell price: {inst.fp(lo)})")

    def place(self, eng, inst, a):
        side = {"buy": E.BUY, "sell": E.SELL}.get(a.get("side"))
        if side is None:
            raise VenueError(51000, "Parameter side error")
        ord_type = a.get("ordType")
        if ord_type not in TIF:
            raise VenueError(51000, "Parameter ordType error")
        td = a.get("tdMode")
        if td not in (("cross", "isolated") if eng.derivative else ("cash",)):
            raise VenueError(51000, "Parameter tdMode error")
        if eng.derivative and a.get("posSide") not in (None, "", "net"):
            raise VenueError(51000, "Parameter posSide error")
        cl = a.get("clOrdId", "")
        if cl and not CLORD_RE.match(cl):
            raise VenueError(51000, "Parameter clOrdId error")
        if not eng.derivative and a.get("tgtCcy") not in (None, "", "base_ccy"):
            self.note_unhandled("ws", f"order tgtCcy={a.get('tgtCcy')}", "only base_ccy sizes are simulated")
            raise VenueError(51000, "Parameter tgtCcy error")
        qty = Decimal(str(a.get("sz", "")))
        book = self.books[inst.market][inst.symbol]
        if ord_type == "market":
            if not eng.derivative and side == E.BUY:
                self.note_unhandled("ws", "spot market buy", "market buys size in quote: not simulated")
                raise VenueError(51000, "Parameter ordType error")
            far = book.ask * Decimal("1.01") if side == E.BUY else book.bid * Decimal("0.99")
            price = (far / inst.tick).to_integral_value(rounding=ROUND_DOWN) * inst.tick
        else:
            if a.get("px") in (None, ""):
                raise VenueError(51000, "Parameter px error")
            price = Decimal(str(a["px"]))
            if price > 0 and price % inst.tick == 0:
                self.check_band(eng, inst, side, price)
        reduce_only = a.get("reduceOnly") in (True, "true")
        tif = TIF[ord_type]
        try:
            return eng.place(inst, side, tif, price, qty, cl, reduce_only, tag=ord_type, new_id=self.new_id)
        except E.Reject as r:
            if r.reason != E.POST_ONLY_CROSS:
                raise
        # A post-only order that would take is accepted, then canceled by the venue.
        ts = now_ms()
        order = E.Order(self.new_id(), inst, cl, side, tif, price, qty, reduce_only, ts, ord_type)
        eng.orders[order.id] = order
        self.order_event(eng, order, "NEW")
        order.cancel_source = "31"
        order.status = "CANCELED"
        self.order_event(eng, order, "CANCELED")
        return order

    # ---- WebSocket endpoints -------------------------------------------------------------

    async def ws_public(self, request):
        conn = await self.open_ws(request, "public", MARKET)
        conn.demo = self.is_demo_request(request)
        return await self.serve(conn, self.on_public_text)

    async def ws_business(self, request):
        conn = await self.open_ws(request, "business", MARKET)
        conn.demo = self.is_demo_request(request)
        return await self.serve(conn, self.on_public_text)

    async def ws_private(self, request):
        conn = await self.open_ws(request, "private", USER)
        conn.demo = self.is_demo_request(request)
        return await self.serve(conn, self.on_private_text)

    PUBLIC = {"public": ("tickers", "bbo-tbt", "books5", "trades", "books", "mark-price", "funding-rate"),
              "business": ("candle1m",)}

    async def on_public_text(self, conn, text):
        if text == "ping":
            conn.send("pong")
            return
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            conn.send({"event": "error", "code": "60012", "msg": f"Invalid request: {text[:100]}", "connId": "a1"})
            return
        self.subscribe(conn, req, self.PUBLIC[conn.market])

    def subscribe(self, conn, req, allowed):
        op = req.get("op")
        args = req.get("args") or []
        if op not in ("subscribe", "unsubscribe"):
            self.note_unhandled("ws", f"{conn.market} op {op}", "no such op")
            conn.send({"event": "error", "code": "60012", "msg": f"Invalid request: {json.dumps(req)[:100]}",
                       "connId": "a1"})
            return
        for arg in args:
            ch = arg.get("channel")
            if ch not in allowed:
                self.note_unhandled("ws", f"{conn.market} channel {ch}", "no such channel on this socket")
                conn.send({"event": "error", "code": "60018",
                           "msg": f"Wrong URL or channel:{ch},instId:{arg.get('instId', '')} doesn't exist. "
                                  "Please use the correct URL, channel and parameters referring to API document.",
                           "connId": "a1"})
                continue
            if "instId" in arg and self.inst(arg["instId"])[1] is None and ch not in ("orders",):
                conn.send({"event": "error", "code": "60018",
                           "msg": f"Wrong URL or channel:{ch},instId:{arg['instId']} doesn't exist. "
                                  "Please use the correct URL, channel and parameters referring to API document.",
                           "connId": "a1"})
                continue
            key = json.dumps(arg, sort_keys=True)
            if op == "subscribe":
                conn.streams.add(key)
            else:
                conn.streams.discard(key)
            conn.send({"event": op, "arg": arg, "connId": "a1"})
            if op == "subscribe":
                self.snapshot(conn, arg)

    def snapshot(self, conn, arg):
        """What a private channel sends at once on subscribing."""
        ch = arg.get("channel")
        if ch == "account":
            conn.send({"arg": arg, "data": [self.account_json({arg["ccy"]} if arg.get("ccy") else None)]})
        elif ch == "positions":
            kind = arg.get("instType", "ANY")
            rows = [r for r in self.swap_position_rows() if r["pos"] != "0"] if kind in ("ANY", "SWAP") else []
            rows += [r for r in self.other_position_rows() if kind in ("ANY", r["instType"])]
            conn.send({"arg": arg, "data": rows})
        elif ch == "balance_and_position":
            bal = [{"ccy": r["ccy"], "cashBal": r["cashBal"], "uTime": r["uTime"]} for r in self.balance_rows()]
            pos = [r for r in self.swap_position_rows() if r["pos"] != "0"] + self.other_position_rows()
            pos = [{k: p[k] for k in ("posId", "tradeId", "instId", "instType", "mgnMode", "posSide", "pos", "ccy",
                                      "posCcy", "avgPx", "uTime")} for p in pos]
            conn.send({"arg": arg, "data": [{"pTime": str(now_ms()), "eventType": "snapshot", "balData": bal,
                                             "posData": pos, "trades": []}]})

    PRIVATE = ("orders", "balance_and_position", "positions", "account", "fills")

    async def on_private_text(self, conn, text):
        if text == "ping":
            conn.send("pong")
            return
        try:
            req = json.loads(text)
            op = req.get("op")
        except (ValueError, AttributeError):
            self.note_unhandled("ws", text[:200], "not JSON")
            conn.send({"event": "error", "code": "60012", "msg": f"Invalid request: {text[:100]}", "connId": "a1"})
            return
        if op == "login":
            self.login(conn, req)
            return
        if op in ("subscribe", "unsubscribe"):
            if conn.logon is None:
                conn.send({"event": "error", "code": "60011", "msg": "Please log in", "connId": "a1"})
                return
            self.subscribe(conn, req, self.PRIVATE)
            return
        if op in ("order", "cancel-order", "amend-order", "batch-orders", "batch-cancel-orders",
                  "batch-amend-orders"):
            self.ws_order(conn, req, op)
            return
        self.note_unhandled("ws", f"private op {op}", "no such op")
        conn.send({"event": "error", "code": "60012", "msg": f"Invalid request: {text[:100]}", "connId": "a1"})

    def login(self, conn, req):
        args = req.get("args") or [{}]
        a = args[0] if isinstance(args, list) and args else {}
        key = self.keys.get(a.get("apiKey"))
        refused = self.login_refused()
        if refused or key is None:
            conn.send({"event": "error", "code": "60009", "msg": "Login failed.", "connId": "a1"})
            return
        ts = a.get("timestamp")
        if not isinstance(ts, str):
            self.note_unhandled("ws", "login", f"timestamp {ts!r} is not a text")
            conn.send({"event": "error", "code": "60004", "msg": f"Invalid timestamp: {ts}", "connId": "a1"})
            return
        try:
            sec = float(ts)
        except ValueError:
            self.note_unhandled("ws", "login", f"timestamp {ts!r} is not seconds")
            conn.send({"event": "error", "code": "60004", "msg": f"Invalid timestamp: {ts}", "connId": "a1"})
            return
        if abs(now_ms() / 1000 - sec) > 30:
            conn.send({"event": "error", "code": "60006", "msg": "Timestamp request expired.", "connId": "a1"})
            return
        if a.get("passphrase") != key.passphrase:
            self.note_unhandled("ws", "login", "wrong passphrase")
            conn.send({"event": "error", "code": "60024", "msg": "Wrong passphrase", "connId": "a1"})
            return
        if not key.verify(ts + "GET/users/self/verify", a.get("sign")):
            self.note_unhandled("ws", "login", "signature not valid")
            conn.send({"event": "error", "code": "60007", "msg": "Invalid sign", "connId": "a1"})
            return
        if key.demo != conn.demo:
            self.note_unhandled("ws", "login", "demo key on the live host" if key.demo else "live key on the demo host")
            conn.send({"event": "error", "code": "50101", "msg": "APIKey does not match current environment.",
                       "connId": "a1"})
            return
        conn.logon = key
        conn.send({"event": "login", "code": "0", "msg": "", "connId": "a1"})

    def ws_order(self, conn, req, op):
        rid = req.get("id", "")
        self.ws_log.append({"time_ms": now_ms(), "market": conn.market, "method": op, "params": req.get("args")})
        in_time = str(int(time.time() * 1e6))
        if conn.logon is None:
            conn.send({"id": rid, "op": op, "code": "60011", "msg": "Please log in", "data": [],
                       "inTime": in_time, "outTime": in_time})
            return
        args = req.get("args")
        if not isinstance(args, list) or not args or (not op.startswith("batch") and len(args) != 1):
            conn.send({"id": rid, "op": op, "code": "60013", "msg": "Invalid args", "data": [],
                       "inTime": in_time, "outTime": in_time})
            return
        single = {"batch-orders": "order", "batch-cancel-orders": "cancel-order",
                  "batch-amend-orders": "amend-order"}.get(op, op)
        if "expTime" in req:
            # A placement or an amendment is not processed once the server's time is past its expTime.
            exp = req["expTime"]
            if single not in ("order", "amend-order") or not isinstance(exp, str) or not exp.isdigit():
                conn.send({"id": rid, "op": op, "code": "60013", "msg": "Invalid args", "data": [],
                           "inTime": in_time, "outTime": in_time})
                return
            if now_ms() > int(exp):
                conn.send({"id": rid, "op": op, "code": "50102", "msg": "Timestamp request expired", "data": [],
                           "inTime": in_time, "outTime": in_time})
                return
        conn.hold = []
        rows = [self.order_op(single, a if isinstance(a, dict) else {}) for a in args]
        held, conn.hold = conn.hold, None
        failed = sum(r["sCode"] != "0" for r in rows)
        code = "0" if failed == 0 else ("1" if failed == len(rows) else "2")
        conn.send({"id": rid, "op": op, "code": code, "msg": "", "data": rows, "inTime": in_time,
                   "outTime": str(int(time.time() * 1e6))})
        for frame in held:
            conn.send(frame)

    # ---- market pushes -------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        for c in self.conns:
            if c.role != MARKET or not c.streams:
                continue
            for s in c.streams:
                arg = json.loads(s)
                if arg.get("instId") != inst.symbol:
                    continue
                ch = arg.get("channel")
                if ch == "tickers":
                    c.send({"arg": arg, "data": [self.ticker_row(inst)]})
                elif ch in ("bbo-tbt", "books5"):
                    lvl = 1 if ch == "bbo-tbt" else 5
                    asks = [[inst.fp(book.ask + inst.tick * i), plain(book.ask_qty), "0", "1"] for i in range(lvl)]
                    bids = [[inst.fp(book.bid - inst.tick * i), plain(book.bid_qty), "0", "1"] for i in range(lvl)]
                    d = {"asks": asks, "bids": bids, "ts": str(ms), "seqId": book.update_id}
                    if ch == "books5":
                        d["instId"] = inst.symbol
                    c.send({"arg": arg, "data": [d]})
                elif ch == "trades":
                    book.trade_id += 1
                    c.send({"arg": arg, "data": [{"instId": inst.symbol, "tradeId": str(book.trade_id),
                                                  "px": inst.fp(book.bid), "sz": plain(inst.step), "side": "sell",
                                                  "ts": str(ms), "count": "1"}]})
                elif ch == "candle1m":
                    if closed is not None:
                        c.send({"arg": arg, "data": [self.candle_row(inst, closed, True)]})
                    if book.candle is not None:
                        c.send({"arg": arg, "data": [self.candle_row(inst, book.candle, False)]})


def make_keys(specs):
    """Keys from "KEY:SECRET:PASSPHRASE[:demo]" texts."""
    out = []
    for s in specs:
        parts = s.split(":")
        out.append(Key(parts[0], parts[1], parts[2], len(parts) > 3 and parts[3] == "demo"))
    return out
