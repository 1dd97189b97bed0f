#!/usr/bin/python3
"""Prints the stream frames of a short fixed trading scenario, one per line as
"<kind>\t<frame>", kind being user_futures, user_spot, market_futures or market_spot.

Connector tests feed these frames to their readers to check that the simulator and the
connector agree on every push an end-to-end run will see.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sim_orders  # noqa: E402
from sim_orders import FUTURES, SPOT  # noqa: E402
from sim_server import Sim  # noqa: E402
from simcore.clock import now_ms  # noqa: E402


def main():
    sim = Sim(seed=9)
    out = []

    def emit(kind, frame):
        out.append(f"{kind}\t{json.dumps(frame, separators=(',', ':'))}")

    sim.push_user = lambda market, f: emit(
        "user_" + market, f if market == FUTURES else {"subscriptionId": 0, "event": f})
    fut, spot = sim.engines[FUTURES], sim.engines[SPOT]
    fbook, sbook = sim.books[FUTURES]["BTCUSDT"], sim.books[SPOT]["ETHBTC"]

    fbook.set_quote("59990.0", "59990.1")
    sim_orders.place(fut, {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX",
               "quantity": "0.010", "price": "59000.0", "newClientOrderId": "f-maker"})
    fbook.set_quote("58999.9", "59000.0")
    fut.match("BTCUSDT")
    sim_orders.place(fut, {"symbol": "BTCUSDT", "side": "SELL", "type": "LIMIT", "timeInForce": "IOC",
               "quantity": "0.020", "price": "58000.0", "newClientOrderId": "f-taker"})
    sim_orders.place(fut, {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX",
               "quantity": "0.010", "price": "58000.0", "newClientOrderId": "f-cancel"})
    sim_orders.cancel(fut, {"symbol": "BTCUSDT", "origClientOrderId": "f-cancel"})

    sbook.set_quote("0.05000", "0.05001")
    sim_orders.place(spot, {"symbol": "ETHBTC", "side": "SELL", "type": "LIMIT_MAKER", "quantity": "1.0000",
                "price": "0.05020", "newClientOrderId": "s-maker"})
    sim_orders.cancel(spot, {"symbol": "ETHBTC", "origClientOrderId": "s-maker", "newClientOrderId": "s-cancel"})
    sim_orders.place(spot, {"symbol": "ETHBTC", "side": "BUY", "type": "LIMIT", "timeInForce": "IOC", "quantity": "1.0000",
                "price": "0.05010", "newClientOrderId": "s-taker"})

    ms = now_ms()
    for market, book, kline in ((FUTURES, fbook, "btcusdt_perpetual@continuousKline_1m"),
                                (SPOT, sbook, "ethbtc@kline_1m")):
        low = book.inst.symbol.lower()
        emit("market_" + market, {"stream": low + "@bookTicker", "data": sim.book_ticker_event(market, book, ms)})
        book.note_trade(book.bid, book.inst.step)
        emit("market_" + market, {"stream": kline, "data": sim.kline_event(market, book, book.candle, False, ms)})
        closed = book.roll(book.candle_t + 60000)
        emit("market_" + market, {"stream": kline, "data": sim.kline_event(market, book, closed, True, ms)})
    print("\n".join(out))


if __name__ == "__main__":
    main()
