"""Orders, matching and the account ledger of one market (USD-M futures or spot)."""

import secrets
from decimal import ROUND_DOWN, Decimal, InvalidOperation

from sim_market import FUTURES, fmt, now_ms

ZERO = Decimal(0)


class VenueError(Exception):
    def __init__(self, code, msg, status=400):
        super().__init__(msg)
        self.code = code
        self.msg = msg
        self.status = status

    def body(self):
        return {"code": self.code, "msg": self.msg}


def mandatory(name):
    return VenueError(-1102, f"Mandatory parameter '{name}' was not sent, was empty/null, or malformed.")


def param_text(params, name, required=True):
    v = params.get(name)
    if v is None or v == "":
        if required:
            raise mandatory(name)
        return None
    return str(v)


def param_decimal(params, name):
    text = param_text(params, name)
    try:
        d = Decimal(text)
    except InvalidOperation:
        raise VenueError(-1100, f"Illegal characters found in parameter '{name}'; legal range is "
                                "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'.")
    if not d.is_finite():
        raise VenueError(-1100, f"Illegal characters found in parameter '{name}'.")
    return text, d


def decimals_of(text):
    return len(text.split(".", 1)[1]) if "." in text else 0


class Order:
    def __init__(self, oid, inst, client_id, side, otype, tif, price, qty, reduce_only, ts):
        self.id = oid
        self.inst = inst
        self.client_id = client_id
        self.side = side
        self.type = otype
        self.tif = tif
        self.price = price
        self.qty = qty
        self.filled = ZERO
        self.cum_quote = ZERO
        self.status = "NEW"
        self.reduce_only = reduce_only
        self.time = ts
        self.update_time = ts
        self.amended = 0

    @property
    def open(self):
        return self.status in ("NEW", "PARTIALLY_FILLED")

    @property
    def remaining(self):
        return self.qty - self.filled

    def avg(self):
        return self.cum_quote / self.filled if self.filled > 0 else ZERO

    def record(self):
        return {"order_id": self.id, "client_order_id": self.client_id, "symbol": self.inst.symbol,
                "side": self.side, "type": self.type, "time_in_force": self.tif, "price": str(self.price),
                "qty": str(self.qty), "filled": str(self.filled), "status": self.status,
                "reduce_only": self.reduce_only, "amended": self.amended, "time_ms": self.time}


class Engine:
    """One market's orders and account. `push(frame)` sends a user-stream event to subscribers."""

    def __init__(self, market, instruments, books, push, maker_fee, taker_fee):
        self.market = market
        self.futures = market == FUTURES
        self.instruments = {i.symbol: i for i in instruments if i.market == market}
        self.books = books
        self.push = push
        self.maker_fee = Decimal(maker_fee)
        self.taker_fee = Decimal(taker_fee)
        self.orders = {}  # every order ever accepted, by id
        self.next_id = 4000000001 if self.futures else 12000000001
        self.next_trade = 1001
        self.fills = []
        self.fees = {}
        self.partial_fills = False
        self.rejections = []
        # Futures account: one USDT wallet and one-way positions.
        self.wallet = Decimal("100000")
        self.positions = {}  # symbol -> [amount, entry price]
        # Spot account: free and locked per asset.
        self.balances = {"USDT": [Decimal("100000"), ZERO], "BTC": [Decimal("2"), ZERO], "ETH": [Decimal("20"), ZERO]}

    # ---- queries -------------------------------------------------------------------------

    def instrument(self, params):
        sym = param_text(params, "symbol")
        inst = self.instruments.get(sym)
        if inst is None:
            raise VenueError(-1121, "Invalid symbol.")
        return inst

    def open_orders(self, symbol=None):
        return [o for o in self.orders.values() if o.open and (symbol is None or o.inst.symbol == symbol)]

    def find(self, params, inst):
        oid = params.get("orderId")
        coid = params.get("origClientOrderId")
        if oid is None and not coid:
            raise VenueError(-1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!")
        found = None
        for o in self.orders.values():
            if o.inst is not inst:
                continue
            if oid is not None and str(o.id) == str(oid):
                return o
            if oid is None and o.client_id == coid:
                found = o  # the open order of that id wins over older closed ones
                if o.open:
                    return o
        return found

    # ---- order entry -----------------------------------------------------------------------

    def _check_price_qty(self, inst, ptext, price, qtext, qty):
        if self.futures:
            if decimals_of(ptext) > inst.price_places or decimals_of(qtext) > inst.qty_places:
                raise VenueError(-1111, "Precision is over the maximum defined for this asset.")
            if price <= 0:
                raise VenueError(-4001, "Price less than 0.")
            if price % inst.tick != 0:
                raise VenueError(-4014, "Price not increased by tick size.")
            if qty <= 0:
                raise VenueError(-4003, "Quantity less than or equal to zero.")
            if qty % inst.step != 0:
                raise VenueError(-1111, "Precision is over the maximum defined for this asset.")
            if qty < inst.min_qty:
                raise VenueError(-4003, "Quantity less than or equal to zero.")
        else:
            if decimals_of(ptext) > 8 or decimals_of(qtext) > 8:
                raise VenueError(-1111, "Precision is over the maximum defined for this asset.")
            if price <= 0 or price % inst.tick != 0:
                raise VenueError(-1013, "Filter failure: PRICE_FILTER")
            if qty <= 0 or qty % inst.step != 0 or qty < inst.min_qty:
                raise VenueError(-1013, "Filter failure: LOT_SIZE")
            if price * qty < inst.min_notional:
                raise VenueError(-1013, "Filter failure: NOTIONAL")

    def crosses(self, side, price, book):
        return price >= book.ask if side == "BUY" else price <= book.bid

    def place(self, params):
        try:
            return self._place(params)
        except VenueError as e:
            self.rejections.append({"method": "place", "code": e.code, "client_order_id": params.get("newClientOrderId"),
                                    "time_ms": now_ms()})
            raise

    def _place(self, params):
        inst = self.instrument(params)
        side = param_text(params, "side")
        if side not in ("BUY", "SELL"):
            raise VenueError(-1117, "Invalid side.")
        otype = param_text(params, "type")
        if self.futures:
            if otype != "LIMIT":
                raise VenueError(-1116, "Invalid orderType.")
            tif = param_text(params, "timeInForce")
            if tif not in ("GTC", "IOC", "FOK", "GTX"):
                raise VenueError(-1115, "Invalid timeInForce.")
        else:
            if otype == "LIMIT":
                tif = param_text(params, "timeInForce")
                if tif not in ("GTC", "IOC", "FOK"):
                    raise VenueError(-1115, "Invalid timeInForce.")
            elif otype == "LIMIT_MAKER":
                if params.get("timeInForce"):
                    raise VenueError(-1106, "Parameter 'timeInForce' sent when not required.")
                tif = "GTC"
            else:
                raise VenueError(-1116, "Invalid orderType.")
        qtext, qty = param_decimal(params, "quantity")
        ptext, price = param_decimal(params, "price")
        self._check_price_qty(inst, ptext, price, qtext, qty)
        reduce_only = str(params.get("reduceOnly", "false")).lower() == "true"
        if reduce_only and not self.futures:
            raise VenueError(-1104, "Not all sent parameters were read; read 10 parameter(s) but was sent 11.")
        if self.futures and not reduce_only and price * qty < inst.min_notional:
            raise VenueError(-4164, f"Order's notional must be no smaller than {inst.min_notional} "
                                    "(unless you choose reduce only).")
        if reduce_only:
            amt = self.positions.get(inst.symbol, [ZERO, ZERO])[0]
            if amt == 0 or (side == "BUY") == (amt > 0) or qty > abs(amt):
                raise VenueError(-2022, "ReduceOnly Order is rejected.")
        coid = params.get("newClientOrderId") or ("x-sim" + secrets.token_hex(8))
        if any(o.client_id == coid for o in self.open_orders()):
            if self.futures:
                raise VenueError(-4116, "ClientOrderId is duplicated.")
            raise VenueError(-2010, "Duplicate order sent.")
        book = self.books[inst.symbol]
        taking = self.crosses(side, price, book)
        post_only = otype == "LIMIT_MAKER" or tif == "GTX"
        if post_only and taking:
            if self.futures:
                raise VenueError(-5022, "Due to the order could not be executed as maker, the Post Only order "
                                        "will be rejected. The order will not be recorded in the order history")
            raise VenueError(-2010, "Order would immediately match and take.")
        if not self.futures:
            self._lock_for(inst, side, price, qty)
        ts = now_ms()
        order = Order(self.next_id, inst, coid, side, otype, tif, price, qty, reduce_only, ts)
        self.next_id += 1
        self.orders[order.id] = order
        self._event(order, "NEW")
        if taking:
            touch = book.ask if side == "BUY" else book.bid
            self.fill(order, order.qty, touch, maker=False)
        elif tif in ("IOC", "FOK"):
            self._close(order, "EXPIRED")
        elif not self.futures:
            self._account_position(ts, {inst.base, inst.quote})  # the lock moved funds
        return order

    def cancel(self, params):
        inst = self.instrument(params)
        order = self.find(params, inst)
        if order is None or not order.open:
            self.rejections.append({"method": "cancel", "code": -2011, "client_order_id": params.get("origClientOrderId"),
                                    "time_ms": now_ms()})
            raise VenueError(-2011, "Unknown order sent.")
        cancel_id = params.get("newClientOrderId") or ("x-sim" + secrets.token_hex(8))
        self._close(order, "CANCELED", cancel_id=cancel_id)
        return order, cancel_id

    def modify(self, params):
        inst = self.instrument(params)
        order = self.find(params, inst)
        if order is None or not order.open:
            raise VenueError(-2013, "Order does not exist.")
        side = param_text(params, "side")
        if side != order.side:
            raise VenueError(-4159, "The side of the amendment is not consistent with the original order.")
        qtext, qty = param_decimal(params, "quantity")
        ptext, price = param_decimal(params, "price")
        self._check_price_qty(inst, ptext, price, qtext, qty)
        if price == order.price and qty == order.qty:
            raise VenueError(-5027, "No need to modify the order.")
        if qty <= order.filled:
            raise VenueError(-4003, "Quantity less than or equal to zero.")
        book = self.books[inst.symbol]
        taking = self.crosses(side, price, book)
        if taking and order.tif == "GTX":
            raise VenueError(-5022, "Due to the order could not be executed as maker, the Post Only order "
                                    "will be rejected. The order will not be recorded in the order history")
        order.price = price
        order.qty = qty
        order.amended += 1
        order.update_time = now_ms()
        self._event(order, "AMENDMENT")
        if taking:
            touch = book.ask if side == "BUY" else book.bid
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

    def fill(self, order, qty, price, maker):
        inst = order.inst
        ts = now_ms()
        notional = qty * price
        rate = self.maker_fee if maker else self.taker_fee
        if self.futures:
            fee_asset = inst.quote
            fee = (notional * rate).quantize(Decimal("0.00000001"))
        elif order.side == "BUY":
            fee_asset = inst.base
            fee = (qty * rate).quantize(Decimal("0.00000001"))
        else:
            fee_asset = inst.quote
            fee = (notional * rate).quantize(Decimal("0.00000001"))
        order.filled += qty
        order.cum_quote += notional
        order.status = "FILLED" if order.filled >= order.qty else "PARTIALLY_FILLED"
        order.update_time = ts
        trade_id = self.next_trade
        self.next_trade += 1
        self.fees[fee_asset] = self.fees.get(fee_asset, ZERO) + fee
        self.books[inst.symbol].note_trade(price, qty)
        realized = ZERO
        if self.futures:
            realized = self._apply_futures_fill(inst, order.side, qty, price, fee)
        else:
            self._apply_spot_fill(inst, order, qty, price, fee, fee_asset)
        self.fills.append({"symbol": inst.symbol, "order_id": order.id, "client_order_id": order.client_id,
                           "side": order.side, "price": str(price), "qty": str(qty), "fee": str(fee),
                           "fee_asset": fee_asset, "maker": maker, "trade_id": trade_id,
                           "realized_pnl": str(realized), "time_ms": ts})
        self._event(order, "TRADE", last_qty=qty, last_price=price, fee=fee, fee_asset=fee_asset,
                    maker=maker, trade_id=trade_id, realized=realized)
        if self.futures:
            self._account_update(inst.symbol, ts)
        elif not order.open:
            self._release(order)
        if not self.futures:
            self._account_position(ts, {inst.base, inst.quote})

    def _close(self, order, status, cancel_id=None):
        order.status = status
        order.update_time = now_ms()
        if not self.futures:
            self._release(order)
        self._event(order, status, cancel_id=cancel_id)
        if not self.futures:
            self._account_position(order.update_time, {order.inst.base, order.inst.quote})

    # ---- futures account -----------------------------------------------------------------

    def _apply_futures_fill(self, inst, side, qty, price, fee):
        amt, entry = self.positions.get(inst.symbol, [ZERO, ZERO])
        signed = qty if side == "BUY" else -qty
        realized = ZERO
        if amt == 0 or (amt > 0) == (signed > 0):
            new_amt = amt + signed
            entry = (abs(amt) * entry + qty * price) / abs(new_amt)
        else:
            closed = min(qty, abs(amt))
            realized = closed * (price - entry) * (1 if amt > 0 else -1)
            new_amt = amt + signed
            if new_amt == 0:
                entry = ZERO
            elif (new_amt > 0) != (amt > 0):
                entry = price
        self.positions[inst.symbol] = [new_amt, entry]
        self.wallet += realized - fee
        return realized

    def _account_update(self, symbol, ts):
        amt, entry = self.positions.get(symbol, [ZERO, ZERO])
        inst = self.instruments[symbol]
        self.push({"e": "ACCOUNT_UPDATE", "E": ts, "T": ts, "a": {
            "m": "ORDER",
            "B": [{"a": "USDT", "wb": fmt(self.wallet, 8), "cw": fmt(self.wallet, 8), "bc": "0"}],
            "P": [{"s": symbol, "pa": inst.fq(amt), "ep": fmt(entry, 8), "bep": fmt(entry, 8), "cr": "0",
                   "up": "0", "mt": "cross", "iw": "0", "ps": "BOTH"}]}})

    # ---- spot account --------------------------------------------------------------------

    def _bal(self, asset):
        return self.balances.setdefault(asset, [ZERO, ZERO])

    def _lock_for(self, inst, side, price, qty):
        asset, amount = (inst.quote, price * qty) if side == "BUY" else (inst.base, qty)
        b = self._bal(asset)
        if b[0] < amount:
            raise VenueError(-2010, "Account has insufficient balance for requested action.")
        b[0] -= amount
        b[1] += amount

    def _apply_spot_fill(self, inst, order, qty, price, fee, fee_asset):
        base, quote = self._bal(inst.base), self._bal(inst.quote)
        if order.side == "BUY":
            quote[1] -= order.price * qty
            quote[0] += (order.price - price) * qty
            base[0] += qty
        else:
            base[1] -= qty
            quote[0] += qty * price
        self._bal(fee_asset)[0] -= fee

    def _release(self, order):
        inst = order.inst
        if order.side == "BUY":
            b, amount = self._bal(inst.quote), order.price * order.remaining
        else:
            b, amount = self._bal(inst.base), order.remaining
        b[1] -= amount
        b[0] += amount

    def _account_position(self, ts, assets):
        self.push({"e": "outboundAccountPosition", "E": ts, "u": ts,
                   "B": [{"a": a, "f": fmt(self._bal(a)[0], 8), "l": fmt(self._bal(a)[1], 8)} for a in sorted(assets)]})

    # ---- user-stream events --------------------------------------------------------------

    def _event(self, order, x, last_qty=ZERO, last_price=ZERO, fee=None, fee_asset=None, maker=False,
               trade_id=-1, realized=ZERO, cancel_id=None):
        inst = order.inst
        ts = order.update_time
        if self.futures:
            o = {"s": inst.symbol, "c": order.client_id, "S": order.side, "o": "LIMIT", "f": order.tif,
                 "q": inst.fq(order.qty), "p": inst.fp(order.price), "ap": fmt(order.avg(), 5), "sp": "0",
                 "x": x, "X": order.status, "i": order.id, "l": inst.fq(last_qty), "z": inst.fq(order.filled),
                 "L": inst.fp(last_price), "T": ts, "t": trade_id if trade_id > 0 else 0, "b": "0", "a": "0",
                 "m": maker, "R": order.reduce_only, "wt": "CONTRACT_PRICE", "ot": "LIMIT", "ps": "BOTH",
                 "cp": False, "rp": fmt(realized, 8), "pP": False, "si": 0, "ss": 0, "V": "EXPIRE_MAKER",
                 "pm": "NONE", "gtd": 0}
            if fee is not None:
                # The venue leaves the commission out of updates that carry none.
                o["N"] = fee_asset
                o["n"] = fmt(fee, 8)
            self.push({"e": "ORDER_TRADE_UPDATE", "E": ts, "T": ts, "o": o})
            return
        ev = {"e": "executionReport", "E": ts, "s": inst.symbol, "c": cancel_id or order.client_id,
              "S": order.side, "o": order.type, "f": order.tif, "q": fmt(order.qty, 8), "p": fmt(order.price, 8),
              "P": "0.00000000", "F": "0.00000000", "g": -1, "C": order.client_id if cancel_id else "",
              "x": x, "X": order.status, "r": "NONE", "i": order.id, "l": fmt(last_qty, 8),
              "z": fmt(order.filled, 8), "L": fmt(last_price, 8), "n": fmt(fee or ZERO, 8), "N": fee_asset,
              "T": ts, "t": trade_id, "v": 0, "I": order.id * 2, "w": order.open, "m": maker, "M": False,
              "O": order.time, "Z": fmt(order.cum_quote, 8), "Y": fmt(last_qty * last_price, 8),
              "Q": "0.00000000", "W": order.time, "V": "EXPIRE_MAKER"}
        self.push(ev)

    # ---- wire forms of orders ------------------------------------------------------------

    def order_json(self, order, cancel_id=None):
        inst = order.inst
        if self.futures:
            return {"orderId": order.id, "symbol": inst.symbol, "status": order.status,
                    "clientOrderId": order.client_id, "price": inst.fp(order.price),
                    "avgPrice": fmt(order.avg(), 5), "origQty": inst.fq(order.qty),
                    "executedQty": inst.fq(order.filled), "cumQty": inst.fq(order.filled),
                    "cumQuote": fmt(order.cum_quote, 5), "timeInForce": order.tif, "type": "LIMIT",
                    "reduceOnly": order.reduce_only, "closePosition": False, "side": order.side,
                    "positionSide": "BOTH", "stopPrice": "0", "workingType": "CONTRACT_PRICE",
                    "priceProtect": False, "origType": "LIMIT", "priceMatch": "NONE",
                    "selfTradePreventionMode": "EXPIRE_MAKER", "goodTillDate": 0, "updateTime": order.update_time}
        out = {"symbol": inst.symbol, "orderId": order.id, "orderListId": -1}
        if cancel_id is not None:
            out["origClientOrderId"] = order.client_id
            out["clientOrderId"] = cancel_id
        else:
            out["clientOrderId"] = order.client_id
        out.update({"transactTime": order.update_time, "price": fmt(order.price, 8), "origQty": fmt(order.qty, 8),
                    "executedQty": fmt(order.filled, 8), "origQuoteOrderQty": "0.00000000",
                    "cummulativeQuoteQty": fmt(order.cum_quote, 8), "status": order.status,
                    "timeInForce": order.tif, "type": order.type, "side": order.side,
                    "workingTime": order.time, "selfTradePreventionMode": "EXPIRE_MAKER"})
        return out

    def open_order_json(self, order):
        j = self.order_json(order)
        if self.futures:
            j["time"] = order.time
            return j
        j.pop("transactTime", None)
        j.update({"stopPrice": "0.00000000", "icebergQty": "0.00000000", "time": order.time,
                  "updateTime": order.update_time, "isWorking": True})
        return j

    # ---- ledger for tests ----------------------------------------------------------------

    def ledger(self):
        out = {"fills": self.fills, "fees": {a: str(v) for a, v in self.fees.items()},
               "orders": [o.record() for o in self.orders.values()],
               "open_orders": [o.record() for o in self.open_orders()], "rejections": self.rejections}
        if self.futures:
            out["positions"] = {s: self.instruments[s].fq(p[0]) for s, p in self.positions.items()}
            out["wallet"] = {"USDT": fmt(self.wallet, 8)}
        else:
            out["balances"] = {a: {"free": fmt(b[0], 8), "locked": fmt(b[1], 8)} for a, b in self.balances.items()}
        return out
