"""The Kraken front-end of the simulated venue, WebSocket side, written from Kraken's public API
documentation.

Kraken Futures, path /ws/v1 (one socket serves public and private feeds): the server greets with
{"event":"info","version":1}; public feeds ticker, ticker_lite, trade and heartbeat by
"product_ids"; private feeds open_orders, fills, open_positions and balances after a challenge:
{"event":"challenge","api_key":K} is answered {"event":"challenge","message":<uuid>}, and every
private subscription carries "api_key", "original_challenge" and "signed_challenge" =
Base64(HMAC-SHA512(Base64-decoded secret, SHA-256(challenge))). Each subscription is acknowledged
with "subscribed" and followed by a snapshot (open_orders_snapshot, fills_snapshot, the positions
list, balances_snapshot).

Kraken spot WebSocket v2, public /v2 and authenticated /auth/v2: "subscribe" to ticker (with
"event_trigger" "bbo" or "trades") and trade by "symbol" list (BTC, not XBT, in v2 pair names),
executions and balances with a token from REST GetWebSocketsToken; every request is acknowledged
per channel (and per symbol) with "success"; {"method":"ping","req_id":N} is answered "pong" with
the same req_id; a status frame greets each connection and a heartbeat goes out every second once
something is subscribed.
"""

import json
import time
import uuid
from decimal import Decimal

from simcore import engine as E
from simcore import server as core
from simcore.clock import now_ms

FUT_M, SPOT_M = "futures", "spot"
FUT_PUBLIC = ("ticker", "ticker_lite", "trade", "heartbeat")
FUT_PRIVATE = ("open_orders", "fills", "open_positions", "balances")
ACCOUNT = "sim-kraken-account"


def iso_us(ms):
    t = time.gmtime(ms // 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) + f".{ms % 1000:03d}000Z"


def v2_name(symbol):
    """The v2 pair name: XBT is written BTC."""
    return "/".join("BTC" if p == "XBT" else p for p in symbol.split("/"))


def v2_asset(asset):
    return asset  # the core's assets are already BTC, ETH, USD, USDT


def fill_uuid(trade_id):
    return f"{trade_id:08x}-f111-4000-8000-{trade_id:012x}"


def trade_txid(trade_id):
    """A spot trade's id: the executions feed's exec_id and TradesHistory's key."""
    return f"T{trade_id:05d}-{trade_id % 99991:05d}-SIMTRD"


class KrakenConn(core.Conn):
    """A futures socket becomes a private one (user_stream) once it asks for a challenge."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.challenges = {}  # challenge text -> key it was issued for
        self.subs = {}  # stream -> options
        self.last_beat = 0.0
        self.last_bbo = {}


class WsSide:
    """Mixed into the Kraken Sim: its routes, its pushes."""

    conn_class = KrakenConn

    def ws_setup(self):
        self.logins = []  # every challenge or token request: time and whether it was refused
        self.ws_tokens = {}  # token -> key
        self.fut_seq = 0
        self.spot_seq = 0
        self.spot_totals = {}

    def routes(self, app):
        app.router.add_get("/ws/v1", self.ws_futures)
        app.router.add_get("/v2", self.ws_spot_public)
        app.router.add_get("/auth/v2", self.ws_spot_private)

    async def ws_futures(self, request):
        conn = await self.open_ws(request, FUT_M, core.MARKET)
        conn.send({"event": "info", "version": 1})
        return await self.serve(conn, self.on_futures)

    async def ws_spot_public(self, request):
        conn = await self.open_ws(request, SPOT_M, core.MARKET)
        self.spot_status(conn)
        return await self.serve(conn, self.on_spot)

    async def ws_spot_private(self, request):
        conn = await self.open_ws(request, SPOT_M, core.USER)
        self.spot_status(conn)
        return await self.serve(conn, self.on_spot)

    def connection_record(self, conn):
        rec = super().connection_record(conn)
        rec["streams"] = sorted(conn.subs)
        return rec

    # ---- futures ---------------------------------------------------------------------------

    def next_fut_seq(self):
        self.fut_seq += 1
        return self.fut_seq

    async def on_futures(self, conn, text):
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            conn.send({"event": "error", "message": "Json Error"})
            return
        event = req.get("event") if isinstance(req, dict) else None
        if event == "challenge":
            conn.role = core.USER
            key = self.keys.get(req.get("api_key"))
            refused = self.login_refused()
            self.logins.append({"time_ms": now_ms(), "what": "challenge", "refused": refused})
            if refused:
                conn.send({"event": "error", "message": "Invalid API key"})
                return
            if key is None or key.market != FUT_M:
                self.note_unhandled("ws", "challenge", "unknown futures API key")
                conn.send({"event": "error", "message": "Invalid API key"})
                return
            challenge = str(uuid.uuid4())
            conn.challenges[challenge] = key
            conn.send({"event": "challenge", "message": challenge})
            return
        if event not in ("subscribe", "unsubscribe"):
            self.note_unhandled("ws", text[:200], "unknown event")
            conn.send({"event": "error", "message": "Json Error"})
            return
        feed = req.get("feed")
        if feed in FUT_PRIVATE:
            self.futures_private(conn, req, event, feed)
            return
        if feed not in FUT_PUBLIC:
            self.note_unhandled("ws", text[:200], "unknown feed")
            conn.send({"event": "error", "message": "Invalid feed"})
            return
        ids = req.get("product_ids", [])
        if feed != "heartbeat":
            eng = self.engines[FUT_M]
            if not isinstance(ids, list) or not ids or any(p not in eng.instruments for p in ids):
                self.note_unhandled("ws", text[:200], "unknown product_ids")
                conn.send({"event": "error", "message": "Invalid product id"})
                return
        for p in (ids or [""]):
            stream = f"{feed}|{p}" if p else feed
            if event == "subscribe":
                conn.subs[stream] = {}
            else:
                conn.subs.pop(stream, None)
        ack = {"event": event + "d", "feed": feed}
        if ids:
            ack["product_ids"] = ids
        conn.send(ack)
        if event == "subscribe" and feed == "ticker":
            for p in ids:
                conn.send(self.fut_ticker(self.books[FUT_M][p], now_ms()))

    def futures_private(self, conn, req, event, feed):
        key = self.keys.get(req.get("api_key"))
        original, signed = req.get("original_challenge"), req.get("signed_challenge")
        why = None
        if key is None or key.market != FUT_M:
            why = "unknown futures API key"
        elif conn.challenges.get(original) is not key:
            why = "original_challenge was not issued on this connection for this key"
        elif not isinstance(signed, str) or signed != key.sign_challenge(original):
            why = "signed_challenge does not verify"
        if why is not None:
            self.note_unhandled("ws", f"{event} {feed}", why)
            conn.send({"event": "error", "message": "Signature verification failed"})
            return
        conn.logon = key
        if event == "unsubscribe":
            conn.subs.pop(feed, None)
            conn.send({"event": "unsubscribed", "feed": feed, "api_key": key.api_key,
                       "original_challenge": original, "signed_challenge": signed})
            return
        conn.subs[feed] = {}
        conn.send({"event": "subscribed", "feed": feed, "api_key": key.api_key, "original_challenge": original,
                   "signed_challenge": signed})
        eng = self.engines[FUT_M]
        if feed == "open_orders":
            conn.send({"feed": "open_orders_snapshot", "account": ACCOUNT,
                       "orders": [self.fut_ws_order(o) for o in eng.open_orders()]})
        elif feed == "fills":
            fills = [self.fut_ws_fill(f) for f in eng.fills[-100:]]
            conn.send({"feed": "fills_snapshot", "account": ACCOUNT, "fills": fills})
        elif feed == "open_positions":
            conn.send(self.fut_positions_frame())
        elif feed == "balances":
            frame = self.fut_balances_frame()
            frame["feed"] = "balances_snapshot"
            conn.send(frame)

    def fut_ws_order(self, o):
        row = {"instrument": o.inst.symbol, "time": o.time, "last_update_time": o.update_time, "qty": float(o.qty),
               "filled": float(o.filled), "limit_price": float(o.price), "stop_price": 0.0, "type": "limit",
               "order_id": str(o.id), "direction": 0 if o.side == E.BUY else 1, "reduce_only": o.reduce_only}
        if o.client_id:
            row["cli_ord_id"] = o.client_id
        return row

    def fut_ws_fill(self, f):
        o = f.order
        row = {"instrument": o.inst.symbol, "time": f.time, "price": float(f.price), "seq": f.trade_id,
               "buy": o.side == E.BUY, "qty": float(f.qty), "remaining_order_qty": float(o.qty - o.filled),
               "order_id": str(o.id), "fill_id": fill_uuid(f.trade_id), "fill_type": "maker" if f.maker else "taker",
               "fee_paid": float(f.fee), "fee_currency": f.fee_asset, "taker_order_type": "limit",
               "order_type": "limit"}
        if o.client_id:
            row["cli_ord_id"] = o.client_id
        return row

    def fut_positions_frame(self):
        eng = self.engines[FUT_M]
        rows = []
        for sym, (amt, entry) in sorted(eng.positions.items()):
            if amt == 0:
                continue
            b = self.books[FUT_M][sym]
            mark = (b.bid + b.ask) / 2
            rows.append({"instrument": sym, "balance": float(amt), "pnl": float(amt * (mark - entry)),
                         "entry_price": float(entry), "mark_price": float(mark), "index_price": float(mark),
                         "liquidation_threshold": 0.0, "effective_leverage": 0.0, "return_on_equity": 0.0,
                         "unrealized_funding": 0.0, "initial_margin": 0.0, "initial_margin_with_orders": 0.0,
                         "maintenance_margin": 0.0, "pnl_currency": "USD"})
        return {"feed": "open_positions", "account": ACCOUNT, "positions": rows, "seq": self.next_fut_seq(),
                "timestamp": now_ms()}

    def fut_balances_frame(self):
        eng = self.engines[FUT_M]
        usd = eng.wallet.get("USD", Decimal(0))
        unreal = Decimal(0)
        for sym, (amt, entry) in eng.positions.items():
            if sym.startswith(("PI_", "FI_")):  # margined in the coin, apart from the flex account
                continue
            b = self.books[FUT_M][sym]
            unreal += amt * ((b.bid + b.ask) / 2 - entry)
        flex = {"currencies": {"USD": {"quantity": float(usd), "value": float(usd), "collateral_value": float(usd),
                                       "available": float(usd), "haircut": 0.0, "conversion_spread": 0.0}},
                "balance_value": float(usd), "portfolio_value": float(usd + unreal),
                "collateral_value": float(usd), "initial_margin": 0.0, "initial_margin_without_orders": 0.0,
                "maintenance_margin": 0.0, "pnl": float(unreal), "unrealized_funding": 0.0,
                "total_unrealized": float(unreal), "total_unrealized_as_margin": float(unreal),
                "margin_equity": float(usd + unreal), "available_margin": float(usd + unreal), "isolated": {},
                "cross": {}}
        return {"feed": "balances", "account": ACCOUNT, "holding": {}, "futures": {}, "flex_futures": flex,
                "timestamp": now_ms(), "seq": self.next_fut_seq()}

    def fut_push(self, feed, frame):
        for c in list(self.conns):
            if c.market == FUT_M and c.logon is not None and feed in c.subs:
                c.send(frame)

    def fut_order_event(self, order, event, fill):
        base = {"feed": "open_orders"}
        # An immediate-or-cancel order never rests: open_orders shows it only as it goes.
        rests = order.tif not in (E.IOC, E.FOK)
        if rests and (event in ("NEW", "AMENDED") or (event == "TRADE" and order.open)):
            reason = {"NEW": "new_placed_order_by_user", "AMENDED": "edited_by_user"}.get(event, "partial_fill")
            self.fut_push("open_orders", dict(base, order=self.fut_ws_order(order), is_cancel=False, reason=reason))
        if fill is not None:
            if getattr(self, "lost_fill_pushes", 0) > 0:
                self.lost_fill_pushes -= 1
            else:
                self.fut_push("fills", {"feed": "fills", "username": ACCOUNT, "fills": [self.fut_ws_fill(fill)]})
        if not order.open and event in ("TRADE", "CANCELED", "EXPIRED"):
            if event == "TRADE":
                reason = "full_fill"
            elif event == "CANCELED":
                reason = "cancelled_by_user"
            else:
                reason = "ioc_order_failed_because_it_would_not_be_executed"
            notice = dict(base, order_id=str(order.id), is_cancel=True, reason=reason)
            if order.client_id:
                notice["cli_ord_id"] = order.client_id
            self.fut_push("open_orders", notice)

    def fut_account_event(self):
        self.fut_push("open_positions", self.fut_positions_frame())
        self.fut_push("balances", self.fut_balances_frame())

    def fut_ticker(self, book, ms):
        # Members in the order of Kraken's documented ticker push.
        inst = book.inst
        mark = float((book.bid + book.ask) / 2)
        return {"time": ms, "feed": "ticker", "product_id": inst.symbol, "bid": float(book.bid), "ask": float(book.ask),
                "bid_size": float(book.bid_qty), "ask_size": float(book.ask_qty), "volume": 0.0, "dtm": 0,
                "leverage": "50x", "index": mark, "premium": 0.0, "last": float(book.bid), "change": 0.0,
                "funding_rate": 0.0, "funding_rate_prediction": 0.0, "suspended": False, "tag": "perpetual",
                "pair": inst.base.replace("BTC", "XBT") + ":" + inst.quote, "openInterest": 0.0, "markPrice": mark,
                "maturityTime": 0, "relative_funding_rate": 0.0, "relative_funding_rate_prediction": 0.0,
                "next_funding_rate_time": 0}

    def fut_publish(self, book, ms):
        sym = book.inst.symbol
        for c in list(self.conns):
            if c.market != FUT_M:
                continue
            if f"ticker|{sym}" in c.subs:
                c.send(self.fut_ticker(book, ms))
            if f"ticker_lite|{sym}" in c.subs:
                c.send({"feed": "ticker_lite", "product_id": sym, "bid": float(book.bid), "ask": float(book.ask),
                        "change": 0.0, "premium": 0.0, "volume": 0.0, "tag": "perpetual", "pair": "",
                        "dtm": 0, "maturityTime": 0, "volumeQuote": 0.0})
            if f"trade|{sym}" in c.subs and self.walking:
                c.send({"feed": "trade", "product_id": sym, "uid": str(uuid.uuid4()), "side": "buy", "type": "fill",
                        "seq": self.next_fut_seq(), "time": ms, "qty": float(book.inst.step), "price": float(book.ask)})

    def fut_heartbeats(self):
        now = time.monotonic()
        for c in list(self.conns):
            if c.market == FUT_M and "heartbeat" in c.subs and now - c.last_beat >= 5.0:
                c.last_beat = now
                c.send({"feed": "heartbeat", "time": now_ms()})

    # ---- spot --------------------------------------------------------------------------------

    def spot_status(self, conn):
        conn.send({"channel": "status", "type": "update",
                   "data": [{"version": "2.0.9", "system": "online", "api_version": "v2",
                             "connection_id": id(conn) % 10**18}]})

    def spot_inst_v2(self, name):
        for inst in self.engines[SPOT_M].instruments.values():
            if v2_name(inst.symbol) == name:
                return inst
        return None

    def spot_ack(self, conn, req, result, ok=True, error=None, t_in=None):
        out = {"method": req.get("method")}
        if ok:
            out["result"] = result
        else:
            out["error"] = error
        out["success"] = ok
        if not ok and result.get("symbol"):
            out["symbol"] = result["symbol"]
        out["time_in"] = t_in or iso_us(now_ms())
        out["time_out"] = iso_us(now_ms())
        if "req_id" in req:
            out["req_id"] = req["req_id"]
        conn.send(out)

    async def on_spot(self, conn, text):
        t_in = iso_us(now_ms())
        try:
            req = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            conn.send({"error": "EGeneral:Invalid arguments", "success": False, "time_in": t_in,
                       "time_out": iso_us(now_ms())})
            return
        method = req.get("method") if isinstance(req, dict) else None
        if method == "ping":
            out = {"method": "pong"}
            if "req_id" in req:
                out["req_id"] = req["req_id"]
            out.update({"time_in": t_in, "time_out": iso_us(now_ms())})
            conn.send(out)
            return
        params = req.get("params") if isinstance(req, dict) else None
        if method not in ("subscribe", "unsubscribe") or not isinstance(params, dict):
            self.note_unhandled("ws", text[:200], "unknown method")
            self.spot_ack(conn, req if isinstance(req, dict) else {}, {}, False, "EGeneral:Invalid arguments", t_in)
            return
        channel = params.get("channel")
        private = conn.role == core.USER
        if private and channel in ("executions", "balances"):
            self.spot_private_sub(conn, req, method, channel, params, t_in)
            return
        if private or channel not in ("ticker", "trade"):
            self.note_unhandled("ws", text[:200], "unknown channel for this endpoint")
            self.spot_ack(conn, req, {"channel": channel}, False, f"Channel {channel} not supported", t_in)
            return
        names = params.get("symbol")
        if not isinstance(names, list) or not names:
            self.note_unhandled("ws", text[:200], "no symbol list")
            self.spot_ack(conn, req, {"channel": channel}, False, "EGeneral:Invalid arguments", t_in)
            return
        trigger = params.get("event_trigger", "trades")
        if channel == "ticker" and trigger not in ("bbo", "trades"):
            self.note_unhandled("ws", text[:200], "unknown event_trigger")
            self.spot_ack(conn, req, {"channel": channel}, False, "EGeneral:Invalid arguments", t_in)
            return
        for name in names:
            inst = self.spot_inst_v2(name)
            if inst is None:
                self.note_unhandled("ws", f"{channel} {name}", "pair not listed (v2 writes BTC, not XBT)")
                self.spot_ack(conn, req, {"channel": channel, "symbol": name}, False,
                              f"Currency pair not supported {name}", t_in)
                continue
            stream = f"{channel}|{inst.symbol}"
            result = {"channel": channel, "symbol": name}
            if method == "unsubscribe":
                conn.subs.pop(stream, None)
                self.spot_ack(conn, req, result, t_in=t_in)
                continue
            conn.subs[stream] = {"trigger": trigger}
            if channel == "ticker":
                result.update({"event_trigger": trigger, "snapshot": params.get("snapshot", True)})
            else:
                result["snapshot"] = params.get("snapshot", True)
            self.spot_ack(conn, req, result, t_in=t_in)
            if channel == "ticker" and params.get("snapshot", True):
                book = self.books[SPOT_M][inst.symbol]
                conn.last_bbo[inst.symbol] = (book.bid, book.ask)
                conn.send({"channel": "ticker", "type": "snapshot", "data": [self.spot_ticker_row(inst, book)]})

    def spot_ticker_row(self, inst, book):
        return {"symbol": v2_name(inst.symbol), "bid": float(book.bid), "bid_qty": float(book.bid_qty),
                "ask": float(book.ask), "ask_qty": float(book.ask_qty), "last": float(book.bid), "volume": 0.0,
                "vwap": float(book.bid), "low": float(book.bid), "high": float(book.ask), "change": 0.0,
                "change_pct": 0.0, "timestamp": iso_us(now_ms())}

    def spot_private_sub(self, conn, req, method, channel, params, t_in):
        key = self.ws_tokens.get(params.get("token"))
        if key is None:
            self.note_unhandled("ws", f"{method} {channel}", "token not issued by GetWebSocketsToken")
            self.spot_ack(conn, req, {"channel": channel}, False, "ESession:Invalid session", t_in)
            return
        conn.logon = key
        if method == "unsubscribe":
            conn.subs.pop(channel, None)
            self.spot_ack(conn, req, {"channel": channel}, t_in=t_in)
            return
        eng = self.engines[SPOT_M]
        if channel == "executions":
            snap_orders = params.get("snap_orders", True)
            snap_trades = params.get("snap_trades", False)
            conn.subs[channel] = {}
            self.spot_ack(conn, req, {"channel": channel, "maxratecount": 125, "snap_orders": snap_orders,
                                      "snap_trades": snap_trades}, t_in=t_in)
            data = []
            if snap_orders:
                data += [self.spot_order_report(o) for o in eng.open_orders()]
            if snap_trades:
                data += [self.spot_trade_report(f, snapshot=True) for f in eng.fills[-50:]]
            conn.send({"channel": "executions", "type": "snapshot", "data": data, "sequence": self.next_spot_seq()})
        else:
            conn.subs[channel] = {}
            snapshot = params.get("snapshot", True)
            self.spot_ack(conn, req, {"channel": channel, "snapshot": snapshot}, t_in=t_in)
            if snapshot:
                rows = []
                for asset, (free, locked) in sorted(eng.balances.items()):
                    total = free + locked
                    self.spot_totals[asset] = total
                    rows.append({"asset": v2_asset(asset), "asset_class": "currency", "balance": float(total),
                                 "wallets": [{"type": "spot", "id": "main", "balance": float(total)}]})
                conn.send({"channel": "balances", "type": "snapshot", "data": rows,
                           "sequence": self.next_spot_seq()})

    def next_spot_seq(self):
        self.spot_seq += 1
        return self.spot_seq

    def spot_order_report(self, o):
        """An open order as the executions snapshot lists it."""
        row = {"order_id": str(o.id), "symbol": v2_name(o.inst.symbol), "order_qty": float(o.qty),
               "cum_qty": float(o.filled), "cum_cost": float(o.cum_quote), "time_in_force": "GTC",
               "exec_type": "new", "side": "buy" if o.side == E.BUY else "sell", "order_type": "limit",
               "limit_price_type": "static", "limit_price": float(o.price), "stop_price": 0.0,
               "order_status": "partially_filled" if o.filled > 0 else "new", "fee_usd_equiv": 0.0,
               "fee_ccy_pref": "fciq", "post_only": o.tif == E.POST_ONLY, "timestamp": iso_us(o.update_time),
               "order_userref": 0}
        if o.client_id:
            row["cl_ord_id"] = o.client_id
        return row

    def spot_trade_report(self, f, snapshot=False):
        o = f.order
        row = {"order_id": str(o.id), "order_userref": 0, "exec_id": trade_txid(f.trade_id), "exec_type": "trade",
               "trade_id": f.trade_id, "symbol": v2_name(o.inst.symbol), "side": "buy" if o.side == E.BUY else "sell",
               "last_qty": float(f.qty), "last_price": float(f.price), "liquidity_ind": "m" if f.maker else "t",
               "cost": float(f.qty * f.price), "order_type": "limit", "timestamp": iso_us(f.time),
               "fee_usd_equiv": float(f.fee), "fees": [{"asset": v2_asset(f.fee_asset), "qty": float(f.fee)}]}
        if not snapshot:
            row.update({"order_status": "filled" if o.status == "FILLED" else "partially_filled",
                        "cum_qty": float(o.filled), "cum_cost": float(o.cum_quote), "avg_price": float(o.avg())})
        if o.client_id:
            row["cl_ord_id"] = o.client_id
        return row

    def spot_push(self, channel, data):
        if not data:
            return
        frame = {"channel": channel, "type": "update", "data": data, "sequence": self.next_spot_seq()}
        for c in list(self.conns):
            if c.market == SPOT_M and c.role == core.USER and channel in c.subs:
                c.send(frame)

    def spot_order_event(self, order, event, fill):
        o = order
        now = iso_us(now_ms())
        side = "buy" if o.side == E.BUY else "sell"
        cid = {"cl_ord_id": o.client_id} if o.client_id else {}
        if event == "NEW":
            pending = {"order_id": str(o.id), "symbol": v2_name(o.inst.symbol), "order_qty": float(o.qty),
                       "cum_cost": 0.0, "time_in_force": "IOC" if o.tif == E.IOC else "GTC", "exec_type": "pending_new",
                       "side": side, "order_type": "limit", "limit_price_type": "static",
                       "limit_price": float(o.price), "stop_price": 0.0, "order_status": "pending_new",
                       "fee_usd_equiv": 0.0, "fee_ccy_pref": "fciq", "post_only": o.tif == E.POST_ONLY,
                       "timestamp": now, **cid}
            self.spot_push("executions", [pending])
            self.spot_push("executions", [{"timestamp": now, "order_status": "new", "exec_type": "new",
                                           "order_userref": 0, "order_id": str(o.id), **cid}])
        elif event == "TRADE" and fill is not None:
            self.spot_push("executions", [self.spot_trade_report(fill)])
        elif event == "AMENDED":
            self.spot_push("executions", [{"timestamp": now, "order_status": "partially_filled" if o.filled > 0
                                           else "new", "exec_type": "amended", "order_id": str(o.id),
                                           "order_qty": float(o.qty), "limit_price": float(o.price),
                                           "amended": True, "reason": "User requested", "order_userref": 0,
                                           **cid}])
        elif event in ("CANCELED", "EXPIRED"):
            reason = "User requested" if event == "CANCELED" else "Immediate or cancel"
            self.spot_push("executions", [{"timestamp": now, "order_status": "canceled", "exec_type": "canceled",
                                           "cum_qty": float(o.filled), "cum_cost": float(o.cum_quote),
                                           "fee_usd_equiv": float(o.cum_fee), "avg_price": float(o.avg()),
                                           "order_userref": 0, "cancel_reason": reason, "reason": reason,
                                           "order_id": str(o.id), **cid}])

    def spot_post_only_gone(self, txid, inst, side, qty, price, client_id):
        """Kraken takes a crossing post-only order and cancels it at once."""
        now = iso_us(now_ms())
        cid = {"cl_ord_id": client_id} if client_id else {}
        self.spot_push("executions", [{"order_id": txid, "symbol": v2_name(inst.symbol), "order_qty": float(qty),
                                       "cum_cost": 0.0, "time_in_force": "GTC", "exec_type": "pending_new",
                                       "side": side, "order_type": "limit", "limit_price": float(price),
                                       "order_status": "pending_new", "post_only": True, "timestamp": now, **cid}])
        self.spot_push("executions", [{"timestamp": now, "order_status": "canceled", "exec_type": "canceled",
                                       "cum_qty": 0.0, "cum_cost": 0.0, "fee_usd_equiv": 0.0, "avg_price": 0.0,
                                       "order_userref": 0, "cancel_reason": "Post only order",
                                       "reason": "Post only order", "order_id": txid, **cid}])

    def spot_account_event(self, engine):
        # Kraken writes a balance update per ledger entry: only totals that moved are sent.
        rows = []
        for asset, (free, locked) in sorted(engine.balances.items()):
            total = free + locked
            before = self.spot_totals.get(asset)
            if before is not None and before == total:
                continue
            self.spot_totals[asset] = total
            rows.append({"ledger_id": f"L{self.spot_seq:05d}-SIM-{asset}", "ref_id": "", "timestamp": iso_us(now_ms()),
                         "type": "trade", "asset": v2_asset(asset), "asset_class": "currency", "category": "trade",
                         "wallet_type": "spot", "wallet_id": "main",
                         "amount": float(total - (before or Decimal(0))), "fee": 0.0, "balance": float(total)})
        self.spot_push("balances", rows)

    def spot_publish(self, book):
        inst = book.inst
        for c in list(self.conns):
            if c.market != SPOT_M or c.role != core.MARKET:
                continue
            sub = c.subs.get(f"ticker|{inst.symbol}")
            if sub is not None:
                bbo = (book.bid, book.ask)
                moved = c.last_bbo.get(inst.symbol) != bbo
                if (sub["trigger"] == "bbo" and moved) or (sub["trigger"] == "trades" and self.walking):
                    c.last_bbo[inst.symbol] = bbo
                    c.send({"channel": "ticker", "type": "update", "data": [self.spot_ticker_row(inst, book)]})
            if f"trade|{inst.symbol}" in c.subs and self.walking:
                c.send({"channel": "trade", "type": "update",
                        "data": [{"symbol": v2_name(inst.symbol), "side": "buy", "price": float(book.ask),
                                  "qty": float(inst.step), "ord_type": "limit", "trade_id": self.next_spot_seq(),
                                  "timestamp": iso_us(now_ms())}]})

    def spot_heartbeats(self):
        now = time.monotonic()
        for c in list(self.conns):
            if c.market == SPOT_M and c.subs and now - c.last_beat >= 1.0:
                c.last_beat = now
                c.send({"channel": "heartbeat"})

    def control_extra(self, op, body, request):
        if op == "logins":
            return core.json_response(self.logins)
        return None

    # ---- the core's hooks --------------------------------------------------------------------

    def order_event(self, engine, order, event, fill=None):
        if engine.market == FUT_M:
            self.fut_order_event(order, event, fill)
        else:
            self.spot_order_event(order, event, fill)

    def account_event(self, engine, symbols, assets):
        if engine.market == FUT_M:
            self.fut_account_event()
        else:
            self.spot_account_event(engine)

    def publish(self, market, book, ms, closed):
        if market == FUT_M:
            self.fut_publish(book, ms)
        else:
            self.spot_publish(book)

    def tick(self):
        super().tick()
        self.fut_heartbeats()
        self.spot_heartbeats()
