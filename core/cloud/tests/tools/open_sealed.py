#!/usr/bin/python3
"""Opens a sealed settings blob from its byte layout alone and prints its JSON in canonical form.

Layout: nonce (12) | AES-256-GCM tag (16) | ciphertext; associated data "Tarnwick:settings:v1:" and
the revision in decimal. Plaintext: JSON, or the byte 2, the JSON length (int32 little-endian) and
one Brotli stream.

The key is the vault key itself, or derived from it: "--delta" for a delta1 patch (HMAC-SHA256 under
the vault key of "Tarnwick:settings-delta:v1"), "--profile SPACE" for the base of a detached vault
(HMAC-SHA256 under the vault key of "Tarnwick/objects/v1/" + space + "/profile:settings:").

usage: open_sealed.py [--delta | --profile SPACE] KEY_HEX REVISION BLOB_PATH
"""
import hashlib
import hmac
import json
import struct
import sys

import brotli
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

args = sys.argv[1:]
derive = None
if args[0] == "--delta":
    derive, args = "Tarnwick:settings-delta:v1", args[1:]
elif args[0] == "--profile":
    derive, args = "Tarnwick/objects/v1/" + args[1] + "/profile:settings:", args[2:]
key = bytes.fromhex(args[0])
if derive is not None:
    key = hmac.new(key, derive.encode("utf-8"), hashlib.sha256).digest()
revision = int(args[1])
with open(args[2], "rb") as f:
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
