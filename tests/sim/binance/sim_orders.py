"""Binance's wire for orders on the shared engine: parameters in, refusals as the venue words
them, and the order records and user-stream events it sends."""

import asyncio
import os
import secrets
import sys
from decimal import Decimal, InvalidOperation

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import fmt  # noqa: E402

FUTURES = "futures"
SPOT = "spot"


class VenueError(Exception):
    def __init__(self, code, msg, status=400):
        super().__init__(msg)
        self.code = code
        self.msg = msg
        self.status = status

    def body(self):
        return {"code": self.code, "msg": self.msg}


PRECISION = (-1111, "Precision is over the maximum defined for this asset.")
# The account's available balance cannot cover the order's initial margin.
MARGIN_SHORT = (-2019, "Margin is insufficient.")
POST_ONLY_FUTURES = (-5022, "Due to the order could not be executed as maker, the Post Only order "
                            "will be rejected. The order will not be recorded in the order history")

FUTURES_REFUSALS = {
    E.PRICE_NOT_POSITIVE: (-4001, "Price less than 0."),
    E.PRICE_OFF_TICK: (-4014, "Price not increased by tick size."),
    E.QTY_NOT_POSITIVE: (-4003, "Quantity less than or equal to zero."),
    E.QTY_OFF_STEP: PRECISION,
    E.QTY_BELOW_MIN: (-4003, "Quantity less than or equal to zero."),
    E.REDUCE_ONLY: (-2022, "ReduceOnly Order is rejected."),
    E.DUPLICATE_CLIENT_ID: (-4116, "ClientOrderId is duplicated."),
    E.POST_ONLY_CROSS: POST_ONLY_FUTURES,
    E.NO_CHANGE: (-5027, "No need to modify the order."),
    E.QTY_BELOW_FILLED: (-4003, "Quantity less than or equal to zero."),
    E.NOT_FOUND: (-2013, "Order does not exist."),
}
SPOT_REFUSALS = {
    E.PRICE_NOT_POSITIVE: (-1013, "Filter failure: PRICE_FILTER"),
    E.PRICE_OFF_TICK: (-1013, "Filter failure: PRICE_FILTER"),
    E.QTY_NOT_POSITIVE: (-1013, "Filter failure: LOT_SIZE"),
    E.QTY_OFF_STEP: (-1013, "Filter failure: LOT_SIZE"),
    E.QTY_BELOW_MIN: (-1013, "Filter failure: LOT_SIZE"),
    E.NOTIONAL_BELOW_MIN: (-1013, "Filter failure: NOTIONAL"),
    E.DUPLICATE_CLIENT_ID: (-2010, "Duplicate order sent."),
    E.POST_ONLY_CROSS: (-2010, "Order would immediately match and take."),
    E.INSUFFICIENT_BALANCE: (-2010, "Account has insufficient balance for requested action."),
    E.NOT_FOUND: (-2013, "Order does not exist."),
}


def refusal(eng, reject, inst=None):
    if eng.market == FUTURES and reject.reason == E.NOTIONAL_BELOW_MIN:
        return VenueError(-4164, f"Order's notional must be no smaller than {inst.min_notional} "
                                 "(unless you choose reduce only).")
    code, msg = (FUTURES_REFUSALS if eng.market == FUTURES else SPOT_REFUSALS)[reject.reason]
    return VenueError(code, msg)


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


def instrument(eng, params):
    sym = param_text(params, "symbol")
    inst = eng.instruments.get(sym)
    if inst is None:
        raise VenueError(-1121, "Invalid symbol.")
    return inst


def find(eng, params, inst):
    oid = params.get("orderId")
    coid = params.get("origClientOrderId")
    if oid is None and not coid:
        raise VenueError(-1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!")
    return eng.find(inst, order_id=oid, client_id=coid)


def check_decimals(eng, inst, ptext, qtext):
    if eng.market == FUTURES:
        if decimals_of(ptext) > inst.price_places or decimals_of(qtext) > inst.qty_places:
            raise VenueError(*PRECISION)
    elif decimals_of(ptext) > 8 or decimals_of(qtext) > 8:
        raise VenueError(*PRECISION)


def place(eng, params, margin_short=False):
    try:
        return _place(eng, params, margin_short)
    except VenueError as e:
        eng.reject("place", "refused", params.get("newClientOrderId"), e.code)
        raise


def _place(eng, params, margin_short):
    futures = eng.market == FUTURES
    inst = instrument(eng, params)
    side = param_text(params, "side")
    if side not in ("BUY", "SELL"):
        raise VenueError(-1117, "Invalid side.")
    otype = param_text(params, "type")
    if futures:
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
    check_decimals(eng, inst, ptext, qtext)
    reduce_only = str(params.get("reduceOnly", "false")).lower() == "true"
    if reduce_only and not futures:
        raise VenueError(-1104, "Not all sent parameters were read; read 10 parameter(s) but was sent 11.")
    coid = params.get("newClientOrderId") or ("x-sim" + secrets.token_hex(8))
    if margin_short:
        raise VenueError(*MARGIN_SHORT)
    core_tif = E.POST_ONLY if (otype == "LIMIT_MAKER" or tif == "GTX") else tif
    try:
        return eng.place(inst, side, core_tif, price, qty, coid, reduce_only, tag=otype, tif_label=tif)
    except E.Reject as r:
        raise refusal(eng, r, inst)


def cancel(eng, params):
    """(order, cancel id): the cancel request's own client id (spot names it in its report)."""
    inst = instrument(eng, params)
    order = find(eng, params, inst)
    if order is None or not order.open:
        eng.reject("cancel", E.NOT_FOUND, params.get("origClientOrderId"), -2011)
        raise VenueError(-2011, "Unknown order sent.")
    cancel_id = params.get("newClientOrderId") or ("x-sim" + secrets.token_hex(8))
    order.cancel_id = cancel_id
    eng.cancel(order)
    return order, cancel_id


def modify(eng, params):
    inst = instrument(eng, params)
    order = find(eng, params, inst)
    if order is None or not order.open:
        raise VenueError(-2013, "Order does not exist.")
    side = param_text(params, "side")
    if side != order.side:
        raise VenueError(-4159, "The side of the amendment is not consistent with the original order.")
    qtext, qty = param_decimal(params, "quantity")
    ptext, price = param_decimal(params, "price")
    check_decimals(eng, inst, ptext, qtext)
    try:
        return eng.amend(order, price, qty)
    except E.Reject as r:
        raise refusal(eng, r, inst)


# ---- user-stream events --------------------------------------------------------------------

class Events:
    """The engine's listener: turns what happened into the venue's user-stream pushes.

    The venue orders the pushes of one event type only, not an order update against the account
    update of the same trade: `account_first` sends a trade's account push before its order update.
    `lose_account_push` (once): the stream breaks off right after the next trade's order update,
    and that trade's account push is never sent. `account_lag_ms`: every account push leaves that
    long after the change it reports, in order, while order updates leave at once."""

    def __init__(self, push, break_stream=None):
        self.push = push  # push(market, frame)
        self.break_stream = break_stream  # break_stream(market): the user stream closes after what it was sent
        self.account_first = False
        self.lose_account_push = False
        self.mute_new = False  # an order's acceptance is not pushed
        self.account_lag_ms = 0
        self._trade_waiting = {}  # market -> the order update sent after its account push
        self._account_lost = set()  # markets whose next account push the break took with it

    def order_event(self, eng, order, event, fill=None):
        x = {"AMENDED": "AMENDMENT"}.get(event, event)
        cancel_id = getattr(order, "cancel_id", None) if event == "CANCELED" else None
        if fill is None and self.mute_new and x == "NEW":
            return
        if fill is None:
            self.push(eng.market, self._event(eng, order, x, cancel_id=cancel_id))
            return
        frame = self._event(eng, order, x, fill.qty, fill.price, fill.fee, fill.fee_asset, fill.maker,
                            fill.trade_id, fill.realized)
        # The engine follows every trade with the account update it caused.
        if self.lose_account_push and self.break_stream is not None:
            self.lose_account_push = False
            self.push(eng.market, frame)
            self.break_stream(eng.market)
            self._account_lost.add(eng.market)
        elif self.account_first:
            self._trade_waiting[eng.market] = frame
        else:
            self.push(eng.market, frame)

    def account_event(self, eng, symbols, assets):
        if eng.market in self._account_lost:
            self._account_lost.discard(eng.market)
            return
        ts = eng.trade_ms() if eng.tie_trades else now_ms()
        push = self.push
        if self.account_lag_ms > 0:
            loop = asyncio.get_running_loop()
            lag = self.account_lag_ms / 1000.0
            push = lambda market, frame: loop.call_later(lag, self.push, market, frame)  # noqa: E731
        if eng.market == FUTURES:
            for symbol in symbols:
                amt, entry = eng.positions.get(symbol, [E.ZERO, E.ZERO])
                inst = eng.instruments[symbol]
                w = fmt(eng.wallet["USDT"], 8)
                push(FUTURES, {"e": "ACCOUNT_UPDATE", "E": ts, "T": ts, "a": {
                    "m": "ORDER",
                    "B": [{"a": "USDT", "wb": w, "cw": w, "bc": "0"}],
                    "P": [{"s": symbol, "pa": inst.fq(amt), "ep": fmt(entry, 8), "bep": fmt(entry, 8), "cr": "0",
                           "up": "0", "mt": "cross", "iw": "0", "ps": "BOTH"}]}})
        else:
            push(SPOT, {"e": "outboundAccountPosition", "E": ts, "u": ts,
                             "B": [{"a": a, "f": fmt(eng.bal(a)[0], 8), "l": fmt(eng.bal(a)[1], 8)}
                                   for a in sorted(set(assets))]})
        trade = self._trade_waiting.pop(eng.market, None)
        if trade is not None:
            self.push(eng.market, trade)

    def _event(self, eng, order, x, last_qty=E.ZERO, last_price=E.ZERO, fee=None, fee_asset=None, maker=False,
               trade_id=-1, realized=E.ZERO, cancel_id=None):
        inst = order.inst
        ts = order.update_time
        if eng.market == FUTURES:
            o = {"s": inst.symbol, "c": order.client_id, "S": order.side, "o": "LIMIT", "f": order.tif_text(),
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
            return {"e": "ORDER_TRADE_UPDATE", "E": ts, "T": ts, "o": o}
        ev = {"e": "executionReport", "E": ts, "s": inst.symbol, "c": cancel_id or order.client_id,
              "S": order.side, "o": order.tag, "f": order.tif_text(), "q": fmt(order.qty, 8),
              "p": fmt(order.price, 8), "P": "0.00000000", "F": "0.00000000", "g": -1,
              "C": order.client_id if cancel_id else "", "x": x, "X": order.status, "r": "NONE", "i": order.id,
              "l": fmt(last_qty, 8), "z": fmt(order.filled, 8), "L": fmt(last_price, 8), "n": fmt(fee or E.ZERO, 8),
              "N": fee_asset, "T": ts, "t": trade_id, "v": 0, "I": order.id * 2, "w": order.open, "m": maker,
              "M": False, "O": order.time, "Z": fmt(order.cum_quote, 8), "Y": fmt(last_qty * last_price, 8),
              "Q": "0.00000000", "W": order.time, "V": "EXPIRE_MAKER"}
        return ev


# ---- wire forms of orders --------------------------------------------------------------------

def order_json(eng, order, cancel_id=None):
    inst = order.inst
    if eng.market == FUTURES:
        return {"orderId": order.id, "symbol": inst.symbol, "status": order.status,
                "clientOrderId": order.client_id, "price": inst.fp(order.price),
                "avgPrice": fmt(order.avg(), 5), "origQty": inst.fq(order.qty),
                "executedQty": inst.fq(order.filled), "cumQty": inst.fq(order.filled),
                "cumQuote": fmt(order.cum_quote, 5), "timeInForce": order.tif_text(), "type": "LIMIT",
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
                "timeInForce": order.tif_text(), "type": order.tag, "side": order.side,
                "workingTime": order.time, "selfTradePreventionMode": "EXPIRE_MAKER"})
    return out


def open_order_json(eng, order):
    j = order_json(eng, order)
    if eng.market == FUTURES:
        j["time"] = order.time
        return j
    j.pop("transactTime", None)
    j.update({"stopPrice": "0.00000000", "icebergQty": "0.00000000", "time": order.time,
              "updateTime": order.update_time, "isWorking": True})
    return j
