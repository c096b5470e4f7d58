#pragma once
// A private SMTP submission sink on loopback for tests (python3-aiosmtpd): one port with TLS from the
// first byte, one with required STARTTLS, one in clear without STARTTLS (for refusing clients), and one
// with TLS from the first byte that does not announce 8BITMIME. All
// take AUTH PLAIN for one user, and record every login attempt and every accepted message in a private
// folder. A recipient whose local part starts with "refused" is refused with 550; a message to one
// starting with "drop" is read to its end and then the connection is cut without an answer; one to a
// "slow" recipient is answered after 10 s. It starts in the constructor, stops in the destructor, and dies
// with the test program.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class SmtpSink {
public:
    struct Message {
        std::string From;
        std::vector<std::string> To;
        std::string Data;                      // as received, CRLF line ends
        std::vector<std::string> MailOptions;  // the MAIL FROM parameters, upper case ("BODY=8BITMIME")
    };
    struct Attempt {
        int Port = 0;
        std::string Mechanism;
        std::string Login;
        bool Accepted = false;
    };

    SmtpSink(const TestCa::Issued& certificate, std::string user = "alice@example.test",
             std::string password = "secret");
    SmtpSink(const SmtpSink&) = delete;
    ~SmtpSink();

    int TlsPort() const { return tls_; }
    int StartTlsPort() const { return startTls_; }
    int PlainPort() const { return plain_; }
    int SevenBitPort() const { return sevenBit_; }

    std::vector<Message> Received() const;
    std::vector<Attempt> Logins() const;
    // The server closes every open session (a parked client then finds its connection gone).
    void HangUp();
    // The contents of the messages whose connection was cut after DATA, one after another.
    std::string Dropped() const;

private:
    std::filesystem::path root_;
    int tls_ = 0, startTls_ = 0, plain_ = 0, sevenBit_ = 0;
    int hangups_ = 0;
    std::unique_ptr<Subprocess> process_;
};

}  // namespace tarnwick::testing
