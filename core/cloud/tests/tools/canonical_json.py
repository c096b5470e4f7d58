#!/usr/bin/python3
"""Reads a JSON file with Python's own json module and prints it in canonical form.

usage: canonical_json.py PATH
"""
import json
import sys

with open(sys.argv[1], "rb") as f:
    doc = json.loads(f.read().decode("utf-8"))
sys.stdout.write(json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
