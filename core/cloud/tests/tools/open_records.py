#!/usr/bin/python3
"""Opens staged organizer parts from their byte layout alone and prints the records as one JSON object
(key to value, keys sorted).

Keys: HMAC-SHA256 under the vault key of "Tarnwick/objects/v1/" + space + "/" + purpose; the purpose
of a record id is "organizer:id:" + key, of a version's key "organizer:data:" + id + "/" + tag + "/" +
part count. Part: nonce (12) | AES-256-GCM tag (16) | ciphertext, associated data the part number as
4 bytes big-endian. Record plaintext: length (uint32 little-endian) | Brotli stream of key, NUL, value.

usage: open_records.py KEY_HEX SPACE REQUESTS_JSON   (a list of staging request bodies)
"""
import base64
import hashlib
import hmac
import json
import struct
import sys

import brotli
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = bytes.fromhex(sys.argv[1])
space = sys.argv[2]
with open(sys.argv[3], encoding="utf-8") as f:
    bodies = json.load(f)


def derived(purpose):
    return hmac.new(key, ("Tarnwick/objects/v1/" + space + "/" + purpose).encode("utf-8"), hashlib.sha256).digest()


versions = {}
for body in bodies:
    for part in body["parts"]:
        if not part["tag"]:
            continue
        versions.setdefault((part["id"], part["tag"], part["count"]), {})[part["index"]] = base64.b64decode(part["data"])

records = {}
for (record, tag, count), parts in versions.items():
    cipher = AESGCM(derived("organizer:data:%s/%s/%d" % (record, tag, count)))
    plain = b"".join(cipher.decrypt(parts[i][:12], parts[i][28:] + parts[i][12:28], struct.pack(">I", i))
                     for i in range(count))
    (length,) = struct.unpack("<I", plain[:4])
    text = brotli.decompress(plain[4:])
    if len(text) != length:
        sys.exit("declared length %d, stream holds %d" % (length, len(text)))
    name, value = text.split(b"\0", 1)
    if derived("organizer:id:" + name.decode("utf-8")).hex().upper() != record:
        sys.exit("record id does not match its key")
    records[name.decode("utf-8")] = value.decode("utf-8")
sys.stdout.write(json.dumps(records, sort_keys=True, ensure_ascii=False))
