#pragma once
// The servers every HTTPS client of the program must refuse before a request line leaves: a certificate
// that names the host only in its common name, an RSA key of 1024 bits, a SHA-1 signature, a
// certificate for TLS clients only, an expired one, and servers that speak only TLS 1.0 or 1.1; beside
// them a good server, which must get the request. Each is a scripted HTTPS server on loopback that
// answers every request line with the same HTTP answer and records the lines it read.
//
// Header only: the check names the program's failure kinds, which the support library does not link.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "support/ScriptedServer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

struct TlsCase {
    const char* Why;
    TestCa::Options Certificate;
    int MaxVersion = 0;  // the newest protocol the server speaks; 0: any
    bool Accepted = false;
};

inline std::vector<TlsCase> TlsCases() {
    return {
        {"a good certificate", {}, 0, true},
        {"the name only in the common name", {.AlternativeNames = false}},
        {"an RSA key of 1024 bits", {.Key = "rsa:1024"}},
        {"a signature with SHA-1", {.Digest = "sha1"}},
        {"a certificate for TLS clients only", {.Usage = "clientAuth"}},
        {"an expired certificate", {.Expired = true}},
        {"a server of TLS 1.0 only", {}, TLS1_VERSION},
        {"a server of TLS 1.1 only", {}, TLS1_1_VERSION},
    };
}

// A whole HTTP/1.1 answer that closes the connection, for a scripted server's rule.
inline std::string HttpAnswerText(int status, const std::string& body,
                                  const std::string& contentType = "application/json") {
    return "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body + "{close}";
}

// Starts a server of each case in turn, its certificate issued by `authority` for `host` (a DNS name or
// an IPv4 address), answering every request line with `answer`, and hands it to check.
inline void ForEachTlsCase(const TestCa& authority, const std::string& host, const std::string& answer,
                           const std::function<void(const TlsCase&, const ScriptedServer&)>& check) {
    int label = 0;
    for (const TlsCase& c : TlsCases()) {
        SCOPED_TRACE(c.Why);
        ScriptedServer::Script script;
        const bool address = host.find_first_not_of("0123456789.") == std::string::npos;
        script.Tls = authority.Issue("refusal" + std::to_string(++label), {(address ? "IP:" : "DNS:") + host},
                                     c.Certificate);
        script.TlsMaxVersion = c.MaxVersion;
        for (const char* method : {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ", "PATCH ", "OPTIONS ", "PROPFIND ", "REPORT "})
            script.Rules.push_back({method, answer});
        const ScriptedServer server(std::move(script));
        check(c, server);
    }
}

// Runs attempt(port) against a server of each case; attempt returns the failure it met, or none. A
// refused case must fail with HttpRequestException ("SecureConnectionError") while the server read no
// line at all; the good case must reach the server, and succeed unless goodMayFail (a client that
// needs more than `answer`).
inline void ExpectRefusedBeforeAnyRequest(const TestCa& authority, const std::string& host, const std::string& answer,
                                          const std::function<std::exception_ptr(int port)>& attempt,
                                          bool goodMayFail = false) {
    ForEachTlsCase(authority, host, answer, [&](const TlsCase& c, const ScriptedServer& server) {
        const std::exception_ptr failure = attempt(server.Port());
        if (c.Accepted) {
            EXPECT_FALSE(server.Lines().empty()) << "the good server got no request";
            if (!goodMayFail && failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the good server's answer failed: " << e.what();
                }
            }
            return;
        }
        EXPECT_TRUE(server.Lines().empty()) << "a request line reached the server: " << server.Lines().front();
        ASSERT_TRUE(failure) << "the server was accepted";
        try {
            std::rethrow_exception(failure);
        } catch (const HttpRequestException& e) {
            EXPECT_EQ(e.Network(), "SecureConnectionError");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a refused secure connection: " << e.what();
        }
    });
}

// The failure `work` throws, or none.
inline std::exception_ptr FailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace tarnwick::testing
