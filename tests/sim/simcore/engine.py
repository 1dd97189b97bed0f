"""Orders, matching and the account of one market, in venue-neutral terms.

A front-end parses its wire form, calls `place`, `cancel` or `amend`, and maps a `Reject`
reason to the venue's own code and text. The engine tells the front-end what happened through
a listener: `order_event(engine, order, event, fill)` for "NEW", "TRADE", "CANCELED",
"EXPIRED" and "AMENDED", then `account_event(engine, symbols, assets)` after anything that moved
a position or a balance.
"""

from decimal import ROUND_DOWN, Decimal

from simcore.clock import now_ms
from simcore.market import fmt

ZERO = Decimal(0)
BUY, SELL = "BUY", "SELL"
GTC, IOC, FOK, POST_ONLY = "GTC", "IOC", "FOK", "POST_ONLY"
OPEN_STATES = ("NEW", "PARTIALLY_FILLED")

# Why the engine refused an order; the front-end words each as its venue does.
PRICE_NOT_POSITIVE = "price_not_positive"
PRICE_OFF_TICK = "price_off_tick"
QTY_NOT_POSITIVE = "qty_not_positive"
QTY_OFF_STEP = "qty_off_step"
QTY_BELOW_MIN = "qty_below_min"
NOTIONAL_BELOW_MIN = "notional_below_min"
REDUCE_ONLY = "reduce_only"
DUPLICATE_CLIENT_ID = "duplicate_client_id"
POST_ONLY_CROSS = "post_only_cross"
INSUFFICIENT_BALANCE = "insufficient_balance"
NOT_FOUND = "not_found"
NO_CHANGE = "no_change"
QTY_BELOW_FILLED = "qty_below_filled"


class Reject(Exception):
    def __init__(self, reason, **info):
        super().__init__(reason)
        self.reason = reason
        self.info = info


class Order:
    def __init__(self, oid, inst, client_id, side, tif, price, qty, reduce_only, ts, tag=None, tif_label=None):
        self.id = oid
        self.inst = inst
        self.client_id = client_id
        self.side = side
        self.tif = tif
        self.tag = tag  # the front-end's own order type
        self.tif_label = tif_label  # the front-end's own time-in-force text
        self.price = price
        self.qty = qty
        self.filled = ZERO
        self.cum_quote = ZERO
        self.cum_fee = ZERO
        self.status = "NEW"
        self.reduce_only = reduce_only
        self.time = ts
        self.update_time = ts
        self.amended = 0

    @property
    def open(self):
        return self.status in OPEN_STATES

    @property
    def remaining(self):
        return self.qty - self.filled

    def avg(self):
        return self.cum_quote / self.filled if self.filled > 0 else ZERO

    def record(self):
        return {"order_id": self.id, "client_order_id": self.client_id, "symbol": self.inst.symbol,
                "side": self.side, "type": self.tag or "LIMIT", "time_in_force": self.tif_text(),
                "price": str(self.price), "qty": str(self.qty), "filled": str(self.filled), "status": self.status,
                "reduce_only": self.reduce_only, "amended": self.amended, "time_ms": self.time}

    def tif_text(self):
        return self.tif_label or self.tif


class Fill:
    def __init__(self, order, qty, price, fee, fee_asset, maker, trade_id, realized, ts):
        self.order = order
        self.qty = qty
        self.price = price
        self.fee = fee
        self.fee_asset = fee_asset
        self.maker = maker
        self.trade_id = trade_id
        self.realized = realized
        self.time = ts

    def record(self):
        o = self.order
        return {"symbol": o.inst.symbol, "order_id": o.id, "client_order_id": o.client_id, "side": o.side,
                "price": str(self.price), "qty": str(self.qty), "fee": str(self.fee), "fee_asset": self.fee_asset,
                "maker": self.maker, "trade_id": self.trade_id, "realized_pnl": str(self.realized),
                "time_ms": self.time}


class NullListener:
    def order_event(self, engine, order, event, fill=None):
        pass

    def account_event(self, engine, symbols, assets):
        pass


class Engine:
    """One market's orders and account. A derivatives market keeps a wallet per settle coin and
    one-way positions; a spot market keeps free and locked balances per asset."""

    def __init__(self, market, instruments, books, maker_fee, taker_fee, listener=None, derivative=True,
                 next_id=1, balances=None, wallet=None, fee_places=8):
        self.market = market
        self.derivative = derivative
        self.instruments = {i.symbol: i for i in instruments if i.market == market}
        self.books = books
        self.listener = listener or NullListener()
        self.maker_fee = Decimal(maker_fee)
        self.taker_fee = Decimal(taker_fee)
        self.fee_quantum = Decimal(1).scaleb(-fee_places)
        self.orders = {}  # every order ever accepted, by id
        self.next_id = next_id
        self.next_trade = 1001
        self.fills = []
        self.fees = {}
        self.partial_fills = False
        self.taker_piece = None  # a Decimal: crossing orders fill in trades of this size
        # The venue's clock ties: while set, every trade (and the account change it makes) carries
        # the time of the first trade since it was set, as several trades of one millisecond do.
        self.tie_trades = False
        self.tie_ms = None
        self.rejections = []
        self.wallet = {k: Decimal(v) for k, v in (wallet or {"USDT": "100000"}).items()}
        self.positions = {}  # symbol -> [signed amount, entry price]
        self.position_times = {}  # symbol -> ms of the position's last change
        self.balances = {k: [Decimal(v), ZERO] for k, v in (balances or {}).items()}
        self.account_ms = now_ms()  # venue time of the spot account's last change

    # ---- queries -------------------------------------------------------------------------

    def open_orders(self, symbol=None):
        return [o for o in self.orders.values() if o.open and (symbol is None or o.inst.symbol == symbol)]

    def find(self, inst=None, order_id=None, client_id=None):
        """The order of that id; by client id the open one wins over older closed ones."""
        if order_id is not None and order_id != "":
            for o in self.orders.values():
                if str(o.id) == str(order_id) and (inst is None or o.inst is inst):
                    return o
            return None
        found = None
        for o in self.orders.values():
            if (inst is None or o.inst is inst) and client_id and o.client_id == client_id:
                found = o
                if o.open:
                    return o
        return found

    def crosses(self, side, price, book):
        return price >= book.ask if side == BUY else price <= book.bid

    def position(self, symbol):
        return self.positions.get(symbol, [ZERO, ZERO])[0]

    def reject(self, method, reason, client_id=None, code=None):
        self.rejections.append({"method": method, "reason": reason, "code": code, "client_order_id": client_id,
                                "time_ms": now_ms()})

    # ---- order entry -----------------------------------------------------------------------

    def check_price_qty(self, inst, price, qty):
        if price <= 0:
            raise Reject(PRICE_NOT_POSITIVE)
        if price % inst.tick != 0:
            raise Reject(PRICE_OFF_TICK)
        if qty <= 0:
            raise Reject(QTY_NOT_POSITIVE)
        if qty % inst.step != 0:
            raise Reject(QTY_OFF_STEP)
        if qty < inst.min_qty:
            raise Reject(QTY_BELOW_MIN)

    def place(self, inst, side, tif, price, qty, client_id, reduce_only=False, tag=None, tif_label=None,
              new_id=None):
        """Accepts or refuses (Reject) a limit order; a crossing one fills at once at the touch."""
        self.check_price_qty(inst, price, qty)
        if not (self.derivative and reduce_only) and price * qty < inst.min_notional:
            raise Reject(NOTIONAL_BELOW_MIN)
        if reduce_only:
            amt = self.position(inst.symbol)
            if amt == 0 or (side == BUY) == (amt > 0) or qty > abs(amt):
                raise Reject(REDUCE_ONLY)
        if client_id and any(o.client_id == client_id for o in self.open_orders()):
            raise Reject(DUPLICATE_CLIENT_ID)
        book = self.books[inst.symbol]
        taking = self.crosses(side, price, book)
        if tif == POST_ONLY and taking:
            raise Reject(POST_ONLY_CROSS)
        if not self.derivative:
            self._lock_for(inst, side, price, qty)
        ts = now_ms()
        oid = new_id() if new_id else self.next_id
        if not new_id:
            self.next_id += 1
        order = Order(oid, inst, client_id, side, tif, price, qty, reduce_only, ts, tag, tif_label)
        self.orders[order.id] = order
        self.listener.order_event(self, order, "NEW")
        if taking:
            touch = book.ask if side == BUY else book.bid
            # A taker that sweeps several resting orders: one trade per piece.
            left = order.qty
            while self.taker_piece and left > self.taker_piece:
                self.fill(order, self.taker_piece, touch, maker=False)
                left -= self.taker_piece
            self.fill(order, left, touch, maker=False)
        elif tif in (IOC, FOK):
            self.close(order, "EXPIRED")
        elif not self.derivative:
            self.listener.account_event(self, [inst.symbol], [inst.base, inst.quote])  # the lock moved funds
        return order

    def cancel(self, order):
        if order is None or not order.open:
            raise Reject(NOT_FOUND)
        self.close(order, "CANCELED")
        return order

    def amend(self, order, price, qty):
        if order is None or not order.open:
            raise Reject(NOT_FOUND)
        self.check_price_qty(order.inst, price, qty)
        if price == order.price and qty == order.qty:
            raise Reject(NO_CHANGE)
        if qty <= order.filled:
            raise Reject(QTY_BELOW_FILLED)
        book = self.books[order.inst.symbol]
        taking = self.crosses(order.side, price, book)
        if taking and order.tif == POST_ONLY:
            raise Reject(POST_ONLY_CROSS)
        if not self.derivative:
            self._release(order)
            try:
                self._lock_for(order.inst, order.side, price, qty - order.filled)
            except Reject:
                self._lock_for(order.inst, order.side, order.price, order.remaining)
                raise
        order.price = price
        order.qty = qty
        order.amended += 1
        order.update_time = now_ms()
        self.listener.order_event(self, order, "AMENDED")
        if taking:
            touch = book.ask if order.side == BUY else book.bid
            self.fill(order, order.remaining, touch, maker=False)
        return order

    # ---- matching --------------------------------------------------------------------------

    def match(self, symbol):
        """Fills resting orders that the market has crossed, at their own price."""
        book = self.books[symbol]
        for order in self.open_orders(symbol):
            if not self.crosses(order.side, order.price, book):
                continue
            qty = order.remaining
            if self.partial_fills:
                half = (qty / 2 / order.inst.step).to_integral_value(rounding=ROUND_DOWN) * order.inst.step
                if half >= order.inst.step:
                    qty = half
            self.fill(order, qty, order.price, maker=True)

    def fee_for(self, order, qty, price, maker):
        """(fee, asset): derivatives pay in the settle coin; spot pays in the asset received."""
        rate = self.maker_fee if maker else self.taker_fee
        inst = order.inst
        if self.derivative:
            return (qty * inst.multiplier * price * rate).quantize(self.fee_quantum), inst.settle
        if order.side == BUY:
            return (qty * rate).quantize(self.fee_quantum), inst.base
        return (qty * price * rate).quantize(self.fee_quantum), inst.quote

    def trade_ms(self):
        """The venue time of a trade happening now, and of the account change it makes."""
        if not self.tie_trades:
            return now_ms()
        if self.tie_ms is None:
            self.tie_ms = now_ms()
        return self.tie_ms

    def fill(self, order, qty, price, maker):
        inst = order.inst
        ts = self.trade_ms()
        fee, fee_asset = self.fee_for(order, qty, price, maker)
        order.filled += qty
        order.cum_quote += qty * price
        order.cum_fee += fee
        order.status = "FILLED" if order.filled >= order.qty else "PARTIALLY_FILLED"
        order.update_time = ts
        trade_id = self.next_trade
        self.next_trade += 1
        self.fees[fee_asset] = self.fees.get(fee_asset, ZERO) + fee
        self.books[inst.symbol].note_trade(price, qty)
        realized = ZERO
        if self.derivative:
            realized = self._apply_derivative_fill(inst, order.side, qty, price, fee)
            self.position_times[inst.symbol] = ts
        else:
            self._apply_spot_fill(inst, order, qty, price, fee, fee_asset)
        f = Fill(order, qty, price, fee, fee_asset, maker, trade_id, realized, ts)
        self.fills.append(f)
        self.listener.order_event(self, order, "TRADE", f)
        if not self.derivative and not order.open:
            self._release(order)
        self.listener.account_event(self, [inst.symbol], [fee_asset] if self.derivative else [inst.base, inst.quote])
        return f

    def close(self, order, status):
        order.status = status
        order.update_time = now_ms()
        if not self.derivative:
            self._release(order)
        self.listener.order_event(self, order, status)
        if not self.derivative:
            self.listener.account_event(self, [order.inst.symbol], [order.inst.base, order.inst.quote])

    # ---- derivatives account -------------------------------------------------------------

    def _apply_derivative_fill(self, inst, side, qty, price, fee):
        amt, entry = self.positions.get(inst.symbol, [ZERO, ZERO])
        signed = qty if side == BUY else -qty
        realized = ZERO
        if amt == 0 or (amt > 0) == (signed > 0):
            new_amt = amt + signed
            entry = (abs(amt) * entry + qty * price) / abs(new_amt)
        else:
            closed = min(qty, abs(amt))
            realized = closed * inst.multiplier * (price - entry) * (1 if amt > 0 else -1)
            new_amt = amt + signed
            if new_amt == 0:
                entry = ZERO
            elif (new_amt > 0) != (amt > 0):
                entry = price
        self.positions[inst.symbol] = [new_amt, entry]
        self.wallet[inst.settle] = self.wallet.get(inst.settle, ZERO) + realized - fee
        return realized

    def hold_position(self, symbol, size, price=None):
        """The account holds `size` (signed) of `symbol` from now on, traded elsewhere (on the web
        site, by a liquidation): no listener hears of it, so no push goes out. 0 closes it."""
        inst = self.instruments[symbol]
        size = Decimal(str(size))
        if size == 0:
            self.positions.pop(symbol, None)
        else:
            self.positions[symbol] = [size, Decimal(str(price)) if price is not None else inst.start_price]
        self.position_times[symbol] = now_ms()
        return self.positions

    # ---- spot account --------------------------------------------------------------------

    def bal(self, asset):
        return self.balances.setdefault(asset, [ZERO, ZERO])

    def hold_balance(self, asset, amount):
        """The spot account holds `amount` of `asset` (free and locked together) from now on, moved
        elsewhere (a deposit, a withdrawal, a trade on the web site): no listener hears of it, so no
        push goes out. What orders lock stays locked; 0 with nothing locked drops the asset."""
        b = self.bal(asset)
        b[0] = Decimal(str(amount)) - b[1]
        self._account_changed(now_ms())
        if b[0] == 0 and b[1] == 0:
            self.balances.pop(asset)
        return self.balances

    def _account_changed(self, ms=None):
        """The spot account changed now (in the tied millisecond while trades are tied)."""
        if ms is None:
            ms = self.tie_ms if self.tie_trades and self.tie_ms is not None else now_ms()
        self.account_ms = max(self.account_ms, ms)

    def _lock_for(self, inst, side, price, qty):
        asset, amount = (inst.quote, price * qty) if side == BUY else (inst.base, qty)
        b = self.bal(asset)
        if b[0] < amount:
            raise Reject(INSUFFICIENT_BALANCE)
        b[0] -= amount
        b[1] += amount
        self._account_changed()

    def _apply_spot_fill(self, inst, order, qty, price, fee, fee_asset):
        base, quote = self.bal(inst.base), self.bal(inst.quote)
        if order.side == BUY:
            quote[1] -= order.price * qty
            quote[0] += (order.price - price) * qty
            base[0] += qty
        else:
            base[1] -= qty
            quote[0] += qty * price
        self.bal(fee_asset)[0] -= fee
        self._account_changed(order.update_time)

    def _release(self, order):
        inst = order.inst
        if order.side == BUY:
            b, amount = self.bal(inst.quote), order.price * order.remaining
        else:
            b, amount = self.bal(inst.base), order.remaining
        b[1] -= amount
        b[0] += amount
        self._account_changed()

    # ---- ledger for tests ----------------------------------------------------------------

    def ledger(self):
        out = {"fills": [f.record() for f in self.fills], "fees": {a: str(v) for a, v in self.fees.items()},
               "orders": [o.record() for o in self.orders.values()],
               "open_orders": [o.record() for o in self.open_orders()], "rejections": self.rejections}
        if self.derivative:
            out["positions"] = {s: self.instruments[s].fq(p[0]) for s, p in self.positions.items()}
            out["wallet"] = {a: fmt(v, 8) for a, v in self.wallet.items()}
        else:
            out["balances"] = {a: {"free": fmt(b[0], 8), "locked": fmt(b[1], 8)} for a, b in self.balances.items()}
        return out
