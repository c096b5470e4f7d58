#pragma once
// A throwaway certificate authority for TLS test peers, made with the openssl tool in a private folder
// that goes with the object. Clients trust it only where a test says so.
#include <filesystem>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace tarnwick::testing {

class TestCa {
public:
    struct Issued {
        std::filesystem::path Certificate;  // PEM, the server certificate
        std::filesystem::path Key;          // PEM, its private key (unencrypted)
    };

    TestCa();
    TestCa(const TestCa&) = delete;
    ~TestCa();

    const std::filesystem::path& AuthorityPem() const { return authority_; }
    // How a certificate differs from the usual one (EC P-256, signed with SHA-256, the names in
    // subjectAltName), for a test of what the client must refuse.
    struct Options {
        bool AlternativeNames = true;  // false: no subjectAltName at all, the first name only in the CN
        std::string CommonName;        // the CN when it is not the first name's value
        std::string Key = "ec";        // openssl's -newkey: "ec" (P-256) or, e.g., "rsa:1024"
        std::string Digest = "sha256";  // the authority's signature digest, e.g. "sha1"
        std::string Usage = "serverAuth";  // the extended key usage, e.g. "clientAuth"
        bool Expired = false;              // valid from two days ago until yesterday
    };

    // A server certificate signed by this authority for these subject alternative names, each
    // "DNS:name" or "IP:address" (the first name's value is also the common name).
    Issued Issue(const std::string& label, const std::vector<std::string>& names) const {
        return Issue(label, names, Options{});
    }
    Issued Issue(const std::string& label, const std::vector<std::string>& names, const Options& options) const;

private:
    std::filesystem::path root_, authority_, authorityKey_;
};

// A TLS server context (OpenSSL's SSL_CTX) presenting the issued certificate, for a peer of this
// process; `who` names the peer in the failure. The caller frees it (SSL_CTX_free).
ssl_ctx_st* ServerTlsContext(const TestCa::Issued& certificate, const char* who);

}  // namespace tarnwick::testing
