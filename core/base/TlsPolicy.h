#pragma once
// The one TLS policy of every connection the program opens: the mail streams (core/mail/MailWire) and
// every HTTPS request over libcurl (core/signin/CurlSupport) take their floor and their name rule from
// here, so a rule is set once and holds for both.
//
// A server is accepted only when it speaks TLS 1.2 or later, offers at least 112-bit security (OpenSSL's
// level 2: RSA and DH of 2048 bits or more, no SHA-1 signatures) whatever the machine's OpenSSL
// configuration says, presents a chain to a trusted authority whose leaf may serve TLS servers (an
// extended key usage without serverAuth is refused), and names the host in subjectAltName. The common
// name is never read: OpenSSL, and libcurl's own check after it, would fall back to it for a
// certificate without DNS names, and current clients no longer do (RFC 6125).
#include <string>

struct ssl_ctx_st;
struct X509_VERIFY_PARAM_st;
struct x509_st;

namespace tarnwick::tls {

// Sets the floor and peer verification on a client context. The context's trust store is left alone.
void ApplyClientPolicy(ssl_ctx_st* context);

// Makes verification require `host` (a DNS name, or an IPv4 or IPv6 literal, brackets allowed) from
// subjectAltName alone, without partial wildcards, for a TLS server. False when the name cannot be set.
bool RequireServerName(X509_VERIFY_PARAM_st* parameters, const std::string& host);

// Whether `host` is an IPv4 or IPv6 literal (without brackets): it is then checked as an address and
// never sent as the server name indication.
bool IsAddressLiteral(const std::string& host);

// The same rule for a verifier that holds the leaf itself: whether it names `host` (a DNS name) in
// subjectAltName, without partial wildcards; and whether it has a subjectAltName at all (a check that
// matches an address itself then never falls back to the common name).
bool NamesHost(x509_st* leaf, const std::string& host);
bool HasAlternativeNames(x509_st* leaf);

}  // namespace tarnwick::tls
