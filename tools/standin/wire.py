"""The service's wire form, written independently of the client.

A message is a 20-character printable prefix followed by the Base64 text of
AES-256-CBC (PKCS#7) ciphertext. Key = SHA-256(prefix[0:15]);
IV = SHA-256(prefix[5:20])[:16].
"""
import base64
import hashlib
import json
import secrets

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PREFIX_LEN = 20


def _key_iv(prefix: bytes):
    key = hashlib.sha256(prefix[0:15]).digest()
    iv = hashlib.sha256(prefix[5:20]).digest()[:16]
    return key, iv


def random_prefix() -> bytes:
    return bytes(0x21 + secrets.randbelow(94) for _ in range(PREFIX_LEN))


def encrypt(plain: bytes, prefix: bytes = None) -> bytes:
    prefix = prefix or random_prefix()
    key, iv = _key_iv(prefix)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return prefix + base64.b64encode(enc.update(padded) + enc.finalize())


def decrypt(message: bytes) -> bytes:
    if len(message) < PREFIX_LEN:
        raise ValueError("too short")
    prefix, text = message[:PREFIX_LEN], message[PREFIX_LEN:]
    key, iv = _key_iv(prefix)
    data = base64.b64decode(b"".join(text.split()), validate=False)
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def encrypt_json(obj) -> bytes:
    return encrypt(json.dumps(obj, ensure_ascii=False, indent=4).encode("utf-8"))


def decrypt_json(message: bytes):
    return json.loads(decrypt(message).decode("utf-8"))
