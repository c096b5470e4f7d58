#include "support/TestCa.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "support/Subprocess.h"

namespace tarnwick::testing {
namespace {

// Its chatter on stderr joins stdout, which is shown only when it fails.
void Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), {"sh", "-c", "exec openssl \"$@\" 2>&1", "openssl"});
    std::string output;
    if (Subprocess::Run(args, &output) != 0) throw std::runtime_error("openssl " + args[4] + " failed: " + output);
}

// The openssl tool of Debian 12 dates a certificate from now only: the dates are moved into the past
// here and the certificate signed again with the authority's key.
void Backdate(const std::filesystem::path& certificate, const std::filesystem::path& authorityKey,
              const std::string& digest) {
    const auto read = [](const std::filesystem::path& path) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
        return file;
    };
    FILE* in = read(certificate);
    X509* x509 = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    in = read(authorityKey);
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    const bool done = x509 != nullptr && key != nullptr &&
                      X509_gmtime_adj(X509_getm_notBefore(x509), -2 * 86400) != nullptr &&
                      X509_gmtime_adj(X509_getm_notAfter(x509), -86400) != nullptr &&
                      X509_sign(x509, key, EVP_get_digestbyname(digest.c_str())) > 0;
    FILE* out = done ? std::fopen(certificate.c_str(), "w") : nullptr;
    const bool written = out != nullptr && PEM_write_X509(out, x509) == 1;
    if (out != nullptr) std::fclose(out);
    X509_free(x509);
    EVP_PKEY_free(key);
    if (!written) throw std::runtime_error("cannot backdate " + certificate.string());
}

}  // namespace

TestCa::TestCa() {
    char pattern[] = "/tmp/tarnwick-ca-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    // Peers that drop privileges (Dovecot reads its keys as root, but its helpers may look) need to
    // traverse the folder.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
    authority_ = root_ / "ca.pem";
    authorityKey_ = root_ / "ca.key";
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             authorityKey_, "-out", authority_, "-days", "3", "-subj", "/CN=Tarnwick Test Authority",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

TestCa::~TestCa() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

TestCa::Issued TestCa::Issue(const std::string& label, const std::vector<std::string>& names,
                             const Options& options) const {
    if (names.empty()) throw std::invalid_argument("names");
    Issued issued{root_ / (label + ".pem"), root_ / (label + ".key")};
    const auto request = root_ / (label + ".csr");
    const auto extensions = root_ / (label + ".ext");
    std::string alternatives;
    for (const auto& name : names) alternatives += (alternatives.empty() ? "" : ",") + name;
    {
        std::ofstream out(extensions);
        out << "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature"
            << (options.Key.starts_with("rsa") ? ",keyEncipherment" : "") << "\nextendedKeyUsage=" << options.Usage
            << "\n";
        if (options.AlternativeNames) out << "subjectAltName=" << alternatives << "\n";
    }
    const std::string common =
        options.CommonName.empty() ? names.front().substr(names.front().find(':') + 1) : options.CommonName;
    std::vector<std::string> key = {"-newkey", options.Key};
    if (options.Key == "ec") key.insert(key.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
    std::vector<std::string> newRequest = {"req", "-new"};
    newRequest.insert(newRequest.end(), key.begin(), key.end());
    newRequest.insert(newRequest.end(), {"-nodes", "-keyout", issued.Key, "-out", request, "-subj", "/CN=" + common});
    Openssl(newRequest);
    Openssl({"x509", "-req", "-in", request, "-CA", authority_, "-CAkey", authorityKey_, "-CAcreateserial",
             "-out", issued.Certificate, "-days", "2", "-" + options.Digest, "-extfile", extensions});
    if (options.Expired) Backdate(issued.Certificate, authorityKey_, options.Digest);
    return issued;
}

ssl_ctx_st* ServerTlsContext(const TestCa::Issued& certificate, const char* who) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // A test peer serves any certificate it is given (a weak key, a SHA-1 signature): the client decides.
    if (context != nullptr) SSL_CTX_set_security_level(context, 0);
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate.Certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error(std::string(who) + ": bad certificate");
    }
    return context;
}

}  // namespace tarnwick::testing
