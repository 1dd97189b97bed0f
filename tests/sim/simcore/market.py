"""Instruments and their seeded random-walk books and one-minute candles."""

import math
import random
from decimal import ROUND_DOWN, Decimal

from simcore.clock import now_ms

DERIVATIVE = "derivative"
SPOT = "spot"


def places(d):
    """Number of decimals of a step such as Decimal('0.001') -> 3."""
    return max(0, -Decimal(d).normalize().as_tuple().exponent)


def fmt(d, n):
    return f"{Decimal(d):.{n}f}"


def plain(d):
    """A decimal without exponent or trailing zeros: 0.05, 60000, 0.00001."""
    d = Decimal(d)
    if d == 0:
        return "0"
    text = f"{d:f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


class Instrument:
    """One tradable instrument of one market (a market is a front-end's name for an account
    scope such as "futures", "spot" or "linear"). Derivatives are one-way, settled in `settle`."""

    def __init__(self, market, kind, symbol, base, quote, tick, step, min_qty, min_notional, price,
                 price_places=None, qty_places=None, settle=None, multiplier=1):
        self.market = market
        self.kind = kind
        self.symbol = symbol
        self.base = base
        self.quote = quote
        self.settle = settle or quote
        # Base units per unit of size: a venue that sizes derivatives in contracts sets the contract value.
        self.multiplier = Decimal(multiplier)
        self.tick = Decimal(tick)
        self.step = Decimal(step)
        self.min_qty = Decimal(min_qty)
        self.min_notional = Decimal(min_notional)
        self.start_price = Decimal(price)
        self.spread_ticks = 1
        self.price_places = places(self.tick) if price_places is None else price_places
        self.qty_places = places(self.step) if qty_places is None else qty_places

    @property
    def derivative(self):
        return self.kind == DERIVATIVE

    def fp(self, d):
        return fmt(d, self.price_places)

    def fq(self, d):
        return fmt(d, self.qty_places)


class Book:
    """Top of book of one instrument, moved by a seeded random walk, and its running candle."""

    def __init__(self, inst, rng):
        self.inst = inst
        self.rng = rng
        self.mid = float(inst.start_price)
        self.bid = Decimal(0)
        self.ask = Decimal(0)
        self.bid_qty = Decimal(0)
        self.ask_qty = Decimal(0)
        self.update_id = 1000
        self.trade_id = 5000
        self._set_from_mid()
        self.candle = None
        self.candle_t = now_ms() // 60000 * 60000
        # History is drawn relative to this fixed time, so that a closed candle reads the same on
        # every request.
        self.history_anchor_ms = now_ms()

    def _set_from_mid(self):
        tick = self.inst.tick
        bid = (Decimal(repr(self.mid)) / tick).to_integral_value(rounding=ROUND_DOWN) * tick
        if bid <= 0:
            bid = tick
        self.set_quote(bid, bid + tick * self.inst.spread_ticks)

    def set_quote(self, bid, ask):
        self.bid = Decimal(bid)
        self.ask = Decimal(ask)
        self.mid = float((self.bid + self.ask) / 2)
        scale = self.inst.step * 1000
        self.bid_qty = scale * self.rng.randint(1, 50)
        self.ask_qty = scale * self.rng.randint(1, 50)
        self.update_id += 1

    def jump(self, fraction):
        """Moves the whole book by a fraction of its mid (a market jump)."""
        self.mid *= 1 + float(fraction)
        self._set_from_mid()

    def step_walk(self, vol):
        self.mid *= math.exp(vol * self.rng.gauss(0.0, 1.0))
        self._set_from_mid()

    def note_trade(self, price, qty):
        """Adds a print to the running candle."""
        c = self.candle
        if c is None:
            c = self.candle = {"t": self.candle_t, "o": price, "h": price, "l": price, "c": price,
                               "v": Decimal(0), "q": Decimal(0), "n": 0}
        c["h"] = max(c["h"], price)
        c["l"] = min(c["l"], price)
        c["c"] = price
        c["v"] += qty
        c["q"] += qty * price
        c["n"] += 1

    def roll(self, next_t):
        """Closes the running candle and opens the next one at `next_t`; gives the closed one."""
        if self.candle is None:
            self.note_trade(self.bid, Decimal(0))
        closed = self.candle
        self.candle = None
        self.candle_t = next_t
        return closed

    def history(self, seed, start_ms, end_ms, limit, newest_first=False, include_open=False):
        """Deterministic one-minute candles between two times, near today's price, as dicts with
        t, o, h, l, c (price texts), v (base volume text), q (quote volume), n (trades); closed ones
        only unless `include_open` (venues that list the forming candle too)."""
        rows = []
        first = start_ms - start_ms % 60000
        if first < start_ms:
            first += 60000
        cur = now_ms()
        last = min(end_ms, cur if include_open else cur - 60000)
        last -= last % 60000
        inst = self.inst
        times = []
        if newest_first:
            t = last
            while t >= first and len(times) < limit:
                times.append(t)
                t -= 60000
        else:
            t = first
            while t <= last and len(times) < limit:
                times.append(t)
                t += 60000
        for t in times:
            r = random.Random(f"{seed}/{inst.market}/{inst.symbol}/{t}")
            age = (self.history_anchor_ms - t) / 60000.0
            base = float(inst.start_price) * (1 + 0.01 * math.sin(age / 37.0))
            o = base * (1 + r.uniform(-0.001, 0.001))
            c = base * (1 + r.uniform(-0.001, 0.001))
            h = max(o, c) * (1 + r.uniform(0, 0.0008))
            low = min(o, c) * (1 - r.uniform(0, 0.0008))
            v = r.uniform(1, 100)

            def q(x):
                return inst.fp((Decimal(repr(x)) / inst.tick).to_integral_value() * inst.tick)
            rows.append({"t": t, "o": q(o), "h": q(h), "l": q(low), "c": q(c),
                         "v": inst.fq(Decimal(repr(v)).quantize(inst.step)), "q": fmt(Decimal(repr(v * c)), 5),
                         "n": r.randint(10, 1000), "bv": inst.fq(Decimal(repr(v / 2)).quantize(inst.step)),
                         "bq": fmt(Decimal(repr(v * c / 2)), 5)})
        return rows
