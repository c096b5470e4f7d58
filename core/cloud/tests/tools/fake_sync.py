#!/usr/bin/python3
"""A fake of the sync service for the tests, written from the protocol: paths under "/v2/", JSON
bodies, bearer tokens, status codes and Retry-After.

It listens on 127.0.0.1 at a free port, writes "port=N" to the file given by --port-file, and ends
when its standard input closes (so it dies with the test program that started it).

Besides the protocol it answers a few control requests under "/_fake/" (never used by the client):
  POST /_fake/script    one scripted answer (JSON): {"method", "path", "status", "headers", "body",
                        "bodySize", "chunked", "trickle": {"count", "seconds"}, "delay", "drop",
                        "hold", "times"}; it serves the next matching
                        requests ("times", default 1) in place of the protocol answer. With "hold"
                        the body goes out as one chunk and the answer stays open that many seconds.
  POST /_fake/feed      lines for the change feed: {"revision": N}, {"objects": N}, {"line": text} or
                        {"end": true}; every feed stream sends all of them from the first, in order.
  GET  /_fake/requests  every request seen so far: method, path, peer (the client's port), headers, body.
  POST /_fake/reset     forgets scripts and requests (the accounts stay).
  GET  /_fake/mail      the verification mails sent so far: email, ticket, marker, code.
  POST /_fake/organizer {"pageSize": N}: the most parts of one organizer page (256 when reset).
  POST /_fake/storage   {"space", "storage"}: the storage state GET "storage" answers for that space.

The protocol it keeps in memory: accounts (POST "accounts", or e-mail verification: "verification/start",
"check" and "finish", which keep the wrapped vault key and its proof and compare the proof at recovery),
invitations ("invite", "invite/ready", "join"), the vault's devices ("devices", "devices/{id}"), the
organizer records of the vault (POST "organizer" stages parts for an operation; PUT "settings" with the
same operation and the current revision commits them as the next revision; GET "organizer" lists the
parts that lead from one revision to another, the pending operation's staged parts added, in pages of
at most pageSize parts and about 1.4 MB) and the storage state (GET "storage", 404 without one);
change feed ("changes": an event stream with a keep-alive comment every 0.2 s) and leases ("leases",
"leases/{id}": a key set granted to one device at a time, confirmed while held).
A device is known by the SHA-256 of its bearer token; an unknown or revoked token gets 401. With
--mail-dir, each verification mail is also written there as a message file with its
"X-Tarnwick-Verification" header, for a test mailbox to deliver.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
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
feed = []           # lines of the change feed, None for its end
feed_changed = threading.Condition(lock)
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
    if mail_dir:
        name = os.path.join(mail_dir, "%s.eml" % marker)
        with open(name + ".tmp", "w") as f:
            f.write("From: Tarnwick <no-reply@tarnwick.test>\r\nTo: %s\r\n"
                    "Subject: Code Tarnwick\r\nX-Tarnwick-Verification: %s\r\n\r\n%s\r\n" % (email, marker, code))
        os.replace(name + ".tmp", name)


def take_script(method, path):
    with lock:
        for script in scripts:
            if script.get("path") == path and script.get("method", method) == method:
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
                             "body": body.decode("utf-8", "replace")})

        script = take_script(self.command, path)
        if script is not None:
            time.sleep(script.get("delay", 0))
            if script.get("drop"):
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            if "trickle" in script:
                return self.trickle(script.get("status", 200), script["trickle"])
            if "hold" in script:
                return self.hold(script)
            payload = script.get("body", "").encode("utf-8")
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
            if parsed.path in ("/v2/organizer", "/v2/settings", "/v2/storage"):
                caller = self.caller()
                if caller is None:
                    return self.json(401, {"error": "unauthorized"})
                query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
                vault = vault_of(caller[0])
                if route == ("POST", "/v2/organizer"):
                    return self.stage(vault, request)
                if self.command == "PUT" and parsed.path == "/v2/settings":
                    return self.commit(vault, request)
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

    def commit(self, vault, request):
        if member(request, "revision") != vault["revision"]:
            return self.json(412, {"error": "revision"})
        staged = vault["staged"].pop(member(request, "operation"), [])
        vault["revision"] += 1
        vault["snapshots"][vault["revision"]] = applied(vault["snapshots"][vault["revision"] - 1], staged)
        return self.json(200, {"revision": vault["revision"]})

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
        if path == "/_fake/organizer" and self.command == "POST":
            with lock:
                page_size[0] = json.loads(body)["pageSize"]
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
        if path == "/_fake/reset" and self.command == "POST":
            with lock:
                scripts.clear()
                requests.clear()
                page_size[0] = 256
                feed.clear()
            return self.answer(204)
        return self.answer(404)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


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
