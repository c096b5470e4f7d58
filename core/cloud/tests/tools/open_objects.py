#!/usr/bin/python3
"""Opens the file objects that the fake sync service holds from their byte layout alone, and prints
every version as one JSON list (in listing order): id, version, deleted, name, digest, the content's
SHA-256 as computed here (upper-case hex), its length, the content itself (Base64), and whether the
object id is the one an import of that header derives.

Keys: HMAC-SHA256 under the vault key of "Tarnwick/objects/v1/" + space + "/" + purpose; the content key
of a version has the purpose "file/" + object + "/" + operation + "/" + version + "/" + length + "/" +
"True" or "False" (GUIDs as 32 lower-case hex digits), an import's object id "import/" + the upper-case
hex SHA-256 of the header JSON, its first 16 bytes read as a GUID whose first three fields are
little-endian. Sealed part: nonce (12) | AES-256-GCM tag (16) | ciphertext, associated data the part
number as a 4-byte big-endian signed integer; the header is part -1. Parts hold 1 MiB.

usage: open_objects.py KEY_HEX SPACE DUMP_JSON   (the answer of GET /_fake/objects)
"""
import base64
import hashlib
import hmac
import json
import struct
import sys
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PART = 1048576
key = bytes.fromhex(sys.argv[1])
space = sys.argv[2]
with open(sys.argv[3], encoding="utf-8") as f:
    store = json.load(f)[space]


def derived(purpose):
    return hmac.new(key, ("Tarnwick/objects/v1/" + space + "/" + purpose).encode("utf-8"), hashlib.sha256).digest()


def opened(cipher, sealed, number):
    return cipher.decrypt(sealed[:12], sealed[28:] + sealed[12:28], struct.pack(">i", number))


out = []
for object_id, versions in store["objects"].items():
    for v in versions:
        operation = uuid.UUID(v["operation"]).hex
        purpose = "file/%s/%s/%d/%d/%s" % (object_id, operation, v["version"], v["length"],
                                           "True" if v["deleted"] else "False")
        cipher = AESGCM(derived(purpose))
        header = opened(cipher, base64.b64decode(v["header"]), -1)
        entry = {"id": object_id, "version": v["version"], "deleted": v["deleted"], "length": v["length"]}
        if v["deleted"]:
            entry["header"] = header.decode("ascii")
            out.append(entry)
            continue
        info = json.loads(header.decode("utf-8"))
        parts = store["operations"][operation]["parts"]
        content = b"".join(opened(cipher, base64.b64decode(parts[str(i)]), i)
                           for i in range((v["length"] + PART - 1) // PART))
        h = hashlib.sha256(header).hexdigest().upper()
        entry.update({"name": info["Name"], "digest": info["Digest"],
                      "sha256": hashlib.sha256(content).hexdigest().upper(), "size": len(content),
                      "content": base64.b64encode(content).decode(),
                      "importId": uuid.UUID(bytes_le=derived("import/" + h)[:16]).hex == object_id})
        out.append(entry)
out.sort(key=lambda e: (e["id"], e["version"]))
sys.stdout.write(json.dumps(out, ensure_ascii=False))
