// The autoconfig reader: the XML reader's refusals, the host rule, and the settings picked from files
// as mail servers publish them.
#include <gtest/gtest.h>

#include "discovery/MailDiscovery.h"
#include "discovery/tests/DiscoveryFixtures.h"

namespace tarnwick {
namespace {

using testing::Sample;

std::optional<MailSettings> Read(const std::string& xml, const std::string& domain,
                                 const std::string& address, bool pop = false) {
    return MailDiscovery::ReadConfig(XmlDocument::Parse(xml, MailDiscovery::kLargestDocument), domain,
                                     address, pop);
}

TEST(XmlDocument, RefusesEveryDocumentTypeAndOversizedDocuments) {
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY a \"ha\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><clientConfig>&c;</clientConfig>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY file SYSTEM \"file:///etc/passwd\">]>"
        "<clientConfig>&file;</clientConfig>";
    const std::string plain = "<!DOCTYPE clientConfig><clientConfig/>";
    const std::string publicDtd =
        "<!DOCTYPE clientConfig PUBLIC \"-//x//y\" \"http://127.0.0.1:9/config.dtd\"><clientConfig/>";
    for (const std::string& text :
         {laughs, external, plain, publicDtd, std::string("<a><b></a>"), std::string("")}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(XmlDocument::Parse(text, 1000), XmlException);
    }
    // The limit counts characters, not bytes: 10 two-byte letters fit a limit of 17 characters in all.
    std::string letters = "<a>";
    for (int i = 0; i < 10; ++i) letters += "é";
    letters += "</a>";
    EXPECT_EQ(XmlDocument::Parse(letters, 17).Root.Text.size(), 20u);
    EXPECT_THROW(XmlDocument::Parse(letters, 16), XmlException);
    // A root in a namespace is not the plain "clientConfig".
    EXPECT_EQ(XmlDocument::Parse("<clientConfig xmlns=\"urn:x\"/>", 100).Root.Name, "urn:x|clientConfig");
}

TEST(MailDiscovery, HostRule) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Mail.Example.ORG", "mail.example.org"},
        {"mail.example.org.", "mail.example.org"},
        {"bücher.example", "xn--bcher-kva.example"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"mail.example.org..", std::nullopt},
        {"localhost", std::nullopt},
        {"mail.localhost", std::nullopt},
        {"MAIL.LOCALHOST.", std::nullopt},
        {"example", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.1", std::nullopt},  // the shorthand the system's resolver takes for 127.0.0.1
        {"[::1]", std::nullopt},
        {"::1", std::nullopt},
        {"mail_server.example.org", std::nullopt},  // STD3: no underscore in a host name
        {"-mail.example.org", std::nullopt},
        {"mail.exa mple.org", std::nullopt},
        {"mail.example.org\n", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MailDiscovery::Host(std::string_view(text)), expected);
    }
    EXPECT_EQ(MailDiscovery::Host(std::nullopt), std::nullopt);
    EXPECT_EQ(MailDiscovery::Host(std::string(250, 'a') + ".org"), std::nullopt);
    // 253 characters is the longest name: a 254th (a dot) is dropped, a real 254th is refused.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_EQ(MailDiscovery::Host(longest + "."), longest);
    EXPECT_EQ(MailDiscovery::Host("e" + longest), std::nullopt);
}

TEST(MailDiscovery, ReadsAMailcowServersFile) {
    const std::string file = Sample("mailcow-server.xml");
    const auto imap = Read(file, "example.net", "anne@example.net");
    ASSERT_TRUE(imap);
    EXPECT_EQ(imap->Incoming, (Endpoint{"mail.example.org", 993, false, "anne@example.net"}));
    EXPECT_EQ(imap->Outgoing, (Endpoint{"mail.example.org", 465, false, "anne@example.net"}));
    EXPECT_EQ(imap->Source, DiscoverySource::Autoconfig);
    EXPECT_EQ(imap->MailcowHost, "mail.example.org");
    const auto pop = Read(file, "example.net", "anne@example.net", true);
    ASSERT_TRUE(pop);
    EXPECT_EQ(pop->Incoming, (Endpoint{"mail.example.org", 995, false, "anne@example.net"}));

    // The same file behind another webmail is not a mailcow server's.
    std::string other = file;
    other.replace(other.find("/SOGo/"), 6, "/webmail/");
    EXPECT_EQ(Read(other, "example.net", "anne@example.net")->MailcowHost, std::nullopt);
}

TEST(MailDiscovery, PrefersImplicitTlsOverStartTlsWhateverTheOrder) {
    const std::string file = Sample("provider-starttls-listed-first.xml");
    const auto settings = Read(file, "fournisseur-mail.example", "jean.dupont@fournisseur-mail.example");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Incoming, (Endpoint{"imap.fournisseur-mail.example", 993, false, "jean.dupont"}));
    EXPECT_EQ(settings->Outgoing, (Endpoint{"smtp.fournisseur-mail.example", 587, true, "jean.dupont"}));
    EXPECT_EQ(settings->MailcowHost, std::nullopt);
    // Its only POP server has no TLS, so there is nothing for a POP account; a domain it does not list
    // makes the provider not apply.
    EXPECT_EQ(Read(file, "fournisseur.example", "jean@fournisseur.example", true), std::nullopt);
    EXPECT_EQ(Read(file, "autre.example", "jean@autre.example"), std::nullopt);
}

// A provider with one IMAP server (the given inner elements) and a usable SMTP server.
std::string WithImap(const std::string& imap, const std::string& domain = "%EMAILDOMAIN%") {
    return "<clientConfig><emailProvider id=\"example.org\"><domain>" + domain +
           "</domain><incomingServer type=\"imap\">" + imap +
           "</incomingServer><outgoingServer "
           "type=\"smtp\"><hostname>smtp.example.org</hostname><port>587</port>"
           "<socketType>STARTTLS</socketType></outgoingServer></emailProvider></clientConfig>";
}

TEST(MailDiscovery, ServerRule) {
    const std::string base =
        "<hostname>imap.example.org</hostname><port>993</port><socketType>SSL</socketType>";
    struct Case {
        const char* what;
        std::string imap;
        std::optional<Endpoint> expected;
        std::string domain = "%EMAILDOMAIN%";
    };
    const Endpoint ssl{"imap.example.org", 993, false, "Anne@Example.org"};
    const Case cases[] = {
        {"no user name: the whole address", base, ssl},
        {"the address", base + "<username>%EMAILADDRESS%</username>", ssl},
        {"local part and domain", base + "<username> %EMAILLOCALPART%@%EMAILDOMAIN% </username>", ssl},
        {"local part", base + "<username>%EMAILLOCALPART%</username>",
         Endpoint{"imap.example.org", 993, false, "Anne"}},
        {"a fixed user name", base + "<username>support</username>", std::nullopt},
        {"socket type in lower case",
         "<hostname>imap.example.org</hostname><port>143</port><socketType> starttls </socketType>",
         Endpoint{"imap.example.org", 143, true, "Anne@Example.org"}},
        {"no TLS", "<hostname>imap.example.org</hostname><port>143</port><socketType>plain</socketType>",
         std::nullopt},
        {"no socket type", "<hostname>imap.example.org</hostname><port>993</port>", std::nullopt},
        {"port 0", "<hostname>imap.example.org</hostname><port>0</port><socketType>SSL</socketType>",
         std::nullopt},
        {"port 65536", "<hostname>imap.example.org</hostname><port>65536</port><socketType>SSL</socketType>",
         std::nullopt},
        {"port in words",
         "<hostname>imap.example.org</hostname><port>nine</port><socketType>SSL</socketType>", std::nullopt},
        {"host under .localhost",
         "<hostname>imap.localhost</hostname><port>993</port><socketType>SSL</socketType>", std::nullopt},
        {"host an address", "<hostname>10.0.0.1</hostname><port>993</port><socketType>SSL</socketType>",
         std::nullopt},
        {"host with the domain",
         "<hostname> IMAP.%EMAILDOMAIN% </hostname><port>993</port><socketType>SSL</socketType>", ssl},
        {"OAuth only", base + "<authentication>OAuth2</authentication>", std::nullopt},
        {"OAuth or a password",
         base + "<authentication>OAuth2</authentication><authentication>plain</authentication>", ssl},
        {"a listed domain, any case", base, ssl, " Example.ORG. "},
        {"another domain", base, std::nullopt, "example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto settings = Read(WithImap(c.imap, c.domain), "example.org", "Anne@Example.org");
        if (!c.expected) {
            EXPECT_EQ(settings, std::nullopt);
            continue;
        }
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->Incoming, *c.expected);
    }
}

TEST(MailDiscovery, ProviderAndRootChoice) {
    // The first provider lacks an SMTP server: the second is used.
    const std::string two =
        "<clientConfig><emailProvider id=\"a.example\"><domain>example.org</domain><incomingServer "
        "type=\"imap\">"
        "<hostname>imap.a.example</hostname><port>993</port><socketType>SSL</socketType></incomingServer>"
        "</emailProvider><emailProvider id=\"b.example\"><domain>example.org</domain><incomingServer "
        "type=\"imap\">"
        "<hostname>imap.b.example</hostname><port>993</port><socketType>SSL</socketType></incomingServer>"
        "<outgoingServer "
        "type=\"smtp\"><hostname>smtp.b.example</hostname><port>465</port><socketType>SSL</socketType>"
        "</outgoingServer></emailProvider></clientConfig>";
    const auto settings = Read(two, "example.org", "anne@example.org");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Incoming.Host, "imap.b.example");
    // The type attribute is compared exactly; the root must be the plain clientConfig.
    std::string upper = two;
    for (auto at = upper.find("type=\"imap\""); at != std::string::npos; at = upper.find("type=\"imap\"", at))
        upper.replace(at, 11, "type=\"IMAP\"");
    EXPECT_EQ(Read(upper, "example.org", "anne@example.org"), std::nullopt);
    std::string spaced = two;
    spaced.replace(0, 14, "<clientConfig xmlns=\"http://example.org/ns\">");
    EXPECT_EQ(Read(spaced, "example.org", "anne@example.org"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
