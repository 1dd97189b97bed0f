"""The Orderly front-end of the simulated venue, WebSocket side, written from Orderly's public API
documentation.

Public market data: "/ws/stream/{account_id}", topics "{symbol}@bbo", "{symbol}@trade",
"{symbol}@orderbook" and "{symbol}@kline_1m". Private user data:
"/v2/ws/private/stream/{account_id}", first {"event": "auth", "params": {"orderly_key", "sign",
"timestamp"}} where sign is the Ed25519 signature of the timestamp alone (or the same three as
query parameters of the address); topics "executionreport" (optionally filtered by
params.symbol), "executionreport@{broker_id}", "balance", "position" and a few more that are
accepted and never pushed. A failed auth is answered {"event": "auth", "success": false,
"errorMsg": "auth failed"} and the connection is closed.

On both sockets the server sends {"event": "ping"} every 10 s and closes a peer that left ten in a
row unanswered; the client may send {"event": "ping"} itself and gets {"event": "pong", "ts"}.
"""

import asyncio
import json
import re
import time
from decimal import Decimal

from simcore import server as core
from simcore.clock import now_ms

FUT_M = "futures"
ACCOUNT_ID = re.compile(r"^0x[0-9a-f]{64}$")
QUIET_PRIVATE = ("account", "algoexecutionreport", "algoexecutionreportv2", "settle", "liquidationsaccount",
                 "wallet", "notifications")
MISSED_PONGS_LIMIT = 10


def num(d):
    """A decimal as a plain JSON number text: no exponent, no trailing zeros."""
    d = Decimal(d)
    if d == 0:
        return "0"
    text = f"{d:f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def dumps(obj):
    """JSON with Decimal values written as plain numbers, as the venue writes them."""
    if isinstance(obj, Decimal):
        return num(obj)
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(str(k)) + ":" + dumps(v) for k, v in obj.items()) + "}"
    if isinstance(obj, (list, tuple)):
        return "[" + ",".join(dumps(v) for v in obj) + "]"
    return json.dumps(obj)


class WsSide:
    """Mixed into the Orderly Sim: its routes, its market and private pushes."""

    def routes(self, app):
        app.router.add_get("/ws/stream/{account_id}", self.ws_public)
        app.router.add_get("/v2/ws/private/stream/{account_id}", self.ws_private)

    def connection_record(self, conn):
        rec = super().connection_record(conn)
        rec.update({"account_id": conn.account_id, "pongs": conn.pongs, "missed_pongs": conn.missed})
        return rec

    async def run_ws(self, request, role, on_text, first=None):
        account_id = request.match_info["account_id"]
        conn = await self.open_ws(request, FUT_M, role)
        conn.account_id, conn.pongs, conn.missed, conn.filters = account_id, 0, 0, {}
        if not ACCOUNT_ID.match(account_id):
            self.note_unhandled("ws", request.path, "the path does not end in an account id (0x + 64 hex)")
        elif account_id not in self.keys and account_id not in self.registrations.values():
            self.note_unhandled("ws", request.path, "unknown account id in the path")
        if first is not None:
            first(conn)
        pinger = asyncio.ensure_future(self.server_pings(conn))
        try:
            return await self.serve(conn, on_text)
        finally:
            pinger.cancel()

    async def ws_public(self, request):
        return await self.run_ws(request, core.MARKET, self.on_public)

    async def ws_private(self, request):
        def query_auth(conn):
            q = request.query
            if "orderly_key" in q or "sign" in q:
                self.authenticate(conn, None, q.get("orderly_key"), q.get("timestamp"), q.get("sign"))
        return await self.run_ws(request, core.USER, self.on_private, query_auth)

    async def server_pings(self, conn):
        while True:
            await asyncio.sleep(self.server_ping_s)
            if conn.kind in self.silent:
                continue
            if conn.missed >= MISSED_PONGS_LIMIT:
                await conn.drop(False)
                return
            conn.missed += 1
            conn.send({"event": "ping", "ts": now_ms()})

    def common_event(self, conn, req):
        """Pings and pongs, the same on both sockets; True when the frame was one."""
        event = req.get("event")
        if event == "ping":
            conn.send({"event": "pong", "ts": now_ms()})
            return True
        if event == "pong":
            conn.missed = 0
            conn.pongs += 1
            return True
        return False

    def read(self, conn, text):
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            return None
        if not isinstance(req, dict):
            self.note_unhandled("ws", text[:200], "not a JSON object")
            return None
        return req

    # ---- public ----------------------------------------------------------------------------

    async def on_public(self, conn, text):
        req = self.read(conn, text)
        if req is None or self.common_event(conn, req):
            return
        event, topic, rid = req.get("event"), req.get("topic"), req.get("id")
        if event not in ("subscribe", "unsubscribe") or not isinstance(topic, str):
            self.note_unhandled("ws", text[:200], "unknown event")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(), "errorMsg": "invalid event"})
            return
        symbol, _, kind = topic.partition("@")
        if kind not in ("bbo", "trade", "orderbook", "kline_1m"):
            self.note_unhandled("ws", text[:200], "topic not simulated")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(), "errorMsg": f"invalid topic {topic}"})
            return
        if symbol not in self.engine.instruments:
            self.note_unhandled("ws", text[:200], "unknown symbol")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(),
                       "errorMsg": f"invalid symbol {symbol}"})
            return
        if event == "subscribe":
            conn.streams.add(topic)
        else:
            conn.streams.discard(topic)
        conn.send({"id": rid, "event": event, "success": True, "ts": now_ms()})

    def publish(self, market, book, ms, closed):
        inst = book.inst
        frames = {}
        for c in list(self.conns):
            if c.kind != core.MARKET:
                continue
            for kind in ("bbo", "trade", "orderbook", "kline_1m"):
                topic = f"{inst.symbol}@{kind}"
                if topic not in c.streams:
                    continue
                if kind not in frames:
                    frames[kind] = self.public_push(kind, topic, inst, book, ms, closed)
                if frames[kind] is not None:
                    c.send(frames[kind])

    def public_push(self, kind, topic, inst, book, ms, closed):
        if kind == "bbo":
            data = {"symbol": inst.symbol, "ask": book.ask, "askSize": book.ask_qty, "bid": book.bid,
                    "bidSize": book.bid_qty}
        elif kind == "orderbook":
            data = {"symbol": inst.symbol, "ts": ms, "asks": [[book.ask, book.ask_qty]], "bids": [[book.bid, book.bid_qty]]}
        elif kind == "trade":
            c = book.candle
            if c is None:
                return None
            data = {"symbol": inst.symbol, "price": Decimal(c["c"]), "size": inst.step * 10,
                    "side": "BUY" if Decimal(c["c"]) >= book.ask else "SELL"}
        else:
            c = closed or book.candle
            if c is None:
                return None
            data = {"symbol": inst.symbol, "type": "1m", "open": Decimal(c["o"]), "close": Decimal(c["c"]),
                    "high": Decimal(c["h"]), "low": Decimal(c["l"]), "volume": Decimal(c["v"]),
                    "amount": Decimal(c["q"]), "startTime": c["t"], "endTime": c["t"] + 60000}
        return dumps({"topic": topic, "ts": ms, "data": data})

    # ---- private ---------------------------------------------------------------------------

    def authenticate(self, conn, rid, orderly_key, timestamp, sign):
        why = None
        key = self.keys.get(conn.account_id)
        if key is None or orderly_key != key.key_text:
            key = self.delegated.get((conn.account_id, orderly_key), key)
        ts = str(timestamp) if isinstance(timestamp, (int, str)) and not isinstance(timestamp, bool) else ""
        if self.login_refused():
            why = "refused by the login switch"
        elif key is None:
            why = "unknown account id"
        elif orderly_key != key.key_text:
            why = "orderly_key is not the account's key"
        elif not ts.isdigit() or abs(now_ms() - int(ts)) > 300000:
            why = f"timestamp {timestamp!r} not milliseconds of now"
        elif not key.verify(ts, sign):
            why = "signature not valid"
        self.auth_log.append({"time_ms": now_ms(), "ok": why is None, "why": why})
        if why is None:
            conn.logon = key
            conn.send({"id": rid, "event": "auth", "success": True, "ts": now_ms()})
            return
        if why != "refused by the login switch":
            self.note_unhandled("ws", "auth", why)
        conn.send({"id": rid, "event": "auth", "success": False, "ts": now_ms(), "errorMsg": "auth failed"})
        asyncio.ensure_future(self.close_soon(conn))

    @staticmethod
    async def close_soon(conn):
        # Let the refusal leave before the close frame.
        deadline = time.monotonic() + 1.0
        while not conn.queue.empty() and time.monotonic() < deadline:
            await asyncio.sleep(0.02)
        await asyncio.sleep(0.05)
        await conn.drop(False)

    async def on_private(self, conn, text):
        req = self.read(conn, text)
        if req is None or self.common_event(conn, req):
            return
        event, rid = req.get("event"), req.get("id")
        if event == "auth":
            params = req.get("params") if isinstance(req.get("params"), dict) else {}
            self.authenticate(conn, rid, params.get("orderly_key"), params.get("timestamp"), params.get("sign"))
            return
        if event not in ("subscribe", "unsubscribe"):
            self.note_unhandled("ws", text[:200], "unknown event")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(), "errorMsg": "invalid event"})
            return
        topic = req.get("topic")
        if conn.logon is None:
            self.note_unhandled("ws", text[:200], "subscribe before auth")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(), "errorMsg": "not authenticated"})
            return
        known = topic in ("executionreport", "balance", "position") + QUIET_PRIVATE
        known = known or topic == f"executionreport@{conn.logon.broker}"
        if not known:
            self.note_unhandled("ws", text[:200], "topic not simulated")
            conn.send({"id": rid, "event": event, "success": False, "ts": now_ms(), "errorMsg": f"invalid topic {topic}"})
            return
        if event == "subscribe":
            conn.streams.add(topic)
            params = req.get("params") if isinstance(req.get("params"), dict) else {}
            if topic == "executionreport" and params.get("symbol"):
                conn.filters[topic] = set(str(params["symbol"]).split(","))
        else:
            conn.streams.discard(topic)
        conn.send({"id": rid, "event": event, "success": True, "ts": now_ms()})

    def private_push(self, topic, data, symbol=None):
        frame = None
        for c in list(self.conns):
            if c.kind != core.USER or c.logon is None:
                continue
            for t in (topic, f"{topic}@{c.logon.broker}" if topic == "executionreport" else None):
                if t is None or t not in c.streams:
                    continue
                wanted = c.filters.get(t)
                if symbol is not None and wanted and symbol not in wanted:
                    continue
                frame = frame or dumps({"topic": t, "ts": now_ms(), "data": data})
                c.send(frame if t == topic else dumps({"topic": t, "ts": now_ms(), "data": data}))

    def order_event(self, engine, order, event, fill=None):
        self.report_seq = getattr(self, "report_seq", 1730181536341943600) + 1
        zero = Decimal(0)
        report = {"symbol": order.inst.symbol, "clientOrderId": order.client_id or "", "orderId": order.id,
                  "type": order.tag or "LIMIT", "side": order.side, "quantity": order.qty, "price": order.price,
                  "tradeId": fill.trade_id if fill else 0, "executedPrice": fill.price if fill else zero,
                  "executedQuantity": fill.qty if fill else zero, "fee": fill.fee if fill else zero,
                  "feeAsset": "USDC", "totalExecutedQuantity": order.filled,
                  "avgExecutedPrice": order.avg() if order.filled else zero,
                  "status": {"NEW": "NEW", "PARTIALLY_FILLED": "PARTIAL_FILLED", "FILLED": "FILLED",
                             "CANCELED": "CANCELLED", "EXPIRED": "CANCELLED"}[order.status],
                  "reason": getattr(order, "reason", ""), "totalFee": order.cum_fee, "visibleQuantity": order.qty,
                  "timestamp": fill.time if fill else order.update_time,
                  "brokerId": next(iter(self.keys.values())).broker if self.keys else "",
                  "maker": bool(fill.maker) if fill else False, "reduceOnly": order.reduce_only,
                  "seq": self.report_seq}
        self.private_push("executionreport", report, order.inst.symbol)

    def account_event(self, engine, symbols, assets):
        self.account_version = getattr(self, "account_version", 894) + 1
        zero = Decimal(0)
        self.private_push("balance", {"balances": {"USDC": {
            "holding": engine.wallet.get("USDC", zero), "frozen": zero, "interest": zero, "pendingShortQty": zero,
            "pendingExposure": zero, "pendingLongQty": zero, "pendingLongExposure": zero, "version": self.account_version,
            "staked": zero, "unbonding": zero, "vault": zero, "averageOpenPrice": zero, "pnl24H": zero,
            "fee24H": zero, "markPrice": Decimal(1)}}})
        positions = []
        for sym, (amt, entry) in engine.positions.items():
            b = self.books[FUT_M][sym]
            mark = (b.bid + b.ask) / 2
            positions.append({"symbol": sym, "positionQty": amt, "costPosition": amt * entry,
                              "lastSumUnitaryFunding": Decimal("0.804"), "sumUnitaryFundingVersion": 0,
                              "pendingLongQty": zero, "pendingShortQty": zero, "settlePrice": entry,
                              "averageOpenPrice": entry, "unsettledPnl": amt * (mark - entry), "pnl24H": zero,
                              "fee24H": zero, "markPrice": mark, "estLiqPrice": zero, "version": self.account_version,
                              "imrwithOrders": Decimal("0.1"), "mmrwithOrders": Decimal("0.05"), "mmr": Decimal("0.05"),
                              "imr": Decimal("0.1"), "timestamp": now_ms(), "updated_time": now_ms(), "leverage": 10,
                              "marginMode": "CROSS", "margin": zero})
        self.private_push("position", {"positions": positions})
