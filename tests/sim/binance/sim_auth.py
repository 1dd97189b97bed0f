"""Request signatures as the venue checks them: HMAC-SHA256 (hex) and Ed25519 (Base64)."""

import base64
import binascii
import hashlib
import hmac
import urllib.parse

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


class Key:
    """One API key: either an HMAC secret or an Ed25519 public key."""

    def __init__(self, api_key, hmac_secret=None, ed25519_public=None):
        self.api_key = api_key
        self.hmac_secret = hmac_secret
        self.ed25519 = ed25519_public

    @property
    def is_ed25519(self):
        return self.ed25519 is not None

    def verify(self, payload, signature):
        """True when `signature` (as it stands after URL or JSON decoding) signs `payload`."""
        if self.ed25519 is not None:
            try:
                raw = base64.b64decode(signature, validate=True)
                self.ed25519.verify(raw, payload.encode())
                return True
            except (InvalidSignature, binascii.Error, ValueError):
                return False
        expected = hmac_hex(self.hmac_secret, payload)
        return hmac.compare_digest(expected, signature.lower()) and len(signature) == 64


def hmac_hex(secret, payload):
    return hmac.new(secret.encode(), payload.encode(), hashlib.sha256).hexdigest()


def load_ed25519_public(text):
    """A public key from PEM text or 64 hex digits."""
    text = text.strip()
    if text.startswith("-----BEGIN"):
        key = serialization.load_pem_public_key(text.encode())
        if not isinstance(key, Ed25519PublicKey):
            raise ValueError("not an Ed25519 public key")
        return key
    return Ed25519PublicKey.from_public_bytes(bytes.fromhex(text))


def split_signed_query(raw_query):
    """Splits a raw (still percent-encoded) query into the signed text and the decoded signature.

    The venue signs the query exactly as sent, less the trailing "&signature=..." member.
    Returns (payload, signature or None).
    """
    marker = "signature="
    idx = raw_query.rfind(marker)
    if idx < 0 or (idx > 0 and raw_query[idx - 1] != "&"):
        return raw_query, None
    payload = raw_query[: idx - 1] if idx > 0 else ""
    sig = urllib.parse.unquote(raw_query[idx + len(marker):])
    return payload, sig


def ws_payload(params):
    """The signed text of a WebSocket API request: every parameter but the signature,
    sorted by key, written key=value and joined with '&'."""
    parts = []
    for k in sorted(params):
        if k == "signature":
            continue
        v = params[k]
        if isinstance(v, bool):
            v = "true" if v else "false"
        parts.append(f"{k}={v}")
    return "&".join(parts)
