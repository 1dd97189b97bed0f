"""The Hyperliquid front-end of the simulated venue: "/info" queries and signed "/exchange" actions
for perpetuals ("perp") and spot pairs ("spot") on the shared core, written from the venue's
public API documentation.

The testnet answers under the path prefix "/testnet" (the endpoint block names it), so one
simulator serves both networks and knows which one a signature must be made for. Every action is
checked as the venue checks it: the signer is recovered from the signature over the action's
MessagePack (L1 actions) or over the EIP-712 message (user-signed actions), and must be the
account's wallet or an agent approved for it; a nonce must be fresh. A refused signature is listed
as unhandled.
"""

import json
import os
import sys
from decimal import Decimal

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import evm  # noqa: E402
from ws_hyperliquid import EXPIRED, WsSide, expired  # noqa: E402
from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.late_reads import LateReads  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, plain  # noqa: E402

PERP_M, SPOT_M = "perp", "spot"
DAY_MS = 86400000

# Perpetuals: (coin, szDecimals, price); spot tokens: (name, index, szDecimals); spot pairs:
# (name, pair index, base token, quote token, price).
PERPS = [("BTC", 5, "65000"), ("ETH", 4, "3000")]
TOKENS = [("USDC", 0, 8), ("PURR", 1, 0), ("HFUN", 2, 2), ("HYPE", 150, 2)]
PAIRS = [("PURR/USDC", 0, "PURR", "USDC", "0.2"), ("@1", 1, "HFUN", "USDC", "10"),
         ("@107", 107, "HYPE", "USDC", "25")]

# The canonical field order of each action, as the venue serialises it before hashing.
ORDER_KEYS = ["a", "b", "p", "s", "r", "t", "c"]
ACTION_KEYS = {
    "order": ["type", "orders", "grouping", "builder"],
    "cancel": ["type", "cancels"],
    "cancelByCloid": ["type", "cancels"],
    "batchModify": ["type", "modifies"],
    "modify": ["type", "oid", "order"],
    "updateLeverage": ["type", "asset", "isCross", "leverage"],
    "scheduleCancel": ["type", "time"],
}


def ordered(obj, keys):
    extra = set(obj) - set(keys)
    if extra:
        raise ValueError(f"unknown fields {sorted(extra)}")
    return {k: obj[k] for k in keys if k in obj}


def order_wire(o):
    o = ordered(o, ORDER_KEYS)
    o["t"] = {"limit": ordered(o["t"]["limit"], ["tif"])} if "limit" in o.get("t", {}) else o.get("t")
    return o


def canonical(action):
    """The action with its fields in the venue's order (what was signed), or ValueError."""
    kind = action.get("type")
    if kind not in ACTION_KEYS:
        raise ValueError(f"unknown action type {kind!r}")
    out = ordered(action, ACTION_KEYS[kind])
    if kind == "order":
        out["orders"] = [order_wire(o) for o in out["orders"]]
        if "builder" in out:
            out["builder"] = ordered(out["builder"], ["b", "f"])
    elif kind == "cancel":
        out["cancels"] = [ordered(c, ["a", "o"]) for c in out["cancels"]]
    elif kind == "cancelByCloid":
        out["cancels"] = [ordered(c, ["asset", "cloid"]) for c in out["cancels"]]
    elif kind == "batchModify":
        out["modifies"] = [{"oid": m["oid"], "order": order_wire(m["order"])} for m in
                           (ordered(m, ["oid", "order"]) for m in out["modifies"])]
    elif kind == "modify":
        out["order"] = order_wire(out["order"])
    return out


def tenths_bps(rate_text):
    """A "0.015%" fee rate as tenths of a basis point (15), else None."""
    if not isinstance(rate_text, str) or not rate_text.endswith("%"):
        return None
    try:
        value = Decimal(rate_text[:-1]) * 1000
    except ArithmeticError:
        return None
    return int(value) if value == value.to_integral_value() and value >= 0 else None


class Sim(WsSide, core.Venue):
    name = "hyperliquid"
    late_answers = ("none",)

    def setup(self):
        accounts = self.options.get("accounts") or ()
        agents = self.options.get("agents") or ()
        # Addresses in lower case: the account owners and each agent's owner.
        self.accounts = {a.lower() for a in accounts}
        self.agents = {agent.lower(): owner.lower() for agent, owner in agents}
        self.builder_fees = {}  # (user, builder) -> tenths of a basis point
        self.abstraction = self.options.get("abstraction", "default")
        self.nonces = {}  # signer -> set of nonces used
        self.late = LateReads()
        self.ws_setup()
        insts = []
        for coin, sz, price in PERPS:
            tick = Decimal(10) ** -(max(0, 5 - len(price.split(".")[0])))
            insts.append(Instrument(PERP_M, DERIVATIVE, coin, coin, "USDC", tick, Decimal(10) ** -sz,
                                    Decimal(10) ** -sz, "10", price, settle="USDC"))
        tokens = {name: (index, sz) for name, index, sz in TOKENS}
        for name, index, base, quote, price in PAIRS:
            sz = tokens[base][1]
            tick = Decimal("0.00001") if Decimal(price) < 1 else Decimal("0.001")
            insts.append(Instrument(SPOT_M, SPOT, name, base, quote, tick, Decimal(10) ** -sz, Decimal(10) ** -sz,
                                    "10", price))
        self.instruments = insts
        self.engines = {
            PERP_M: E.Engine(PERP_M, insts, None, "0.00015", "0.00045", listener=self, derivative=True,
                             wallet={"USDC": self.options.get("perp_usdc", "10000")}),
            SPOT_M: E.Engine(SPOT_M, insts, None, "0.0004", "0.0007", listener=self, derivative=False,
                             balances={"USDC": "5000", "PURR": "1000", "HFUN": "0", "HYPE": "0"}),
        }
        self.by_asset = {}
        for i, (coin, _, _) in enumerate(PERPS):
            self.by_asset[i] = (PERP_M, coin)
        for name, index, *_ in PAIRS:
            self.by_asset[10000 + index] = (SPOT_M, name)

    # ---- REST ------------------------------------------------------------------------------

    def endpoints_toml(self, host="127.0.0.1"):
        base, ws = self.http_base(host), self.ws_base(host)
        return (f'hyperliquid.live.rest = "{base}"\nhyperliquid.testnet.rest = "{base}/testnet"\n'
                f'hyperliquid.live.ws = "{ws}"\nhyperliquid.testnet.ws = "{ws}/testnet"\n')

    def rate_limit_response(self, request, retry_after):
        return web.Response(status=429, text="null", content_type="application/json",
                            headers={"Retry-After": str(retry_after)})

    async def handle_rest(self, request, entry):
        path = request.path
        mainnet = not path.startswith("/testnet/")
        if not mainnet:
            path = path[len("/testnet"):]
        entry["network"] = "mainnet" if mainnet else "testnet"
        if request.method != "POST" or path not in ("/info", "/exchange"):
            self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
            entry["status"] = 404
            return web.Response(status=404, text="")
        if request.headers.get("Content-Type", "").split(";")[0].strip().lower() != "application/json":
            self.note_unhandled("rest", path, "content type is not application/json")
        try:
            body = json.loads(await request.text())
        except ValueError:
            entry["status"] = 422
            return web.Response(status=422, text="Failed to deserialize the JSON body into the target type")
        entry["body"] = body
        entry["status"] = 200
        if path == "/info":
            reply = self.info(body, entry)
            await self.late.answer(body.get("type") if isinstance(body, dict) else None, entry)
            return reply
        return core.json_response(self.exchange(body, mainnet, entry))

    # ---- /info -----------------------------------------------------------------------------

    def info_handlers(self):
        return {
            "meta": self.meta, "spotMeta": self.spot_meta, "allMids": self.all_mids,
            "clearinghouseState": self.clearinghouse_state, "spotClearinghouseState": self.spot_state,
            "frontendOpenOrders": self.open_orders, "openOrders": self.open_orders,
            "maxBuilderFee": self.max_builder_fee, "userAbstraction": lambda b: self.abstraction,
            "userRole": self.user_role,
            "userFees": self.user_fees, "userFunding": lambda b: [], "candleSnapshot": self.candle_snapshot,
            "userFillsByTime": self.user_fills_by_time, "userFills": self.user_fills,
            "orderStatus": self.order_status_info,
        }

    def info(self, body, entry):
        kind = body.get("type") if isinstance(body, dict) else None
        handler = self.info_handlers().get(kind)
        try:
            if handler is None:
                raise ValueError("unknown info type")
            return core.json_response(handler(body))
        except (ValueError, TypeError, AttributeError) as e:
            self.note_unhandled("rest", f"/info {kind}", str(e))
            entry["status"] = 422
            return web.Response(status=422, text="Failed to deserialize the JSON body into the target type")

    def user_role(self, body):
        # An API wallet names the account it trades for; an account owner is a "user" and an
        # address the venue never saw "missing".
        user = str(body["user"]).lower()
        if user in self.agents:
            return {"role": "agent", "data": {"user": self.agents[user]}}
        if user in self.accounts or not self.accounts:
            return {"role": "user"}
        return {"role": "missing"}

    def meta(self, body):
        return {"universe": [{"name": coin, "szDecimals": sz, "maxLeverage": 50} for coin, sz, _ in PERPS],
                "marginTables": []}

    def spot_meta(self, body):
        return {"tokens": [{"name": n, "szDecimals": sz, "weiDecimals": 8, "index": i, "tokenId": "0x" + f"{i:032x}",
                            "isCanonical": True, "evmContract": None, "fullName": None} for n, i, sz in TOKENS],
                "universe": [{"tokens": [dict((t[0], t[1]) for t in TOKENS)[b], dict((t[0], t[1]) for t in TOKENS)[q]],
                              "name": name, "index": idx, "isCanonical": idx == 0} for name, idx, b, q, _ in PAIRS]}

    def all_mids(self, body):
        out = {}
        for market in (PERP_M, SPOT_M):
            for symbol, book in self.books[market].items():
                out[symbol] = plain((book.bid + book.ask) / 2)
        return out

    def user_of(self, body):
        user = body.get("user")
        return user.lower() if isinstance(user, str) else ""

    def clearinghouse_state(self, body):
        eng = self.engines[PERP_M]
        known = self.user_of(body) in self.accounts
        positions, upnl_total, ntl = [], Decimal(0), Decimal(0)
        for symbol, (amt, entry_px) in (eng.positions.items() if known else []):
            if amt == 0:
                continue
            book = self.books[PERP_M][symbol]
            mid = (book.bid + book.ask) / 2
            upnl = (mid - entry_px) * amt
            upnl_total += upnl
            ntl += abs(amt) * mid
            positions.append({"type": "oneWay", "position": {
                "coin": symbol, "szi": plain(amt), "entryPx": plain(entry_px), "positionValue": plain(abs(amt) * mid),
                "unrealizedPnl": plain(upnl), "returnOnEquity": "0.0", "liquidationPx": None, "marginUsed": "0.0",
                "maxLeverage": 50, "leverage": {"type": "cross", "value": 20},
                "cumFunding": {"allTime": "0.0", "sinceOpen": "0.0", "sinceChange": "0.0"}}})
        wallet = eng.wallet.get("USDC", Decimal(0)) if known else Decimal(0)
        value = plain(wallet + upnl_total)
        summary = {"accountValue": value, "totalNtlPos": plain(ntl), "totalRawUsd": plain(wallet),
                   "totalMarginUsed": "0.0"}
        return {"marginSummary": summary, "crossMarginSummary": dict(summary), "crossMaintenanceMarginUsed": "0.0",
                "withdrawable": plain(wallet), "assetPositions": positions, "time": now_ms()}

    def spot_state(self, body):
        if self.user_of(body) not in self.accounts:
            return {"balances": []}
        tokens = {n: i for n, i, _ in TOKENS}
        eng = self.engines[SPOT_M]
        return {"balances": [{"coin": a, "token": tokens.get(a, 0), "hold": plain(b[1]), "total": plain(b[0] + b[1]),
                              "entryNtl": "0.0"} for a, b in eng.balances.items()]}

    def open_orders(self, body):
        if self.user_of(body) not in self.accounts:
            return []
        return [self.order_row(o) for market in (PERP_M, SPOT_M) for o in self.engines[market].open_orders()]

    @staticmethod
    def order_row(o):
        return {"coin": o.inst.symbol, "side": "B" if o.side == E.BUY else "A", "limitPx": plain(o.price),
                "sz": plain(o.qty - o.filled), "origSz": plain(o.qty), "oid": o.id, "timestamp": o.time,
                "orderType": "Limit", "tif": o.tif_label, "cloid": o.client_id or None,
                "reduceOnly": o.reduce_only, "isTrigger": False, "isPositionTpsl": False,
                "triggerCondition": "N/A", "triggerPx": "0.0", "children": []}

    def order_status_info(self, body):
        """One order of the account by oid or by cloid ("0x…"), open or ended; "unknownOid" else."""
        ref = body.get("oid")
        order = None
        if self.user_of(body) in self.accounts:
            for market in (PERP_M, SPOT_M):
                eng = self.engines[market]
                if isinstance(ref, str) and ref.startswith("0x"):
                    order = eng.find(client_id=ref) or order
                elif isinstance(ref, int):
                    order = eng.find(order_id=ref) or order
                else:
                    raise ValueError("oid is neither an order id nor a cloid")
        if order is None:
            return {"status": "unknownOid"}
        state = "open" if order.open else ("filled" if order.status == "FILLED" else "canceled")
        return {"status": "order", "order": {"order": self.order_row(order), "status": state,
                                             "statusTimestamp": order.update_time}}

    def max_builder_fee(self, body):
        return self.builder_fees.get((self.user_of(body), str(body.get("builder", "")).lower()), 0)

    def user_fees(self, body):
        return {"userCrossRate": "0.00045", "userAddRate": "0.00015", "userSpotCrossRate": "0.0007",
                "userSpotAddRate": "0.0004", "activeReferralDiscount": "0.0", "dailyUserVlm": [], "feeSchedule": {}}

    # ---- /exchange ---------------------------------------------------------------------------

    def refuse(self, entry, why, text, where="rest"):
        action = (entry.get("body") or {}).get("action") if isinstance(entry.get("body"), dict) else None
        self.note_unhandled(where, f"/exchange {action.get('type') if isinstance(action, dict) else None}", why)
        return {"status": "err", "response": text}

    def fresh_nonce(self, signer, nonce):
        """The venue keeps each signer's highest nonces and accepts one within a day of now."""
        now = now_ms()
        if not isinstance(nonce, int) or not (now - 2 * DAY_MS < nonce < now + DAY_MS):
            return False
        used = self.nonces.setdefault(signer, set())
        if nonce in used or (len(used) >= 100 and nonce <= min(used)):
            return False
        used.add(nonce)
        if len(used) > 100:
            used.discard(min(used))
        return True

    def exchange(self, body, mainnet, entry, where="rest", act=None):
        """The reply to one signed action (also what a WebSocket post carries); `act` in place of
        `self.act` carries out a checked action."""
        def refuse(e, why, text):
            return self.refuse(e, why, text, where)
        if not isinstance(body, dict) or not isinstance(body.get("action"), dict):
            return refuse(entry, "no action", "Failed to deserialize the JSON body into the target type")
        action, nonce, sig = body["action"], body.get("nonce"), body.get("signature")
        try:
            r, s, v = int(sig["r"], 16), int(sig["s"], 16), int(sig["v"])
        except (TypeError, KeyError, ValueError):
            return refuse(entry, "malformed signature", "Failed to deserialize the JSON body into the target type")
        if action.get("type") == "approveBuilderFee":
            return self.approve_builder_fee(action, nonce, (r, s, v), mainnet, entry, where)
        vault = body.get("vaultAddress")
        expires = body.get("expiresAfter")
        try:
            packed = evm.msgpack(canonical(action))
        except (ValueError, KeyError, TypeError) as e:
            return refuse(entry, f"unreadable action: {e}", "Failed to deserialize the JSON body into the target type")
        vault_bytes = None if vault is None else evm.address_bytes(vault)
        if vault is not None and vault_bytes is None:
            return refuse(entry, "bad vault address", "Invalid vault address")
        signer = evm.recover(evm.l1_digest(packed, nonce if isinstance(nonce, int) else 0, vault_bytes, expires, mainnet),
                             r, s, v)
        owner = signer if signer in self.accounts else self.agents.get(signer)
        if owner is None:
            return refuse(entry, f"signer {signer} is neither an account nor an agent",
                               f"User or API Wallet {signer} does not exist.")
        if not self.fresh_nonce(signer, nonce):
            return refuse(entry, "stale or reused nonce", "Invalid nonce: duplicate nonce")
        entry["signer"] = signer
        if expires is not None and (not isinstance(expires, int) or isinstance(expires, bool)):
            return refuse(entry, "expiresAfter not an integer", "Failed to deserialize the JSON body into the target type")
        if expired(expires):
            # Not a fault of the client: the venue took the action up too late.
            return {"status": "err", "response": EXPIRED}
        return (act or self.act)(action, owner)

    def approve_builder_fee(self, action, nonce, sig, mainnet, entry, where="rest"):
        chain = "Mainnet" if mainnet else "Testnet"
        builder = evm.address_bytes(action.get("builder"))
        rate = tenths_bps(action.get("maxFeeRate"))
        if (action.get("hyperliquidChain") != chain or action.get("signatureChainId") != "0x66eee" or builder is None
                or action.get("nonce") != nonce or rate is None or not isinstance(nonce, int)):
            return self.refuse(entry, "malformed approveBuilderFee", "Invalid approveBuilderFee action", where)
        digest = evm.approve_builder_fee_digest(chain, action["maxFeeRate"], builder, nonce, 0x66eee)
        signer = evm.recover(digest, *sig)
        if signer not in self.accounts:
            # An agent key cannot approve a builder fee; the venue names the recovered address.
            return self.refuse(entry, f"approveBuilderFee signer {signer} is not an account",
                               f"User or API Wallet {signer} does not exist.", where)
        if not self.fresh_nonce(signer, nonce):
            return self.refuse(entry, "stale or reused nonce", "Invalid nonce: duplicate nonce", where)
        self.builder_fees[(signer, action["builder"].lower())] = rate
        entry["signer"] = signer
        return {"status": "ok", "response": {"type": "default"}}

    def act(self, action, owner=None):
        kind = action["type"]
        if kind == "cancel":
            return self.statuses("cancel", [self.cancel_one(c.get("a"), order_id=c.get("o")) for c in action["cancels"]])
        if kind == "cancelByCloid":
            return self.statuses("cancel", [self.cancel_one(c.get("asset"), client_id=c.get("cloid"))
                                            for c in action["cancels"]])
        if kind == "order":
            refused = self.builder_refusal(action.get("builder"), owner)
            if refused:
                return self.statuses("order", [{"error": refused} for _ in action["orders"]])
            return self.statuses("order", [self.place_one(o) for o in action["orders"]])
        if kind == "batchModify":
            return self.statuses("order", [self.modify_one(m.get("oid"), m.get("order")) for m in action["modifies"]])
        if kind == "modify":
            got = self.modify_one(action.get("oid"), action.get("order"))
            if "error" in got:
                return {"status": "err", "response": got["error"]}
            return {"status": "ok", "response": {"type": "default"}}
        self.note_unhandled("rest", f"/exchange {kind}", "action not served by this simulator")
        return {"status": "err", "response": f"Unsupported action {kind}"}

    def builder_refusal(self, builder, owner):
        """The venue refuses an order whose builder fee the user has not approved up to its rate."""
        if builder is None:
            return None
        approved = self.builder_fees.get((owner or "", str(builder.get("b", "")).lower()), 0)
        if not isinstance(builder.get("f"), int) or builder["f"] > approved:
            return "Builder fee has not been approved."
        return None

    @staticmethod
    def statuses(kind, items):
        return {"status": "ok", "response": {"type": kind, "data": {"statuses": items}}}

    def cancel_one(self, asset, order_id=None, client_id=None):
        where = self.by_asset.get(asset)
        if where is None:
            return {"error": f"Invalid asset {asset}"}
        market, symbol = where
        eng = self.engines[market]
        inst = eng.instruments[symbol]
        try:
            eng.cancel(eng.find(inst, order_id=order_id, client_id=client_id))
        except E.Reject:
            return {"error": f"Order was never placed, already canceled, or filled. asset={asset}"}
        return "success"

    def reject_text(self, e, market, symbol, asset):
        book = self.books[market][symbol]
        return {
            E.POST_ONLY_CROSS: f"Post only order would have immediately matched, bbo was {plain(book.bid)}@"
                               f"{plain(book.ask)}. asset={asset}",
            E.NOTIONAL_BELOW_MIN: f"Order must have minimum value of $10. asset={asset}",
            E.INSUFFICIENT_BALANCE: f"Insufficient spot balance asset={asset}",
            E.REDUCE_ONLY: "Reduce only order would increase position.",
            E.PRICE_OFF_TICK: "Order has invalid price.",
            E.QTY_OFF_STEP: "Order has invalid size.",
            E.QTY_NOT_POSITIVE: "Order has invalid size.",
            E.PRICE_NOT_POSITIVE: "Order has invalid price.",
            E.NOT_FOUND: "Cannot modify canceled or filled order",
            E.DUPLICATE_CLIENT_ID: "Order has duplicate cloid.",
        }.get(e.reason, f"Order rejected: {e.reason}")

    def place_one(self, o):
        where = self.by_asset.get(o.get("a"))
        if where is None:
            return {"error": f"Invalid asset {o.get('a')}"}
        market, symbol = where
        eng = self.engines[market]
        inst = eng.instruments[symbol]
        tif_label = o.get("t", {}).get("limit", {}).get("tif")
        tif = {"Gtc": E.GTC, "Ioc": E.IOC, "Alo": E.POST_ONLY}.get(tif_label)
        if tif is None:
            return {"error": "Invalid order type"}
        try:
            order = eng.place(inst, E.BUY if o.get("b") else E.SELL, tif, Decimal(o["p"]), Decimal(o["s"]),
                              o.get("c"), bool(o.get("r")), tif_label=tif_label)
        except E.Reject as e:
            return {"error": self.reject_text(e, market, symbol, o.get("a"))}
        self.resting_pushed(order)
        return self.order_status(order, o.get("a"))

    @staticmethod
    def order_status(order, asset):
        if order.filled > 0:
            out = {"filled": {"totalSz": plain(order.filled), "avgPx": plain(order.cum_quote / order.filled),
                              "oid": order.id}}
        elif order.open:
            out = {"resting": {"oid": order.id}}
        else:
            return {"error": f"Order could not immediately match against any resting orders. asset={asset}"}
        if order.client_id:
            next(iter(out.values()))["cloid"] = order.client_id
        return out

    def modify_one(self, oid, o):
        """One modification: the order (by oid, or by cloid when "oid" is a "0x…" text) takes the new
        price and size; side, asset and time in force must stay."""
        where = self.by_asset.get(o.get("a")) if isinstance(o, dict) else None
        if where is None:
            return {"error": f"Invalid asset {o.get('a') if isinstance(o, dict) else None}"}
        market, symbol = where
        eng = self.engines[market]
        inst = eng.instruments[symbol]
        if isinstance(oid, str) and oid.startswith("0x"):
            order = eng.find(inst, client_id=oid)
        elif isinstance(oid, int):
            order = eng.find(inst, order_id=oid)
        else:
            return {"error": "Invalid order id"}
        if order is None or not order.open:
            return {"error": "Cannot modify canceled or filled order"}
        if (o.get("b") is True) != (order.side == E.BUY):
            return {"error": "Order side cannot be modified"}
        try:
            eng.amend(order, Decimal(o["p"]), Decimal(o["s"]))
        except E.Reject as e:
            return {"error": self.reject_text(e, market, symbol, o.get("a"))}
        return self.order_status(order, o.get("a"))

    # ---- control ----------------------------------------------------------------------------

    def account_switch(self, body):
        if "web_data_period_s" in body:
            # Only on its own cadence, as the venue pushes it, no longer after every fill.
            self.web_data_period_s = float(body["web_data_period_s"])
            self.web_data_on_change = False
        if "web_data_on_change" in body:
            # After each account change as well (set after the period).
            self.web_data_on_change = core.truthy(body["web_data_on_change"])
        if "web_data_lag_ms" in body:
            # Each account snapshot leaves this long after it was made, fills on time.
            self.web_data_lag_ms = int(body["web_data_lag_ms"])
        if "builder_fee" in body:
            fee = body["builder_fee"]
            for account in self.accounts:
                self.builder_fees[(account, str(fee["builder"]).lower())] = int(fee["tenths_bps"])
        if "late_reads" in body:
            self.late.switch(body["late_reads"])
        return {"builder_fees": {f"{u} {b}": v for (u, b), v in self.builder_fees.items()},
                "late_reads": self.late.status()}

    def control_extra(self, op, body, request):
        if op != "trade":
            return None
        # A market order of the account placed elsewhere (the web site): an immediate-or-cancel
        # order through the touch, pushed like any other.
        market, symbol = body.get("market", PERP_M), body["symbol"]
        eng = self.engines[market]
        inst = eng.instruments[symbol]
        book = self.books[market][symbol]
        buy = body.get("side", "buy") == "buy"
        price = book.ask + 10 * inst.tick if buy else max(inst.tick, book.bid - 10 * inst.tick)
        try:
            order = eng.place(inst, E.BUY if buy else E.SELL, E.IOC, price, Decimal(str(body["qty"])), None, False,
                              tif_label="Ioc")
        except E.Reject as e:
            return core.json_response({"error": e.reason}, 400)
        return core.json_response({"order_id": order.id, "filled": plain(order.filled)})
