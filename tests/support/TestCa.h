#pragma once
// A throwaway certificate authority for TLS test peers, made with the openssl tool in a private folder
// that goes with the object. Clients trust it only where a test says so.
#include <filesystem>
#include <string>
#include <vector>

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
    // A server certificate signed by this authority for these subject alternative names, each
    // "DNS:name" or "IP:address" (the first name's value is also the common name).
    Issued Issue(const std::string& label, const std::vector<std::string>& names) const;

private:
    std::filesystem::path root_, authority_, authorityKey_;
};

}  // namespace tarnwick::testing
