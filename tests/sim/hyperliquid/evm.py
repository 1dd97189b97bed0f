"""What the Hyperliquid front-end needs to check signatures the way the venue does: Keccak-256
(Ethereum's padding), secp256k1 public-key recovery, MessagePack of an action, and the EIP-712
digests of L1 actions and user-signed actions. Plain Python (no package offers Keccak or key
recovery in Debian's python3), slow but exact; a test signs with `sign_digest`.
"""

# ---- Keccak-256 ------------------------------------------------------------------------------

_RC = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]
# Rotation offsets r[x][y].
_ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56], [27, 20, 39, 8, 14]]
_M64 = (1 << 64) - 1


def _rol(v, n):
    return ((v << n) | (v >> (64 - n))) & _M64 if n else v


def _keccak_f(a):
    for rc in _RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ _rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = _rol(a[x][y], _ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= rc
    return a


def keccak256(data):
    rate = 136
    buf = bytearray(data)
    pad = rate - len(buf) % rate
    buf += b"\x01" + b"\x00" * (pad - 1)
    buf[-1] |= 0x80
    a = [[0] * 5 for _ in range(5)]
    for off in range(0, len(buf), rate):
        block = buf[off:off + rate]
        for i in range(rate // 8):
            a[i % 5][i // 5] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        a = _keccak_f(a)
    return b"".join(a[i % 5][i // 5].to_bytes(8, "little") for i in range(4))


# ---- secp256k1 -------------------------------------------------------------------------------

P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def _add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    if p1[0] == p2[0] and (p1[1] + p2[1]) % P == 0:
        return None
    if p1 == p2:
        lam = 3 * p1[0] * p1[0] * pow(2 * p1[1], -1, P) % P
    else:
        lam = (p2[1] - p1[1]) * pow(p2[0] - p1[0], -1, P) % P
    x = (lam * lam - p1[0] - p2[0]) % P
    return x, (lam * (p1[0] - x) - p1[1]) % P


def _mul(k, point):
    out = None
    while k:
        if k & 1:
            out = _add(out, point)
        point = _add(point, point)
        k >>= 1
    return out


def address_of_point(point):
    raw = point[0].to_bytes(32, "big") + point[1].to_bytes(32, "big")
    return "0x" + keccak256(raw)[12:].hex()


def address_of_key(private_key_hex):
    key = private_key_hex[2:] if private_key_hex.startswith("0x") else private_key_hex
    return address_of_point(_mul(int(key, 16), G))


def recover(digest, r, s, v):
    """The address that signed `digest` (32 bytes) with (r, s, v), v 27/28; None when it does not recover."""
    if not (0 < r < N and 0 < s < N) or v not in (27, 28):
        return None
    x = r
    y2 = (pow(x, 3, P) + 7) % P
    y = pow(y2, (P + 1) // 4, P)
    if y * y % P != y2:
        return None
    if y % 2 != (v - 27):
        y = P - y
    z = int.from_bytes(digest, "big")
    rinv = pow(r, -1, N)
    q = _add(_mul(-z * rinv % N, G), _mul(s * rinv % N, (x, y)))
    return None if q is None else address_of_point(q)


def sign_digest(private_key_hex, digest):
    """(r, s, v) with a low s; the nonce is derived from the key and the digest (not RFC 6979)."""
    key = private_key_hex[2:] if private_key_hex.startswith("0x") else private_key_hex
    d = int(key, 16)
    z = int.from_bytes(digest, "big")
    k = int.from_bytes(keccak256(d.to_bytes(32, "big") + digest), "big") % N or 1
    rp = _mul(k, G)
    r = rp[0] % N
    s = pow(k, -1, N) * (z + r * d) % N
    parity = rp[1] % 2
    if s > N // 2:
        s, parity = N - s, 1 - parity
    return r, s, 27 + parity


# ---- MessagePack -----------------------------------------------------------------------------

def _uint(v, out):
    if v < 0:
        raise ValueError("negative integer")
    if v <= 0x7F:
        out.append(v)
    elif v <= 0xFF:
        out += bytes([0xCC, v])
    elif v <= 0xFFFF:
        out += b"\xcd" + v.to_bytes(2, "big")
    elif v <= 0xFFFFFFFF:
        out += b"\xce" + v.to_bytes(4, "big")
    else:
        out += b"\xcf" + v.to_bytes(8, "big")


def _header(n, fix, b16, b32, out):
    if n < 16:
        out.append(fix | n)
    elif n < 65536:
        out += bytes([b16]) + n.to_bytes(2, "big")
    else:
        out += bytes([b32]) + n.to_bytes(4, "big")


def msgpack(obj, out=None):
    out = bytearray() if out is None else out
    if obj is None:
        out.append(0xC0)
    elif isinstance(obj, bool):
        out.append(0xC3 if obj else 0xC2)
    elif isinstance(obj, int):
        _uint(obj, out)
    elif isinstance(obj, str):
        b = obj.encode()
        n = len(b)
        if n < 32:
            out.append(0xA0 | n)
        elif n < 256:
            out += bytes([0xD9, n])
        elif n < 65536:
            out += b"\xda" + n.to_bytes(2, "big")
        else:
            out += b"\xdb" + n.to_bytes(4, "big")
        out += b
    elif isinstance(obj, list):
        _header(len(obj), 0x90, 0xDC, 0xDD, out)
        for v in obj:
            msgpack(v, out)
    elif isinstance(obj, dict):
        _header(len(obj), 0x80, 0xDE, 0xDF, out)
        for k, v in obj.items():
            msgpack(k, out)
            msgpack(v, out)
    else:
        raise ValueError(f"cannot pack {type(obj).__name__}")
    return bytes(out)


# ---- EIP-712 ---------------------------------------------------------------------------------

DOMAIN_TYPE = b"EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"


def domain_separator(name, version, chain_id, contract=b"\x00" * 20):
    return keccak256(keccak256(DOMAIN_TYPE) + keccak256(name.encode()) + keccak256(version.encode())
                     + chain_id.to_bytes(32, "big") + b"\x00" * 12 + contract)


def struct_hash(type_text, *words):
    """hashStruct: Keccak-256 of the type's hash followed by the 32-byte encoded members."""
    return keccak256(keccak256(type_text) + b"".join(words))


def string_word(text):
    return keccak256(text.encode())


def address_word(raw):
    return b"\x00" * 12 + raw


def typed_digest(domain, struct_hash):
    return keccak256(b"\x19\x01" + domain + struct_hash)


def address_bytes(text):
    """20 bytes of "0x" + 40 hex digits (either case), else None."""
    if not isinstance(text, str) or not text.startswith("0x") or len(text) != 42:
        return None
    try:
        return bytes.fromhex(text[2:])
    except ValueError:
        return None


def l1_digest(action_bytes, nonce, vault, expires_after, mainnet):
    data = action_bytes + nonce.to_bytes(8, "big")
    data += b"\x00" if vault is None else b"\x01" + vault
    if expires_after is not None:
        data += b"\x00" + expires_after.to_bytes(8, "big")
    connection_id = keccak256(data)
    agent = keccak256(keccak256(b"Agent(string source,bytes32 connectionId)")
                      + keccak256(b"a" if mainnet else b"b") + connection_id)
    return typed_digest(domain_separator("Exchange", "1", 1337), agent)


APPROVE_BUILDER_FEE_TYPE = (b"HyperliquidTransaction:ApproveBuilderFee(string hyperliquidChain,string maxFeeRate,"
                            b"address builder,uint64 nonce)")


def approve_builder_fee_digest(chain, max_fee_rate, builder, nonce, signature_chain_id):
    struct = struct_hash(APPROVE_BUILDER_FEE_TYPE, string_word(chain), string_word(max_fee_rate), address_word(builder),
                         nonce.to_bytes(32, "big"))
    return typed_digest(domain_separator("HyperliquidSignTransaction", "1", signature_chain_id), struct)
