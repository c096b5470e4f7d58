#!/usr/bin/python3
"""A fake of the sync service for the tests, written from the protocol: paths under "/v2/", JSON
bodies, bearer tokens, status codes and Retry-After.

It listens on 127.0.0.1 at a free port, writes "port=N" to the file given by --port-file, and ends
when its standard input closes (so it dies with the test program that started it).

Besides the protocol it answers a few control requests under "/_fake/" (never used by the client):
  POST /_fake/script    one scripted answer (JSON): {"method", "path", "status", "headers", "body",
                        "bodySize", "bodyBase64" (raw bytes), "chunked", "trickle": {"count", "seconds"}, "delay", "drop",
                        "hold", "commit", "late", "times"} for a "path", or for every path a "pattern"
                        (a regular expression) matches from its start; it serves the next matching
                        requests ("times", default 1) in place of the protocol answer. With "hold"
                        the body goes out as one chunk and the answer stays open that many seconds.
                        With "commit" the protocol handles the request first (a write commits) and
                        its answer is dropped: a client held or cut off then has lost the answer of
                        a write that took place. With "late" the protocol's own answer goes
                        out after the delay (a slow service).
  POST /_fake/feed      lines for the change feed: {"revision": N}, {"objects": N}, {"line": text} or
                        {"end": true}; every feed stream sends all of them from the first, in order.
  GET  /_fake/requests  every request seen so far: method, path, peer (the client's port), headers, body.
  POST /_fake/reset     forgets scripts and requests (the accounts stay).
  GET  /_fake/mail      the verification mails sent so far: email, ticket, marker, code.
  POST /_fake/deliver   {"command": [argv]} (or null): each verification mail from now on is also
                        handed on standard input to that program with its address as the last
                        argument (a test mailbox's delivery, e.g. doveadm save -u).
  POST /_fake/organizer {"pageSize": N}: the most parts of one organizer page (256 when reset).
  POST /_fake/storage   {"space", "storage"}: the storage state GET "storage" answers for that space.
  GET  /_fake/objects   the file object store of every space: versions as listed, and every write
                        operation with its parts (Base64).

The protocol it keeps in memory: accounts (POST "accounts", or e-mail verification: "verification/start",
"check" and "finish", which keep the wrapped vault key and its proof and compare the proof at recovery),
invitations ("invite", "invite/ready", "join"), the vault's devices ("devices", "devices/{id}"), the
organizer records of the vault (POST "organizer" stages parts for an operation; PUT "settings" with the
same operation and the current revision commits them as the next revision; GET "organizer" lists the
parts that lead from one revision to another, the pending operation's staged parts added, in pages of
at most pageSize parts and about 1.4 MB), the past versions of each organizer record (every committed
version of a record is kept with its revision, tag, part count, the time it was committed ("touched")
and the time the service drops it ("expires", 30 days later); GET "organizer/{id}/history?revision=R&before=B"
lists those below both R and B, newest first, at most 11, and GET
"organizer/{id}/history/{revision}/{part}?revision=R" answers one sealed part of one as raw bytes; 412
for an unknown R, 404 for an unknown version or part) and the storage state (GET "storage", 404 without one);
change feed ("changes": an event stream with a keep-alive comment every 0.2 s) and leases ("leases",
"leases/{id}": a key set granted to one device at a time, confirmed while held).
The settings vault ("settings", see the block of handlers below the organizer's):
  Versions: every accepted write becomes the next revision, kept as sent: a whole blob (PUT without
  "format", or a block commit, whose request carries no format: always whole) or a delta1 patch (PUT
  "settings?format=delta1&blocks=1"). The fake never opens them (it holds no key).
  Delta rule: GET "settings?format=delta1&...&since=N" answers the last whole version at or below the
  current revision as the base ("start", its blob in "data", or a "checkpoint" with "large" when it came
  in blocks) and every later patch in order; the base is left out when since equals start (the caller
  holds it). A patch is refused (budget 0, 413) once 16 follow the base. With {"delta": false} an
  attached vault whose current version is a whole inline blob is answered in the non-delta form
  ("patches" null, the blob at "revision"); a detached vault is always answered in delta form, and a
  non-delta answer carries no organizer records.
  Writes: "revision" names the base; another than the current one is 412 (PUT, block start, block,
  commit). A patch over the budget, an inline blob over 1,500,000 bytes and a block upload over the
  block limit (0 without receipts) are 413. A write with a "root" detaches the vault (409 unless it may
  be detached); "activated" is the revision of the first detached write. Staged organizer parts of the
  same operation are committed with it.
  Receipt rule: with receipts on, every committed write is remembered by its operation (base revision
  and SHA-256 of its payload); POST "settings/recover" answers {"committed": true} for exactly that
  operation, base and digest, false otherwise; with receipts off it answers 404.
  Blocks: POST "settings/blocks" starts (or resumes) the upload of an operation and answers the first
  block it lacks as {"next"}; PUT "settings/blocks/<32 digits>/<n>" takes {"data"} of one block of the
  exact size; POST "settings/blocks/commit" checks every block and the digest; GET
  "settings/blocks/<id>/<n>" gives one block of a large version as raw bytes (404 for an unknown id).
  POST /_fake/settings sets {"budget", "receipts", "blockLimit", "canDetach", "organizerV2", "delta"}
  (reset to 65536, true, 33554432, true, false, true).
A device is known by the SHA-256 of its bearer token; an unknown or revoked token gets 401. With
--mail-dir, each verification mail is also written there as a message file with its
"X-Tarnwick-Verification" header, for a test mailbox to deliver.
"""
import argparse
from email.utils import formatdate
import base64
import hashlib
import hmac
import io
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

READY_ANSWER = "tarnwick-v2"

lock = threading.Lock()
scripts = []
requests = []
mail_dir = None
mail_command = [None]  # argv each verification mail is piped to, its address appended

# The protocol's state.
spaces = {}         # space -> {"name", "email", "wrapped", "proof", "password", "devices": {id: name}}
tokens = {}         # token hash -> (space, device id)
emails = {}         # e-mail address (lower case) -> space
tickets = {}        # ticket -> {"email", "recover", "code"}
grants = {}         # grant -> {"email", "recover"}
invitations = {}    # pairing proof -> {"space", "wrapped"}
mails = []          # verification mails sent
page_size = [256]   # most parts of one organizer page
PAGE_BYTES = 1400000
HISTORY_PAGE = 11             # most entries of one history answer
HISTORY_SECONDS = 30 * 86400  # how long a past version is kept
feed = []           # lines of the change feed, None for its end
feed_changed = threading.Condition(lock)
SETTINGS_DEFAULTS = {"budget": 65536, "receipts": True, "blockLimit": 33554432, "canDetach": True,
                     "organizerV2": False, "delta": True}
settings_config = dict(SETTINGS_DEFAULTS)   # what the settings vault grants (POST /_fake/settings)
leases = {}         # lease id (32 lower-case digits) -> {"keys": set, "holder": (space, device)}


def new_device(space, name, token_hash):
    device = str(uuid.uuid4())
    spaces[space]["devices"][device] = name
    tokens[token_hash] = (space, device)
    return device


def created(space, device, wrapped=None):
    return {"space": space, "id": device, "name": spaces[space]["name"], "wrapped": wrapped}


def member(request, name):
    """The member of a request object, its name matched without regard to case."""
    if not isinstance(request, dict):
        return None
    for key, value in request.items():
        if key.lower() == name.lower():
            return value
    return None


def send_mail(email, marker, code):
    mails.append({"email": email, "marker": marker, "code": code})
    message = ("From: Tarnwick <no-reply@tarnwick.test>\r\nTo: %s\r\nSubject: Code Tarnwick\r\n"
               "Date: %s\r\nMessage-ID: <%s@tarnwick.test>\r\nX-Tarnwick-Verification: %s\r\n"
               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
               "Votre code Tarnwick : %s\r\n" % (email, formatdate(), marker, marker, code))
    if mail_dir:
        name = os.path.join(mail_dir, "%s.eml" % marker)
        with open(name + ".tmp", "w") as f:
            f.write(message)
        os.replace(name + ".tmp", name)
    if mail_command[0]:
        deliver(mail_command[0] + [email], message)


def deliver(argv, message):
    # The mailbox's own delivery program (a test's doveadm save); its user lookup may not answer yet
    # under load, so a failed delivery is tried again a few times.
    for attempt in range(1, 6):
        if subprocess.run(argv, input=message.encode(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.2 * attempt)
    print("fake_sync: delivery failed: %s" % argv[-1], file=sys.stderr)


def take_script(method, path):
    with lock:
        for script in scripts:
            matches = script.get("path") == path or \
                ("pattern" in script and re.match(script["pattern"], path) is not None)
            if matches and script.get("method", method) == method:
                script["times"] = script.get("times", 1) - 1
                if script["times"] <= 0:
                    scripts.remove(script)
                return script
    return None


def vault_of(space):
    """The organizer state of a space: committed snapshots by revision (id -> (tag, count, parts)) and
    the parts staged per operation."""
    return spaces[space].setdefault("vault", {"revision": 0, "snapshots": {0: {}}, "staged": {}})


def applied(snapshot, parts):
    """The snapshot with staged parts laid over it: a removal drops its id, a version replaces it."""
    result = dict(snapshot)
    versions = {}
    for part in parts:
        record, tag = member(part, "id"), member(part, "tag")
        if not tag:
            result.pop(record, None)
            versions.pop(record, None)
            continue
        version = versions.setdefault(record, {"tag": tag, "count": member(part, "count"), "data": {}})
        if version["tag"] != tag:
            version.update({"tag": tag, "count": member(part, "count"), "data": {}})
        version["data"][member(part, "index")] = member(part, "data")
    for record, version in versions.items():
        if len(version["data"]) == version["count"]:
            result[record] = (version["tag"], version["count"], [version["data"][i] for i in range(version["count"])])
    return result


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None, chunked=False):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), 65536):
                part = body[start:start + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path

        if path.startswith("/_fake/"):
            return self.control(path, body)

        with lock:
            requests.append({"method": self.command, "path": path, "peer": self.client_address[1],
                             "headers": dict(self.headers.items()),
                             # File object parts are binary and can be large: only their size is kept.
                             "body": "" if path.startswith("/v2/objects/") and len(body) > 65536
                             else body.decode("utf-8", "replace"),
                             "bodySize": len(body)})

        script = take_script(self.command, path)
        if script is not None:
            if script.get("commit"):
                answered = self.wfile
                self.wfile = io.BytesIO()
                try:
                    self.protocol(path, body)
                finally:
                    self.wfile = answered
            time.sleep(script.get("delay", 0))
            if script.get("late"):
                return self.protocol(path, body)
            if script.get("drop"):
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            if "trickle" in script:
                return self.trickle(script.get("status", 200), script["trickle"])
            if "hold" in script:
                return self.hold(script)
            payload = script.get("body", "").encode("utf-8")
            if "bodyBase64" in script:
                payload = base64.b64decode(script["bodyBase64"])
            if "bodySize" in script:
                payload = b"x" * script["bodySize"]
            return self.answer(script.get("status", 200), payload, script.get("headers"), script.get("chunked", False))
        return self.protocol(path, body)

    def trickle(self, status, chunks):
        # One line every "seconds", as a change feed does: a streamed answer outlives the time limit.
        self.send_response(status)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        for _ in range(chunks["count"]):
            time.sleep(chunks["seconds"])
            self.wfile.write(b"5\r\ntick\n\r\n")
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def hold(self, script):
        self.send_response(script.get("status", 200))
        for name, value in (script.get("headers") or {}).items():
            self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        payload = script.get("body", "").encode("utf-8")
        if payload:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(payload), payload))
        self.wfile.flush()
        time.sleep(script["hold"])
        self.wfile.write(b"0\r\n\r\n")

    def changes(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        sent = 0
        try:
            while True:
                with lock:
                    if sent == len(feed):
                        feed_changed.wait(0.2)
                    lines = feed[sent:]
                    sent += len(lines)
                if not lines:
                    lines = [": keep-alive"]
                for line in lines:
                    if line is None:
                        self.wfile.write(b"0\r\n\r\n")
                        self.wfile.flush()
                        return
                    data = (line + "\n").encode("utf-8")
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
        except OSError:
            self.close_connection = True

    def lease(self, caller, request):
        keys, generation = member(request, "keys"), member(request, "generation")
        if not isinstance(keys, list) or not keys or not all(isinstance(k, str) for k in keys):
            return self.json(400, {"error": "keys"})
        keys = set(keys)
        if generation is not None:
            held = leases.get(str(generation).replace("-", "").lower())
            if held is None or held["holder"] != caller or held["keys"] != keys:
                return self.json(409, {"error": "lease"})
            return self.json(200, str(uuid.UUID(str(generation))))
        if any(held["keys"] & keys for held in leases.values()):
            return self.json(409, {"error": "held"})
        lease = uuid.uuid4()
        leases[lease.hex] = {"keys": keys, "holder": caller}
        return self.json(200, str(lease))

    def protocol(self, path, body):
        if self.command == "GET" and path == "/v2/changes":
            if self.caller() is None:
                return self.json(401, {"error": "unauthorized"})
            return self.changes()
        if path.startswith("/v2/objects"):
            return object_route(self, path, body)
        if self.command == "GET" and path == "/v2/ready":
            return self.answer(200, (READY_ANSWER + "\n").encode(), {"Content-Type": "text/plain"})
        try:
            request = json.loads(body) if body else None
        except ValueError:
            return self.json(400, {"error": "json"})
        with lock:
            route = (self.command, path)
            if route == ("POST", "/v2/accounts"):
                return self.register(request)
            if route == ("POST", "/v2/verification/start"):
                return self.start(request)
            if route == ("POST", "/v2/verification/check"):
                return self.check(request)
            if route == ("POST", "/v2/verification/finish"):
                return self.finish(request)
            if route == ("POST", "/v2/invite/ready"):
                invitation = invitations.get(member(request, "proof"))
                return self.json(200, invitation is not None)
            if route == ("POST", "/v2/join"):
                return self.join(request)
            parsed = urllib.parse.urlsplit(path)
            if parsed.path == "/v2/settings" or parsed.path.startswith("/v2/settings/"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
                return self.settings(caller, parsed.path, query, request, body)
            if self.command == "GET" and parsed.path.startswith("/v2/organizer/"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
                return self.history(vault_of(caller[0]), parsed.path, query)
            if parsed.path in ("/v2/organizer", "/v2/storage"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
                vault = vault_of(caller[0])
                if route == ("POST", "/v2/organizer"):
                    return self.stage(vault, request)
                if self.command == "GET" and parsed.path == "/v2/organizer":
                    return self.organizer(vault, query)
                if self.command == "GET" and parsed.path == "/v2/storage":
                    storage = spaces[caller[0]].get("storage")
                    return self.json(404, {"error": "storage"}) if storage is None else self.json(200, storage)
            if path == "/v2/leases" or path.startswith("/v2/leases/"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                if route == ("POST", "/v2/leases"):
                    return self.lease(caller, request)
                if self.command == "DELETE":
                    held = leases.get(path[len("/v2/leases/"):])
                    if held is None or held["holder"] != caller:
                        return self.json(404, {"error": "lease"})
                    del leases[path[len("/v2/leases/"):]]
                    return self.answer(204)
            if path in ("/v2/invite", "/v2/devices") or path.startswith("/v2/devices/"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                if route == ("POST", "/v2/invite"):
                    return self.invite(caller, request)
                if route == ("GET", "/v2/devices"):
                    listed = [{"id": d, "name": n} for d, n in spaces[caller[0]]["devices"].items()]
                    return self.json(200, listed)
                if self.command == "DELETE" and path.startswith("/v2/devices/"):
                    return self.revoke(caller, path[len("/v2/devices/"):])
        return self.json(404, {"error": "not found"})

    def json(self, status, value):
        return self.answer(status, json.dumps(value).encode(), {"Content-Type": "application/json"})

    def caller(self):
        """(space, device) of the bearer token, or None."""
        header = self.headers.get("Authorization") or ""
        if not header.startswith("Bearer "):
            return None
        try:
            token = base64.b64decode(header[len("Bearer "):], validate=True)
        except ValueError:
            return None
        return tokens.get(hashlib.sha256(token).hexdigest().upper())

    def register(self, request):
        name, device, token_hash = member(request, "name"), member(request, "device"), member(request, "hash")
        if not isinstance(token_hash, str) or len(token_hash) != 64:
            return self.json(400, {"error": "hash"})
        space = str(uuid.uuid4())
        spaces[space] = {"name": name or "", "email": None, "wrapped": None, "proof": None, "password": None,
                         "devices": {}}
        return self.json(200, created(space, new_device(space, device, token_hash)))

    def start(self, request):
        email = (member(request, "email") or "").strip().lower()
        recover = bool(member(request, "recover"))
        if not email or (email in emails) == (not recover):
            return self.json(409 if not recover else 404, {"error": "account"})
        ticket, marker = str(uuid.uuid4()), uuid.uuid4().hex
        code = "%06d" % (int.from_bytes(os.urandom(4), "big") % 1000000)
        tickets[ticket] = {"email": email, "recover": recover, "code": code}
        send_mail(email, marker, code)
        mails[-1]["ticket"] = ticket
        return self.json(200, {"ticket": ticket, "marker": marker, "accessVersion": 1})

    def check(self, request):
        attempt = tickets.get(member(request, "ticket"))
        if attempt is None or not hmac.compare_digest(str(member(request, "code") or ""), attempt["code"]):
            return self.json(403, {"error": "code"})
        del tickets[member(request, "ticket")]
        grant = str(uuid.uuid4())
        grants[grant] = {"email": attempt["email"], "recover": attempt["recover"]}
        wrapped = spaces[emails[attempt["email"]]]["wrapped"] if attempt["recover"] else None
        return self.json(200, {"grant": grant, "wrapped": wrapped})

    def finish(self, request):
        verified = grants.pop(member(request, "grant"), None)
        if verified is None:
            return self.json(403, {"error": "grant"})
        password, proof, wrapped = member(request, "password"), member(request, "proof"), member(request, "wrapped")
        token_hash, device = member(request, "hash"), member(request, "device")
        if not isinstance(proof, str) or not isinstance(token_hash, str) or not isinstance(password, str):
            return self.json(400, {"error": "fields"})
        email = verified["email"]
        if not verified["recover"]:
            if wrapped is None or len(base64.b64decode(wrapped)) != 60:
                return self.json(400, {"error": "wrapped"})
            space = str(uuid.uuid4())
            spaces[space] = {"name": email, "email": email, "wrapped": wrapped, "proof": proof,
                             "password": password, "devices": {}}
            emails[email] = space
            return self.json(200, created(space, new_device(space, device, token_hash)))
        space = emails[email]
        account = spaces[space]
        if wrapped is not None or not hmac.compare_digest(proof, account["proof"]):
            return self.json(403, {"error": "proof"})
        if member(request, "reset"):
            account["password"] = password
        elif not hmac.compare_digest(password, account["password"]):
            return self.json(403, {"error": "password"})
        return self.json(200, created(space, new_device(space, device, token_hash)))

    def invite(self, caller, request):
        proof, wrapped = member(request, "proof"), member(request, "wrapped")
        if not isinstance(proof, str) or not isinstance(wrapped, str) or len(base64.b64decode(wrapped)) != 60:
            return self.json(400, {"error": "invite"})
        invitations[proof] = {"space": caller[0], "wrapped": wrapped}
        return self.answer(204)

    def join(self, request):
        invitation = invitations.pop(member(request, "proof"), None)
        if invitation is None:
            return self.json(404, {"error": "invitation"})
        space = invitation["space"]
        device = new_device(space, member(request, "device"), member(request, "hash"))
        return self.json(200, created(space, device, invitation["wrapped"]))

    def revoke(self, caller, segment):
        if "/" in segment:
            return self.json(404, {"error": "path"})
        device = urllib.parse.unquote(segment)
        devices = spaces[caller[0]]["devices"]
        if device not in devices:
            return self.json(404, {"error": "device"})
        del devices[device]
        for token_hash, owner in list(tokens.items()):
            if owner == (caller[0], device):
                del tokens[token_hash]
        return self.answer(204)

    def stage(self, vault, request):
        operation, revision = member(request, "operation"), member(request, "revision")
        if revision != vault["revision"]:
            return self.json(412, {"error": "revision"})
        parts = member(request, "parts") or []
        if len(parts) > 256:
            return self.json(400, {"error": "parts"})
        vault["staged"].setdefault(operation, []).extend(parts)
        return self.answer(204)

    def advance(self, vault, operation):
        """The next revision, with the organizer parts staged for the operation committed into it."""
        staged = vault["staged"].pop(operation, [])
        vault["revision"] += 1
        before = vault["snapshots"][vault["revision"] - 1]
        after = applied(before, staged)
        vault["snapshots"][vault["revision"]] = after
        touched = int(time.time())
        for record, version in after.items():
            if before.get(record) != version:
                tag, count, data = version
                vault.setdefault("history", {}).setdefault(record, []).append(
                    {"revision": vault["revision"], "tag": tag, "parts": count, "touched": touched,
                     "expires": touched + HISTORY_SECONDS, "data": data})
        return vault["revision"]

    def history(self, vault, path, query):
        """GET "organizer/{id}/history" (the list) or ".../history/{revision}/{part}" (one sealed part)."""
        segments = path[len("/v2/organizer/"):].split("/")
        try:
            revision = int(query["revision"])
        except (KeyError, ValueError):
            return self.json(400, {"error": "query"})
        if revision not in vault["snapshots"]:
            return self.json(412, {"error": "revision"})
        versions = vault.get("history", {}).get(segments[0], [])
        if len(segments) == 2 and segments[1] == "history":
            try:
                before = int(query["before"])
            except (KeyError, ValueError):
                return self.json(400, {"error": "query"})
            listed = [v for v in reversed(versions) if v["revision"] < min(revision, before)][:HISTORY_PAGE]
            return self.json(200, [{k: v[k] for k in ("revision", "tag", "parts", "touched", "expires")}
                                   for v in listed])
        if len(segments) == 4 and segments[1] == "history":
            try:
                wanted, part = int(segments[2]), int(segments[3])
            except ValueError:
                return self.json(400, {"error": "path"})
            for version in versions:
                if version["revision"] == wanted and 0 <= part < version["parts"]:
                    return self.answer(200, base64.b64decode(version["data"][part]),
                                       {"Content-Type": "application/octet-stream"})
        return self.json(404, {"error": "history"})

    def organizer(self, vault, query):
        try:
            revision, since, part = int(query["revision"]), int(query["since"]), int(query["part"])
        except (KeyError, ValueError):
            return self.json(400, {"error": "query"})
        if revision not in vault["snapshots"] or since not in vault["snapshots"] or since > revision:
            return self.json(412, {"error": "revision"})
        target = vault["snapshots"][revision]
        if "pending" in query:
            staged = [staged for operation, staged in vault["staged"].items()
                      if uuid.UUID(operation).hex == query["pending"]]
            target = applied(target, staged[0] if staged else [])
        base = vault["snapshots"][since]
        sequence = []
        for record in sorted(set(target) | set(base)):
            if target.get(record) == base.get(record):
                continue
            if record not in target:
                sequence.append({"id": record, "tag": "", "index": 0, "count": 1, "data": ""})
                continue
            tag, count, data = target[record]
            sequence += [{"id": record, "tag": tag, "index": i, "count": count, "data": data[i]} for i in range(count)]
        last = query.get("last")
        if last is not None:
            sequence = [p for p in sequence if (p["id"], p["index"]) > (last, part)]
        page, size = [], 0
        for p in sequence:
            if len(page) == page_size[0] or (page and size + len(p["data"]) > PAGE_BYTES):
                break
            page.append(p)
            size += len(p["data"])
        return self.json(200, {"page": page, "more": len(page) < len(sequence)})

    # ---- The settings vault: versions, patches, receipts and blocks (rules at the head of this file).

    def settings_state(self, space):
        return spaces[space].setdefault("settings", {"versions": {}, "detached": False, "activated": 0,
                                                      "receipts": {}, "uploads": {}, "blobs": {}})

    def settings(self, caller, path, query, request, body):
        vault, state = vault_of(caller[0]), self.settings_state(caller[0])
        route = (self.command, path)
        if route == ("GET", "/v2/settings"):
            return self.read_settings(caller[0], vault, state, query)
        if route == ("PUT", "/v2/settings"):
            return self.put_settings(vault, state, query, request)
        if route == ("POST", "/v2/settings/recover"):
            return self.recover(state, request)
        if route == ("POST", "/v2/settings/blocks"):
            return self.start_blocks(vault, state, request)
        if route == ("POST", "/v2/settings/blocks/commit"):
            return self.commit_blocks(vault, state, request)
        pieces = path[len("/v2/settings/"):].split("/")
        if len(pieces) == 3 and pieces[0] == "blocks" and pieces[2].isdigit():
            if self.command == "PUT":
                return self.put_block(vault, state, pieces[1], int(pieces[2]), request)
            if self.command == "GET":
                return self.get_block(state, pieces[1], int(pieces[2]))
        return self.json(404, {"error": "not found"})

    def chain(self, vault, state):
        """(start, patches): the last whole version and the patches after it."""
        start = vault["revision"]
        while start > 0 and state["versions"][start]["kind"] == "patch":
            start -= 1
        return start, [state["versions"][r]["data"] for r in range(start + 1, vault["revision"] + 1)]

    def budget(self, vault, state):
        return 0 if len(self.chain(vault, state)[1]) >= 16 else settings_config["budget"]

    def block_limit(self):
        return settings_config["blockLimit"] if settings_config["receipts"] else 0

    def read_settings(self, space, vault, state, query):
        revision = vault["revision"]
        flags = {"receipts": settings_config["receipts"], "blockLimit": settings_config["blockLimit"],
                 "canDetach": settings_config["canDetach"] or state["detached"], "detached": state["detached"],
                 "activated": state["activated"], "organizerV2": settings_config["organizerV2"] and state["detached"],
                 "storage": spaces[space].get("storage")}
        if revision == 0:
            return self.json(200, dict(flags, revision=0, budget=settings_config["budget"]))
        start, patches = self.chain(vault, state)
        base = state["versions"][start]
        if (query.get("format") != "delta1" or not settings_config["delta"]) and not state["detached"] \
                and not patches and base.get("large") is None:
            return self.json(200, {"revision": revision, "data": base["data"], "patches": None})
        answer = dict(flags, revision=revision, start=start, patches=patches, budget=self.budget(vault, state),
                      large=base.get("large") is not None)
        if query.get("since") != str(start):
            if base.get("large") is not None:
                answer["checkpoint"] = {"id": base["large"], "length": base["length"], "digest": base["digest"]}
            else:
                answer["data"] = base["data"]
        return self.json(200, answer)

    def detach(self, vault, state, root):
        """Whether a write with this root may be committed; the first detached write marks the vault."""
        if root is None:
            return True
        if not settings_config["canDetach"] and not state["detached"]:
            return False
        if not state["detached"]:
            state["detached"], state["activated"] = True, vault["revision"] + 1
        return True

    def remember(self, state, operation, revision, payload):
        if settings_config["receipts"]:
            state["receipts"][str(operation).lower()] = {
                "revision": revision, "digest": base64.b64encode(hashlib.sha256(payload).digest()).decode()}

    def put_settings(self, vault, state, query, request):
        if member(request, "revision") != vault["revision"]:
            return self.json(412, {"error": "revision"})
        data = base64.b64decode(member(request, "data") or "")
        patch = query.get("format") == "delta1"
        if patch and (vault["revision"] == 0 or len(data) > self.budget(vault, state)):
            return self.json(413, {"error": "budget"})
        if len(data) > 1500000:
            return self.json(413, {"error": "blocks"})
        if not self.detach(vault, state, member(request, "root")):
            return self.json(409, {"error": "detach"})
        operation = member(request, "operation")
        revision = self.advance(vault, operation)
        state["versions"][revision] = {"kind": "patch" if patch else "whole", "data": member(request, "data") or "",
                                       "accounts": member(request, "accounts")}
        self.remember(state, operation, revision - 1, data)
        return self.json(200, {"revision": revision})

    def recover(self, state, request):
        if not settings_config["receipts"]:
            return self.json(404, {"error": "receipts"})
        receipt = state["receipts"].get(str(member(request, "operation")).lower())
        committed = receipt is not None and receipt["revision"] == member(request, "revision") \
            and receipt["digest"] == member(request, "digest")
        return self.json(200, {"committed": committed})

    def upload_of(self, state, request):
        return state["uploads"].get(uuid.UUID(str(member(request, "operation"))).hex)

    def start_blocks(self, vault, state, request):
        if member(request, "revision") != vault["revision"]:
            return self.json(412, {"error": "revision"})
        length = member(request, "length")
        if not isinstance(length, int) or length <= 1500000 or length > 33554432:
            return self.json(400, {"error": "length"})
        if length > self.block_limit():
            return self.json(413, {"error": "limit"})
        key = uuid.UUID(str(member(request, "operation"))).hex
        upload = state["uploads"].get(key)
        if upload is None or upload["request"] != request:
            upload = state["uploads"][key] = {"request": request, "blocks": {}}
        following = 0
        while following in upload["blocks"]:
            following += 1
        return self.json(200, {"next": following})

    def put_block(self, vault, state, key, n, request):
        upload = state["uploads"].get(key)
        if upload is None:
            return self.json(404, {"error": "upload"})
        if member(upload["request"], "revision") != vault["revision"]:
            return self.json(412, {"error": "revision"})
        length = member(upload["request"], "length")
        data = base64.b64decode(member(request, "data") or "")
        if n * 524288 >= length or len(data) != min(524288, length - n * 524288):
            return self.json(400, {"error": "block"})
        upload["blocks"][n] = data
        return self.answer(204)

    def commit_blocks(self, vault, state, request):
        if member(request, "revision") != vault["revision"]:
            return self.json(412, {"error": "revision"})
        upload = self.upload_of(state, request)
        if upload is None or upload["request"] != request:
            return self.json(409, {"error": "upload"})
        length = member(request, "length")
        payload = b"".join(upload["blocks"].get(n, b"") for n in range((length + 524287) // 524288))
        digest = base64.b64encode(hashlib.sha256(payload).digest()).decode()
        if len(payload) != length or digest != member(request, "digest"):
            return self.json(409, {"error": "incomplete"})
        if not self.detach(vault, state, member(request, "root")):
            return self.json(409, {"error": "detach"})
        del state["uploads"][uuid.UUID(str(member(request, "operation"))).hex]
        blob = uuid.uuid4().hex
        state["blobs"][blob] = payload
        operation = member(request, "operation")
        revision = self.advance(vault, operation)
        state["versions"][revision] = {"kind": "whole", "large": blob, "length": length, "digest": digest,
                                       "accounts": member(request, "accounts")}
        self.remember(state, operation, revision - 1, payload)
        return self.answer(204)

    def get_block(self, state, blob, n):
        payload = state["blobs"].get(blob)
        if payload is None or n * 524288 >= len(payload):
            return self.json(404, {"error": "block"})
        return self.answer(200, payload[n * 524288:(n + 1) * 524288], {"Content-Type": "application/octet-stream"})

    def control(self, path, body):
        if path == "/_fake/script" and self.command == "POST":
            with lock:
                scripts.append(json.loads(body))
            return self.answer(204)
        if path == "/_fake/requests" and self.command == "GET":
            with lock:
                seen = json.dumps(requests).encode()
            return self.answer(200, seen, {"Content-Type": "application/json"})
        if path == "/_fake/mail" and self.command == "GET":
            with lock:
                sent = json.dumps(mails).encode()
            return self.answer(200, sent, {"Content-Type": "application/json"})
        if path == "/_fake/deliver" and self.command == "POST":
            with lock:
                mail_command[0] = json.loads(body).get("command")
            return self.answer(204)
        if path == "/_fake/organizer" and self.command == "POST":
            with lock:
                page_size[0] = json.loads(body)["pageSize"]
            return self.answer(204)
        if path == "/_fake/settings" and self.command == "POST":
            with lock:
                settings_config.update(json.loads(body))
            return self.answer(204)
        if path == "/_fake/storage" and self.command == "POST":
            value = json.loads(body)
            with lock:
                spaces[value["space"]]["storage"] = value["storage"]
            return self.answer(204)
        if path == "/_fake/feed" and self.command == "POST":
            item = json.loads(body)
            with lock:
                if "revision" in item:
                    feed.append("data: %d" % item["revision"])
                elif "objects" in item:
                    feed.append("data: objects %d" % item["objects"])
                elif "line" in item:
                    feed.append(item["line"])
                elif item.get("end"):
                    feed.append(None)
                feed_changed.notify_all()
            return self.answer(204)
        if path == "/_fake/objects" and self.command == "GET":
            return object_dump(self)
        if path == "/_fake/reset" and self.command == "POST":
            with lock:
                scripts.clear()
                requests.clear()
                page_size[0] = 256
                settings_config.clear()
                settings_config.update(SETTINGS_DEFAULTS)
                feed.clear()
            return self.answer(204)
        return self.answer(404)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


# ---- File objects. Per space: the versions of each object and every write operation with its parts.
# A start that conflicts with the object's state is refused (409 when the object exists and Expected is
# 0, 412 when the current version is another one) unless it names an unfinished operation, which it
# resumes ("next" = the parts held in a row from 0); a commit makes the operation version Expected + 1
# with a new sequence; trash commits a deleted version. Listings: 100 entries a page after "?after=".
# GET /_fake/objects dumps the state (headers and parts as Base64) for the tests' independent reader.
OBJECT_PART = 1048576
OBJECT_PAGE = 100
object_sequence = [0]


def object_store(space):
    return spaces[space].setdefault("objects", {"objects": {}, "operations": {}})


def object_hex(value):
    try:
        return uuid.UUID(str(value)).hex
    except ValueError:
        return None


def object_parts(length):
    return (length + OBJECT_PART - 1) // OBJECT_PART


def object_current(store, object_id):
    versions = store["objects"].get(object_id) or []
    return versions[-1] if versions else None


def object_listed(version, object_id):
    return {"id": str(uuid.UUID(object_id)), "operation": str(uuid.UUID(version["operation"])),
            "version": version["version"], "sequence": version["sequence"], "length": version["length"],
            "header": version["header"], "deleted": version["deleted"]}


def object_route(handler, path, body):
    parsed = urllib.parse.urlsplit(path)
    parts = parsed.path[len("/v2/"):].split("/")
    query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
    with lock:
        caller = handler.caller()
        if caller is None:
            return handler.json(401, {"error": "unauthorized"})
        store = object_store(caller[0])
        method = handler.command
        if method == "GET" and (parts == ["objects"] or parts == ["objects", "history"] or
                                (len(parts) == 3 and parts[2] == "history")):
            try:
                after = int(query["after"])
            except (KeyError, ValueError):
                return handler.json(400, {"error": "after"})
            listed = []
            for object_id, versions in store["objects"].items():
                if parts == ["objects"]:
                    versions = versions[-1:]
                elif len(parts) == 3 and object_id != parts[1]:
                    continue
                listed += [object_listed(v, object_id) for v in versions]
            listed = sorted((v for v in listed if v["sequence"] > after), key=lambda v: v["sequence"])
            return handler.json(200, listed[:OBJECT_PAGE])
        if method == "POST" and parts in (["objects", "start"], ["objects", "commit"], ["objects", "trash"]):
            try:
                request = json.loads(body)
            except ValueError:
                return handler.json(400, {"error": "json"})
            object_id = object_hex(member(request, "objectId"))
            operation = object_hex(member(request, "operation"))
            expected = member(request, "expected")
            if object_id is None or operation is None or not isinstance(expected, int):
                return handler.json(400, {"error": "fields"})
            current = object_current(store, object_id)
            version = current["version"] if current else 0
            if parts[1] == "start":
                write = store["operations"].get(operation)
                if write is not None and not write["committed"]:
                    held = 0
                    while held in write["parts"]:
                        held += 1
                    return handler.json(200, {"next": held, "committed": False})
                if current is not None and expected == 0:
                    return handler.json(409, {"error": "exists"})
                if version != expected:
                    return handler.json(412, {"error": "version"})
                length, header = member(request, "length"), member(request, "header")
                if not isinstance(length, int) or length < 0 or not isinstance(header, str):
                    return handler.json(400, {"error": "fields"})
                store["operations"][operation] = {"objectId": object_id, "expected": expected, "length": length,
                                                  "header": header, "parts": {}, "committed": False}
                return handler.json(200, {"next": 0, "committed": False})
            if parts[1] == "commit":
                write = store["operations"].get(operation)
                if write is None or write["committed"] or write["objectId"] != object_id or \
                        write["expected"] != expected:
                    return handler.json(404, {"error": "operation"})
                if version != expected:
                    return handler.json(412, {"error": "version"})
                if len(write["parts"]) != object_parts(write["length"]):
                    return handler.json(409, {"error": "parts"})
                write["committed"] = True
                object_sequence[0] += 1
                store["objects"].setdefault(object_id, []).append(
                    {"operation": operation, "version": expected + 1, "sequence": object_sequence[0],
                     "length": write["length"], "header": write["header"], "deleted": False})
                return handler.answer(204)
            if current is None:
                return handler.json(404, {"error": "object"})
            if version != expected:
                return handler.json(412, {"error": "version"})
            object_sequence[0] += 1
            store["operations"][operation] = {"objectId": object_id, "expected": expected, "length": 0,
                                              "header": member(request, "header"), "parts": {}, "committed": True}
            store["objects"][object_id].append(
                {"operation": operation, "version": expected + 1, "sequence": object_sequence[0], "length": 0,
                 "header": member(request, "header"), "deleted": True})
            return handler.answer(204)
        if len(parts) == 3 and method == "DELETE" and parts[2] in ("pending", "history"):
            write = store["operations"].get(parts[1])
            if write is None or write["committed"] != (parts[2] == "history"):
                return handler.json(404, {"error": "operation"})
            del store["operations"][parts[1]]
            if parts[2] == "history":
                versions = store["objects"][write["objectId"]]
                versions[:] = [v for v in versions if v["operation"] != parts[1]]
                if not versions:
                    del store["objects"][write["objectId"]]
            return handler.answer(204)
        if len(parts) == 3 and parts[2].isdigit() and method in ("PUT", "GET"):
            write, index = store["operations"].get(parts[1]), int(parts[2])
            if write is None or index >= object_parts(write["length"]):
                return handler.json(404, {"error": "part"})
            size = min(write["length"] - index * OBJECT_PART, OBJECT_PART) + 28
            if method == "PUT":
                if write["committed"]:
                    return handler.json(409, {"error": "committed"})
                if len(body) != size:
                    return handler.json(400, {"error": "size"})
                write["parts"][index] = body
                return handler.answer(204)
            data = write["parts"].get(index)
            if data is None:
                return handler.json(404, {"error": "part"})
            return handler.answer(200, data, {"Content-Type": "application/octet-stream"})
    return handler.json(404, {"error": "not found"})


def object_dump(handler):
    with lock:
        dump = {}
        for space, account in spaces.items():
            store = account.get("objects")
            if not store:
                continue
            dump[space] = {
                "objects": {object_id: [object_listed(v, object_id) for v in versions]
                            for object_id, versions in store["objects"].items()},
                "operations": {operation: dict(write, parts={str(i): base64.b64encode(p).decode()
                                                             for i, p in write["parts"].items()})
                               for operation, write in store["operations"].items()}}
    return handler.answer(200, json.dumps(dump).encode(), {"Content-Type": "application/json"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mail-dir")
    args = parser.parse_args()
    global mail_dir
    mail_dir = args.mail_dir

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def end_with_parent():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=end_with_parent, daemon=True).start()
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("port=%d\n" % server.server_address[1])
    os.replace(temp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
