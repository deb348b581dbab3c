"""The dongle's side of the HID authentication: an Ed25519 key pair per
exchange; the dongle sends its public key (m1) and its signature (m3) over
the identity digest of (server identity, m1), and checks the host's
signature (m2) over the digest of (client identity, m0)."""

import hashlib

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CLIENT_IDENTITY = b"uxeojb_xjrljf_ztdlxf"
SERVER_IDENTITY = b"zujygw_rwxfpm_fucglq"

# The project's test salts (farrow/common/constants/project_constants.h,
# kIdentitySaltOdd / kIdentitySaltEven); public test material.
SALT_ODD = bytes((
    0xaf, 0x48, 0xcd, 0x28, 0xc2, 0xc1, 0x63, 0x4f,
    0x73, 0xf7, 0xe1, 0xcd, 0xc9, 0x06, 0x01, 0x2d,
    0x2d, 0x1a, 0x34, 0xb9, 0xca, 0x7e, 0x9b, 0x54,
    0x26, 0x68, 0xb5, 0x2d, 0x5d, 0x3f, 0xc0, 0x02,
    0xdb, 0x36, 0x59, 0x47, 0xf0, 0xd3, 0x9d, 0x9d,
    0xc2, 0x39, 0xda, 0xa5, 0xc3, 0x73, 0x1f, 0x67,
    0xf5, 0x1f, 0x37, 0x03, 0x38, 0x34, 0x78, 0x38,
    0x90, 0x8b, 0x1c, 0x25, 0x20, 0x4a, 0xc2, 0xc7,
))
SALT_EVEN = bytes((
    0xb5, 0x94, 0x9d, 0xa1, 0xed, 0xf8, 0x12, 0xee,
    0xee, 0xdd, 0x61, 0x56, 0xf9, 0xde, 0x67, 0x8c,
))


def identity_digest(identity: bytes, public_key: bytes) -> bytes:
    identity = identity[:255]
    salt = SALT_ODD if len(identity) % 2 else SALT_EVEN
    return hashlib.sha512(identity + salt + public_key).digest()


class DongleKeyExchange:
    """One exchange: a fresh key pair, the host's m0 once it arrives."""

    def __init__(self, server_identity: bytes = SERVER_IDENTITY, client_identity: bytes = CLIENT_IDENTITY):
        self.server_identity = server_identity
        self.client_identity = client_identity
        self._key = Ed25519PrivateKey.generate()
        self.m1 = self._key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        self.m0 = None

    def m3(self, wrong: bool = False) -> bytes:
        """The dongle's signature; wrong: over the digest of the client identity."""
        identity = self.client_identity if wrong else self.server_identity
        return self._key.sign(identity_digest(identity, self.m1))

    def check_m2(self, m2: bytes) -> bool:
        """The host's signature over the digest of (client identity, m0)."""
        if self.m0 is None or len(m2) != 64:
            return False
        try:
            Ed25519PublicKey.from_public_bytes(self.m0).verify(
                m2, identity_digest(self.client_identity, self.m0))
            return True
        except (InvalidSignature, ValueError):
            return False
