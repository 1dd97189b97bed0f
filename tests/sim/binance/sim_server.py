"""The Binance front-end of the simulated venue: REST, WebSocket trading API, user-data and market
streams of USD-M futures and spot on one port, on the shared simulator core."""

import asyncio
import itertools
import json
import os
import sys
import traceback

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import sim_load  # noqa: E402
import sim_orders  # noqa: E402
import sim_rest  # noqa: E402
from sim_auth import Key, ws_payload  # noqa: E402
from sim_orders import FUTURES, SPOT, VenueError  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.engine import Engine  # noqa: E402
from simcore.market import DERIVATIVE, Instrument, fmt  # noqa: E402
from simcore.market import SPOT as SPOT_KIND  # noqa: E402

TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
# The venue's answer to a request its backend did not answer in time: it may have acted on it.
TIMEOUT = (-1007, "Timeout waiting for response from backend server. Send status unknown; execution status unknown.")


def default_instruments(extra_futures=0):
    def fut(symbol, base, tick, step, min_qty, notional, price, price_places=None):
        return Instrument(FUTURES, DERIVATIVE, symbol, base, "USDT", tick, step, min_qty, notional, price,
                          price_places=price_places)

    def spot(symbol, base, quote, tick, step, min_qty, notional, price):
        # Spot prints prices and sizes with 8 decimals.
        return Instrument(SPOT, SPOT_KIND, symbol, base, quote, tick, step, min_qty, notional, price, 8, 8)

    out = [
        fut("BTCUSDT", "BTC", "0.10", "0.001", "0.001", "100", "60000", 2),
        fut("ETHUSDT", "ETH", "0.01", "0.001", "0.001", "20", "3000"),
        spot("BTCUSDT", "BTC", "USDT", "0.01", "0.00001", "0.00001", "5", "60000"),
        spot("ETHUSDT", "ETH", "USDT", "0.01", "0.0001", "0.0001", "5", "3000"),
        spot("ETHBTC", "ETH", "BTC", "0.00001", "0.0001", "0.0001", "0.0001", "0.05"),
    ]
    # Synthetic perpetuals for load runs that stream hundreds of symbols.
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    for i in range(extra_futures):
        base = "Q" + letters[i // 676 % 26] + letters[i // 26 % 26] + letters[i % 26]
        out.append(fut(base + "USDT", base, "0.001", "1", "1", "5", "10"))
    return out


class Conn(core.Conn):
    def __init__(self, venue, request, ws, market, role):
        super().__init__(venue, request, ws, market, role)
        self.user_sub = None  # spot: subscription id once the user-data stream is on
        self.listen_key = None

    @property
    def kind(self):
        return USER if self.role == USER or self.user_sub is not None else self.role


class Sim(core.Venue):
    name = "binance"
    conn_class = Conn
    late_answers = ("none", "error")

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, kline_close_s=0, extra_futures=0, keys=(),
                 futures_fees=("0.0002", "0.0005"), spot_fees=("0.001", "0.001"), minute_ms=None):
        self.extra_futures = extra_futures
        self.futures_fees, self.spot_fees = futures_fees, spot_fees
        self.listen_keys = {}
        self.can_trade = True
        self.dual_side = False
        self.margin_refusals = 0  # futures placements still to refuse for margin (-1: all)
        self.lost_placements = 0  # order.place requests still to lose unanswered (-1: all)
        self.unanswered_placements = 0  # order.place requests still to book without a word (-1: all)
        self.refusals = {}  # REST path -> the error it is answered with, and until when
        self.funding = []
        self.load = sim_load.Load()
        if minute_ms is None:
            minute_ms = int(kline_close_s * 1000)
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments(self.extra_futures)
        # Looked up at each push: a frame dump replaces push_user on the instance.
        self.events = events = sim_orders.Events(lambda market, frame: self.push_user(market, frame),
                                                 lambda market: self.break_user_streams(market))
        self.engines = {
            FUTURES: Engine(FUTURES, self.instruments, None, *self.futures_fees, listener=events,
                            derivative=True, next_id=4000000001, wallet={"USDT": "100000"}),
            SPOT: Engine(SPOT, self.instruments, None, *self.spot_fees, listener=events, derivative=False,
                         next_id=12000000001, balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    # ---- life ----------------------------------------------------------------------------

    def routes(self, app):
        def bound(fn, market):
            async def handler(request):
                return await fn(request, market)
            return handler
        app.router.add_get("/ws-fapi/v1", bound(self.ws_api, FUTURES))
        app.router.add_get("/ws-api/v3", bound(self.ws_api, SPOT))
        for prefix in ("", "/private", "/private/pm"):
            app.router.add_get(prefix + "/ws/{key}", self.ws_raw)
        app.router.add_get("/stream", bound(self.ws_market, SPOT))
        app.router.add_get("/public/stream", bound(self.ws_market, FUTURES))
        app.router.add_get("/market/stream", bound(self.ws_market, FUTURES))

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = self.http_base(host), self.ws_base(host)
        lines = ["# Binance simulator on loopback"]
        for section in ("futures", "futures_testnet", "spot", "spot_testnet"):
            lines.append(f'binance.{section}.rest = "{http}"')
            lines.append(f'binance.{section}.ws_api = "{ws}"')
            lines.append(f'binance.{section}.ws_stream = "{ws}"')
        return "\n".join(lines) + "\n"

    async def handle_rest(self, request, entry):
        delay = self.load.delay_s(request)
        if delay > 0:
            await asyncio.sleep(delay)
        quiet = self.load.gateway_answer(request, entry)
        if quiet is not None:
            return quiet
        return await sim_rest.handle(self, request, entry)

    def rate_limit_response(self, request, retry_after):
        return self.load.refusal(self, request, retry_after, {
            "code": -1003, "msg": "Too many requests; current limit of IP is 2400 requests per minute."})

    def control_extra(self, op, body, request):
        if op == "load":
            self.load.control(body)
            return core.json_response(dict(self.load.report(self.rest_log), settings=self.load.settings()))
        return sim_rest.control_extra(self, op, body)

    # ---- load: counted around every REST request (sim_load) ----------------------------------

    async def rest(self, request):
        if request.path.startswith("/_sim/"):
            return await super().rest(request)
        return await self.load.serve(self, request, super().rest)

    def account_switch(self, body):
        for k in ("can_trade", "dual_side"):
            if k in body:
                setattr(self, k, core.truthy(body[k]))
        for k in ("account_first", "lose_account_push"):
            if k in body:
                setattr(self.events, k, core.truthy(body[k]))
        if "margin_refusals" in body:
            self.margin_refusals = int(body["margin_refusals"])
        if "lost_placements" in body:
            self.lost_placements = int(body["lost_placements"])
        if "unanswered_placements" in body:
            self.unanswered_placements = int(body["unanswered_placements"])
        if "account_lag_ms" in body:
            self.events.account_lag_ms = int(body["account_lag_ms"])
        return {"can_trade": self.can_trade, "dual_side": self.dual_side, "account_first": self.events.account_first,
                "lose_account_push": self.events.lose_account_push, "margin_refusals": self.margin_refusals,
                "lost_placements": self.lost_placements, "unanswered_placements": self.unanswered_placements}

    def connection_record(self, conn):
        return {"market": conn.market, "kind": conn.kind, "streams": sorted(conn.streams),
                "logged_on": conn.logon is not None}

    # ---- market ---------------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        low = inst.symbol.lower()
        names = {"bt": low + "@bookTicker", "tr": low + "@trade",
                 "kl": (low + "_perpetual@continuousKline_1m") if market == FUTURES else (low + "@kline_1m"),
                 "dp": low + ("@depth@0ms" if market == FUTURES else "@depth@100ms")}
        for c in self.conns:
            if c.role != MARKET or c.market != market or not c.streams:
                continue
            if names["bt"] in c.streams:
                c.send({"stream": names["bt"], "data": self.book_ticker_event(market, book, ms)})
            if names["kl"] in c.streams:
                if closed is not None:
                    c.send({"stream": names["kl"], "data": self.kline_event(market, book, closed, True, ms)})
                if book.candle is not None:
                    c.send({"stream": names["kl"], "data": self.kline_event(market, book, book.candle, False, ms)})
            if names["tr"] in c.streams:
                book.trade_id += 1
                d = {"e": "trade", "E": ms, "T": ms, "s": inst.symbol, "t": book.trade_id, "p": inst.fp(book.bid),
                     "q": inst.fq(inst.step), "X": "MARKET", "m": True}
                if market == SPOT:
                    d.pop("X")
                    d["M"] = True
                c.send({"stream": names["tr"], "data": d})
            if names["dp"] in c.streams:
                d = {"e": "depthUpdate", "E": ms, "T": ms, "s": inst.symbol, "U": book.update_id,
                     "u": book.update_id, "pu": book.update_id - 1,
                     "b": [[inst.fp(book.bid), inst.fq(book.bid_qty)]], "a": [[inst.fp(book.ask), inst.fq(book.ask_qty)]]}
                if market == SPOT:
                    del d["T"], d["pu"]
                c.send({"stream": names["dp"], "data": d})

    def book_ticker_event(self, market, book, ms):
        inst = book.inst
        d = {"u": book.update_id, "s": inst.symbol, "b": inst.fp(book.bid), "B": inst.fq(book.bid_qty),
             "a": inst.fp(book.ask), "A": inst.fq(book.ask_qty)}
        if market == FUTURES:
            d = {"e": "bookTicker", "u": book.update_id, "E": ms, "T": ms, **d}
        return d

    def kline_event(self, market, book, c, closed, ms):
        inst = book.inst
        k = {"t": c["t"], "T": c["t"] + 59999, "i": "1m", "f": 100, "L": 100 + c["n"], "o": inst.fp(c["o"]),
             "c": inst.fp(c["c"]), "h": inst.fp(c["h"]), "l": inst.fp(c["l"]), "v": inst.fq(c["v"]), "n": c["n"],
             "x": closed, "q": fmt(c["q"], 5), "V": inst.fq(c["v"] / 2), "Q": fmt(c["q"] / 2, 5), "B": "0"}
        if market == FUTURES:
            return {"e": "continuous_kline", "E": ms, "ps": inst.symbol, "ct": "PERPETUAL", "k": k}
        k["s"] = inst.symbol
        return {"e": "kline", "E": ms, "s": inst.symbol, "k": k}

    # ---- user-data pushes ----------------------------------------------------------------

    def user_streams(self, market):
        if market == FUTURES:
            return [c for c in self.conns if c.market == market and c.role == USER and c.listen_key in self.listen_keys]
        return [c for c in self.conns if c.market == market and c.user_sub is not None]

    def push_user(self, market, frame):
        for c in self.user_streams(market):
            c.send(frame if market == FUTURES else {"subscriptionId": c.user_sub, "event": frame})

    def break_user_streams(self, market):
        for c in self.user_streams(market):
            c.break_after_queued()

    # ---- WebSocket endpoints -------------------------------------------------------------

    async def ws_api(self, request, market):
        conn = await self.open_ws(request, market, TRADING)
        return await self.serve(conn, self.on_api_text)

    async def ws_raw(self, request):
        key = request.match_info["key"]
        if key in self.listen_keys:
            conn = await self.open_ws(request, FUTURES, USER)
            conn.listen_key = key
        else:
            conn = await self.open_ws(request, SPOT, MARKET)
            conn.streams.add(key)
        return await self.serve(conn, self.on_market_text)

    async def ws_market(self, request, market):
        conn = await self.open_ws(request, market, MARKET)
        streams = request.query.get("streams", "")
        conn.streams.update(s for s in streams.split("/") if s)
        return await self.serve(conn, self.on_market_text)

    async def on_market_text(self, conn, text):
        try:
            req = json.loads(text)
            method, params, rid = req.get("method"), req.get("params") or [], req.get("id")
        except (ValueError, AttributeError):
            return
        if method == "SUBSCRIBE":
            conn.streams.update(params)
        elif method == "UNSUBSCRIBE":
            conn.streams.difference_update(params)
        conn.send({"result": None, "id": rid})

    async def on_api_text(self, conn, text):
        try:
            req = json.loads(text)
            rid = req.get("id")
            method = req.get("method")
            params = req.get("params") or {}
            if not isinstance(params, dict):
                raise ValueError
        except (ValueError, AttributeError):
            conn.send({"id": None, "status": 400, "error": {"code": -1000, "msg": "Malformed request."}})
            return
        entry = {"time_ms": now_ms(), "market": conn.market, "method": method, "params": params}
        self.ws_log.append(entry)
        if method == "order.place" and self.late_placement(conn, rid, params, entry):
            return
        if method == "order.place" and self.lost_placements != 0:
            # Taken in, never booked and never answered: the send and execution status the venue
            # calls unknown, which only a later look-up of the order settles.
            if self.lost_placements > 0:
                self.lost_placements -= 1
            entry["lost"] = True
            return
        if method == "order.place" and self.unanswered_placements != 0:
            # Booked, but neither answered nor pushed as accepted: the same unknown send and
            # execution status, where the order did reach the book; what it does later (a trade,
            # its cancel) is pushed as usual. A placement the venue refuses is answered as usual.
            conn.hold = []
            self.events.mute_new = True
            try:
                self.api_call(conn, method, params)
            except VenueError as e:
                conn.hold = None
                conn.send({"id": rid, "status": e.status, "error": e.body()})
                return
            finally:
                self.events.mute_new = False
                conn.hold = None
            if self.unanswered_placements > 0:
                self.unanswered_placements -= 1
            entry["unanswered"] = True
            self.load.booked_unanswered(self)
            return
        # The reply leaves before the events the call causes on this same connection.
        conn.hold = []
        try:
            result = self.api_call(conn, method, params)
            reply = {"id": rid, "status": 200, "result": result,
                     "rateLimits": [{"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE", "intervalNum": 1,
                                     "limit": 2400, "count": 1}]}
        except VenueError as e:
            reply = {"id": rid, "status": e.status, "error": e.body()}
        except (ValueError, TypeError, KeyError):
            reply = {"id": rid, "status": 400, "error": {"code": -1100, "msg": "Illegal characters found in a parameter."}}
        except Exception:  # a fault of the simulator: answered as the venue answers its own, and shown
            traceback.print_exc()
            reply = {"id": rid, "status": 500,
                     "error": {"code": -1000, "msg": "An unknown error occurred while processing the request."}}
        held, conn.hold = conn.hold, None
        conn.send(reply)
        for frame in held:
            conn.send(frame)

    def late_placement(self, conn, rid, params, entry):
        """Whether `/_sim/late_bookings` takes this placement: answered at once with the venue's
        "send status unknown; execution status unknown" (or not at all), booked later."""
        if self.late_bookings.left == 0:
            return False
        try:
            self.authorize_ws(conn, params)
        except VenueError:
            return False  # the usual road refuses it
        booking = self.late_bookings.take(params.get("newClientOrderId"))
        if booking is None:
            return False
        entry["late"] = True
        eng = self.engines[conn.market]
        self.late_bookings.later(booking, eng, lambda: sim_orders.place(eng, params))
        if booking["answer"] == "error":
            conn.send({"id": rid, "status": 503, "error": {"code": TIMEOUT[0], "msg": TIMEOUT[1]}})
        return True

    def authorize_ws(self, conn, params, need_key=True):
        """The key behind a WebSocket request: its own signature, else the session's logon."""
        if "signature" in params or "apiKey" in params:
            key = self.keys.get(params.get("apiKey"))
            if key is None:
                raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
            sig = params.get("signature")
            if not sig:
                raise VenueError(-1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.")
            if not key.verify(ws_payload(params), str(sig)):
                self.note_unhandled("ws", f"{conn.market} {params.get('apiKey')}", "signature not valid")
                raise VenueError(-1022, "Signature for this request is not valid.")
            self.check_timestamp(params)
            return key
        if conn.logon is not None:
            self.check_timestamp(params, required=False)
            return conn.logon
        if need_key:
            raise VenueError(-1102, "Mandatory parameter 'apiKey' was not sent, was empty/null, or malformed.")
        return None

    def check_timestamp(self, params, required=True):
        ts = params.get("timestamp")
        if ts is None:
            if required:
                raise VenueError(-1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.")
            return
        try:
            ts = int(ts)
            window = int(params.get("recvWindow", 5000))
        except (TypeError, ValueError):
            raise VenueError(-1100, "Illegal characters found in parameter 'timestamp'.")
        now = now_ms()
        if ts > now + 1000 or now - ts > window:
            raise VenueError(-1021, "Timestamp for this request is outside of the recvWindow.")

    def api_call(self, conn, method, params):
        eng = self.engines[conn.market]
        if method == "session.logon":
            key = self.keys.get(params.get("apiKey"))
            if key is None or self.login_refused():
                raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
            if not key.is_ed25519:
                raise VenueError(-4056, "HMAC_SHA256 API key is not supported.")
            if not key.verify(ws_payload(params), str(params.get("signature", ""))):
                self.note_unhandled("ws", f"{conn.market} session.logon", "signature not valid")
                raise VenueError(-1022, "Signature for this request is not valid.", 401)
            self.check_timestamp(params)
            conn.logon = key
            return {"apiKey": key.api_key, "authorizedSince": now_ms(), "connectedSince": now_ms(),
                    "returnRateLimits": False, "serverTime": now_ms()}
        if method == "session.status":
            return {"apiKey": conn.logon.api_key if conn.logon else None, "serverTime": now_ms()}
        if method == "session.logout":
            conn.logon = None
            return {"apiKey": None, "serverTime": now_ms()}
        if method in ("ping",):
            return {}
        if method == "time":
            return {"serverTime": now_ms()}
        if method == "order.place":
            self.authorize_ws(conn, params)
            short = conn.market == FUTURES and self.margin_refusals != 0
            if short and self.margin_refusals > 0:
                self.margin_refusals -= 1
            return sim_orders.order_json(eng, sim_orders.place(eng, params, short))
        if method == "order.cancel":
            self.authorize_ws(conn, params)
            order, cancel_id = sim_orders.cancel(eng, params)
            return sim_orders.order_json(eng, order, cancel_id if conn.market == SPOT else None)
        if method == "order.modify" and conn.market == FUTURES:
            self.authorize_ws(conn, params)
            return sim_orders.order_json(eng, sim_orders.modify(eng, params))
        if method == "order.status":
            self.authorize_ws(conn, params)
            order = sim_orders.find(eng, params, sim_orders.instrument(eng, params))
            if order is None:
                raise VenueError(-2013, "Order does not exist.")
            return sim_orders.order_json(eng, order)
        if method in ("userDataStream.subscribe.signature", "userDataStream.subscribe") and conn.market == SPOT:
            if method == "userDataStream.subscribe" and conn.logon is None:
                raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
            self.authorize_ws(conn, params)
            conn.user_sub = next(_sub_ids)
            return {"subscriptionId": conn.user_sub}
        if method == "userDataStream.unsubscribe" and conn.market == SPOT:
            conn.user_sub = None
            return {}
        self.note_unhandled("ws", f"{conn.market} {method}", "no such method")
        raise VenueError(-1000, f"Unknown method '{method}'.")

_sub_ids = itertools.count()


def make_keys(hmac_pairs=(), ed_pairs=()):
    from sim_auth import load_ed25519_public
    out = [Key(k, hmac_secret=s) for k, s in hmac_pairs]
    out += [Key(k, ed25519_public=load_ed25519_public(p)) for k, p in ed_pairs]
    return out
