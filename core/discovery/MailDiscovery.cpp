#include "discovery/MailDiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <random>

#include "accounts/Profile.h"
#include "base/SerialWorker.h"
#include "base/StopAfter.h"
#include "text/Case.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

constexpr std::string_view kEmailDomain = "%EMAILDOMAIN%";

std::size_t CodePoints(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Trimmed(const XmlElement* element) {
    return element ? TrimWhiteSpace(element->InnerText()) : std::string();
}

// One server element of a provider as an endpoint, or none when discovery cannot use it.
std::optional<Endpoint> ServerEndpoint(const XmlElement& server, const std::string& domain,
                                       const std::string& address) {
    const XmlElement* socketType = server.Element("socketType");
    if (socketType == nullptr) return std::nullopt;
    const std::string tls = UpperInvariant(Trimmed(socketType));
    if (tls != "SSL" && tls != "STARTTLS") return std::nullopt;

    const std::string portText = Trimmed(server.Element("port"));
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::stoi(portText);
    if (port < 1 || port > 65535) return std::nullopt;

    const XmlElement* hostname = server.Element("hostname");
    if (hostname == nullptr) return std::nullopt;
    auto host = MailDiscovery::Host(ReplaceAll(Trimmed(hostname), kEmailDomain, domain));
    if (!host) return std::nullopt;

    const auto methods = server.Elements("authentication");
    if (!methods.empty() && std::none_of(methods.begin(), methods.end(), [](const XmlElement* m) {
            const std::string method = Trimmed(m);
            return method == "password-cleartext" || method == "password-encrypted" || method == "plain" ||
                   method == "secure";
        }))
        return std::nullopt;

    std::string login;
    const XmlElement* username = server.Element("username");
    const std::string user = Trimmed(username);
    if (username == nullptr || user == "%EMAILADDRESS%" || user == "%EMAILLOCALPART%@%EMAILDOMAIN%")
        login = address;
    else if (user == "%EMAILLOCALPART%")
        login = address.substr(0, address.rfind('@'));
    else
        return std::nullopt;  // a fixed user name belongs to someone else's setup
    return Endpoint{*host, port, tls == "STARTTLS", login};
}

// The provider's first usable server of that element name and type, implicit TLS before STARTTLS.
std::optional<Endpoint> PickServer(const XmlElement& provider, std::string_view element,
                                   std::string_view type, const std::string& domain,
                                   const std::string& address) {
    std::vector<Endpoint> usable;
    for (const XmlElement* server : provider.Elements(element))
        if (server->Attribute("type") == type)
            if (auto endpoint = ServerEndpoint(*server, domain, address)) usable.push_back(*endpoint);
    std::stable_sort(usable.begin(), usable.end(),
                     [](const Endpoint& a, const Endpoint& b) { return !a.StartTls && b.StartTls; });
    if (usable.empty()) return std::nullopt;
    return usable.front();
}

std::optional<std::string> MailcowHost(const XmlElement& root, const XmlElement& provider) {
    auto host = MailDiscovery::Host(provider.Attribute("id"));
    if (!host) return std::nullopt;
    const XmlElement* webMail = root.Element("webMail");
    const XmlElement* loginPage = webMail ? webMail->Element("loginPage") : nullptr;
    if (loginPage == nullptr || loginPage->Attribute("url") != "https://" + *host + "/SOGo/")
        return std::nullopt;
    for (const XmlElement* name : provider.Elements("displayName"))
        if (ContainsAsciiIgnoreCase(name->InnerText(), "mailcow")) return host;
    return std::nullopt;
}

// RFC 2782's weighted choice among records of one priority.
const MailDiscovery::Service& Choose(const std::vector<const MailDiscovery::Service*>& group) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    long long sum = 0;
    for (const auto* s : group) sum += s->Weight;
    if (sum < 1) return *group[std::uniform_int_distribution<std::size_t>(0, group.size() - 1)(random)];
    long long r = std::uniform_int_distribution<long long>(0, sum - 1)(random);
    for (const auto* s : group) {
        r -= s->Weight;
        if (r < 0) return *s;
    }
    return *group.back();
}

using Clock = std::chrono::steady_clock;

enum class Attempt { Connected, Failed, TimedOut };

int NewSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1, off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    return fd;
}

// One non-blocking connect, waited for in short slices so that a stop request ends it soon.
Attempt ConnectOne(int fd, const sockaddr* address, socklen_t length, Clock::time_point until,
                   std::stop_token stop, int& error) {
    if (::connect(fd, address, length) == 0) return Attempt::Connected;
    if (errno != EINPROGRESS) {
        error = errno;
        return Attempt::Failed;
    }
    for (;;) {
        ThrowIfCancelled(stop);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return Attempt::TimedOut;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return Attempt::Failed;
        }
        if (ready > 0) {
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error == 0 ? Attempt::Connected : Attempt::Failed;
        }
    }
}

// Tries each address in turn on sockets of one family until one connects or the time runs out;
// returns the connected socket, or -1 when the time ran out first. IPv4 addresses go to a dual-stack
// socket as IPv4-mapped IPv6 addresses.
int ConnectFamily(int family, const addrinfo* addresses, Clock::time_point until, std::stop_token stop,
                  int& error) {
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        sockaddr_in6 mapped{};
        const sockaddr* target = a->ai_addr;
        socklen_t length = a->ai_addrlen;
        if (family == AF_INET6 && a->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = v4->sin_port;
            mapped.sin6_addr.s6_addr[10] = 0xFF;
            mapped.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&mapped.sin6_addr.s6_addr[12], &v4->sin_addr, 4);
            target = reinterpret_cast<const sockaddr*>(&mapped);
            length = sizeof mapped;
        } else if (a->ai_family != family) {
            continue;
        }
        const int fd = NewSocket(family);
        if (fd < 0) {
            error = errno;
            continue;
        }
        Attempt result = Attempt::Failed;
        try {
            result = ConnectOne(fd, target, length, until, stop, error);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (result == Attempt::Connected) return fd;
        ::close(fd);
        if (result == Attempt::TimedOut) return -1;
    }
    return -2;  // every address failed
}

}  // namespace

int MailDiscovery::Connect(const DiscoveryHttp::ConnectContext& context, std::stop_token stop) {
    using namespace std::chrono_literals;
    ThrowIfCancelled(stop);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(context.Port);
    if (const int rc = ::getaddrinfo(context.Host.c_str(), port.c_str(), &hints, &found);
        rc != 0 || found == nullptr)
        throw IOException("", std::make_exception_ptr(std::runtime_error(gai_strerror(rc))));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    int error = 0;
    // A host whose IPv6 route is broken would otherwise hold the request until its deadline.
    int fd = ConnectFamily(AF_INET6, addresses.get(), std::min(Clock::now() + 900ms, context.Deadline), stop,
                           error);
    if (fd == -1 || (fd == -2 && error == EAFNOSUPPORT))
        fd = ConnectFamily(AF_INET, addresses.get(), context.Deadline, stop, error);
    if (fd == -1) throw TimeoutException();
    if (fd < 0) throw IOException("", std::make_exception_ptr(std::runtime_error(std::strerror(error))));
    return fd;
}

std::optional<std::string> MailDiscovery::Host(std::optional<std::string_view> text) {
    if (!text || text->empty() || CodePoints(*text) > 254) return std::nullopt;
    std::string name(*text);
    if (name.back() == '.') name.pop_back();
    if (name.empty() || !IsValidUtf8(name) || HasControlCharacter(name)) return std::nullopt;
    // libidn2 2.3 drops the ASCII characters that the STD3 rules forbid ("mail_server" becomes
    // "mailserver") instead of failing, so they are refused before the conversion.
    const auto allowed = [](unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '-' || c == '.'; };
    if (!std::all_of(name.begin(), name.end(), allowed)) return std::nullopt;
    char* converted = nullptr;
    if (idn2_to_ascii_8z(name.c_str(), &converted,
                         IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES) != IDN2_OK)
        return std::nullopt;
    std::string ascii = AsciiLower(converted);
    idn2_free(converted);
    if (ascii.size() > 253 || ascii.find('.') == std::string::npos || ascii.back() == '.')
        return std::nullopt;
    if (!IsDnsHostName(ascii) || ascii.ends_with(".localhost")) return std::nullopt;
    // The shorthand IPv4 forms ("127.1", "0x7f.0.0.1") are names to a DNS parser but addresses to the
    // system's resolver, which would take them to the loopback or the local network.
    in_addr v4{};
    if (inet_aton(ascii.c_str(), &v4) != 0) return std::nullopt;
    return ascii;
}

std::optional<MailSettings> MailDiscovery::ReadConfig(const XmlDocument& document, const std::string& domain,
                                                      const std::string& address, bool pop) {
    const XmlElement& root = document.Root;
    if (root.Name != "clientConfig") return std::nullopt;
    for (const XmlElement* provider : root.Elements("emailProvider")) {
        const auto domains = provider->Elements("domain");
        const bool considered = std::any_of(domains.begin(), domains.end(), [&](const XmlElement* d) {
            const std::string text = Trimmed(d);
            return text == kEmailDomain || Host(text) == domain;
        });
        if (!considered) continue;
        auto incoming = PickServer(*provider, "incomingServer", pop ? "pop3" : "imap", domain, address);
        if (!incoming) continue;
        auto outgoing = PickServer(*provider, "outgoingServer", "smtp", domain, address);
        if (!outgoing) continue;
        return MailSettings{*incoming, *outgoing, DiscoverySource::Autoconfig, MailcowHost(root, *provider)};
    }
    return std::nullopt;
}

std::optional<Endpoint> MailDiscovery::FromDns(const std::string& service, const std::string& domain,
                                               const std::string& address, const Resolve& resolve,
                                               std::stop_token stop) {
    for (const bool tls : {true, false}) {
        const std::string name = "_" + service + (tls ? "s" : "") + "._tcp." + domain + ".";
        ThrowIfCancelled(stop);
        const std::vector<Service> answers = resolve(name, stop);
        // A "." target declares the service unavailable under this name (RFC 2782).
        if (std::any_of(answers.begin(), answers.end(), [](const Service& s) { return s.Target == "."; }))
            continue;
        std::vector<const Service*> usable;
        for (const Service& s : answers)
            if (s.Port >= 1 && s.Port <= 65535 && Host(s.Target)) usable.push_back(&s);
        if (usable.empty()) continue;
        const int lowest = (*std::min_element(usable.begin(), usable.end(), [](auto* a, auto* b) {
                               return a->Priority < b->Priority;
                           }))->Priority;
        std::erase_if(usable, [lowest](const Service* s) { return s->Priority != lowest; });
        const Service& chosen = Choose(usable);
        return Endpoint{*Host(chosen.Target), chosen.Port, !tls, address};
    }
    return std::nullopt;
}

std::optional<MailSettings> MailDiscovery::FindAsync(const std::string& address, bool pop,
                                                     std::stop_token stop) {
    auto dns = std::make_shared<SystemDns>();
    return FindAsync(address, pop, stop, DiscoveryHttp(&MailDiscovery::Connect),
                     [dns](const std::string& name, std::stop_token s) { return dns->Query(name, s); });
}

std::optional<MailSettings> MailDiscovery::FindAsync(const std::string& address, bool pop,
                                                     std::stop_token stop, DiscoveryHttp http,
                                                     const Resolve& resolve) {
    ThrowIfCancelled(stop);
    const auto at = address.rfind('@');
    std::optional<std::string> domain;
    if (at != std::string::npos && at > 0 && !HasControlCharacter(address) && IsBareMailAddress(address))
        domain = Host(std::string_view(address).substr(at + 1));
    if (!domain) throw ArgumentException(std::string(kAddressMessage) + std::string(kSampleAddress) + ".");

    for (const std::string& url : {"https://autoconfig." + *domain + "/mail/config-v1.1.xml",
                                   "https://" + *domain + "/.well-known/autoconfig/mail/config-v1.1.xml"}) {
        ThrowIfCancelled(stop);
        try {
            const DiscoveryHttp::Answer answer = http.Get(url, stop);
            if (answer.Status != 200) continue;  // a redirect is not followed either
            const XmlDocument document = XmlDocument::Parse(answer.Body, kLargestDocument);
            if (auto settings = ReadConfig(document, *domain, address, pop)) return settings;
        } catch (const HttpRequestException&) {
        } catch (const IOException&) {
        } catch (const FormatException&) {  // malformed XML or URL
        } catch (const TimeoutException&) {
        }
    }

    ThrowIfCancelled(stop);
    // Both lookups share one limit; a lookup that runs out answers nothing, and so does the stage.
    const StopAfter limit(stop, kDnsLimit);
    const auto lookup = [&](const std::string& service) {
        try {
            return FromDns(service, *domain, address, resolve, limit.Token());
        } catch (const OperationCanceledException&) {
            return std::optional<Endpoint>();
        }
    };
    auto incoming = RunAside([&] { return lookup(pop ? "pop3" : "imap"); });
    const std::optional<Endpoint> out = lookup("submission");
    const std::optional<Endpoint> in = incoming.Get();
    ThrowIfCancelled(stop);
    if (limit.Token().stop_requested() || !in || !out) return std::nullopt;
    return MailSettings{*in, *out, DiscoverySource::Dns, std::nullopt};
}

}  // namespace tarnwick
