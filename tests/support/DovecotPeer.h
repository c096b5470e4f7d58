#pragma once
// A private Dovecot (IMAP and POP3) on loopback for tests: IMAPS and POP3S with a certificate of the
// given test authority, plain IMAP and POP3 ports that offer STARTTLS, and passwd-file users with
// maildirs in a private folder. It starts in the constructor, stops in the destructor, and dies with
// the test program (it runs in the foreground under PR_SET_PDEATHSIG).
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class DovecotPeer {
public:
    struct User {
        std::string Name;
        std::string Password;
    };

    // certificate: the server certificate the TLS ports present. settings: lines added to the
    // configuration (e.g. "imap_capability = IMAP4rev1 ID"), for a server that must differ.
    DovecotPeer(const TestCa::Issued& certificate, std::vector<User> users = {{"alice@example.test", "secret"}},
                std::string settings = {});
    DovecotPeer(const DovecotPeer&) = delete;
    ~DovecotPeer();

    int ImapPort() const { return imap_; }
    int ImapsPort() const { return imaps_; }
    int Pop3Port() const { return pop3_; }
    int Pop3sPort() const { return pop3s_; }
    const std::filesystem::path& Root() const { return root_; }

    // Runs doveadm against this server (e.g. {"mailbox", "create", "-u", user, "Work"}); returns its
    // exit code and fills output with its standard output.
    int Doveadm(std::vector<std::string> args, std::string* output = nullptr) const;
    // The user's folders as doveadm lists them, sorted.
    std::vector<std::string> Mailboxes(const std::string& user) const;
    // Stores one message (RFC 5322 text) into a user's folder through doveadm.
    void Deliver(const std::string& user, const std::string& folder, const std::string& message) const;

    // Makes the server keep what clients of this user send after login, one file per connection: the
    // wire record of a test that must show which commands a client sent (or did not send).
    void RecordClientLines(const std::string& user) const;
    // The lines recorded so far for the user, connection after connection in the order they began.
    std::vector<std::string> ClientLines(const std::string& user) const;
    void ClearClientLines(const std::string& user) const;

    // The authentication requests the server got, one per login attempt in order, as its
    // authentication process logs them: "AUTH <id> <mechanism> service=imap ... resp=<hidden>", the
    // last field only when the client sent its first message on the command (SASL-IR). Only a server
    // with "auth_debug = yes" among its settings logs them (passwords hidden). The log is written a
    // moment later: this waits up to five seconds for there to be at least `atLeast`.
    std::vector<std::string> AuthenticationRequests(std::size_t atLeast = 0) const;

private:
    std::filesystem::path root_;
    int imap_ = 0, imaps_ = 0, pop3_ = 0, pop3s_ = 0;
    std::unique_ptr<Subprocess> process_;
};

}  // namespace tarnwick::testing
