"""The Aster front-end of the simulated venue: futures v1 (API key and HMAC), futures v3 and spot
(wallet-signed, EIP-712 over the query text), orders as signed REST requests, listen-key user
streams and market streams. The wire is Binance's where Aster's public documentation says it is;
futures and spot streams are told apart by a path prefix, since both run on one port."""

import importlib.util
import os
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.dirname(HERE)
sys.path.insert(0, SIM)
sys.path.insert(0, os.path.join(SIM, "binance"))

import sim_orders  # noqa: E402
import sim_rest  # noqa: E402
import sim_server as binance  # noqa: E402
from sim_auth import split_signed_query  # noqa: E402
from sim_orders import FUTURES, SPOT, VenueError  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402


def _load_evm():
    spec = importlib.util.spec_from_file_location("aster_evm", os.path.join(SIM, "hyperliquid", "evm.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


evm = _load_evm()

USER, MARKET = core.USER, core.MARKET
NONE, KEY, SIGNED = sim_rest.NONE, sim_rest.KEY, sim_rest.SIGNED
WALLET = "wallet"
MAINNET_CHAIN_ID = 1666
MESSAGE_TYPE = b"Message(string msg)"
# The wallet-signing members, read off before the request's own parameters are checked.
WALLET_PARAMS = ("asterChain", "user", "signer", "nonce", "signature")
NONCE_WINDOW_MS = 10000


def message_digest(msg, chain_id=MAINNET_CHAIN_ID):
    domain = evm.domain_separator("AsterSignTransaction", "1", chain_id)
    return evm.typed_digest(domain, evm.struct_hash(MESSAGE_TYPE, evm.string_word(msg)))


def signer_of(msg, signature):
    sig = signature[2:] if signature.startswith("0x") else signature
    if len(sig) != 130:
        return None
    try:
        r, s, v = int(sig[:64], 16), int(sig[64:128], 16), int(sig[128:], 16)
    except ValueError:
        return None
    if v < 27:
        v += 27
    return evm.recover(message_digest(msg), r, s, v)


def _place(sim, market, p):
    eng = sim.engines[market]
    if market == SPOT and p.get("type") == "LIMIT" and p.get("timeInForce") == "GTX":
        # Aster spot takes GTX as post-only on a plain limit order.
        p = dict(p, type="LIMIT_MAKER")
        p.pop("timeInForce")
    p = {k: v for k, v in p.items() if k != "newOrderRespType"}
    return sim_orders.order_json(eng, sim_orders.place(eng, p))


def _cancel(sim, market, p):
    eng = sim.engines[market]
    order, _ = sim_orders.cancel(eng, p)
    return sim_orders.order_json(eng, order)


def _spot_listen_key(sim, p, method):
    if method == "POST":
        key = next(iter(sim.spot_listen_keys), None)
        if key is None:
            import secrets
            key = secrets.token_urlsafe(45)[:60]
            sim.spot_listen_keys[key] = time.monotonic()
        return {"listenKey": key}
    if method == "PUT":
        if p.get("listenKey") not in sim.spot_listen_keys:
            raise VenueError(-1125, "This listenKey does not exist.")
        sim.spot_listen_keys[p["listenKey"]] = time.monotonic()
        return {}
    sim.spot_listen_keys.pop(p.get("listenKey"), None)
    return {}


def _routes():
    b = sim_rest.ROUTES
    fut = {
        "exchangeInfo": (NONE, b[("GET", "/fapi/v1/exchangeInfo")][1]),
        "ticker/bookTicker": (NONE, b[("GET", "/fapi/v1/ticker/bookTicker")][1]),
        "klines": (NONE, b[("GET", "/fapi/v1/klines")][1]),
        "time": (NONE, b[("GET", "/fapi/v1/time")][1]),
        "openOrders": (SIGNED, b[("GET", "/fapi/v1/openOrders")][1]),
        "userTrades": (SIGNED, lambda s, p: sim_rest.account_trades(s, FUTURES, "userTrades", p)),
        "multiAssetsMargin": (SIGNED, lambda s, p: {"multiAssetsMargin": s.multi_assets}),
        "positionSide/dual": (SIGNED, lambda s, p: {"dualSidePosition": s.dual_side}),
        "income": (SIGNED, b[("GET", "/fapi/v1/income")][1]),
        "order": (SIGNED, b[("GET", "/fapi/v1/order")][1]),
    }
    out = {}
    for name, route in fut.items():
        out[("GET", "/fapi/v1/" + name)] = route
        out[("GET", "/fapi/v3/" + name)] = (WALLET if route[0] == SIGNED else route[0], route[1])
    place = lambda s, p: _place(s, FUTURES, p)  # noqa: E731
    cancel = lambda s, p: _cancel(s, FUTURES, p)  # noqa: E731
    out.update({
        ("POST", "/fapi/v1/order"): (SIGNED, place),
        ("DELETE", "/fapi/v1/order"): (SIGNED, cancel),
        ("POST", "/fapi/v3/order"): (WALLET, place),
        ("DELETE", "/fapi/v3/order"): (WALLET, cancel),
        ("GET", "/fapi/v4/account"): (SIGNED, b[("GET", "/fapi/v3/account")][1]),
        ("GET", "/fapi/v3/account"): (WALLET, b[("GET", "/fapi/v3/account")][1]),
        ("GET", "/fapi/v2/balance"): (SIGNED, b[("GET", "/fapi/v2/balance")][1]),
        ("GET", "/fapi/v3/balance"): (WALLET, b[("GET", "/fapi/v2/balance")][1]),
        ("GET", "/fapi/v2/positionRisk"): (SIGNED, b[("GET", "/fapi/v3/positionRisk")][1]),
        ("GET", "/fapi/v3/positionRisk"): (WALLET, b[("GET", "/fapi/v3/positionRisk")][1]),
        ("POST", "/fapi/v1/listenKey"): (KEY, lambda s, p: sim_rest.listen_key(s, p, "POST")),
        ("PUT", "/fapi/v1/listenKey"): (KEY, lambda s, p: sim_rest.listen_key(s, p, "PUT")),
        ("DELETE", "/fapi/v1/listenKey"): (KEY, lambda s, p: sim_rest.listen_key(s, p, "DELETE")),
        ("POST", "/fapi/v3/listenKey"): (WALLET, lambda s, p: sim_rest.listen_key(s, p, "POST")),
        ("PUT", "/fapi/v3/listenKey"): (WALLET, lambda s, p: sim_rest.listen_key(s, p, "PUT")),
        ("DELETE", "/fapi/v3/listenKey"): (WALLET, lambda s, p: sim_rest.listen_key(s, p, "DELETE")),
        # Spot: wallet-signed throughout.
        ("GET", "/api/v3/time"): b[("GET", "/api/v3/time")],
        ("GET", "/api/v3/exchangeInfo"): b[("GET", "/api/v3/exchangeInfo")],
        ("GET", "/api/v3/ticker/bookTicker"): b[("GET", "/api/v3/ticker/bookTicker")],
        ("GET", "/api/v3/klines"): b[("GET", "/api/v3/klines")],
        ("GET", "/api/v3/account"): (WALLET, b[("GET", "/api/v3/account")][1]),
        ("GET", "/api/v3/openOrders"): (WALLET, b[("GET", "/api/v3/openOrders")][1]),
        ("GET", "/api/v3/userTrades"): (WALLET, lambda s, p: [_spot_trade(t) for t in sim_rest.account_trades(
            s, SPOT, "userTrades", p)]),
        ("POST", "/api/v3/order"): (WALLET, lambda s, p: _place(s, SPOT, p)),
        ("DELETE", "/api/v3/order"): (WALLET, lambda s, p: _cancel(s, SPOT, p)),
        ("GET", "/api/v3/order"): (WALLET, b[("GET", "/api/v3/order")][1]),
        ("POST", "/api/v3/listenKey"): (WALLET, lambda s, p: _spot_listen_key(s, p, "POST")),
        ("PUT", "/api/v3/listenKey"): (WALLET, lambda s, p: _spot_listen_key(s, p, "PUT")),
        ("DELETE", "/api/v3/listenKey"): (WALLET, lambda s, p: _spot_listen_key(s, p, "DELETE")),
    })
    return out


def _spot_trade(t):
    # Aster spot names the side and the maker flag as its futures do.
    return {"symbol": t["symbol"], "id": t["id"], "orderId": t["orderId"], "side": "BUY" if t["isBuyer"] else "SELL",
            "price": t["price"], "qty": t["qty"], "quoteQty": t["quoteQty"], "commission": t["commission"],
            "commissionAsset": t["commissionAsset"], "time": t["time"], "counterpartyId": 1, "createUpdateId": None,
            "maker": t["isMaker"], "buyer": t["isBuyer"]}


ROUTES = _routes()


class Sim(binance.Sim):
    name = "aster"

    def __init__(self, wallets=(), **kw):
        # agent (signer) address -> the account (user) it may sign for, both lower case
        self.wallets = {s.lower(): u.lower() for u, s in wallets}
        self.spot_listen_keys = {}
        self.multi_assets = False
        self.nonces = {}
        super().__init__(**kw)

    def routes(self, app):
        for prefix, market in (("/futures", FUTURES), ("/spot", SPOT)):
            app.router.add_get(prefix + "/ws/{key}", self._ws_key(market))
            app.router.add_get(prefix + "/stream", self._ws_stream(market))

    def _ws_key(self, market):
        async def handler(request):
            key = request.match_info["key"]
            keys = self.listen_keys if market == FUTURES else self.spot_listen_keys
            if key in keys:
                conn = await self.open_ws(request, market, USER)
                conn.listen_key = key
            else:
                conn = await self.open_ws(request, market, MARKET)
                conn.streams.add(key)
            return await self.serve(conn, self.on_market_text)
        return handler

    def _ws_stream(self, market):
        async def handler(request):
            return await self.ws_market(request, market)
        return handler

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = self.http_base(host), self.ws_base(host)
        lines = ["# Aster simulator on loopback"]
        for section in ("futures", "futures_testnet"):
            lines.append(f'aster.{section}.rest = "{http}"')
            lines.append(f'aster.{section}.ws = "{ws}/futures"')
        for section in ("spot", "spot_testnet"):
            lines.append(f'aster.{section}.rest = "{http}"')
            lines.append(f'aster.{section}.ws = "{ws}/spot"')
        return "\n".join(lines) + "\n"

    def account_switch(self, body):
        if "multi_assets" in body:
            self.multi_assets = core.truthy(body["multi_assets"])
        out = super().account_switch(body)
        out["multi_assets"] = self.multi_assets
        return out

    # ---- market ---------------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        low = inst.symbol.lower()
        names = {"bt": low + "@bookTicker", "kl": low + "@kline_1m", "ag": low + "@aggTrade",
                 "dp": low + "@depth@100ms"}
        for c in self.conns:
            if c.role != MARKET or c.market != market or not c.streams:
                continue
            if names["bt"] in c.streams:
                c.send({"stream": names["bt"], "data": self.book_ticker_event(FUTURES, book, ms)})
            if names["kl"] in c.streams:
                if closed is not None:
                    c.send({"stream": names["kl"], "data": self.kline_event(SPOT, book, closed, True, ms)})
                if book.candle is not None:
                    c.send({"stream": names["kl"], "data": self.kline_event(SPOT, book, book.candle, False, ms)})
            if names["ag"] in c.streams:
                book.trade_id += 1
                c.send({"stream": names["ag"], "data": {
                    "e": "aggTrade", "E": ms, "s": inst.symbol, "a": book.trade_id, "p": inst.fp(book.bid),
                    "q": inst.fq(inst.step), "f": book.trade_id, "l": book.trade_id, "T": ms, "m": True}})
            if names["dp"] in c.streams:
                c.send({"stream": names["dp"], "data": {
                    "e": "depthUpdate", "E": ms, "T": ms, "s": inst.symbol, "U": book.update_id,
                    "u": book.update_id, "pu": book.update_id - 1,
                    "b": [[inst.fp(book.bid), inst.fq(book.bid_qty)]],
                    "a": [[inst.fp(book.ask), inst.fq(book.ask_qty)]]}})

    # ---- user-data pushes ----------------------------------------------------------------

    def push_user(self, market, frame):
        keys = self.listen_keys if market == FUTURES else self.spot_listen_keys
        for c in list(self.conns):
            if c.market == market and c.role == USER and c.listen_key in keys:
                c.send(frame)

    # ---- REST ------------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        try:
            route = ROUTES.get((request.method, request.path))
            if route is None:
                self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
                raise VenueError(-1000, "Unknown endpoint.", 404)
            security, fn = route
            raw = request.rel_url.raw_query_string
            body = (await request.text()) if request.can_read_body else ""
            params = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
            params.update(urllib.parse.parse_qsl(body, keep_blank_values=True))
            if security == WALLET:
                self.authorize_wallet(request, raw, body, params)
                params = {k: v for k, v in params.items() if k not in WALLET_PARAMS}
            elif security != NONE:
                sim_rest.authorize(self, request, raw, body, params, security)
            result = fn(self, params)
            entry["status"] = 200
            return sim_rest._json(result)
        except (ValueError, TypeError, KeyError):
            entry["status"], entry["code"] = 400, -1100
            return sim_rest._json({"code": -1100, "msg": "Illegal characters found in a parameter."}, 400)
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return sim_rest._json(e.body(), e.status)

    def authorize_wallet(self, request, raw, body, params):
        text = raw if "signature=" in raw else body
        payload, sig = split_signed_query(text)
        for k in ("user", "signer", "nonce"):
            if not params.get(k):
                raise sim_orders.mandatory(k)
        if not sig:
            raise sim_orders.mandatory("signature")
        signer = params["signer"].lower()
        if self.wallets.get(signer) != params["user"].lower():
            raise VenueError(-2015, "Invalid API-key, IP, or permissions for action.", 401)
        got = signer_of(payload, sig)
        if got is None or got.lower() != signer:
            self.note_unhandled("rest", f"{request.method} {request.path}", "wallet signature not valid")
            raise VenueError(-1022, "Signature for this request is not valid.")
        try:
            nonce = int(params["nonce"])
        except ValueError:
            raise VenueError(-1100, "Illegal characters found in parameter 'nonce'.")
        if abs(nonce // 1000 - now_ms()) > NONCE_WINDOW_MS:
            raise VenueError(-1021, "Timestamp for this request is outside of the recvWindow.")
        seen = self.nonces.setdefault(signer, set())
        if nonce in seen:
            self.note_unhandled("rest", f"{request.method} {request.path}", "nonce used twice")
            raise VenueError(-1022, "Signature for this request is not valid.")
        seen.add(nonce)
