#pragma once
// A scripted line server on loopback for what real servers cannot be made to do (no STARTTLS, no UIDL,
// XOAUTH2, ...): it sends a greeting, answers each client line by the first rule whose command starts
// the line (when tagged, a line of one word, such as a SASL answer, has the empty command), and records
// every line it got. A line that announces a literal gets the go-ahead ("+"), and is answered once the
// literal and the rest of the command arrived. Optionally TLS from the first byte with a test
// certificate. Without a greeting it waits for the client's first line (an HTTP request). Connections are served one after another on a thread of its own, until the object goes.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestCa.h"

namespace tarnwick::testing {

class ScriptedServer {
public:
    struct Rule {
        std::string Command;  // upper-case start of the command (after the tag when tagged)
        // Sent as is; "{tag}" becomes the command's tag. Ending in "{close}" it sends what comes before
        // and hangs up (with TLS's close_notify); ending in "{drop}" it drops the connection without a
        // word of TLS instead,
        // as a crashed server or a lost route does; ending in "{stall}" it sends what comes before and
        // then stays silent while the client waits, until the server goes.
        std::string Reply;
        // When set, the reply is made from the client's whole line instead (on the server's thread),
        // for an exchange that depends on what the client sent (a SASL nonce, ...).
        std::function<std::string(const std::string& line)> Answer = {};
        // The same for a command that carried a literal (an APPEND): given the line and the literal.
        std::function<std::string(const std::string& line, const std::string& literal)> WithLiteral = {};
    };
    struct Script {
        std::string Greeting;
        std::vector<Rule> Rules;
        bool Tagged = false;       // IMAP: each command starts with a tag
        std::string Unknown;       // reply to an unmatched command ("{tag} BAD ..." or "-ERR ...")
        std::optional<TestCa::Issued> Tls;
        // The newest TLS version the server speaks (OpenSSL's TLS1_VERSION, TLS1_1_VERSION; 0: any), for
        // a server that offers only old protocols. Such a server allows every cipher, so that it is the
        // client that refuses.
        int TlsMaxVersion = 0;
    };

    explicit ScriptedServer(Script script);
    ScriptedServer(const ScriptedServer&) = delete;
    ~ScriptedServer();

    int Port() const { return port_; }
    // Every client line so far, without line ends. After a reply starting "354" (SMTP's DATA), the
    // message's lines up to "." are recorded without an answer each.
    std::vector<std::string> Lines() const;
    // The literals the client sent (an IMAP APPEND's message, ...), in order; they are not among Lines().
    std::vector<std::string> Literals() const;

private:
    void Serve();
    void Converse(int fd);

    Script script_;
    int listener_ = -1, port_ = 0, wake_[2] = {-1, -1};
    void* context_ = nullptr;  // SSL_CTX when TLS
    mutable std::mutex mutex_;
    std::vector<std::string> lines_, literals_;
    std::thread thread_;
};

}  // namespace tarnwick::testing
