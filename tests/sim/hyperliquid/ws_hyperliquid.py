"""The Hyperliquid front-end of the simulated venue, WebSocket side ("/ws", the testnet under
"/testnet/ws"), written from Hyperliquid's public API documentation.

One socket carries everything: {"method":"subscribe","subscription":{...}} for the public channels
"bbo", "l2Book", "trades", "candle" (by "coin", the candle with an "interval") and the user
channels "orderUpdates", "userFills", "userEvents" (also spelt "user"), "webData2" and
"notification" (by "user"); {"method":"ping"} answered {"channel":"pong"}; and
{"method":"post","id":N,"request":{"type":"action"|"info","payload":...}} answered on the "post"
channel with the same id. A post action is checked exactly as "/exchange" checks it (signer
recovered from the signature, fresh nonce). The venue closes a socket on which the client has
sent nothing for 60 s.

A socket's kind for the drop and silence switches follows what it does: "trading" once it has
posted, else "user_stream" with a user channel, else "market" with a public channel.
"""

import asyncio
import json
import time

from simcore import engine as E
from simcore import server as core
from simcore.clock import now_ms
from simcore.market import plain

IDLE_CLOSE_S = 60.0
WEB_DATA_PERIOD_S = 1.0
PUBLIC = ("bbo", "l2Book", "trades", "candle")
PRIVATE = ("orderUpdates", "userFills", "userEvents", "user", "webData2", "notification")
GREETING = "Websocket connection established."
# The venue refuses an action it takes up after the action's expiresAfter (ms).
EXPIRED = "Action already expired"


def expired(expires_after):
    return expires_after is not None and now_ms() > expires_after


class Conn(core.Conn):
    def __init__(self, *args):
        super().__init__(*args)
        self.mainnet = True
        self.posted = False
        self.subs = {}  # key -> subscription object as sent
        self.last_rx = time.monotonic()
        self.last_bbo = {}  # coin -> (bid, ask) last pushed

    @property
    def kind(self):
        if self.posted:
            return core.TRADING
        types = {s.get("type") for s in self.subs.values()}
        if types & set(PRIVATE):
            return core.USER
        if types:
            return core.MARKET
        return "ws"

    def users(self, channel):
        """The lower-case users this socket follows on a user channel."""
        return {s["user"].lower() for s in self.subs.values() if s.get("type") == channel}

    def coins(self, channel):
        return {s["coin"] for s in self.subs.values() if s.get("type") == channel}


def sub_key(sub):
    return json.dumps(sub, sort_keys=True)


def wire_order(order):
    o = {"coin": order.inst.symbol, "side": "B" if order.side == E.BUY else "A", "limitPx": plain(order.price),
         "sz": plain(order.remaining if order.open else (order.qty - order.filled)), "oid": order.id,
         "timestamp": order.time, "origSz": plain(order.qty)}
    if order.client_id:
        o["cloid"] = order.client_id
    return o


class WsSide:
    """Mixed into the Hyperliquid Sim: the "/ws" routes, the channel pushes and the post requests."""

    conn_class = Conn
    kinds = (core.TRADING, core.USER, core.MARKET, "ws")

    def ws_setup(self):
        self.fill_log = []  # wire fills, oldest first
        self.last_web_data = 0.0

    def routes(self, app):
        app.router.add_get("/ws", self.ws_mainnet)
        app.router.add_get("/testnet/ws", self.ws_testnet)

    async def ws_mainnet(self, request):
        return await self.ws_open(request, True)

    async def ws_testnet(self, request):
        return await self.ws_open(request, False)

    async def ws_open(self, request, mainnet):
        conn = await self.open_ws(request, None, "ws")
        conn.mainnet = mainnet
        conn.send(GREETING)
        watchdog = asyncio.ensure_future(self.idle_watch(conn))
        try:
            return await self.serve(conn, self.on_text)
        finally:
            watchdog.cancel()

    async def idle_watch(self, conn):
        while not conn.ws.closed:
            await asyncio.sleep(1.0)
            if time.monotonic() - conn.last_rx > IDLE_CLOSE_S:
                await conn.drop(False)
                return

    # ---- requests --------------------------------------------------------------------------

    async def on_text(self, conn, text):
        conn.last_rx = time.monotonic()
        try:
            req = json.loads(text)
        except ValueError:
            req = None
        if not isinstance(req, dict):
            self.note_unhandled("ws", text[:200], "not a JSON object")
            conn.send({"channel": "error", "data": f"Error parsing JSON into valid websocket request: {text[:100]}"})
            return
        method = req.get("method")
        if method == "ping":
            conn.send({"channel": "pong"})
        elif method in ("subscribe", "unsubscribe"):
            self.on_subscribe(conn, method, req.get("subscription"), text)
        elif method == "post":
            self.on_post(conn, req, text)
        else:
            self.note_unhandled("ws", text[:200], "unknown method")
            conn.send({"channel": "error", "data": f"Error parsing JSON into valid websocket request: {text[:100]}"})

    def coin_known(self, coin):
        return any(coin in books for books in self.books.values())

    def on_subscribe(self, conn, method, sub, text):
        kind = sub.get("type") if isinstance(sub, dict) else None
        ok = False
        if kind in PUBLIC:
            ok = isinstance(sub.get("coin"), str) and self.coin_known(sub["coin"])
            if kind == "candle":
                ok = ok and sub.get("interval") == "1m"
        elif kind in PRIVATE:
            ok = isinstance(sub.get("user"), str) and len(sub["user"]) == 42 and sub["user"].startswith("0x")
        if not ok:
            self.note_unhandled("ws", text[:200], "unknown subscription type, coin or user")
            conn.send({"channel": "error", "data": f"Invalid subscription {json.dumps(sub)}"})
            return
        key = sub_key(sub)
        if method == "unsubscribe":
            if conn.subs.pop(key, None) is None:
                conn.send({"channel": "error", "data": f"Already unsubscribed: {json.dumps(sub)}"})
                return
            conn.streams.discard(key)
            conn.send({"channel": "subscriptionResponse", "data": {"method": "unsubscribe", "subscription": sub}})
            return
        if key in conn.subs:
            conn.send({"channel": "error", "data": f"Already subscribed: {json.dumps(sub)}"})
            return
        conn.subs[key] = sub
        conn.streams.add(key)
        conn.send({"channel": "subscriptionResponse", "data": {"method": "subscribe", "subscription": sub}})
        self.first_push(conn, sub)

    def on_post(self, conn, req, text):
        rid = req.get("id")
        request = req.get("request")
        entry = {"time_ms": now_ms(), "id": rid, "network": "mainnet" if conn.mainnet else "testnet"}
        self.ws_log.append(entry)
        if not isinstance(rid, int) or not isinstance(request, dict) or request.get("type") not in ("action", "info"):
            self.note_unhandled("ws", text[:200], "malformed post")
            conn.send({"channel": "post", "data": {"id": rid, "response": {
                "type": "error", "payload": "Error parsing JSON into valid websocket request"}}})
            return
        conn.posted = True
        payload = request.get("payload")
        entry["type"] = request["type"]
        if request["type"] == "info":
            kind = payload.get("type") if isinstance(payload, dict) else None
            handler = self.info_handlers().get(kind)
            if handler is None:
                self.note_unhandled("ws", f"post info {kind}", "unknown info type")
                conn.send({"channel": "post", "data": {"id": rid, "response": {
                    "type": "error", "payload": "Failed to deserialize the JSON body into the target type"}}})
                return
            conn.send({"channel": "post", "data": {"id": rid, "response": {
                "type": "info", "payload": {"type": kind, "data": handler(payload)}}}})
            return
        entry["body"] = payload
        action = payload.get("action") if isinstance(payload, dict) else None
        entry["action"] = action.get("type") if isinstance(action, dict) else None
        # The reply goes out before the pushes the action caused on this socket.
        conn.hold = []
        late = []
        try:
            result = self.exchange(payload, conn.mainnet, entry, where="ws",
                                   act=self.late_act(late, payload.get("expiresAfter")))
        finally:
            held, conn.hold = conn.hold, None
        if late:
            entry["late"] = True
            return  # taken in, never answered
        entry["status"] = result.get("status")
        conn.send({"channel": "post", "data": {"id": rid, "response": {"type": "action", "payload": result}}})
        for frame in held:
            conn.send(frame)

    def late_act(self, late, expires_after=None):
        """Carries out a checked action; an order action `/_sim/late_bookings` takes is booked
        later instead (its booking appended to `late`) and gets no answer; booked past its
        `expires_after`, the venue refuses it then."""
        def act(action, owner):
            orders = action.get("orders") if action.get("type") == "order" else None
            where = self.by_asset.get(orders[0].get("a")) if orders else None
            if where is None or self.builder_refusal(action.get("builder"), owner):
                return self.act(action, owner)
            booking = self.late_bookings.take(orders[0].get("c"))
            if booking is None:
                return self.act(action, owner)
            late.append(booking)

            def book():
                if expired(expires_after):
                    raise E.Reject(EXPIRED)
                self.act(action, owner)
            self.late_bookings.later(booking, self.engines[where[0]], book)
            return None
        return act

    # ---- pushes ------------------------------------------------------------------------------

    def first_push(self, conn, sub):
        kind = sub["type"]
        ms = now_ms()
        if kind in PUBLIC:
            for market, books in self.books.items():
                book = books.get(sub["coin"])
                if book is None:
                    continue
                if kind == "bbo":
                    self.push_bbo(conn, book, ms, force=True)
                elif kind == "l2Book":
                    conn.send({"channel": "l2Book", "data": self.l2_book(book, ms)})
                elif kind == "candle" and book.candle is not None:
                    conn.send({"channel": "candle", "data": self.candle_row(book.inst, book.candle)})
            return
        user = sub["user"].lower()
        if kind == "userFills":
            fills = self.fill_log[-2000:] if user in self.accounts else []
            conn.send({"channel": "userFills", "data": {"isSnapshot": True, "user": sub["user"],
                                                         "fills": list(reversed(fills))}})
        elif kind == "webData2":
            conn.send({"channel": "webData2", "data": self.web_data(sub["user"])})

    def push_bbo(self, conn, book, ms, force=False):
        coin = book.inst.symbol
        quote = (book.bid, book.ask)
        if not force and conn.last_bbo.get(coin) == quote:
            return  # the venue sends a bbo only when it changes
        conn.last_bbo[coin] = quote
        conn.send({"channel": "bbo", "data": {"coin": coin, "time": ms, "bbo": [
            {"px": plain(book.bid), "sz": plain(book.bid_qty), "n": 1},
            {"px": plain(book.ask), "sz": plain(book.ask_qty), "n": 1}]}})

    def l2_book(self, book, ms):
        tick = book.inst.tick
        bids = [{"px": plain(book.bid - i * tick), "sz": plain(book.bid_qty * (i + 1)), "n": i + 1}
                for i in range(5) if book.bid - i * tick > 0]
        asks = [{"px": plain(book.ask + i * tick), "sz": plain(book.ask_qty * (i + 1)), "n": i + 1} for i in range(5)]
        return {"coin": book.inst.symbol, "time": ms, "levels": [bids, asks]}

    @staticmethod
    def candle_row(inst, c):
        return {"t": c["t"], "T": c["t"] + 59999, "s": inst.symbol, "i": "1m", "o": plain(c["o"]),
                "c": plain(c["c"]), "h": plain(c["h"]), "l": plain(c["l"]), "v": plain(c["v"]), "n": c["n"]}

    def publish(self, market, book, ms, closed):
        coin = book.inst.symbol
        for c in list(self.conns):
            if not c.subs:
                continue
            coins = {s.get("coin"): s.get("type") for s in c.subs.values()}
            if coin not in coins:
                continue
            if coin in c.coins("bbo"):
                self.push_bbo(c, book, ms)
            if coin in c.coins("l2Book"):
                c.send({"channel": "l2Book", "data": self.l2_book(book, ms)})
            if coin in c.coins("candle"):
                if closed is not None:
                    c.send({"channel": "candle", "data": self.candle_row(book.inst, closed)})
                if book.candle is not None and self.walking:
                    c.send({"channel": "candle", "data": self.candle_row(book.inst, book.candle)})
            if coin in c.coins("trades") and self.walking and book.candle is not None:
                c.send({"channel": "trades", "data": [{
                    "coin": coin, "side": "B" if self.rng.random() < 0.5 else "A", "px": plain(book.candle["c"]),
                    "sz": plain(book.inst.step), "hash": "0x" + "0" * 64, "time": ms, "tid": book.trade_id,
                    "users": ["0x" + "1" * 40, "0x" + "2" * 40]}]})
                book.trade_id += 1
        if time.monotonic() - self.last_web_data >= getattr(self, "web_data_period_s", WEB_DATA_PERIOD_S):
            self.last_web_data = time.monotonic()
            self.push_web_data()

    def user_conns(self, channel):
        for c in list(self.conns):
            for user in c.users(channel):
                if user in self.accounts:
                    yield c, next(s["user"] for s in c.subs.values()
                                  if s.get("type") == channel and s["user"].lower() == user)

    def push_web_data(self):
        # `web_data_lag_ms`: each snapshot leaves that long after it was made (its serverTime).
        lag = getattr(self, "web_data_lag_ms", 0) / 1000.0
        for c, user in self.user_conns("webData2"):
            frame = {"channel": "webData2", "data": self.web_data(user)}
            if lag > 0:
                asyncio.get_running_loop().call_later(lag, c.send, frame)
            else:
                c.send(frame)

    def web_data(self, user):
        body = {"user": user}
        return {"clearinghouseState": self.clearinghouse_state(body), "leadingVaults": [], "totalVaultEquity": "0.0",
                "openOrders": self.open_orders(body), "agentAddress": None, "agentValidUntil": None,
                "cumLedger": "0.0", "meta": self.meta(body), "assetCtxs": [], "serverTime": now_ms(),
                "isVault": False, "user": user, "twapStates": [], "spotState": self.spot_state(body),
                "spotAssetCtxs": []}

    # ---- engine listener -----------------------------------------------------------------

    def order_event(self, engine, order, event, fill=None):
        if event == "TRADE":
            wire = self.wire_fill(engine, order, fill)
            self.fill_log.append(wire)
            for c, user in self.user_conns("userFills"):
                c.send({"channel": "userFills", "data": {"isSnapshot": False, "user": user, "fills": [wire]}})
            for c, user in self.user_conns("userEvents"):
                c.send({"channel": "user", "data": {"fills": [wire]}})
            for c, user in self.user_conns("user"):
                c.send({"channel": "user", "data": {"fills": [wire]}})
            status = "open" if order.open else "filled"
        elif event == "AMENDED":
            status = "open"
        elif event == "CANCELED" or (event == "EXPIRED" and order.filled > 0):
            status = "canceled"
        else:
            # An order shows as "open" once it rests (`resting_pushed`); an Ioc that took
            # nothing never rested and is answered by its post reply alone.
            return
        self.push_order_update(order, status)

    def push_order_update(self, order, status):
        update = {"order": wire_order(order), "status": status, "statusTimestamp": order.update_time}
        for c, _ in self.user_conns("orderUpdates"):
            c.send({"channel": "orderUpdates", "data": [update]})

    def resting_pushed(self, order):
        """Called once a new order's own matching is over: a resting order shows as "open"."""
        if order.open and order.filled == 0:
            self.push_order_update(order, "open")

    def wire_fill(self, engine, order, fill):
        inst = order.inst
        buy = order.side == E.BUY
        if engine.derivative:
            after = engine.position(inst.symbol)
            start = after - (fill.qty if buy else -fill.qty)
            if start == 0 or (start > 0) == buy:
                direction = "Open Long" if buy else "Open Short"
            else:
                direction = "Close Short" if buy else "Close Long"
        else:
            b = engine.bal(inst.base)
            after = b[0] + b[1]
            start = after - (fill.qty if buy else -fill.qty)
            direction = "Buy" if buy else "Sell"
        wire = {"coin": inst.symbol, "px": plain(fill.price), "sz": plain(fill.qty), "side": "B" if buy else "A",
                "time": fill.time, "startPosition": plain(start), "dir": direction, "closedPnl": plain(fill.realized),
                "hash": "0x" + f"{fill.trade_id:064x}", "oid": order.id, "crossed": not fill.maker,
                "fee": plain(fill.fee), "tid": fill.trade_id, "feeToken": fill.fee_asset}
        if order.client_id:
            wire["cloid"] = order.client_id
        return wire

    def account_event(self, engine, symbols, assets):
        # webData2 is the venue's periodic account snapshot; a run may leave it to its period.
        if not getattr(self, "web_data_on_change", True):
            return
        self.last_web_data = time.monotonic()
        self.push_web_data()

    # ---- fills read back ---------------------------------------------------------------------

    def user_fills_by_time(self, body):
        if self.user_of(body) not in self.accounts:
            return []
        start = body.get("startTime")
        end = body.get("endTime")
        if not isinstance(start, int) or (end is not None and not isinstance(end, int)):
            raise ValueError("startTime and endTime must be integers")
        end = now_ms() if end is None else end
        return [f for f in self.fill_log if start <= f["time"] <= end][:2000]

    def user_fills(self, body):
        if self.user_of(body) not in self.accounts:
            return []
        return list(reversed(self.fill_log))[:2000]

    def candle_snapshot(self, body):
        req = body.get("req") or {}
        coin, interval = req.get("coin"), req.get("interval")
        start, end = req.get("startTime"), req.get("endTime", now_ms())
        if interval != "1m" or not isinstance(start, int) or not isinstance(end, int):
            raise ValueError("candleSnapshot served for interval 1m with integer times")
        for market, books in self.books.items():
            if coin in books:
                rows = books[coin].history(self.seed, start, end, 5000)
                return [{"t": r["t"], "T": r["t"] + 59999, "s": coin, "i": "1m", "o": r["o"], "c": r["c"],
                         "h": r["h"], "l": r["l"], "v": r["v"], "n": r["n"]} for r in rows]
        return []
