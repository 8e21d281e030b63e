#!/usr/bin/env python3
"""Writes WinZip AES archives with an implementation of its own (Python's cryptography for AES,
HMAC and PBKDF2), so the restore's decryption is checked against code it shares nothing with:

  aes.zip       AE-1 and AE-2 entries, stored and deflated, with 128-, 192- and 256-bit keys, of
                sizes around the AES block and the reader's buffers, and large enough to be
                decrypted ahead of their inflating; the password is "pässword".
  expected/     the plain bytes of each entry, under its name.
  bad-crc.zip   one AE-1 entry whose data authenticates but whose checksum is wrong.

Usage: make_aes_archives.py <folder>
"""
import hashlib
import hmac
import os
import random
import struct
import sys
import zlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

PASSWORD = "pässword".encode("utf-8")


def encrypt(data, strength, rng):
    key_bytes = 8 * (strength + 1)
    salt = bytes(rng.getrandbits(8) for _ in range(key_bytes // 2))
    derived = PBKDF2HMAC(hashes.SHA1(), 2 * key_bytes + 2, salt, 1000).derive(PASSWORD)
    aes_key, mac_key, verifier = derived[:key_bytes], derived[key_bytes:2 * key_bytes], derived[2 * key_bytes:]
    ecb = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
    blocks = (len(data) + 15) // 16
    counters = b"".join(block.to_bytes(16, "little") for block in range(1, blocks + 1))
    stream = ecb.update(counters)[:len(data)]
    out = (int.from_bytes(data, "little") ^ int.from_bytes(stream, "little")).to_bytes(len(data), "little")
    code = hmac.new(mac_key, out, hashlib.sha1).digest()[:10]
    return salt + verifier + out + code


def write_zip(path, entries):
    """entries: (name, plain bytes, strength 1-3, AE version, method 0 or 8, crc override or None)."""
    rng = random.Random(path)
    body = bytearray()
    directory = bytearray()
    for name, plain, strength, version, method, crc_override in entries:
        packed = plain
        if method == 8:
            deflater = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = deflater.compress(plain) + deflater.flush()
        data = encrypt(packed, strength, rng)
        crc = zlib.crc32(plain) if version == 1 else 0
        if crc_override is not None:
            crc = crc_override
        extra = struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, method)
        encoded = name.encode("utf-8")
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 51, 0x0801, 99, 0, 0x21, crc, len(data), len(plain),
                            len(encoded), len(extra)) + encoded + extra + data
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 51, 0x0801, 99, 0, 0x21, crc, len(data),
                                 len(plain), len(encoded), len(extra), 0, 0, 0, 0o100644 << 16, offset)
        directory += encoded + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    with open(path, "wb") as f:
        f.write(bytes(body) + bytes(directory) + end)


def main():
    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "expected"), exist_ok=True)
    rng = random.Random(75)
    words = b"the rain taps on the window while the fire crackles \xe7\x81\xaf\xe5\xa1\x94 "
    entries = []
    for size in (0, 1, 15, 16, 17, 4099, (1 << 20) - 5, (1 << 20) + 21, 3 * (1 << 20) + 7, 9 * (1 << 20) + 3):
        for strength, version, method in ((3, 2, 8), (1, 1, 0), (2, 1, 8), (3, 2, 0)):
            text = size % 2 == 1 or method == 0
            plain = (words * (size // len(words) + 1))[:size] if text else rng.randbytes(size)
            if size > (4 << 20) and method == 8:
                # Text that does not compress to nothing, large enough to be decrypted ahead.
                plain = bytes(b ^ (i * 7 % 3) for i, b in enumerate(plain[:1 << 16])) * (size // (1 << 16)) + plain[:size % (1 << 16)]
            name = f"e{size}-aes{64 * (strength + 1)}-ae{version}-m{method}.bin"
            entries.append((name, plain, strength, version, method, None))
            with open(os.path.join(folder, "expected", name), "wb") as f:
                f.write(plain)
    write_zip(os.path.join(folder, "aes.zip"), entries)
    write_zip(os.path.join(folder, "bad-crc.zip"), [("note.txt", b"authentic, but for its checksum", 3, 1, 8, 0x1234)])


if __name__ == "__main__":
    main()
