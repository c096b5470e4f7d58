/*
 * Runs a small Python HTTPS server as a child process and exchanges data with it through files in
 * a temporary directory. The constructor writes the script there, starts it and waits for the
 * "port" file. Answer rewrites "answers.json", which the script reads afresh for each request that
 * the handler left unanswered, so a new answer needs no restart. Requests parses "requests.jsonl",
 * to which the script appends a request before it answers it. The port and the answers are put in
 * place by rename, so their reader meets a whole file or none.
 */
#include "support/HttpsFake.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// argv: root cert key [handler]
constexpr const char* kScript = R"PY(
import http.server, json, os, ssl, sys, threading

root, cert, key = sys.argv[1:4]
handler = None
if len(sys.argv) > 4:
    scope = {}
    exec(compile(open(sys.argv[4]).read(), sys.argv[4], "exec"), scope)
    handler = scope["handle"]
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        headers = {k.lower(): v for k, v in self.headers.items()}
        with lock:
            with open(os.path.join(root, "requests.jsonl"), "a") as f:
                f.write(json.dumps({"method": self.command, "target": self.path, "headers": headers,
                                    "body": body}) + "\n")
        answer = handler(self.command, self.path, headers, body, root) if handler else None
        if answer is None:
            try:
                with open(os.path.join(root, "answers.json")) as f:
                    answers = json.load(f)
            except FileNotFoundError:
                answers = {}
            found = answers.get(self.command + " " + self.path) or answers.get(
                self.command + " " + self.path.split("?")[0])
            answer = (found["status"], found["type"], found["body"], found["headers"]) if found else (
                404, "text/plain", "")
        status, kind, text = answer[:3]
        data = text.encode("utf-8") if isinstance(text, str) else text
        self.send_response(status)
        if kind is not None:
            self.send_header("Content-Type", kind)
        for name, value in (answer[3] if len(answer) > 3 else {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_PROPFIND = do_REPORT = serve

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(root, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
server.serve_forever()
)PY";

// A missing file reads as an empty string, because the stream is never checked. Requests relies on
// this when nothing has been recorded yet.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

HttpsFake::HttpsFake(const TestCa::Issued& certificate, std::string handlerScript) {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/tarnwick-https-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    { std::ofstream(root_ / "fake.py") << kScript; }
    // The order is fixed by the script, which takes sys.argv[1:4] as root, certificate and key; a
    // handler's path, if there is one, must come fourth.
    std::vector<std::string> argv{"/usr/bin/python3", (root_ / "fake.py").string(), root_.string(),
                                  certificate.Certificate.string(), certificate.Key.string()};
    if (!handlerScript.empty()) {
        { std::ofstream(root_ / "handler.py") << handlerScript; }
        argv.push_back((root_ / "handler.py").string());
    }
    // Debian's interpreter, whose python3-cryptography a handler may use, whatever comes first on PATH.
    process_ = std::make_unique<Subprocess>(argv, std::map<std::string, std::string>{}, false);
    // The steady clock keeps the 20 second limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The script renames "port" into place only after its socket is listening and wrapped in TLS,
    // so once the file exists a client can connect and the number in it is complete. A child that
    // exits early, say on a handler script that does not compile, ends the wait at once.
    while (!fs::exists(root_ / "port")) {
        if (!process_->Running() || std::chrono::steady_clock::now() > end)
            throw std::runtime_error("the HTTPS fake did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(ReadFile(root_ / "port"));
}

HttpsFake::~HttpsFake() {
    if (process_) {
        // The child is waited for before its directory goes, so it cannot write new files there
        // during the removal.
        process_->Kill(SIGTERM);
        process_->Wait();
    }
    // With an error code, a failed removal is reported through ec, which is ignored, and not
    // thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void HttpsFake::Answer(const std::string& method, const std::string& target, int status,
                       const std::string& body, const std::string& contentType,
                       const std::map<std::string, std::string>& headers) {
    // The table is read, changed and written back whole, so answers set earlier for other keys
    // survive. After Answer("GET", "/a", ...) a request for "/a?x=2" finds no "GET /a?x=2" and
    // falls back to "GET /a".
    nlohmann::json answers = nlohmann::json::object();
    if (fs::exists(root_ / "answers.json")) answers = nlohmann::json::parse(ReadFile(root_ / "answers.json"));
    answers[method + " " + target] = {
        {"status", status}, {"type", contentType}, {"body", body}, {"headers", headers}};
    { std::ofstream(root_ / "answers.tmp") << answers.dump(); }
    // The stream above is a temporary in its own block, so the text is flushed and closed before
    // the rename.
    fs::rename(root_ / "answers.tmp", root_ / "answers.json");
}

std::vector<HttpsFake::Request> HttpsFake::Requests() const {
    std::vector<Request> requests;
    std::istringstream lines(ReadFile(root_ / "requests.jsonl"));
    // One line is one request: the script's json.dumps escapes line breaks inside a body, so
    // getline cannot split a record.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const auto item = nlohmann::json::parse(line);
        // Headers starts empty and is filled below. The script has already lowered the names and
        // kept them in a dict, so of a header sent twice only the last value arrives here.
        Request request{item["method"], item["target"], {}, item["body"]};
        for (const auto& [name, value] : item["headers"].items())
            request.Headers[name] = value.get<std::string>();
        requests.push_back(std::move(request));
    }
    return requests;
}

void HttpsFake::ClearRequests() const {
    std::error_code ec;
    // Deleting the log is enough, since the script opens it in append mode for each request and so
    // creates it again. A log that does not exist is no error.
    fs::remove(root_ / "requests.jsonl", ec);
}

}  // namespace tarnwick::testing
