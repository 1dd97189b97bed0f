"""The simulated venue: REST, WebSocket trading API, user-data and market streams on one port,
plus a control surface under /_sim/ for tests."""

import asyncio
import json
import math
import random
import time
import traceback

from aiohttp import WSMsgType, web

import sim_rest
from sim_auth import Key, ws_payload
from sim_engine import Engine, VenueError
from sim_market import FUTURES, SPOT, Book, default_instruments, fmt, now_ms

TRADING, USER, MARKET = "trading", "user_stream", "market"


class Conn:
    """One WebSocket peer; frames leave through a queue so that their order is kept."""

    def __init__(self, sim, request, ws, market, role):
        self.sim = sim
        self.request = request
        self.ws = ws
        self.market = market
        self.role = role  # TRADING (order entry), USER (listen-key stream), MARKET
        self.streams = set()
        self.user_sub = None  # spot: subscription id once the user-data stream is on
        self.logon = None  # the Key a session.logon authenticated
        self.hold = None
        self.listen_key = None
        self.queue = asyncio.Queue()
        self.writer = asyncio.ensure_future(self._write())

    @property
    def kind(self):
        return USER if self.role == USER or self.user_sub is not None else self.role

    def send(self, obj):
        if self.hold is not None:
            self.hold.append(obj)
            return
        self.queue.put_nowait(json.dumps(obj, separators=(",", ":")))

    async def _write(self):
        while True:
            text = await self.queue.get()
            if text is None:
                return
            if self.kind in self.sim.silent:
                continue
            try:
                await self.ws.send_str(text)
            except (ConnectionError, RuntimeError):
                return

    async def drop(self, abrupt):
        if abrupt and self.request.transport is not None:
            self.request.transport.abort()
        else:
            await self.ws.close(code=1001, message=b"simulated drop")


class Sim:
    def __init__(self, seed=1, tick_ms=200, vol=0.0004, kline_close_s=0, extra_futures=0,
                 keys=(), futures_fees=("0.0002", "0.0005"), spot_fees=("0.001", "0.001")):
        self.seed = seed
        self.rng = random.Random(seed)
        self.tick_ms = tick_ms
        self.vol = vol
        self.kline_close_s = kline_close_s
        self.walking = True
        self.instruments = default_instruments(extra_futures)
        self.books = {FUTURES: {}, SPOT: {}}
        for inst in self.instruments:
            self.books[inst.market][inst.symbol] = Book(inst, random.Random(f"{seed}/{inst.market}/{inst.symbol}"))
        self.engines = {
            FUTURES: Engine(FUTURES, self.instruments, self.books[FUTURES], lambda f: self.push_user(FUTURES, f),
                            *futures_fees),
            SPOT: Engine(SPOT, self.instruments, self.books[SPOT], lambda f: self.push_user(SPOT, f), *spot_fees),
        }
        self.keys = {k.api_key: k for k in keys}
        self.conns = set()
        self.silent = set()
        self.listen_keys = {}
        self.can_trade = True
        self.dual_side = False
        self.funding = []
        self.rest_log = []
        self.ws_log = []
        self.storm_left = 0
        self.storm_retry_after = 1
        self.ban_until = 0.0
        self.last_close = time.monotonic()
        self.runner = None
        self.tls_port = None
        self.port = None
        self._ticker = None

    # ---- life ----------------------------------------------------------------------------

    def app(self):
        app = web.Application()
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
        app.router.add_route("*", "/{tail:.*}", self.rest)
        return app

    async def start(self, host="127.0.0.1", port=0, tls=None):
        """Listens on `port`; with an `ssl.SSLContext` also on a second port whose WebSocket
        endpoints (wss) the endpoint block then names, REST staying plain."""
        self.runner = web.AppRunner(self.app(), handle_signals=False)
        await self.runner.setup()
        site = web.TCPSite(self.runner, host, port)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]
        if tls is not None:
            tls_site = web.TCPSite(self.runner, host, 0, ssl_context=tls)
            await tls_site.start()
            self.tls_port = tls_site._server.sockets[0].getsockname()[1]
        self._ticker = asyncio.ensure_future(self._tick_loop())
        return self.port

    async def stop(self):
        if self._ticker:
            self._ticker.cancel()
        for c in list(self.conns):
            c.queue.put_nowait(None)
            await c.ws.close()
        if self.runner:
            await self.runner.cleanup()

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = f"http://{host}:{self.port}", f"ws://{host}:{self.port}"
        if self.tls_port:
            ws = f"wss://{host}:{self.tls_port}"
        lines = ["# Binance simulator on loopback"]
        for section in ("futures", "futures_testnet", "spot", "spot_testnet"):
            lines.append(f'binance.{section}.rest = "{http}"')
            lines.append(f'binance.{section}.ws_api = "{ws}"')
            lines.append(f'binance.{section}.ws_stream = "{ws}"')
        return "\n".join(lines) + "\n"

    # ---- market ---------------------------------------------------------------------------

    async def _tick_loop(self):
        while True:
            await asyncio.sleep(self.tick_ms / 1000.0)
            try:
                self.tick()
            except Exception:  # keep the market alive; a test sees the trace on stderr
                traceback.print_exc()

    def tick(self):
        ms = now_ms()
        close_due = False
        if self.kline_close_s > 0:
            close_due = time.monotonic() - self.last_close >= self.kline_close_s
            if close_due:
                self.last_close = time.monotonic()
        for market, books in self.books.items():
            for sym, book in books.items():
                if self.walking:
                    book.step_walk(self.vol)
                    price = book.ask if self.rng.random() < 0.5 else book.bid
                    book.note_trade(price, book.inst.step * self.rng.randint(1, 20))
                self.engines[market].match(sym)
                closed = None
                if self.kline_close_s > 0 and close_due:
                    closed = book.roll(book.candle_t + 60000)
                elif self.kline_close_s <= 0 and ms // 60000 * 60000 > book.candle_t:
                    closed = book.roll(ms // 60000 * 60000)
                self.publish(market, book, ms, closed)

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

    def push_user(self, market, frame):
        for c in list(self.conns):
            if c.market != market:
                continue
            if market == FUTURES and c.role == USER and c.listen_key in self.listen_keys:
                c.send(frame)
            elif market == SPOT and c.user_sub is not None:
                c.send({"subscriptionId": c.user_sub, "event": frame})

    # ---- WebSocket endpoints -------------------------------------------------------------

    async def _open(self, request, market, role):
        # A short close wait: a peer that no longer answers must not hold up a drop or the stop.
        ws = web.WebSocketResponse(autoping=False, timeout=2.0)
        await ws.prepare(request)
        conn = Conn(self, request, ws, market, role)
        self.conns.add(conn)
        return conn

    async def _serve(self, conn, on_text):
        try:
            async for msg in conn.ws:
                if conn.kind in self.silent:
                    continue  # a silent socket neither answers nor acts
                if msg.type == WSMsgType.TEXT:
                    await on_text(conn, msg.data)
                elif msg.type == WSMsgType.PING:
                    await conn.ws.pong(msg.data)
                elif msg.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                    break
        finally:
            self.conns.discard(conn)
            conn.queue.put_nowait(None)
        return conn.ws

    async def ws_api(self, request, market):
        conn = await self._open(request, market, TRADING)
        return await self._serve(conn, self.on_api_text)

    async def ws_raw(self, request):
        key = request.match_info["key"]
        if key in self.listen_keys:
            conn = await self._open(request, FUTURES, USER)
            conn.listen_key = key
        else:
            conn = await self._open(request, SPOT, MARKET)
            conn.streams.add(key)
        return await self._serve(conn, self.on_market_text)

    async def ws_market(self, request, market):
        conn = await self._open(request, market, MARKET)
        streams = request.query.get("streams", "")
        conn.streams.update(s for s in streams.split("/") if s)
        return await self._serve(conn, self.on_market_text)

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
        self.ws_log.append({"time_ms": now_ms(), "market": conn.market, "method": method, "params": params})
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
            if key is None:
                raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
            if not key.is_ed25519:
                raise VenueError(-4056, "HMAC_SHA256 API key is not supported.")
            if not key.verify(ws_payload(params), str(params.get("signature", ""))):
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
            return eng.order_json(eng.place(params))
        if method == "order.cancel":
            self.authorize_ws(conn, params)
            order, cancel_id = eng.cancel(params)
            return eng.order_json(order, cancel_id if conn.market == SPOT else None)
        if method == "order.modify" and conn.market == FUTURES:
            self.authorize_ws(conn, params)
            return eng.order_json(eng.modify(params))
        if method == "order.status":
            self.authorize_ws(conn, params)
            order = eng.find(params, eng.instrument(params))
            if order is None:
                raise VenueError(-2013, "Order does not exist.")
            return eng.order_json(order)
        if method in ("userDataStream.subscribe.signature", "userDataStream.subscribe") and conn.market == SPOT:
            if method == "userDataStream.subscribe" and conn.logon is None:
                raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
            self.authorize_ws(conn, params)
            conn.user_sub = next(_sub_ids)
            return {"subscriptionId": conn.user_sub}
        if method == "userDataStream.unsubscribe" and conn.market == SPOT:
            conn.user_sub = None
            return {}
        raise VenueError(-1000, f"Unknown method '{method}'.")

    # ---- REST ------------------------------------------------------------------------------

    async def rest(self, request):
        if request.path.startswith("/_sim/"):
            return await sim_rest.control(self, request)
        return await sim_rest.handle(self, request)

    # ---- control -------------------------------------------------------------------------

    async def drop(self, kind, abrupt=False):
        victims = [c for c in self.conns if kind in ("all", c.kind)]
        for c in victims:
            await c.drop(abrupt)
        return len(victims)

    def storm(self, count, retry_after):
        """The next `count` REST requests (-1: all) are refused; 0 ends a storm and its wait."""
        self.storm_left = count
        self.storm_retry_after = retry_after
        if count == 0:
            self.ban_until = 0.0

    def rate_limited(self):
        """Retry-After seconds when this REST request is to be refused, else None; and whether the
        request came while an earlier Retry-After was still running."""
        now = time.monotonic()
        early = now < self.ban_until
        if early:
            return max(1, math.ceil(self.ban_until - now)), True
        if self.storm_left != 0:
            if self.storm_left > 0:
                self.storm_left -= 1
            self.ban_until = now + self.storm_retry_after
            return self.storm_retry_after, False
        return None, False


def _counter():
    n = 0
    while True:
        yield n
        n += 1


_sub_ids = _counter()


def make_keys(hmac_pairs=(), ed_pairs=()):
    from sim_auth import load_ed25519_public
    out = [Key(k, hmac_secret=s) for k, s in hmac_pairs]
    out += [Key(k, ed25519_public=load_ed25519_public(p)) for k, p in ed_pairs]
    return out
