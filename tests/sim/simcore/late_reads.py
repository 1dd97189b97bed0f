"""Account reads answered late, as a lagging venue answers them: the read is served with the account
as it stood when the request arrived, and the answer leaves only later, so a trade (and its
pushes) can come between the two.

A front-end keeps one `LateReads`, hands `/_sim/account`'s `late_reads` object to `switch` and, for
each account read it serves, builds the answer first and then `await late.answer(name, entry)`
(`name`: the read as the front-end knows it, a JSON-RPC method or an /info type):

  {"late_reads": {"match": [NAME, ...], "count": N, "hold_ms": MS}}
      the next N reads named in `match` are held MS ms (2500 by default) before they are answered
  {"late_reads": {"release": true}}
      the reads held now are answered at once (with `count`, the next ones are armed after that)

`switch` reports {"count": armed reads left, "held": reads held now, "answered": reads answered late}.
A held read's request log entry carries `late: true` and, once answered, `answered_ms`.
"""

import asyncio

from simcore.clock import now_ms

DEFAULT_HOLD_MS = 2500


class LateReads:
    def __init__(self):
        self.match = set()
        self.count = 0
        self.hold_ms = DEFAULT_HOLD_MS
        self.held = 0
        self.answered = 0
        self.released = asyncio.Event()

    def switch(self, spec):
        if spec.get("release"):
            released, self.released = self.released, asyncio.Event()
            released.set()
        if "match" in spec:
            self.match = set(spec["match"])
        if "count" in spec:
            self.count = int(spec["count"])
        if "hold_ms" in spec:
            self.hold_ms = int(spec["hold_ms"])
        return self.status()

    def status(self):
        return {"count": self.count, "held": self.held, "answered": self.answered}

    async def answer(self, name, entry):
        """Returns at once for a read that is not armed; holds an armed one until its time is up or
        it is released."""
        if self.count <= 0 or name not in self.match:
            return
        self.count -= 1
        self.held += 1
        entry["late"] = True
        released = self.released
        try:
            await asyncio.wait_for(released.wait(), self.hold_ms / 1000.0)
        except asyncio.TimeoutError:
            pass
        finally:
            self.held -= 1
            self.answered += 1
            entry["answered_ms"] = now_ms()
