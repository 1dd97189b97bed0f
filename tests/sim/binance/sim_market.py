"""Instruments of the simulated venue and their seeded random-walk market."""

import math
import random
import time
from decimal import ROUND_DOWN, Decimal

FUTURES = "futures"
SPOT = "spot"


def now_ms():
    return int(time.time() * 1000)


def places(d):
    """Number of decimals of a step such as Decimal('0.001') -> 3."""
    return max(0, -d.normalize().as_tuple().exponent)


def fmt(d, n):
    return f"{Decimal(d):.{n}f}"


class Instrument:
    def __init__(self, market, symbol, base, quote, tick, step, min_qty, min_notional, price, price_precision=None):
        self.market = market
        self.symbol = symbol
        self.base = base
        self.quote = quote
        self.tick = Decimal(tick)
        self.step = Decimal(step)
        self.min_qty = Decimal(min_qty)
        self.min_notional = Decimal(min_notional)
        self.start_price = Decimal(price)
        self.spread_ticks = 1
        # Futures print prices and sizes with the instrument's precision (which may hold more
        # decimals than the tick); spot always with 8.
        if market == FUTURES:
            self.price_places = price_precision if price_precision is not None else places(self.tick)
        else:
            self.price_places = 8
        self.qty_places = places(self.step) if market == FUTURES else 8

    def fp(self, d):
        return fmt(d, self.price_places)

    def fq(self, d):
        return fmt(d, self.qty_places)


def default_instruments(extra_futures=0):
    out = [
        Instrument(FUTURES, "BTCUSDT", "BTC", "USDT", "0.10", "0.001", "0.001", "100", "60000", 2),
        Instrument(FUTURES, "ETHUSDT", "ETH", "USDT", "0.01", "0.001", "0.001", "20", "3000"),
        Instrument(SPOT, "BTCUSDT", "BTC", "USDT", "0.01", "0.00001", "0.00001", "5", "60000"),
        Instrument(SPOT, "ETHUSDT", "ETH", "USDT", "0.01", "0.0001", "0.0001", "5", "3000"),
        Instrument(SPOT, "ETHBTC", "ETH", "BTC", "0.00001", "0.0001", "0.0001", "0.0001", "0.05"),
    ]
    # Synthetic perpetuals for load runs that stream hundreds of symbols.
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    for i in range(extra_futures):
        base = "Q" + letters[i // 676 % 26] + letters[i // 26 % 26] + letters[i % 26]
        out.append(Instrument(FUTURES, base + "USDT", base, "USDT", "0.001", "1", "1", "5", "10"))
    return out


class Book:
    """Top of book of one instrument, moved by a seeded random walk."""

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
        # Candle of the current interval: open time and OHLCV.
        self.candle = None
        self.candle_t = now_ms() // 60000 * 60000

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

    def history(self, seed, start_ms, end_ms, limit):
        """Deterministic closed one-minute candles between two times, ending near today's price."""
        rows = []
        first = start_ms - start_ms % 60000
        if first < start_ms:
            first += 60000
        cur = now_ms()
        t = first
        inst = self.inst
        while t <= end_ms and t + 60000 <= cur and len(rows) < limit:
            r = random.Random(f"{seed}/{inst.market}/{inst.symbol}/{t}")
            age = (cur - t) / 60000.0
            base = float(inst.start_price) * (1 + 0.01 * math.sin(age / 37.0))
            o = base * (1 + r.uniform(-0.001, 0.001))
            c = base * (1 + r.uniform(-0.001, 0.001))
            h = max(o, c) * (1 + r.uniform(0, 0.0008))
            low = min(o, c) * (1 - r.uniform(0, 0.0008))
            v = r.uniform(1, 100)

            def q(x):
                return inst.fp((Decimal(repr(x)) / inst.tick).to_integral_value() * inst.tick)
            rows.append([t, q(o), q(h), q(low), q(c), inst.fq(Decimal(repr(v)).quantize(inst.step)), t + 59999,
                         fmt(Decimal(repr(v * c)), 5), r.randint(10, 1000), inst.fq(Decimal(repr(v / 2)).quantize(inst.step)),
                         fmt(Decimal(repr(v * c / 2)), 5), "0"])
            t += 60000
        return rows
