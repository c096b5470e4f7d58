#!/usr/bin/python3
"""Opens a sealed settings blob from its byte layout alone and prints its JSON in canonical form.

Layout: nonce (12) | AES-256-GCM tag (16) | ciphertext; associated data "Tarnwick:settings:v1:" and
the revision in decimal. Plaintext: JSON, or the byte 2, the JSON length (int32 little-endian) and
one Brotli stream.

usage: open_sealed.py KEY_HEX REVISION BLOB_PATH
"""
import json
import struct
import sys

import brotli
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = bytes.fromhex(sys.argv[1])
revision = int(sys.argv[2])
with open(sys.argv[3], "rb") as f:
    blob = f.read()
nonce, tag, ciphertext = blob[:12], blob[12:28], blob[28:]
associated = ("Tarnwick:settings:v1:" + str(revision)).encode("ascii")
encoded = AESGCM(key).decrypt(nonce, ciphertext + tag, associated)
if encoded[0] == 2:
    (length,) = struct.unpack("<i", encoded[1:5])
    text = brotli.decompress(encoded[5:])
    if len(text) != length:
        sys.exit("declared length %d, stream holds %d" % (length, len(text)))
else:
    text = encoded
doc = json.loads(text.decode("utf-8"))
sys.stdout.write(json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
