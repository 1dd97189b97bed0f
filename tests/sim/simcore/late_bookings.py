"""Placements a venue books late: its gateway takes a placement in and answers it with nothing, or
with its own error saying the request failed or its outcome is unknown, while its matching engine
books the order only seconds later, or never. Until then the order is nowhere: a lookup by its
client id does not find it, no open-order list or trade list names it.

The core keeps one `LateBookings` per venue (`venue.late_bookings`), set by `POST /_sim/late_bookings`:

  {"count": N, "after_s": S, "answer": "none"|"error", "fill": false, "lose_pushes": false}
      the next N placements (-1: all until reset; 0 ends it) are booked S seconds after they
      arrived (15 by default; null: never); "answer" is what the placement gets at once: "none"
      (no answer, ever) or "error" (the venue's own error for a request whose outcome it does not
      know); with "fill" another client takes a booked order that rests at once, at its own price,
      so that no open-order list can see it; with "lose_pushes" every private push the booking and
      that fill make is lost
  {} (or GET)
      the switch and every placement taken so far

A front-end that supports it names the answers it can give in `late_answers` and, for each
placement it takes in (once the request's signature is checked), calls `take(client_id)`: None
leaves the placement to its usual road; otherwise it answers as `booking["answer"]` says and hands
the booking to `later(booking, engine, book)`, `book()` placing the order on the engine as the
usual road would (and raising the venue's refusal if it refuses it then).
"""

import asyncio

from simcore.clock import now_ms

DEFAULT_AFTER_S = 15.0
ANSWERS = ("none", "error")


class LateBookings:
    def __init__(self, venue):
        self.venue = venue
        self.left = 0
        self.after_s = DEFAULT_AFTER_S
        self.answer = None  # set by the first switch: the front-end's first answer unless named
        self.fill = False
        self.lose_pushes = False
        self.taken = []  # one record per placement taken, oldest first

    def switch(self, spec, answers):
        """Sets the switch from a control request; a ValueError names what the venue cannot do."""
        answer = spec.get("answer", self.answer if self.answer in answers else answers[0])
        if answer not in ANSWERS or answer not in answers:
            raise ValueError(f"this venue answers a late placement with one of {list(answers)}, not {answer!r}")
        if "after_s" in spec:
            self.after_s = None if spec["after_s"] is None else float(spec["after_s"])
        self.answer = answer
        for k in ("fill", "lose_pushes"):
            if k in spec:
                setattr(self, k, bool(spec[k]))
        if "count" in spec:
            self.left = int(spec["count"])
        return self.status()

    def status(self):
        return {"count": self.left, "after_s": self.after_s, "answer": self.answer, "fill": self.fill,
                "lose_pushes": self.lose_pushes, "taken": self.taken}

    def take(self, client_id):
        """The booking record of this placement when it is to be booked late (using up one), else None."""
        if self.left == 0:
            return None
        if self.left > 0:
            self.left -= 1
        booking = {"client_id": client_id, "taken_ms": now_ms(), "answer": self.answer, "after_s": self.after_s,
                   "booked_ms": None, "order_id": None, "status": None, "filled": "0", "refused": None,
                   "pushes_lost": self.lose_pushes}
        self.taken.append(booking)
        return booking

    def later(self, booking, engine, book):
        if booking["after_s"] is None:
            return
        fill, lose = self.fill, self.lose_pushes
        asyncio.get_running_loop().call_later(booking["after_s"], self._book, booking, engine, book, fill, lose)

    def _book(self, booking, engine, book, fill, lose):
        # One step of the event loop: nothing else runs between the booking, the fill and the end
        # of the lost pushes.
        self.venue.losing_frames = lose
        try:
            try:
                book()
            except Exception as e:  # the venue's refusal at booking time (a post-only that crosses by now)
                booking["refused"] = f"{type(e).__name__}: {e}"
                return
            order = engine.find(client_id=booking["client_id"])
            if order is None:
                booking["refused"] = "booked, but no order of that client id"
                return
            if fill and order.open:
                engine.fill(order, order.remaining, order.price, maker=True)
            booking.update(booked_ms=now_ms(), order_id=order.id, status=order.status, filled=str(order.filled))
        finally:
            self.venue.losing_frames = False
