"""Payload cipher of the command channel: AES-128-CBC, fixed key, zero IV,
zero padding, standard Base64 on the wire."""

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = b"lumenhollowcrest"
_IV = bytes(16)
_B64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_B64_INDEX = {c: i for i, c in enumerate(_B64_ALPHABET)}


def zero_pad(data: bytes) -> bytes:
    """Pads with zero bytes to a multiple of 16; nothing is added when already aligned."""
    rest = len(data) % 16
    return data if rest == 0 else data + bytes(16 - rest)


def aes_encrypt(data: bytes) -> bytes:
    enc = Cipher(algorithms.AES(KEY), modes.CBC(_IV)).encryptor()
    return enc.update(zero_pad(data)) + enc.finalize()


def aes_decrypt(data: bytes) -> bytes:
    # A trailing partial block is malformed input; it is dropped.
    data = data[: len(data) - len(data) % 16]
    if not data:
        return b""
    dec = Cipher(algorithms.AES(KEY), modes.CBC(_IV)).decryptor()
    return dec.update(data) + dec.finalize()


def b64_encode(data: bytes) -> str:
    import base64
    return base64.b64encode(data).decode("ascii")


def b64_decode_lenient(text: str) -> bytes:
    """Decodes up to the first '=' or non-alphabet character; a final group of
    k characters gives k-1 bytes, so cut-short input never raises."""
    bits = 0
    nbits = 0
    out = bytearray()
    for ch in text:
        value = _B64_INDEX.get(ch)
        if value is None:
            break
        bits = (bits << 6) | value
        nbits += 6
        if nbits >= 8:
            nbits -= 8
            out.append((bits >> nbits) & 0xFF)
            bits &= (1 << nbits) - 1
    return bytes(out)


def encrypt_text(text: str) -> str:
    """What the dongle publishes: UTF-8 text plus one terminating zero byte."""
    return b64_encode(aes_encrypt(text.encode("utf-8") + b"\0"))


def decrypt_payload(payload) -> str:
    """Deciphers a received payload to the text before the first zero byte."""
    if isinstance(payload, (bytes, bytearray)):
        # The sender's library treats the payload as a zero-terminated text.
        payload = bytes(payload).split(b"\0", 1)[0].decode("ascii", errors="replace")
    plain = aes_decrypt(b64_decode_lenient(payload))
    plain = plain.split(b"\0", 1)[0]
    return plain.decode("utf-8", errors="replace")
