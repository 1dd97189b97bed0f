"""The Orderly front-end of the simulated venue: USDC-settled perpetuals over REST (orders, cancels
by client order id, open orders paged, trades, positions, holding, account info, funding fees,
order book, klines) and the two WebSockets (public market data with the account id in its path;
private user data with an Ed25519 auth frame), on the shared core.

Written from Orderly's public API documentation. Every private REST request carries
orderly-account-id, orderly-key ("ed25519:" + Base58 of the public key), orderly-timestamp (ms)
and orderly-signature: URL-safe Base64 of the Ed25519 signature of timestamp + METHOD + path with
its query + body. The private stream signs the timestamp alone. Refusals answer
{"success": false, "code": <negative code>, "message": ...} with the documented HTTP status.
"""

import base64
import hashlib
import itertools
import json
import os
import sys
from decimal import Decimal, InvalidOperation

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "hyperliquid"))  # Keccak-256 and EIP-712 in plain Python

import evm  # noqa: E402
from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, Instrument  # noqa: E402
from ws_orderly import WsSide, dumps  # noqa: E402

FUT_M = "futures"
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


# ---- text forms -------------------------------------------------------------------------------

def b58encode(raw):
    n = int.from_bytes(raw, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(raw) - len(raw.lstrip(b"\x00"))) + out


def b58decode(text):
    n = 0
    for ch in text:
        i = B58.find(ch)
        if i < 0:
            raise ValueError(f"not base58: {ch!r}")
        n = n * 58 + i
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big") if n else b""
    return b"\x00" * (len(text) - len(text.lstrip("1"))) + raw


def reply(obj, status=200, headers=None):
    return core.web.Response(text=dumps(obj), status=status, content_type="application/json", headers=headers)


# ---- keys -------------------------------------------------------------------------------------

class Key:
    """One Orderly access key: the account it belongs to, its Ed25519 seed and the broker."""

    def __init__(self, account_id, secret, broker):
        text = secret[len("ed25519:"):] if secret.startswith("ed25519:") else secret
        self.api_key = account_id.lower()  # the core keys its map by api_key
        self.account_id = account_id.lower()
        self.secret = text
        self.broker = broker
        seed = b58decode(text)
        if len(seed) != 32:
            raise ValueError("an Orderly secret decodes to 32 bytes")
        self.private = Ed25519PrivateKey.from_private_bytes(seed)
        raw = self.private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        self.public = Ed25519PublicKey.from_public_bytes(raw)
        self.key_text = "ed25519:" + b58encode(raw)

    @classmethod
    def public_only(cls, account_id, key_text, broker):
        """A delegated key: only its public half is known to the venue."""
        if not key_text.startswith("ed25519:"):
            raise ValueError("not an ed25519 key text")
        raw = b58decode(key_text[len("ed25519:"):])
        if len(raw) != 32:
            raise ValueError("an ed25519 public key has 32 bytes")
        key = cls.__new__(cls)
        key.api_key = key.account_id = account_id.lower()
        key.secret, key.broker, key.private = None, broker, None
        key.public = Ed25519PublicKey.from_public_bytes(raw)
        key.key_text = key_text
        return key

    def sign(self, message):
        return base64.urlsafe_b64encode(self.private.sign(message.encode())).decode().rstrip("=")

    def verify(self, message, signature):
        """URL-safe Base64 (padded or not); a hex text is read too, as one documented example shows it."""
        if not isinstance(signature, str) or not signature:
            return False
        candidates = []
        try:
            candidates.append(base64.urlsafe_b64decode(signature + "=" * (-len(signature) % 4)))
        except (ValueError, TypeError):
            pass
        if len(signature) == 128:
            try:
                candidates.append(bytes.fromhex(signature))
            except ValueError:
                pass
        for raw in candidates:
            try:
                self.public.verify(raw, message.encode())
                return True
            except InvalidSignature:
                continue
        return False


def make_keys(specs):
    """Keys from "ACCOUNT_ID:SECRET:BROKER" texts."""
    return [Key(*s.split(":", 2)) for s in specs]


WALLET = "0x7E5F4552091A69125d5DfCb7b8C2659029395f5f"
BROKER = "woofi_pro"


REGISTRATION_TYPE = b"Registration(string brokerId,uint256 chainId,uint64 timestamp,uint256 registrationNonce)"
ADD_KEY_TYPE = (b"AddOrderlyKey(string brokerId,uint256 chainId,string orderlyKey,string scope,uint64 timestamp,"
                b"uint64 expiration)")
OFFCHAIN_CONTRACT = bytes.fromhex("CcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC")


def account_id(wallet, broker):
    """Keccak-256 of the left-padded wallet address followed by the Keccak-256 of the broker id."""
    raw = bytes.fromhex(wallet[2:])
    return "0x" + evm.keccak256(b"\x00" * 12 + raw + evm.keccak256(broker.encode())).hex()


def default_key():
    return Key(account_id(WALLET, BROKER), seed_secret("corvanite orderly simulator key"), BROKER)


def seed_secret(label):
    """A Base58 secret derived from a label, for fixed test keys."""
    return b58encode(hashlib.sha256(label.encode()).digest())


class VenueError(Exception):
    def __init__(self, code, msg, status=400):
        super().__init__(msg)
        self.code, self.msg, self.status = code, msg, status


# ---- market -----------------------------------------------------------------------------------

def default_instruments():
    def perp(base, tick, lot, min_notional, price):
        return Instrument(FUT_M, DERIVATIVE, f"PERP_{base}_USDC", base, "USDC", tick, lot, lot, min_notional, price,
                          settle="USDC")

    return [perp("BTC", "0.1", "0.00001", "10", "60000"), perp("ETH", "0.01", "0.0001", "10", "3000"),
            perp("SOL", "0.001", "0.01", "10", "150")]


ORDER_TYPES = {"LIMIT": E.GTC, "POST_ONLY": E.POST_ONLY, "IOC": E.IOC, "FOK": E.FOK}
STATUS = {"NEW": "NEW", "PARTIALLY_FILLED": "PARTIAL_FILLED", "FILLED": "FILLED", "CANCELED": "CANCELLED",
          "EXPIRED": "CANCELLED"}
PLACE_KEYS = {"symbol", "client_order_id", "order_type", "order_price", "order_quantity", "order_amount",
              "visible_quantity", "side", "reduce_only", "slippage", "order_tag", "level", "post_only_adjust"}
# Engine refusals in the venue's words: (code, HTTP status, message).
REJECT = {
    E.PRICE_NOT_POSITIVE: (-1103, 400, "The order price is not within the price filter"),
    E.PRICE_OFF_TICK: (-1103, 400, "The order price is not a multiple of the tick"),
    E.QTY_NOT_POSITIVE: (-1104, 400, "The order quantity is not within the size filter"),
    E.QTY_OFF_STEP: (-1104, 400, "The order quantity is not a multiple of base_tick"),
    E.QTY_BELOW_MIN: (-1104, 400, "The order quantity is below base_min"),
    E.NOTIONAL_BELOW_MIN: (-1102, 400, "The order value is below min_notional"),
    E.REDUCE_ONLY: (-1005, 400, "reduce only order would increase the position"),
    E.DUPLICATE_CLIENT_ID: (-1007, 409, "duplicate client_order_id"),
    E.INSUFFICIENT_BALANCE: (-1101, 400, "The risk exposure for the account is too high"),
    E.NOT_FOUND: (-1006, 400, "order not found"),
    "price_range": (-1105, 400, "The order price is outside the price range of the mark price"),
}
PRICE_RANGE = Decimal("0.03")


def dec(value, name):
    if isinstance(value, bool) or value is None:
        raise VenueError(-1005, f"{name} is required")
    try:
        d = Decimal(str(value))
    except InvalidOperation:
        raise VenueError(-1005, f"{name} is not a number")
    if not d.is_finite():
        raise VenueError(-1005, f"{name} is not a number")
    return d


class Sim(WsSide, core.Venue):
    name = "orderly"

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), fees=("0.0002", "0.0005"),
                 server_ping_s=10.0):
        self.fees = fees
        self.ord_ids = itertools.count(4506424)
        self.server_ping_s = server_ping_s
        self.funding_rows = []
        self.registrations = {}  # (wallet, broker) -> account id
        self.delegated = {}  # (account id, key text) -> Key, the access keys added through onboarding
        self.nonces = itertools.count(194528949540)
        self.open_nonces = set()
        self.auth_log = []  # every private-stream auth: time, outcome, why refused
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        self.engines = {FUT_M: E.Engine(FUT_M, self.instruments, None, *self.fees, listener=self, derivative=True,
                                        wallet={"USDC": "100000"}, fee_places=6)}

    def new_id(self):
        return next(self.ord_ids)

    @property
    def engine(self):
        return self.engines[FUT_M]

    # ---- hooks ---------------------------------------------------------------------------

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = self.http_base(host), self.ws_base(host)
        out = "# Orderly simulator on loopback\n"
        for net in ("live", "testnet"):
            out += (f'orderly.{net}.rest = "{http}"\norderly.{net}.ws_stream = "{ws}"\n'
                    f'orderly.{net}.ws_user = "{ws}"\n')
        return out

    def rate_limit_response(self, request, retry_after):
        # The documented over-limit answer: HTTP 429 with code -1003 (no Retry-After is documented).
        return reply({"success": False, "code": -1003, "message": "Rate limit exceed."}, 429)

    def control_extra(self, op, body, request):
        if op == "funding":
            # Books a funding payment of the account on a symbol (positive: paid).
            self.funding_rows.append({"symbol": body["symbol"], "funding_rate": Decimal(str(body.get("rate", "0.0001"))),
                                      "mark_price": self.books[FUT_M][body["symbol"]].bid,
                                      "funding_fee": Decimal(str(body["fee"])),
                                      "payment_type": "Pay" if Decimal(str(body["fee"])) >= 0 else "Receive",
                                      "status": "Accrued", "created_time": now_ms(), "updated_time": now_ms()})
            return core.json_response({"ok": True})
        if op == "auths":
            return core.json_response(self.auth_log)
        return None

    # ---- REST ----------------------------------------------------------------------------

    PUBLIC = ("/v1/public/", "/v1/registration_nonce", "/v1/register_account", "/v1/orderly_key",
              "/v1/get_account", "/v1/get_orderly_key")

    async def handle_rest(self, request, entry):
        body_text = await request.text() if request.can_read_body else ""
        try:
            if request.path.startswith(self.PUBLIC):
                data = self.public_call(request, body_text)
            else:
                key = self.authorize(request, body_text)
                data = self.private_call(request, body_text, key)
            if data is None:
                self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
                entry["status"], entry["code"] = 404, -1000
                return reply({"success": False, "code": -1000, "message": "The data does not exist"}, 404)
            entry["status"] = 200
            return reply({"success": True, "data": data, "timestamp": now_ms()})
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.code
            return reply({"success": False, "code": e.code, "message": e.msg}, e.status)

    def authorize(self, request, body_text):
        h = request.headers
        where = f"{request.method} {request.raw_path}"
        for name in ("orderly-account-id", "orderly-key", "orderly-timestamp", "orderly-signature"):
            if not h.get(name):
                self.note_unhandled("rest", where, f"{name} missing")
                raise VenueError(-1002, f"{name} header is required", 401)
        key = self.keys.get(h["orderly-account-id"].lower())
        if key is not None and h["orderly-key"] != key.key_text:
            key = self.delegated.get((key.account_id, h["orderly-key"]))
        elif key is None:
            key = self.delegated.get((h["orderly-account-id"].lower(), h["orderly-key"]))
        if key is None:
            self.note_unhandled("rest", where, "unknown account or orderly key")
            raise VenueError(-1002, "orderly key is invalid or does not belong to the account", 401)
        ts = h["orderly-timestamp"]
        if not ts.isdigit() or abs(now_ms() - int(ts)) > 300000:
            self.note_unhandled("rest", where, f"timestamp {ts!r} not milliseconds of now")
            raise VenueError(-1002, "orderly-timestamp is expired", 401)
        if not key.verify(ts + request.method + request.raw_path + body_text, h["orderly-signature"]):
            self.note_unhandled("rest", where, "signature not valid")
            raise VenueError(-1001, "orderly-signature is not valid", 401)
        if request.method in ("POST", "PUT") and not (h.get("Content-Type") or "").startswith("application/json"):
            self.note_unhandled("rest", where, "body without Content-Type application/json")
            raise VenueError(-1005, "Content-Type must be application/json")
        return key

    def inst_of(self, symbol):
        inst = self.engine.instruments.get(symbol or "")
        if inst is None:
            raise VenueError(-1005, f"invalid symbol {symbol}")
        return inst

    # ---- public reads --------------------------------------------------------------------

    def public_call(self, request, body_text):
        path, method = request.path, request.method
        if method == "GET" and path == "/v1/public/info":
            return {"rows": [self.info_row(i) for i in self.engine.instruments.values()]}
        if method == "GET" and path.startswith("/v1/public/info/"):
            return self.info_row(self.inst_of(path.rsplit("/", 1)[1]))
        if method == "GET" and path == "/v1/public/futures":
            return {"rows": [self.futures_row(i) for i in self.engine.instruments.values()]}
        if method == "GET" and path.startswith("/v1/public/futures/"):
            return self.futures_row(self.inst_of(path.rsplit("/", 1)[1]))
        return self.onboarding_call(request, body_text)

    # ---- onboarding: account registration and access-key delegation, signed by the wallet (EIP-712) ----

    def onboarding_call(self, request, body_text):
        path, method = request.path, request.method
        if method == "GET" and path == "/v1/registration_nonce":
            nonce = str(next(self.nonces))
            self.open_nonces.add(nonce)
            return {"registration_nonce": nonce}
        if method == "GET" and path == "/v1/get_account":
            q = request.query
            got = self.registrations.get((str(q.get("address", "")).lower(), q.get("broker_id", "")))
            if got is None:
                raise VenueError(-1000, "account not found")
            return {"user_id": 12345, "account_id": got}
        if method == "POST" and path == "/v1/register_account":
            p = self.body(body_text)
            m, wallet = self.wallet_message(p, ("brokerId", "chainId", "timestamp", "registrationNonce"))
            nonce = str(m["registrationNonce"])
            if nonce not in self.open_nonces:
                raise VenueError(-1005, "registrationNonce is not valid")
            struct = evm.struct_hash(REGISTRATION_TYPE, evm.string_word(m["brokerId"]), self.word(m["chainId"]),
                                     self.word(m["timestamp"]), self.word(nonce))
            self.check_wallet_signature(p, m, struct, wallet)
            self.open_nonces.discard(nonce)
            acct = account_id(wallet, m["brokerId"])
            self.registrations[(wallet.lower(), m["brokerId"])] = acct
            return {"account_id": acct}
        if method == "POST" and path == "/v1/orderly_key":
            p = self.body(body_text)
            m, wallet = self.wallet_message(p, ("brokerId", "chainId", "orderlyKey", "scope", "timestamp",
                                                "expiration"))
            struct = evm.struct_hash(ADD_KEY_TYPE, evm.string_word(m["brokerId"]), self.word(m["chainId"]),
                                     evm.string_word(m["orderlyKey"]), evm.string_word(m["scope"]),
                                     self.word(m["timestamp"]), self.word(m["expiration"]))
            self.check_wallet_signature(p, m, struct, wallet)
            acct = self.registrations.get((wallet.lower(), m["brokerId"]))
            if acct is None:
                raise VenueError(-1000, "account not registered for this builder")
            scopes = set(str(m["scope"]).split(","))
            if not scopes or not scopes <= {"read", "trading", "asset"}:
                raise VenueError(-1005, "scope is not valid")
            if int(m["expiration"]) - now_ms() > 365 * 86400000 or int(m["expiration"]) <= now_ms():
                raise VenueError(-1005, "expiration must be within 365 days from now")
            try:
                key = Key.public_only(acct, m["orderlyKey"], m["brokerId"])
            except ValueError:
                raise VenueError(-1005, "orderlyKey is not an ed25519 key")
            self.delegated[(acct, key.key_text)] = key
            return {"id": len(self.delegated), "orderly_key": key.key_text}
        return None

    @staticmethod
    def word(value):
        if isinstance(value, bool):
            raise VenueError(-1005, "a number is expected")
        try:
            n = int(str(value))
        except ValueError:
            raise VenueError(-1005, f"{value!r} is not an integer")
        if n < 0 or n >= 2 ** 256:
            raise VenueError(-1005, f"{value!r} is out of range")
        return n.to_bytes(32, "big")

    def wallet_message(self, p, fields):
        m, wallet = p.get("message"), p.get("userAddress")
        if not isinstance(m, dict) or any(f not in m for f in fields):
            raise VenueError(-1005, f"message needs {', '.join(fields)}")
        if evm.address_bytes(wallet) is None:
            raise VenueError(-1005, "userAddress is not an address")
        if not isinstance(m["brokerId"], str) or not m["brokerId"]:
            raise VenueError(-1005, "brokerId is required")
        return m, wallet

    def check_wallet_signature(self, p, m, struct, wallet):
        sig = p.get("signature")
        if not isinstance(sig, str) or not sig.startswith("0x") or len(sig) != 132:
            raise VenueError(-1005, "signature is 0x and 65 bytes in hex")
        raw = bytes.fromhex(sig[2:])
        domain = evm.domain_separator("Orderly", "1", int(self.word(m["chainId"]).hex(), 16), OFFCHAIN_CONTRACT)
        signer = evm.recover(evm.typed_digest(domain, struct), int.from_bytes(raw[:32], "big"),
                             int.from_bytes(raw[32:64], "big"), raw[64])
        if signer is None or signer.lower() != wallet.lower():
            self.note_unhandled("rest", "wallet signature", "does not recover to userAddress")
            raise VenueError(-1001, "the signature does not match userAddress", 401)

    def info_row(self, i):
        t = 1684140107326
        return {"symbol": i.symbol, "quote_min": Decimal(0), "quote_max": Decimal(1000000) * i.start_price / 100,
                "quote_tick": i.tick, "base_min": i.min_qty, "base_max": i.step * 10000000, "base_tick": i.step,
                "min_notional": i.min_notional, "price_range": PRICE_RANGE, "price_scope": Decimal("0.4"),
                "std_liquidation_fee": Decimal("0.024"), "liquidator_fee": Decimal("0.012"),
                "claim_insurance_fund_discount": Decimal("0.006"), "funding_period": 8,
                "cap_funding": Decimal("0.0075"), "floor_funding": Decimal("-0.0075"), "interest_rate": Decimal("0.0001"),
                "created_time": t, "updated_time": t, "imr_factor": Decimal("0.0000002"), "base_mmr": Decimal("0.05"),
                "base_imr": Decimal("0.1")}

    def futures_row(self, i):
        b = self.books[FUT_M][i.symbol]
        mark = (b.bid + b.ask) / 2
        nft = (now_ms() // 28800000 + 1) * 28800000
        return {"symbol": i.symbol, "index_price": mark, "mark_price": mark, "sum_unitary_funding": Decimal("521.367"),
                "est_funding_rate": Decimal("0.0001"), "last_funding_rate": Decimal("0.0001"),
                "next_funding_time": nft, "open_interest": Decimal("1234.5"), "24h_open": i.start_price,
                "24h_close": b.bid, "24h_high": max(b.ask, i.start_price), "24h_low": min(b.bid, i.start_price),
                "24h_volume": Decimal("100.5"), "24h_amount": Decimal("100.5") * mark}

    # ---- private ---------------------------------------------------------------------------

    def private_call(self, request, body_text, key):
        path, method, q = request.path, request.method, request.query
        if method == "GET":
            if path.startswith("/v1/orderbook/"):
                return self.orderbook(self.inst_of(path.rsplit("/", 1)[1]), q)
            if path == "/v1/kline":
                return self.klines(q)
            if path == "/v1/client/info":
                return {"account_id": key.account_id, "email": "", "account_mode": "FUTURES", "max_leverage": 10,
                        "taker_fee_rate": Decimal(self.fees[1]), "maker_fee_rate": Decimal(self.fees[0]),
                        "futures_taker_fee_rate": Decimal(self.fees[1]), "futures_maker_fee_rate": Decimal(self.fees[0]),
                        "maintenance_cancel_orders": True,
                        "imr_factor": {i: Decimal("0.0000002") for i in self.engine.instruments},
                        "max_notional": {i: Decimal(10000000) for i in self.engine.instruments}}
            if path == "/v1/client/holding":
                return {"holding": [{"updated_time": now_ms(), "token": "USDC", "holding": self.engine.wallet["USDC"],
                                     "frozen": Decimal(0), "pending_short": Decimal(0)}]}
            if path == "/v1/positions":
                rows = [self.position_row(s) for s in self.engine.positions]
                collateral = self.engine.wallet["USDC"]
                return {"current_margin_ratio_with_orders": Decimal(10), "free_collateral": collateral,
                        "initial_margin_ratio": Decimal("0.1"), "maintenance_margin_ratio": Decimal("0.05"),
                        "margin_ratio": Decimal(10), "total_collateral_value": collateral, "total_pnl_24_h": Decimal(0),
                        "rows": rows}
            if path.startswith("/v1/position/"):
                return self.position_row(self.inst_of(path.rsplit("/", 1)[1]).symbol)
            if path == "/v1/orders":
                return self.orders(q)
            if path.startswith("/v1/client/order/"):
                return self.order_row(self.found(self.engine.find(client_id=path.rsplit("/", 1)[1])))
            if path.startswith("/v1/order/") and path.endswith("/trades"):
                oid = path.split("/")[3]
                return {"rows": [self.trade_row(f) for f in reversed(self.engine.fills) if str(f.order.id) == oid]}
            if path.startswith("/v1/order/"):
                return self.order_row(self.found(self.engine.find(order_id=path.rsplit("/", 1)[1])))
            if path == "/v1/trades":
                return self.trades(q)
            if path == "/v1/funding_fee/history":
                return self.funding(q)
            return None
        if method == "POST" and path == "/v1/order":
            return self.place(self.body(body_text))
        if method == "DELETE" and path == "/v1/client/order":
            return self.cancel(q, by_client=True)
        if method == "DELETE" and path == "/v1/order":
            return self.cancel(q, by_client=False)
        if method == "DELETE" and path == "/v1/orders":
            symbol = q.get("symbol")
            for o in list(self.engine.open_orders(self.inst_of(symbol).symbol if symbol else None)):
                self.engine.cancel(o)
            return {"status": "CANCEL_ALL_SENT"}
        return None

    @staticmethod
    def found(order):
        if order is None:
            raise VenueError(-1006, "order not found")
        return order

    @staticmethod
    def body(text):
        try:
            p = json.loads(text) if text.strip() else None
        except ValueError:
            p = None
        if not isinstance(p, dict):
            raise VenueError(-1005, "the request body is not a JSON object")
        return p

    @staticmethod
    def page(rows, q, default_size=25, max_size=500):
        try:
            page = int(q.get("page", "1"))
            size = int(q.get("size", str(default_size)))
        except ValueError:
            raise VenueError(-1005, "page and size are integers")
        if page < 1 or size < 1:
            raise VenueError(-1005, "page and size start from 1")
        size = min(size, max_size)
        return {"meta": {"total": len(rows), "records_per_page": size, "current_page": page},
                "rows": rows[(page - 1) * size: page * size]}

    def orderbook(self, inst, q):
        b = self.books[FUT_M][inst.symbol]
        if "max_level" in q and not q["max_level"].isdigit():
            raise VenueError(-1005, "max_level is an integer")
        return {"asks": [{"price": b.ask, "quantity": b.ask_qty}], "bids": [{"price": b.bid, "quantity": b.bid_qty}],
                "timestamp": now_ms()}

    def klines(self, q):
        inst = self.inst_of(q.get("symbol"))
        if q.get("type") != "1m":
            self.note_unhandled("rest", f"GET /v1/kline type={q.get('type')}", "only 1m is simulated")
            raise VenueError(-1005, "type is not supported")
        try:
            limit = min(int(q.get("limit", "100")), 1000)
        except ValueError:
            raise VenueError(-1005, "limit is an integer")
        now = now_ms()
        rows = self.books[FUT_M][inst.symbol].history(self.seed, now - limit * 60000, now, limit, newest_first=True,
                                                      include_open=True)
        return {"rows": [{"open": Decimal(r["o"]), "close": Decimal(r["c"]), "low": Decimal(r["l"]),
                          "high": Decimal(r["h"]), "volume": Decimal(r["v"]), "amount": Decimal(r["q"]),
                          "symbol": inst.symbol, "type": "1m", "start_timestamp": r["t"],
                          "end_timestamp": r["t"] + 60000} for r in rows]}

    def position_row(self, symbol):
        amt, entry = self.engine.positions.get(symbol, [Decimal(0), Decimal(0)])
        b = self.books[FUT_M][symbol]
        mark = (b.bid + b.ask) / 2
        return {"IMR_withdraw_orders": Decimal("0.1"), "MMR_with_orders": Decimal("0.05"), "average_open_price": entry,
                "cost_position": amt * entry, "est_liq_price": Decimal(0), "fee_24_h": Decimal(0),
                "imr": Decimal("0.1"), "last_sum_unitary_funding": Decimal("70.38"), "mark_price": mark,
                "mmr": Decimal("0.05"), "pending_long_qty": Decimal(0), "pending_short_qty": Decimal(0),
                "pnl_24_h": Decimal(0), "position_qty": amt, "settle_price": entry, "symbol": symbol,
                "timestamp": now_ms(), "updated_time": now_ms(), "unsettled_pnl": amt * (mark - entry),
                "leverage": 10, "margin_mode": "CROSS", "margin": Decimal(0)}

    def order_row(self, o):
        return {"order_id": o.id, "user_id": 12345, "price": o.price, "type": o.tag or "LIMIT", "quantity": o.qty,
                "amount": None, "executed_quantity": o.filled, "total_executed_quantity": o.filled,
                "visible_quantity": o.qty, "symbol": o.inst.symbol, "side": o.side, "status": STATUS[o.status],
                "total_fee": o.cum_fee, "fee_asset": "USDC", "client_order_id": o.client_id,
                "reduce_only": o.reduce_only, "average_executed_price": o.avg() if o.filled else None,
                "created_time": o.time, "updated_time": o.update_time, "realized_pnl": Decimal(0)}

    def orders(self, q):
        status = q.get("status")
        wanted = {None: None, "INCOMPLETE": ("NEW", "PARTIAL_FILLED"), "COMPLETED": ("CANCELLED", "FILLED"),
                  "NEW": ("NEW",), "PARTIAL_FILLED": ("PARTIAL_FILLED",), "FILLED": ("FILLED",),
                  "CANCELLED": ("CANCELLED",), "REJECTED": ("REJECTED",)}
        if status not in wanted:
            raise VenueError(-1005, f"invalid status {status}")
        symbol = q.get("symbol")
        if symbol:
            self.inst_of(symbol)
        rows = [o for o in self.engine.orders.values() if (not symbol or o.inst.symbol == symbol)
                and (wanted[status] is None or STATUS[o.status] in wanted[status])]
        rows.sort(key=lambda o: (o.time, o.id), reverse=True)  # newest first, as the venue sorts by default
        return self.page([self.order_row(o) for o in rows], q)

    def trade_row(self, f):
        return {"id": f.trade_id, "symbol": f.order.inst.symbol, "fee": f.fee, "fee_asset": f.fee_asset,
                "side": f.order.side, "order_id": f.order.id, "executed_price": f.price, "executed_quantity": f.qty,
                "executed_timestamp": f.time, "is_maker": 1 if f.maker else 0, "realized_pnl": f.realized,
                "match_id": f.trade_id * 1000 + 7}

    def trades(self, q):
        symbol = q.get("symbol")
        if symbol:
            self.inst_of(symbol)
        try:
            start = int(q.get("start_t", "0"))
            end = int(q.get("end_t", str(2 ** 62)))
        except ValueError:
            raise VenueError(-1005, "start_t and end_t are 13-digit timestamps")
        fills = [f for f in self.engine.fills if (not symbol or f.order.inst.symbol == symbol) and start <= f.time <= end]
        fills = fills[-500:]  # only the latest 500 entries
        fills.sort(key=lambda f: (f.time, f.trade_id), reverse=True)
        return self.page([self.trade_row(f) for f in fills], q)

    def funding(self, q):
        symbol = q.get("symbol")
        rows = [r for r in self.funding_rows if not symbol or r["symbol"] == symbol]
        try:
            start, end = int(q.get("start_t", "0")), int(q.get("end_t", str(2 ** 62)))
        except ValueError:
            raise VenueError(-1005, "start_t and end_t are 13-digit timestamps")
        rows = [r for r in rows if start <= r["created_time"] <= end]
        return self.page(list(reversed(rows)), q, default_size=60)

    # ---- orders ----------------------------------------------------------------------------

    def refuse(self, method, reason, client_id):
        code, status, msg = REJECT.get(reason, (-1005, 400, reason))
        self.engine.reject(method, reason, client_id, code)
        return VenueError(code, msg, status)

    def place(self, p):
        unknown = sorted(set(p) - PLACE_KEYS)
        if unknown:
            self.note_unhandled("rest", "POST /v1/order", f"unknown parameters {unknown}")
            raise VenueError(-1004, f"unknown parameter {unknown[0]}")
        inst = self.inst_of(p.get("symbol"))
        order_type = p.get("order_type")
        if order_type not in ORDER_TYPES:
            if order_type not in ("MARKET", "ASK", "BID"):
                raise VenueError(-1005, f"invalid order_type {order_type}")
            self.note_unhandled("rest", "POST /v1/order", f"order_type {order_type} is not simulated")
            raise VenueError(-1005, f"order_type {order_type} is not simulated")
        side = p.get("side")
        if side not in (E.BUY, E.SELL):
            raise VenueError(-1005, f"invalid side {side}")
        client_id = p.get("client_order_id")
        if client_id is not None and (not isinstance(client_id, str) or len(client_id) > 36 or client_id[:1] == "-"):
            raise VenueError(-1005, "client_order_id is at most 36 characters and cannot begin with a hyphen")
        reduce_only = p.get("reduce_only", False)
        if not isinstance(reduce_only, bool):
            raise VenueError(-1005, "reduce_only is a boolean")
        price, qty = dec(p.get("order_price"), "order_price"), dec(p.get("order_quantity"), "order_quantity")
        eng = self.engine
        book = self.books[FUT_M][inst.symbol]
        mark = (book.bid + book.ask) / 2
        if (side == E.BUY and price > mark * (1 + PRICE_RANGE)) or (side == E.SELL and price < mark * (1 - PRICE_RANGE)):
            raise self.refuse("place", "price_range", client_id)
        tif = ORDER_TYPES[order_type]
        if tif == E.POST_ONLY and eng.crosses(side, price, book):
            # The venue takes a crossing post-only order and then cancels it without any execution.
            try:
                eng.check_price_qty(inst, price, qty)
                if price * qty < inst.min_notional:
                    raise E.Reject(E.NOTIONAL_BELOW_MIN)
            except E.Reject as r:
                raise self.refuse("place", r.reason, client_id)
            order = E.Order(self.new_id(), inst, client_id, side, tif, price, qty, reduce_only, now_ms(), order_type)
            eng.orders[order.id] = order
            self.order_event(eng, order, "NEW")
            order.reason = "POST_ONLY order would have matched"
            eng.close(order, "CANCELED")
        else:
            try:
                # The venue holds a reduce-only order to min_notional like any other (-1102).
                if reduce_only and price * qty < inst.min_notional:
                    raise E.Reject(E.NOTIONAL_BELOW_MIN)
                order = eng.place(inst, side, tif, price, qty, client_id, reduce_only=reduce_only, tag=order_type,
                                  new_id=self.new_id)
            except E.Reject as r:
                raise self.refuse("place", r.reason, client_id)
        return {"order_id": order.id, "client_order_id": client_id, "order_type": order_type, "order_price": price,
                "order_quantity": qty, "order_amount": None, "error_message": "none"}

    def cancel(self, q, by_client):
        inst = self.inst_of(q.get("symbol"))
        if by_client:
            cid = q.get("client_order_id")
            if not cid:
                raise VenueError(-1005, "client_order_id is required")
            order = self.engine.find(inst, client_id=cid)
        else:
            oid = q.get("order_id")
            if not oid:
                raise VenueError(-1005, "order_id is required")
            order = self.engine.find(inst, order_id=oid)
        try:
            self.engine.cancel(order)
        except E.Reject as r:
            raise self.refuse("cancel", r.reason, q.get("client_order_id"))
        return {"status": "CANCEL_SENT"}
