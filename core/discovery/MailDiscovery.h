#pragma once
// Finds the incoming and outgoing servers of an address, for the add-account form. Two sources, strictly
// one after the other, the first complete answer wins: the domain's autoconfig file ("clientConfig"
// XML) from its two well-known HTTPS places, then the domain's SRV records. Discovery never connects to
// the mail servers themselves, and keeps no state between calls.
//
// Failures: an unusable address is an ArgumentException with the sentence for the user; network, HTTP,
// XML and DNS problems only skip a source, so the caller sees "nothing found" (none), never a failure;
// a stop request ends the call with OperationCanceledException at the next check.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/MailSettings.h"
#include "discovery/DiscoveryHttp.h"
#include "discovery/XmlDocument.h"

namespace tarnwick {

class MailDiscovery {
  public:
    // The sentence of an unusable address (followed by a sample address and a full stop).
    static constexpr std::string_view kAddressMessage = "Saisissez une adresse e-mail complète, par exemple ";
    static constexpr std::string_view kSampleAddress = "prenom.nom@exemple.fr";
    // Largest autoconfig answer, in bytes of the body and in characters of the document.
    static constexpr std::size_t kLargestDocument = 131'072;
    static constexpr std::chrono::milliseconds kDnsLimit{3000};

    struct Service {
        std::string Target;  // the SRV target as DNS gave it ("." when the service is unavailable)
        int Port = 0;
        int Priority = 0;
        int Weight = 0;
        bool operator==(const Service&) const = default;
    };
    // The one way discovery reaches DNS: the SRV records of a fully qualified name. Problems give an
    // empty answer; only a stop request may throw (OperationCanceledException).
    using Resolve = std::function<std::vector<Service>(const std::string& name, std::stop_token stop)>;

    // DNS over the name servers of a resolv.conf (the system's by default), through c-ares: 1 second
    // per query, no retries, no search domains, no public fallback server. IPv6 site-local servers are
    // skipped; without any server every query answers nothing. The resolver is made on first use,
    // once, even when the incoming and outgoing lookups start together.
    class SystemDns {
      public:
        struct Settings {
            std::string ResolvConf = "/etc/resolv.conf";
            int Port = 53;  // tests point this at a loopback server
        };
        SystemDns();
        explicit SystemDns(Settings settings);
        SystemDns(const SystemDns&) = delete;
        ~SystemDns();
        // Problems (no answer, bad answer, socket errors) give an empty array; a stop request throws.
        std::vector<Service> Query(const std::string& name, std::stop_token stop);

      private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // The public entry: a fresh HTTP handler and system resolver for this call.
    static std::optional<MailSettings> FindAsync(const std::string& address, bool pop, std::stop_token stop);
    // The same with the HTTP handler and DNS function supplied by the caller.
    static std::optional<MailSettings> FindAsync(const std::string& address, bool pop, std::stop_token stop,
                                                 DiscoveryHttp http, const Resolve& resolve);

    // The connect function of discovery's HTTP handler: a dual-stack TCP socket (IPv6 with mapped
    // IPv4) gets 900 ms, then an IPv4-only socket tries again without that limit (the request's
    // deadline still holds). No-delay on. Returns the connected socket, which the caller owns; throws
    // IOException, TimeoutException or OperationCanceledException, the socket closed.
    static int Connect(const DiscoveryHttp::ConnectContext& context, std::stop_token stop);

    // The settings an autoconfig document offers for this address and domain, or none.
    static std::optional<MailSettings> ReadConfig(const XmlDocument& document, const std::string& domain,
                                                  const std::string& address, bool pop);
    // The host rule: trailing dot dropped, IDNA to ASCII (STD3 rules), lower case; none for an IP
    // literal, a name without a dot, one under ".localhost", or anything not a DNS host name.
    static std::optional<std::string> Host(std::optional<std::string_view> text);

  private:
    static std::optional<Endpoint> FromDns(const std::string& service, const std::string& domain,
                                           const std::string& address, const Resolve& resolve,
                                           std::stop_token stop);
};

}  // namespace tarnwick
