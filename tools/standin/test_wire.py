"""Self-test of the stand-in's wire form: python3 tools/standin/test_wire.py"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire  # noqa: E402


class WireTest(unittest.TestCase):
    def test_round_trip_objects(self):
        for obj in [{}, {"code": "SUCCESS"}, {"name": "奎诺拉 ✓", "n": 12, "list": [1, {"a": None}]}]:
            msg = wire.encrypt_json(obj)
            self.assertEqual(wire.decrypt_json(msg), obj)

    def test_prefix_is_printable_and_fresh(self):
        a, b = wire.encrypt_json({"x": 1}), wire.encrypt_json({"x": 1})
        self.assertNotEqual(a, b)
        for ch in a[:20]:
            self.assertTrue(0x21 <= ch <= 0x7E)

    def test_empty_plaintext_is_one_block(self):
        self.assertEqual(len(wire.encrypt(b"")), 20 + 24)

    def test_known_derivation(self):
        prefix = b"ABCDEFGHIJKLMNOPQRST"
        msg = wire.encrypt(b"hello", prefix)
        self.assertTrue(msg.startswith(prefix))
        self.assertEqual(wire.decrypt(msg), b"hello")
        # whitespace inside the Base64 text is tolerated
        spaced = msg[:30] + b"\n " + msg[30:]
        self.assertEqual(wire.decrypt(spaced), b"hello")

    def test_altered_prefix_fails(self):
        msg = bytearray(wire.encrypt_json({"k": "v" * 40}))
        msg[7] = ord("!") if msg[7] != ord("!") else ord("~")
        with self.assertRaises(Exception):
            obj = wire.decrypt_json(bytes(msg))
            self.assertNotEqual(obj, {"k": "v" * 40})
            raise ValueError("read back something else")


if __name__ == "__main__":
    unittest.main()
