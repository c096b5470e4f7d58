#!/usr/bin/python3
"""A fake of the sync service for the tests, written from the protocol: paths under "/v2/", JSON
bodies, bearer tokens, status codes and Retry-After.

It listens on 127.0.0.1 at a free port, writes "port=N" to the file given by --port-file, and ends
when its standard input closes (so it dies with the test program that started it).

Besides the protocol it answers a few control requests under "/_fake/" (never used by the client):
  POST /_fake/script    one scripted answer (JSON): {"method", "path", "status", "headers", "body",
                        "bodySize", "chunked", "trickle": {"count", "seconds"}, "delay", "drop",
                        "times"}; it serves the next matching
                        requests ("times", default 1) in place of the protocol answer.
  GET  /_fake/requests  every request seen so far: method, path, peer (the client's port), headers, body.
  POST /_fake/reset     forgets scripts and requests.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

READY_ANSWER = "tarnwick-v2"

lock = threading.Lock()
scripts = []
requests = []


def take_script(method, path):
    with lock:
        for script in scripts:
            if script.get("path") == path and script.get("method", method) == method:
                script["times"] = script.get("times", 1) - 1
                if script["times"] <= 0:
                    scripts.remove(script)
                return script
    return None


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

    def protocol(self, path, body):
        if self.command == "GET" and path == "/v2/ready":
            return self.answer(200, (READY_ANSWER + "\n").encode(), {"Content-Type": "text/plain"})
        if self.command == "POST" and path.startswith("/v2/verification/"):
            try:
                request = json.loads(body or b"null")
            except ValueError:
                return self.answer(400, b'{"error":"json"}', {"Content-Type": "application/json"})
            echo = json.dumps({"path": path[len("/v2/verification/"):], "request": request}).encode()
            return self.answer(200, echo, {"Content-Type": "application/json"})
        return self.answer(404, b'{"error":"not found"}', {"Content-Type": "application/json"})

    def control(self, path, body):
        if path == "/_fake/script" and self.command == "POST":
            with lock:
                scripts.append(json.loads(body))
            return self.answer(204)
        if path == "/_fake/requests" and self.command == "GET":
            with lock:
                seen = json.dumps(requests).encode()
            return self.answer(200, seen, {"Content-Type": "application/json"})
        if path == "/_fake/reset" and self.command == "POST":
            with lock:
                scripts.clear()
                requests.clear()
            return self.answer(204)
        return self.answer(404)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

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
