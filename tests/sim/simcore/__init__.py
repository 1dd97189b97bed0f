"""The venue-neutral core of the loopback venue simulators: instruments, books and candles,
matching, accounts, fees, the ledger, fault switches and the /_sim/ control surface. Each venue
adds a thin wire front-end on top (see tests/sim/README.md)."""
