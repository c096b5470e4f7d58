#!/usr/bin/env python3
"""Reads a vault export archive with Python's zipfile, independently of the program that wrote it.

Usage: read_export.py ARCHIVE [FORBIDDEN ...]
Prints one JSON object: "bad" (the first entry whose CRC fails, or null), "entries" in archive order
(name, compression method, size, UTF-8 name flag, upper-case SHA-256 of the content, whether it starts
with a byte order mark), "manifest" (Tarnwick.json parsed by the json module) and "manifestText",
"texts" (the two organizer files), and "found": the FORBIDDEN texts that occur in any entry's content
or name.
"""
import hashlib
import json
import sys
import zipfile


def main():
    path, forbidden = sys.argv[1], sys.argv[2:]
    found = set()
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        entries = []
        texts = {}
        manifest = None
        for info in archive.infolist():
            data = archive.read(info)
            entries.append({"name": info.filename, "method": info.compress_type, "size": info.file_size,
                            "utf8": bool(info.flag_bits & 0x800),
                            "sha256": hashlib.sha256(data).hexdigest().upper(),
                            "bom": data.startswith(b"\xef\xbb\xbf")})
            for text in forbidden:
                if text.encode("utf-8") in data or text in info.filename:
                    found.add(text)
            if info.filename in ("Contacts.vcf", "Calendars.ics"):
                texts[info.filename] = data.decode("utf-8")
            if info.filename == "Tarnwick.json":
                manifest = data.decode("utf-8")
    print(json.dumps({"bad": bad, "entries": entries, "manifest": json.loads(manifest) if manifest else None,
                      "manifestText": manifest, "texts": texts, "found": sorted(found)}))


if __name__ == "__main__":
    main()
