"""The Bitget front-end of the simulated venue, WebSocket side: the public streams (v2
"/v2/ws/public" with channels ticker, candle1m, trade, books5; v3 "/v3/ws/public" with topics
ticker, kline, publicTrade, books5) and the private streams (v2 "/v2/ws/private" with channels
orders, fill, positions, account per instType; v3 "/v3/ws/private" with topics order, fill,
position, account of the unified account), written from Bitget's public API documentation.

Login: {"op":"login","args":[{"apiKey","passphrase","timestamp","sign"}]} where sign is
Base64(HMAC-SHA256(secret, timestamp + "GET" + "/user/verify")) and the timestamp is in seconds;
the answer is {"event":"login","code":0}, a refusal {"event":"error","code":30005,...}. The text
"ping" is answered "pong" on every socket.
"""

import json
from decimal import Decimal

from simcore import server as core
from simcore.clock import now_ms
from simcore.market import plain

FUT_M, SPOT_M = "futures", "spot"
PUB_V2 = {"ticker": "ticker", "candle1m": "candle", "trade": "trade", "books5": "books"}
PUB_V3 = {"ticker": "ticker", "kline": "candle", "publicTrade": "trade", "books5": "books"}
V2_STATUS = {"NEW": "live", "PARTIALLY_FILLED": "partially_filled", "FILLED": "filled", "CANCELED": "canceled",
             "EXPIRED": "canceled"}


def neg(d):
    return plain(-Decimal(d)) if Decimal(d) != 0 else "0"


class WsSide:
    """Mixed into the Bitget Sim: its routes, its pushes and the fills read-back."""

    def routes(self, app):
        app.router.add_get("/v2/ws/public", self.ws_public_v2)
        app.router.add_get("/v3/ws/public", self.ws_public_v3)
        app.router.add_get("/v2/ws/private", self.ws_private_v2)
        app.router.add_get("/v3/ws/private", self.ws_private_v3)

    async def ws_public_v2(self, request):
        conn = await self.open_ws(request, FUT_M, core.MARKET)
        conn.version = "v2"
        return await self.serve(conn, self.on_public)

    async def ws_public_v3(self, request):
        conn = await self.open_ws(request, FUT_M, core.MARKET)
        conn.version = "v3"
        return await self.serve(conn, self.on_public)

    async def ws_private_v2(self, request):
        conn = await self.open_ws(request, FUT_M, core.USER)
        conn.version = "v2"
        return await self.serve(conn, self.on_private)

    async def ws_private_v3(self, request):
        conn = await self.open_ws(request, FUT_M, core.USER)
        conn.version = "v3"
        return await self.serve(conn, self.on_private)

    # ---- public ----------------------------------------------------------------------------

    def public_market(self, inst_type):
        t = (inst_type or "").upper()
        if t == "SPOT":
            return SPOT_M
        if t in ("USDT-FUTURES", "USDC-FUTURES"):
            return FUT_M
        return None

    async def on_public(self, conn, text):
        if text == "ping":
            conn.send("pong")
            return
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            conn.send({"event": "error", "code": 30001, "msg": "Request format error"})
            return
        if req.get("op") != "subscribe" or not isinstance(req.get("args"), list):
            self.note_unhandled("ws", text[:200], "unknown op")
            conn.send({"event": "error", "code": 30001, "msg": "Illegal request"})
            return
        names = PUB_V2 if conn.version == "v2" else PUB_V3
        for arg in req["args"]:
            name = arg.get("channel") if conn.version == "v2" else arg.get("topic")
            symbol = arg.get("instId") if conn.version == "v2" else arg.get("symbol")
            market = self.public_market(arg.get("instType"))
            kind = names.get(name)
            ok = market is not None and kind is not None and symbol in self.engines[market].instruments
            if ok and conn.version == "v3" and kind == "candle" and arg.get("interval") != "1m":
                ok = False
            if ok and market == FUT_M:
                settle = self.engines[FUT_M].instruments[symbol].settle
                ok = arg.get("instType").upper() == f"{settle}-FUTURES"
            if not ok:
                self.note_unhandled("ws", json.dumps(arg), "unknown channel, instType or symbol")
                conn.send({"event": "error", "arg": arg, "code": 30001, "msg": "doesn't exist"})
                continue
            conn.streams.add(f"{market}|{kind}|{symbol}|{arg.get('instType')}")
            conn.send({"event": "subscribe", "arg": arg})

    def publish(self, market, book, ms, closed):
        inst = book.inst
        for c in list(self.conns):
            if c.kind != core.MARKET:
                continue
            for s in c.streams:
                m, kind, symbol, inst_type = s.split("|")
                if m != market or symbol != inst.symbol:
                    continue
                if c.version == "v2":
                    arg = {"instType": inst_type, "channel": {"ticker": "ticker", "candle": "candle1m", "trade":
                                                               "trade", "books": "books5"}[kind], "instId": symbol}
                else:
                    arg = {"instType": inst_type, "topic": {"ticker": "ticker", "candle": "kline", "trade":
                                                            "publicTrade", "books": "books5"}[kind], "symbol": symbol}
                    if kind == "candle":
                        arg["interval"] = "1m"
                data = self.public_rows(c.version, kind, inst, book, ms, closed)
                if data:
                    c.send({"action": "snapshot", "arg": arg, "data": data, "ts": ms})

    def public_rows(self, version, kind, inst, book, ms, closed):
        bid, ask = inst.fp(book.bid), inst.fp(book.ask)
        bq, aq = plain(book.bid_qty), plain(book.ask_qty)
        if kind == "ticker":
            if version == "v2":
                return [{"instId": inst.symbol, "lastPr": bid, "bidPr": bid, "askPr": ask, "bidSz": bq, "askSz": aq,
                         "ts": str(ms)}]
            return [{"symbol": inst.symbol, "lastPrice": bid, "bid1Price": bid, "ask1Price": ask, "bid1Size": bq,
                     "ask1Size": aq, "ts": str(ms)}]
        if kind == "books":
            if version == "v2":
                return [{"bids": [[bid, bq]], "asks": [[ask, aq]], "checksum": 0, "ts": str(ms)}]
            return [{"b": [[bid, bq]], "a": [[ask, aq]], "ts": str(ms)}]
        if kind == "candle":
            rows = []
            for cndl in (closed, book.candle):
                if cndl is None:
                    continue
                o, h, l, c = (inst.fp(Decimal(cndl[k])) for k in ("o", "h", "l", "c"))
                v, q = plain(Decimal(cndl["v"])), plain(Decimal(cndl["q"]))
                if version == "v2":
                    rows.append([str(cndl["t"]), o, h, l, c, v, q, q])
                else:
                    rows.append({"start": str(cndl["t"]), "open": o, "high": h, "low": l, "close": c, "volume": v,
                                 "turnover": q})
            return rows[:1]
        return []

    # ---- private ---------------------------------------------------------------------------

    def login_ok(self, conn, args):
        if not isinstance(args, list) or len(args) != 1 or not isinstance(args[0], dict):
            return None, "login args"
        a = args[0]
        key = self.keys.get(a.get("apiKey"))
        if key is None:
            return None, "unknown API key"
        ts = a.get("timestamp")
        if not isinstance(ts, str) or not ts.isdigit() or abs(now_ms() // 1000 - int(ts)) > 30:
            return None, f"timestamp {ts!r} not seconds of now"
        if a.get("passphrase") != key.passphrase:
            return None, "wrong passphrase"
        if not key.verify(ts + "GET" + "/user/verify", a.get("sign")):
            return None, "signature not valid"
        return key, None

    async def on_private(self, conn, text):
        if text == "ping":
            conn.send("pong")
            return
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            return
        op = req.get("op")
        if op == "login":
            if self.login_refused():
                conn.send({"event": "error", "code": 30005, "msg": "Login failed"})
                return
            key, why = self.login_ok(conn, req.get("args"))
            if key is None:
                self.note_unhandled("ws", "login", why)
                conn.send({"event": "error", "code": 30005, "msg": "Login failed"})
                return
            conn.logon = key
            conn.send({"event": "login", "code": 0, "msg": ""})
            return
        if op != "subscribe" or not isinstance(req.get("args"), list):
            self.note_unhandled("ws", text[:200], "unknown op")
            return
        if conn.logon is None:
            self.note_unhandled("ws", text[:200], "subscribe before login")
            conn.send({"event": "error", "code": 30004, "msg": "User not logged in"})
            return
        for arg in req["args"]:
            if conn.version == "v2":
                t, ch = (arg.get("instType") or "").upper(), arg.get("channel")
                ok = ch in ("orders", "fill", "positions", "account") and t in ("USDT-FUTURES", "USDC-FUTURES", "SPOT")
                ok = ok and not (t == "SPOT" and ch == "positions")
                ok = ok and (arg.get("coin") == "default" if ch == "account" else arg.get("instId") == "default")
                if ok and self.unified:
                    ok = False
                stream = f"{t}|{ch}"
            else:
                ok = arg.get("instType") == "UTA" and arg.get("topic") in ("order", "fill", "position", "account")
                ok = ok and self.unified
                stream = f"UTA|{arg.get('topic')}"
            if not ok:
                self.note_unhandled("ws", json.dumps(arg), "unknown private channel for this account")
                conn.send({"event": "error", "arg": arg, "code": 30001, "msg": "doesn't exist"})
                continue
            conn.streams.add(stream)
            conn.send({"event": "subscribe", "arg": arg})

    def private_push(self, stream, arg, rows):
        if not rows:
            return
        t = now_ms()
        for c in list(self.conns):
            if c.kind == core.USER and c.logon is not None and stream in c.streams:
                c.send({"action": "snapshot", "arg": arg, "data": rows, "ts": t})

    @staticmethod
    def inst_type(inst):
        return "SPOT" if inst.market == SPOT_M else f"{inst.settle}-FUTURES"

    def order_event(self, engine, order, event, fill=None):
        inst = order.inst
        t = self.inst_type(inst)
        rows, uta_rows = [self.v2_order_push(order, fill)], [self.v3_order_push(order)]
        pushes = [lambda: self.private_push(f"{t}|orders", {"instType": t, "channel": "orders", "instId": "default"},
                                            rows),
                  lambda: self.private_push("UTA|order", {"instType": "UTA", "topic": "order"}, uta_rows)]
        held = getattr(self, "answering", None)
        for push in pushes:
            if held is not None and t == "SPOT":
                held.append(push)
            else:
                push()
        if fill is not None:
            self.private_push(f"{t}|fill", {"instType": t, "channel": "fill", "instId": "default"},
                              [self.v2_fill_row(fill)])
            self.private_push("UTA|fill", {"instType": "UTA", "topic": "fill"}, [self.v3_fill_row(fill)])

    def account_event(self, engine, symbols, assets):
        if engine.market == FUT_M:
            for settle in ("USDT", "USDC"):
                t = f"{settle}-FUTURES"
                # The positions channel sends the product type's whole list.
                self.private_push(f"{t}|positions", {"instType": t, "channel": "positions", "instId": "default"},
                                  self.position_rows(settle, False) or [])
                self.push_empty_positions(t)
                eq = engine.wallet.get(settle, Decimal(0))
                self.private_push(f"{t}|account", {"instType": t, "channel": "account", "coin": "default"},
                                  [{"marginCoin": settle, "frozen": "0", "available": plain(eq), "equity": plain(eq),
                                    "usdtEquity": plain(eq), "unrealizedPL": "0", "crossedRiskRate": "0"}])
            rows = []
            for settle in ("USDT", "USDC"):
                rows.extend(self.position_rows(settle, True))
            for r in rows:
                r["size"] = r["total"]
                # The position channel names the entry price openPriceAvg (the REST answer avgPrice).
                r["openPriceAvg"] = r.pop("avgPrice")
            self.private_push("UTA|position", {"instType": "UTA", "topic": "position"}, rows)
        else:
            rows = []
            for a in assets:
                free, locked = engine.balances.get(a, [Decimal(0), Decimal(0)])
                rows.append({"coin": a, "available": plain(free), "frozen": plain(locked), "locked": "0",
                             "limitAvailable": "0", "uTime": str(now_ms())})
            self.private_push("SPOT|account", {"instType": "SPOT", "channel": "account", "coin": "default"}, rows)
        self.private_push("UTA|account", {"instType": "UTA", "topic": "account"}, [self.v3_account_row()])

    def push_empty_positions(self, t):
        """An empty list is sent as such: the position of that product type is closed."""
        settle = t.split("-")[0]
        if self.position_rows(settle, False):
            return
        now = now_ms()
        for c in list(self.conns):
            if c.kind == core.USER and c.logon is not None and f"{t}|positions" in c.streams:
                c.send({"action": "snapshot", "arg": {"instType": t, "channel": "positions", "instId": "default"},
                        "data": [], "ts": now})

    def v3_account_row(self):
        a = self.uta_assets()
        coins = [{"coin": x["coin"], "equity": x["equity"], "balance": x["balance"], "available": x["available"],
                  "debt": "0", "locked": "0"} for x in a["assets"]]
        usdc = next((Decimal(x["balance"]) for x in a["assets"] if x["coin"] == "USDC"), Decimal(0))
        total = Decimal(a["accountEquity"])
        return {"unrealisedPnL": "0", "totalEquity": plain(total), "effEquity": plain(total),
                "usdtEquity": plain(total - usdc), "coin": coins}

    def v2_order_push(self, o, fill):
        inst = o.inst
        row = {"instId": inst.symbol, "orderId": str(o.id), "clientOid": o.client_id or "", "price": inst.fp(o.price),
               "size": plain(o.qty), "orderType": "limit", "force": o.tif_label or "gtc", "side": o.side.lower(),
               "accBaseVolume": plain(o.filled), "priceAvg": plain(o.avg()), "status": V2_STATUS.get(o.status, "live"),
               "cTime": str(o.time), "uTime": str(o.update_time), "feeDetail": []}
        if inst.market == FUT_M:
            row.update({"marginCoin": inst.settle, "marginMode": "crossed", "posMode": "one_way_mode",
                        "posSide": "net", "reduceOnly": "yes" if o.reduce_only else "no", "totalProfits": "0",
                        "leverage": "10"})
        else:
            row.update({"newSize": plain(o.qty), "notional": "0"})
        if fill is not None:
            row.update({"fillPrice": inst.fp(fill.price), "baseVolume": plain(fill.qty), "tradeId": str(fill.trade_id),
                        "fillTime": str(fill.time), "tradeScope": "maker" if fill.maker else "taker"})
        return row

    def v3_order_push(self, o):
        inst = o.inst
        row = self.uta_order_row(o)
        row.update({"category": "spot" if inst.market == SPOT_M else f"{inst.settle}-futures".lower(),
                    "totalProfit": "0", "feeDetail": [], "amount": "0"})
        return row

    def v2_fill_row(self, f):
        o, inst = f.order, f.order.inst
        fee = [{"feeCoin": f.fee_asset, "deduction": "no", "totalDeductionFee": "0", "totalFee": neg(f.fee)}]
        row = {"orderId": str(o.id), "tradeId": str(f.trade_id), "symbol": inst.symbol, "orderType": "limit",
               "side": o.side.lower(), "tradeScope": "maker" if f.maker else "taker", "feeDetail": fee,
               "cTime": str(f.time), "uTime": str(f.time)}
        if inst.market == FUT_M:
            row.update({"price": inst.fp(f.price), "baseVolume": plain(f.qty), "quoteVolume": plain(f.qty * f.price),
                        "profit": plain(f.realized), "tradeSide": "open", "posMode": "one_way_mode"})
        else:
            row.update({"priceAvg": inst.fp(f.price), "size": plain(f.qty), "amount": plain(f.qty * f.price)})
        return row

    def v3_fill_row(self, f):
        o, inst = f.order, f.order.inst
        return {"category": "spot" if inst.market == SPOT_M else f"{inst.settle}-futures".lower(), "orderId": str(o.id),
                "clientOid": o.client_id or "", "execId": str(f.trade_id), "symbol": inst.symbol, "orderType": "limit",
                "side": o.side.lower(), "execPrice": inst.fp(f.price), "execQty": plain(f.qty),
                "execValue": plain(f.qty * f.price), "tradeScope": "maker" if f.maker else "taker",
                "feeDetail": [{"feeCoin": f.fee_asset, "fee": plain(f.fee)}], "execPnl": plain(f.realized),
                "createdTime": str(f.time), "updatedTime": str(f.time), "execTime": str(f.time)}

    # ---- fills read back -------------------------------------------------------------------

    def fills_since(self, market, symbol, start, settle=None):
        eng = self.engines[market]
        out = []
        for f in eng.fills:
            inst = f.order.inst
            if inst.symbol != symbol or (settle is not None and inst.settle != settle):
                continue
            if start is not None and f.time < int(start):
                continue
            out.append(f)
        return sorted(out, key=lambda f: f.time, reverse=True)[:100]  # newest first, one page

    def fills_call(self, path, p):
        if path == "/api/v2/mix/order/fills":
            settle = self.settle_of(p.get("productType"))
            rows = [self.v2_fill_row(f) for f in self.fills_since(FUT_M, p.get("symbol"), p.get("startTime"), settle)]
            return {"fillList": rows, "endId": rows[-1]["tradeId"] if rows else None}
        if path == "/api/v2/spot/trade/fills":
            rows = []
            for f in self.fills_since(SPOT_M, p.get("symbol"), p.get("startTime")):
                r = self.v2_fill_row(f)
                r["feeDetail"] = r["feeDetail"][0]  # one object on the spot list
                r["userId"] = "1"
                rows.append(r)
            return rows
        if path == "/api/v3/trade/fills":
            market = SPOT_M if p.get("category") == "SPOT" else FUT_M
            settle = None if market == SPOT_M else self.settle_of(p.get("category"))
            rows = [self.v3_fill_row(f) for f in self.fills_since(market, p.get("symbol"), p.get("startTime"), settle)]
            return {"list": rows, "cursor": rows[-1]["execId"] if rows else ""}
        return None
