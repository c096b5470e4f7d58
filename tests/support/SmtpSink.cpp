#include "support/SmtpSink.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// argv: root cert key user password tls-port starttls-port plain-port seven-bit-port
constexpr const char* kScript = R"PY(
import asyncio, os, ssl, sys, threading
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

root, cert, key, user, password = sys.argv[1:6]
tls_port, starttls_port, plain_port, seven_bit_port = (int(p) for p in sys.argv[6:10])
counter = [0]

def authenticator(port):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else ""
        with open(os.path.join(root, "logins"), "a") as f:
            f.write("%d\t%s\t%s\t%d\n" % (port, mechanism, login, 1 if ok else 0))
        return AuthResult(success=ok, handled=False)
    return check

class Handler:
    # Recipients whose local part starts with "refused" get 550; a message to one starting with "drop"
    # is read to its end, then the connection is cut before any answer (an unknown outcome); one to a
    # "slow" recipient is answered after 10 s.
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refused"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.split("@")[0].startswith("slow") for r in envelope.rcpt_tos):
            await asyncio.sleep(10)
        if any(r.split("@")[0].startswith("drop") for r in envelope.rcpt_tos):
            with open(os.path.join(root, "dropped"), "ab") as f:
                f.write(envelope.original_content)
            server.transport.abort()
            return "250 2.0.0 Never heard"
        counter[0] += 1
        base = os.path.join(root, "mail", "%06d" % counter[0])
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        with open(base + ".opt", "w") as f:
            f.write("\n".join(envelope.mail_options) + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 2.0.0 Accepted"

# Every open session, so that the test can have the server hang up on them all.
live = set()

class Tracked(SMTP):
    def connection_made(self, transport):
        super().connection_made(transport)
        live.add((asyncio.get_running_loop(), self))

    def connection_lost(self, error):
        live.discard((asyncio.get_running_loop(), self))
        super().connection_lost(error)

class TrackedController(Controller):
    def factory(self):
        return Tracked(self.handler, **self.SMTP_kwargs)

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
common = dict(auth_exclude_mechanism=["LOGIN"], hostname="127.0.0.1")
servers = [
    # TLS from the first byte: aiosmtpd does not see that TLS is on, so AUTH must not ask for STARTTLS.
    TrackedController(Handler(), port=tls_port, ssl_context=context, server_hostname="localhost",
               authenticator=authenticator(tls_port), auth_require_tls=False, **common),
    TrackedController(Handler(), port=starttls_port, tls_context=context, require_starttls=True,
               authenticator=authenticator(starttls_port), auth_require_tls=True, **common),
    # In clear and offering AUTH anyway: a client must refuse to send its password here.
    TrackedController(Handler(), port=plain_port, authenticator=authenticator(plain_port),
               auth_require_tls=False, **common),
    # TLS from the first byte without 8BITMIME (aiosmtpd announces it unless it decodes the data).
    TrackedController(Handler(), port=seven_bit_port, ssl_context=context, server_hostname="localhost",
               authenticator=authenticator(seven_bit_port), auth_require_tls=False, decode_data=True, **common),
]
for s in servers:
    s.start()
open(os.path.join(root, "ready"), "w").close()
# One command a line until the test closes our input or dies: "hangup N" closes every open session and
# answers with the file "hangup-N".
for line in sys.stdin:
    words = line.split()
    if len(words) == 2 and words[0] == "hangup":
        for loop, session in list(live):
            done = threading.Event()
            def close(session=session, done=done):
                if session.transport is not None:
                    session.transport.close()
                done.set()
            loop.call_soon_threadsafe(close)
            done.wait(5)
        open(os.path.join(root, "hangup-" + words[1]), "w").close()
for s in servers:
    s.stop()
)PY";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

SmtpSink::SmtpSink(const TestCa::Issued& certificate, std::string user, std::string password) {
    char pattern[] = "/tmp/tarnwick-smtp-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ / "mail");
    { std::ofstream(root_ / "sink.py") << kScript; }
    // A free port may be taken by another test program before the sink binds it: the sink then ends at
    // once, and another set of ports is tried.
    for (int attempt = 1;; ++attempt) {
        tls_ = FreeLoopbackPort();
        startTls_ = FreeLoopbackPort();
        plain_ = FreeLoopbackPort();
        sevenBit_ = FreeLoopbackPort();
        // Debian's interpreter, where python3-aiosmtpd lives, whatever python3 comes first on PATH.
        process_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"/usr/bin/python3", (root_ / "sink.py").string(), root_.string(),
                                     certificate.Certificate.string(), certificate.Key.string(), user, password,
                                     std::to_string(tls_), std::to_string(startTls_), std::to_string(plain_),
                                     std::to_string(sevenBit_)},
            std::map<std::string, std::string>{}, false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(root_ / "ready") && process_->Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fs::exists(root_ / "ready")) return;
        if (process_->Running() || attempt == 3) throw std::runtime_error("the SMTP sink did not start");
    }
}

SmtpSink::~SmtpSink() {
    if (process_) {
        process_->Kill(SIGTERM);
        process_->Wait();
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::vector<SmtpSink::Message> SmtpSink::Received() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root_ / "mail"))
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Message> messages;
    for (const auto& file : files) {
        Message message;
        message.Data = ReadFile(file);
        std::istringstream envelope(ReadFile(fs::path(file).replace_extension(".env")));
        std::getline(envelope, message.From);
        for (std::string line; std::getline(envelope, line);)
            if (!line.empty()) message.To.push_back(line);
        std::istringstream options(ReadFile(fs::path(file).replace_extension(".opt")));
        for (std::string line; std::getline(options, line);)
            if (!line.empty()) message.MailOptions.push_back(line);
        messages.push_back(std::move(message));
    }
    return messages;
}

void SmtpSink::HangUp() {
    const std::string mark = std::to_string(++hangups_);
    process_->Write("hangup " + mark + "\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(root_ / ("hangup-" + mark))) {
        if (!process_->Running() || std::chrono::steady_clock::now() > end)
            throw std::runtime_error("the SMTP sink did not hang up");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string SmtpSink::Dropped() const { return ReadFile(root_ / "dropped"); }

std::vector<SmtpSink::Attempt> SmtpSink::Logins() const {
    std::vector<Attempt> attempts;
    std::istringstream lines(ReadFile(root_ / "logins"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Attempt attempt;
        std::string port, accepted;
        std::getline(fields, port, '\t');
        std::getline(fields, attempt.Mechanism, '\t');
        std::getline(fields, attempt.Login, '\t');
        std::getline(fields, accepted, '\t');
        attempt.Port = std::atoi(port.c_str());
        attempt.Accepted = accepted == "1";
        attempts.push_back(std::move(attempt));
    }
    return attempts;
}

}  // namespace tarnwick::testing
