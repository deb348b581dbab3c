import base64
import shutil
import subprocess
import unittest

from tests import helpers  # noqa: F401  (sets the import path)
from vdongle import codec


class CodecTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("openssl"), "openssl not installed")
    def test_matches_openssl(self):
        # The peer's C++ side uses OpenSSL; an independent encipherment must agree.
        text = '{"backTopic":"org/tarnbus/cmd_executor_k3x9a","cmd":"ls"}'
        plain = codec.zero_pad(text.encode() + b"\0")
        ref = subprocess.run(
            ["openssl", "enc", "-aes-128-cbc", "-K", codec.KEY.hex(),
             "-iv", "00000000000000000000000000000000", "-nopad"],
            input=plain, capture_output=True, check=True).stdout
        self.assertEqual(codec.KEY.hex(), "6c756d656e686f6c6c6f776372657374")
        self.assertEqual(codec.encrypt_text(text), base64.b64encode(ref).decode())
        self.assertEqual(codec.decrypt_payload(base64.b64encode(ref)), text)

    def test_known_vector(self):
        # printf 'ls' plus 14 zero bytes | openssl enc -aes-128-cbc -K <key hex> -iv 0... -nopad | base64
        self.assertEqual(codec.encrypt_text("ls"), "DMBaND3gXj0VhzPWAD79Ng==")
        self.assertEqual(codec.decrypt_payload("DMBaND3gXj0VhzPWAD79Ng=="), "ls")

    def test_cipher_length_follows_zero_padding(self):
        # (plain length, Base64 length): the terminating zero byte counts.
        for n, b64_len in ((0, 24), (15, 24), (16, 44), (31, 44), (32, 64)):
            with self.subTest(n=n):
                out = codec.encrypt_text("x" * n)
                self.assertEqual(len(out), b64_len)
                self.assertEqual(len(base64.b64decode(out)) % 16, 0)

    def test_round_trips(self):
        for text in ("", "ls", "a" * 16, "中文 dongle ✓", 'echo "q\\"" \n > /tmp/x', "x" * 5000):
            with self.subTest(text=text[:20]):
                self.assertEqual(codec.decrypt_payload(codec.encrypt_text(text)), text)
                self.assertEqual(codec.decrypt_payload(codec.encrypt_text(text).encode()), text)

    def test_lenient_base64(self):
        cases = (
            ("QUJD", b"ABC"),
            ("QUI=", b"AB"),
            ("QUI", b"AB"),      # 3 characters give 2 bytes
            ("QQ", b"A"),
            ("Q", b""),
            ("QUJD RUY=", b"ABC"),  # a space stops decoding
            ("QUJD\nRUY=", b"ABC"),
            ("QU=JD", b"A"),
            ("", b""),
        )
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(codec.b64_decode_lenient(text), expected)

    def test_decrypt_of_text_without_terminator_returns_all_bytes(self):
        # What the manual tool sends for a 16-byte text: no zero byte at all.
        raw = codec.aes_encrypt(b"0123456789abcdef")
        self.assertEqual(codec.decrypt_payload(base64.b64encode(raw).decode()), "0123456789abcdef")

    def test_malformed_input_never_raises(self):
        for text in ("!!!", "abc", "QUJDRA==", "////" * 5, b"\xff\x00"):
            with self.subTest(text=text):
                self.assertIsInstance(codec.decrypt_payload(text), str)

    def test_payload_read_as_zero_terminated_text(self):
        good = codec.encrypt_text("ps")
        self.assertEqual(codec.decrypt_payload(good.encode() + b"\0garbage"), "ps")


if __name__ == "__main__":
    unittest.main()
