#include "base/TlsPolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tarnwick::tls {

void ApplyClientPolicy(SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Set on the context itself: a machine-wide default lowered to level 0 must not let weak servers in.
    SSL_CTX_set_security_level(context, 2);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A leaf whose extended key usage leaves out serverAuth is refused.
    SSL_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
}

bool IsAddressLiteral(const std::string& host) {
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 || inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

namespace {
constexpr unsigned kNameFlags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
}  // namespace

bool RequireServerName(X509_VERIFY_PARAM* parameters, const std::string& host) {
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty() || X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER) != 1) return false;
    X509_VERIFY_PARAM_set_hostflags(parameters, kNameFlags);
    if (IsAddressLiteral(name)) return X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) == 1;
    return X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) == 1;
}

bool NamesHost(X509* leaf, const std::string& host) {
    return leaf != nullptr && !host.empty() && X509_check_host(leaf, host.c_str(), host.size(), kNameFlags, nullptr) == 1;
}

bool HasAlternativeNames(X509* leaf) {
    GENERAL_NAMES* names =
        leaf != nullptr ? static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr))
                        : nullptr;
    const bool any = names != nullptr && sk_GENERAL_NAME_num(names) > 0;
    GENERAL_NAMES_free(names);
    return any;
}

}  // namespace tarnwick::tls
