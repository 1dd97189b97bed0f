#!/usr/bin/python3
"""A loopback peer that speaks enough of the MongoDB wire protocol for the C driver to
register a signal source: it answers the handshake (OP_QUERY isMaster or OP_MSG hello),
ping, buildInfo and the like, applies update commands to an in-memory store keyed by
client_pod_name, and appends every update command it receives to a record file as one
JSON line (extended JSON, so dates show as {"$date": ...}).

usage: fake_mongo.py PORT RECORD_FILE
"""
import datetime
import socketserver
import struct
import sys
import threading

import bson
from bson import json_util

OP_REPLY = 1
OP_QUERY = 2004
OP_MSG = 2013

lock = threading.Lock()
store = {}  # (db, collection) -> {client_pod_name: document}
record_path = None
request_ids = iter(range(1, 1 << 30))


def hello_reply():
    return {
        "helloOk": True,
        "ismaster": True,
        "isWritablePrimary": True,
        "maxBsonObjectSize": 16 * 1024 * 1024,
        "maxMessageSizeBytes": 48000000,
        "maxWriteBatchSize": 100000,
        "localTime": datetime.datetime.now(tz=datetime.timezone.utc),
        "logicalSessionTimeoutMinutes": 30,
        "connectionId": 1,
        "minWireVersion": 0,
        "maxWireVersion": 13,
        "readOnly": False,
        "ok": 1.0,
    }


def apply_update(db, cmd):
    coll = cmd["update"]
    docs = store.setdefault((db, coll), {})
    matched = modified = 0
    upserted = []
    for i, u in enumerate(cmd.get("updates", [])):
        key = u["q"].get("client_pod_name")
        change = u["u"]
        if key in docs:
            matched += 1
            modified += 1
            docs[key].update(change.get("$set", {}))
        elif u.get("upsert"):
            doc = {"client_pod_name": key}
            doc.update(change.get("$set", {}))
            doc.update(change.get("$setOnInsert", {}))
            docs[key] = doc
            upserted.append({"index": i, "_id": bson.ObjectId()})
    reply = {"n": matched + len(upserted), "nModified": modified, "ok": 1.0}
    if upserted:
        reply["upserted"] = upserted
    return reply


def answer(db, cmd):
    name = next(iter(cmd)).lower() if cmd else ""
    if name in ("hello", "ismaster"):
        return hello_reply()
    if name == "buildinfo":
        return {"version": "6.0.0", "versionArray": [6, 0, 0, 0], "ok": 1.0}
    if name == "update":
        with lock:
            with open(record_path, "a") as f:
                f.write(json_util.dumps({"db": db, "command": cmd}) + "\n")
            return apply_update(db, cmd)
    return {"ok": 1.0}


def read_cstring(data, at):
    end = data.index(b"\x00", at)
    return data[at:end].decode(), end + 1


class Handler(socketserver.BaseRequestHandler):
    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.request.recv(n - len(out))
            if not chunk:
                raise EOFError
            out += chunk
        return out

    def send(self, response_to, op, body):
        header = struct.pack("<iiii", 16 + len(body), next(request_ids), response_to, op)
        self.request.sendall(header + body)

    def handle(self):
        try:
            while True:
                length, request_id, _, op = struct.unpack("<iiii", self.recv_exact(16))
                data = self.recv_exact(length - 16)
                if op == OP_QUERY:
                    at = 4
                    full_name, at = read_cstring(data, at)
                    at += 8
                    size = struct.unpack_from("<i", data, at)[0]
                    cmd = bson.decode(data[at:at + size])
                    reply = bson.encode(answer(full_name.split(".")[0], cmd))
                    self.send(request_id, OP_REPLY, struct.pack("<iqii", 0, 0, 0, 1) + reply)
                elif op == OP_MSG:
                    flags = struct.unpack_from("<I", data, 0)[0]
                    end = len(data) - (4 if flags & 1 else 0)
                    at = 4
                    cmd = None
                    sequences = {}
                    while at < end:
                        kind = data[at]
                        at += 1
                        size = struct.unpack_from("<i", data, at)[0]
                        if kind == 0:
                            cmd = bson.decode(data[at:at + size])
                        else:
                            ident, docs_at = read_cstring(data, at + 4)
                            docs = []
                            while docs_at < at + size:
                                dsize = struct.unpack_from("<i", data, docs_at)[0]
                                docs.append(bson.decode(data[docs_at:docs_at + dsize]))
                                docs_at += dsize
                            sequences[ident] = docs
                        at += size
                    cmd.update(sequences)
                    reply = bson.encode(answer(cmd.get("$db", "admin"), cmd))
                    self.send(request_id, OP_MSG, struct.pack("<IB", 0, 0) + reply)
                else:
                    return
        except (EOFError, ConnectionError):
            return


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    global record_path
    port = int(sys.argv[1])
    record_path = sys.argv[2]
    with Server(("127.0.0.1", port), Handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
