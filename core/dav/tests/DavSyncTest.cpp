// The request layer's rules that need no server: construction, the Authorization value, URL resolution,
// resource paths, entity tags, read-only agendas, the request bodies (golden texts), repeats and the
// event test of the empty proof.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "base/Errors.h"
#include "base/Guid.h"
#include "dav/DavReader.h"
#include "DavTestSupport.h"
#include "dav/DavXml.h"

namespace tarnwick {
namespace {

using testing::DavClient;
using testing::DavProfile;
using testing::DavSecrets;

// Checks what DavSync, DavXml and DavReader decide by themselves, with no server behind them. The
// Google cases use the session built here, whose access token is issued now and lasts 3600
// seconds, so Authorization can answer without a refresh. Clients are built to see which pairs of
// profile, secrets and agenda are accepted, then asked for addresses, headers and write
// permission. The writer's bodies are compared character by character, so a change of prefix,
// spacing or escaping shows up here.
std::shared_ptr<GoogleSession> FreshGoogleSession() {
    GoogleToken token;
    token.AccessToken = "ya29.token";
    token.ExpiresInSeconds = 3600;
    token.IssuedUtc = std::time(nullptr);
    return std::make_shared<GoogleSession>("client", "refresh", token, std::string("scope"));
}

Profile GoogleProfile() { return GoogleMail::ProfileFor("jean@gmail.com"); }

TEST(DavSync, ConstructionRules) {
    EXPECT_EQ(DavClient(DavSync::kCalendars).BaseAddress(), "https://dav.example.test/");
    EXPECT_EQ(DavClient(DavSync::kCalendars).KindName(), "calendar");
    EXPECT_EQ(DavClient(DavSync::kAddressBooks).ServiceNamespace(), "urn:ietf:params:xml:ns:carddav");

    Profile invalid = DavProfile();
    // The address is checked when the client is built, before there is a request to send.
    invalid.Address = "not an address";
    EXPECT_THROW(DavSync(invalid, DavSync::kCalendars, DavSync::SharedHttp(), DavSecrets()), ArgumentException);

    AccountSecret microsoft = DavSecrets();
    // A Microsoft session in the secrets is refused by the constructor, even with a profile that
    // is otherwise accepted.
    microsoft.Microsoft = std::make_shared<MicrosoftSession>(
        "alice@example.test", *Guid::Parse("00000000-0000-0000-0000-000000000001"), Bytes());
    EXPECT_THROW(DavSync(DavProfile(), DavSync::kCalendars, DavSync::SharedHttp(), microsoft),
                 InvalidOperationException);

    // A Google account and its session go together.
    const auto reconnect = [](const Profile& profile, const AccountSecret& secrets) {
        // Returns the message of the refusal, or an empty string if the client was built, so a
        // wrongly accepted pair fails the comparison below.
        try {
            DavSync(profile, DavSync::kCalendars, DavSync::SharedHttp(), secrets);
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string();
    };
    const std::string sentence = "Reconnectez le compte avec Google pour synchroniser les contacts et le calendrier.";
    // Both mismatches give the same sentence: a Google account without its session, and another
    // account that carries one.
    EXPECT_EQ(reconnect(GoogleProfile(), DavSecrets()), sentence);
    EXPECT_EQ(reconnect(DavProfile(), AccountSecret(FreshGoogleSession(), nullptr, "", "")), sentence);
    const DavSync google(GoogleProfile(), DavSync::kCalendars, DavSync::SharedHttp(),
                         AccountSecret(FreshGoogleSession(), nullptr, "", ""));
    EXPECT_EQ(google.BaseAddress(), DavSync::kGoogleApiBase);
}

TEST(DavSync, AgendaIds) {
    const AccountSecret google(FreshGoogleSession(), nullptr, "", "");
    // The id becomes part of an address, so what would change the path is refused: an empty id,
    // the dot segments, a slash or backslash, ? and #, and control characters such as a line feed
    // or DEL. The @ and dots inside a name are accepted.
    struct Case {
        const char* id;
        bool accepted;
    } cases[] = {{"primary", true}, {"a@group.calendar.google.com", true}, {"", false}, {".", false},
                 {"..", false},     {"a/b", false},                        {"a?b", false}, {"a\\b", false},
                 {"a#b", false},    {"a\nb", false},                       {"a\x7f", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto make = [&] {
            // The client is built and dropped at once, since the constructor alone makes the
            // decision.
            DavSync(GoogleProfile(), DavSync::kCalendars, DavSync::SharedHttp(), google, RemoteAgenda{c.id, "N", "#fff", true});
        };
        if (c.accepted) EXPECT_NO_THROW(make());
        else EXPECT_THROW(make(), InvalidDataException);
    }
    // Only a Google calendar client takes an agenda.
    EXPECT_THROW(DavSync(GoogleProfile(), DavSync::kAddressBooks, DavSync::SharedHttp(), google,
                         RemoteAgenda{"primary", "N", "#fff", true}),
                 InvalidDataException);
    // Together with the case above: the agenda is refused for contacts even with a Google session,
    // and for calendars without one.
    EXPECT_THROW(DavSync(DavProfile(), DavSync::kCalendars, DavSync::SharedHttp(), DavSecrets(),
                         RemoteAgenda{"primary", "N", "#fff", true}),
                 InvalidDataException);
}

TEST(DavSync, AuthorizationSchemes) {
    const DavSync plain = DavClient(DavSync::kCalendars);
    EXPECT_EQ(plain.Authorization("alice", "secret", {}), "Basic YWxpY2U6c2VjcmV0");
    // Og== is a lone colon: an empty name and password still produce a well-formed value.
    EXPECT_EQ(plain.Authorization("", "", {}), "Basic Og==");
    // Name and password are encoded as UTF-8 before Base64: é is two bytes, so "andré:é" is 9
    // bytes and gives 12 characters with no padding.
    EXPECT_EQ(plain.Authorization("andré", "é", {}), "Basic YW5kcsOpOsOp");
    const DavSync google(GoogleProfile(), DavSync::kAddressBooks, DavSync::SharedHttp(),
                         AccountSecret(FreshGoogleSession(), nullptr, "", ""));
    // With a Google session the password argument plays no part; the value comes from the
    // session's access token.
    EXPECT_EQ(google.Authorization("jean@gmail.com", "ignored", {}), "Bearer ya29.token");
}

TEST(DavSync, ResolveStaysOnTheServer) {
    const DavSync sync = DavClient(DavSync::kCalendars);
    // The base ends in a slash, so a.ics lands inside /dav/cal/, and ../other/ drops cal/ to give
    // /dav/other/.
    const std::string base = "https://dav.example.test/dav/cal/";
    // Requests carry the account's Authorization value, so a reference must keep the scheme, host
    // and port of the account's server and bring no user name of its own. Percent escapes stay as
    // written: a%20b.ics is not decoded.
    struct Case {
        const char* reference;
        const char* resolved;  // null: "Serveur DAV différent."
    } cases[] = {
        {"a.ics", "https://dav.example.test/dav/cal/a.ics"},
        {"/principals/alice/", "https://dav.example.test/principals/alice/"},
        {"../other/", "https://dav.example.test/dav/other/"},
        {"https://dav.example.test/x", "https://dav.example.test/x"},
        {"a%20b.ics", "https://dav.example.test/dav/cal/a%20b.ics"},
        {"https://evil.example.test/x", nullptr},
        {"//evil.example.test/x", nullptr},
        {"https://dav.example.test:8443/x", nullptr},
        {"https://dav.example.test:443/x", nullptr},  // the authority is compared as written
        {"http://dav.example.test/x", nullptr},
        {"https://alice@dav.example.test/x", nullptr},
        {"https://alice:pw@dav.example.test/x", nullptr},
        {"mailto:alice@dav.example.test", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // A null resolved address marks a reference that has to be refused, and then the message
        // is compared too.
        if (c.resolved) {
            EXPECT_EQ(sync.Resolve(base, c.reference), c.resolved);
            continue;
        }
        try {
            sync.Resolve(base, c.reference);
            ADD_FAILURE() << "resolved";
        } catch (const InvalidDataException& e) {
            EXPECT_EQ(e.Message(), "Serveur DAV différent.");
        }
    }
}

TEST(DavSync, StrongTags) {
    EXPECT_EQ(DavSync::StrongTag("\"abc\""), "\"abc\"");
    // White space around the tag, including a line break, is removed; the quotes are kept as part
    // of the value.
    EXPECT_EQ(DavSync::StrongTag("  \"abc\"\r\n"), "\"abc\"");
    // Nothing between the quotes is still a valid strong tag, unlike the empty string refused
    // below.
    EXPECT_EQ(DavSync::StrongTag("\"\""), "\"\"");
    // Refused are weak tags in either letter case, the * wildcard, a quote missing on one or both
    // sides, a quote or space inside, and an empty value.
    for (const char* refused : {"W/\"abc\"", "w/\"abc\"", "*", "abc", "\"abc", "abc\"", "\"a\"b\"", "\"a b\"", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(DavSync::StrongTag(refused), InvalidDataException);
    }
}

TEST(DavSync, ReadOnlyAgendaRefusesWrites) {
    const AccountSecret google(FreshGoogleSession(), nullptr, "", "");
    // The last field says whether the agenda can be written. A read-only one can still build a
    // client; the refusal comes when RequireWritable is called.
    const DavSync readOnly(GoogleProfile(), DavSync::kCalendars, DavSync::SharedHttp(), google,
                           RemoteAgenda{"primary", "N", "#fff", false});
    try {
        readOnly.RequireWritable();
        ADD_FAILURE() << "allowed";
    } catch (const UnauthorizedAccessException& e) {
        EXPECT_EQ(e.Message(), "Agenda en lecture seule.");
    }
    EXPECT_NO_THROW(DavSync(GoogleProfile(), DavSync::kCalendars, DavSync::SharedHttp(), google,
                            RemoteAgenda{"primary", "N", "#fff", true})
                        .RequireWritable());
    // A client without an agenda has nothing that marks it read-only, so it passes.
    EXPECT_NO_THROW(DavClient(DavSync::kCalendars).RequireWritable());
}

TEST(DavXml, BodiesDeclareBothPrefixes) {
    // The c prefix is declared on the root even though no element here uses it, and its namespace
    // is the second argument of Write: caldav here, carddav below.
    const DavElement principal = DavElement::D("propfind", {DavElement::D("prop", {DavElement::D("current-user-principal")})});
    EXPECT_EQ(DavXml::Write(principal, DavSync::kCalDavNamespace),
              "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
              "<d:current-user-principal /></d:prop></d:propfind>");
    DavElement href = DavElement::D("href");
    // Text and attribute values are given raw and escaped by the writer: & and < in both, > in the
    // text, the double quote in the attribute. Escaping them beforehand would double it.
    href.Text = "/a&b<c>.ics";
    const DavElement escaped = DavElement::C("x", {std::move(href)}).With("name", "\"&<");
    EXPECT_EQ(DavXml::Write(escaped, DavSync::kCardDavNamespace),
              "<c:x xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\" name=\"&quot;&amp;&lt;\">"
              "<d:href>/a&amp;b&lt;c&gt;.ics</d:href></c:x>");
}

TEST(DavReader, RepeatsRemovedByValue) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne\r\nEND:VCARD\r\n";
    // Parses the card again on each call, so two equal entries share no object and can match by
    // value alone.
    const auto contact = [&](const char* url, const char* etag) {
        DavEntry entry;
        entry.Contact = ContactCard::Parse(card, std::string(url), std::string(etag));
        entry.Title = entry.Contact->Display();
        return entry;
    };
    // Two parses of one card are two objects: still one entry.
    const auto cards = DavReader::WithoutRepeats({contact("u1", "e1"), contact("u1", "e1"), contact("u1", "e2"),
                                                  contact("u2", "e1"), contact("u1", "e1")});
    // Five go in and three come out: u1/e1, u1/e2 and u2/e1. The first of each is kept in its
    // original place, and the last repeat goes although other entries stand between.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[1].Contact->ETag, "e2");
    EXPECT_EQ(cards[2].Contact->Url, "u2");

    const std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260105T100000Z\r\n"
                            "DTEND:20260105T110000Z\r\nSUMMARY:A\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The tag is part of what makes an event distinct: with the same text and address, "1" and "2"
    // remain two entries.
    const auto event = [&](const char* etag) { return CalendarFile(ics, std::string("u"), std::string(etag)).Master(); };
    EXPECT_EQ(DavReader::WithoutRepeats({event("1"), event("1"), event("2")}).size(), 2u);
}

TEST(DavReader, HoldsEvent) {
    EXPECT_TRUE(DavReader::HoldsEvent("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    // Letter case and bare line feeds make no difference, and the missing END:VCALENDAR does not
    // matter.
    EXPECT_TRUE(DavReader::HoldsEvent("BEGIN:VCALENDAR\nbegin:vevent\nEND:VEVENT\n"));
    EXPECT_FALSE(DavReader::HoldsEvent("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"));
    // The words must begin a line; inside the value of another property they are plain text.
    EXPECT_FALSE(DavReader::HoldsEvent("BEGIN:VCALENDAR\r\nDESCRIPTION:BEGIN:VEVENT\r\nEND:VCALENDAR"));
}

TEST(DavReader, MultistatusRoot) {
    // The prefix is free: what counts is the local name multistatus in the DAV: namespace, and a
    // root without children is accepted.
    EXPECT_NO_THROW(DavReader::Multistatus("<ns0:multistatus xmlns:ns0=\"DAV:\"/>"));
    EXPECT_THROW(DavReader::Multistatus("<prop xmlns=\"DAV:\"/>"), InvalidDataException);
    // The right name without the namespace is refused like a wrong name, with
    // InvalidDataException, since the XML itself can be read.
    EXPECT_THROW(DavReader::Multistatus("<multistatus/>"), InvalidDataException);
    // A document type is refused at the XML level although the root is right, with the same
    // exception as the unclosed element below.
    EXPECT_THROW(DavReader::Multistatus("<!DOCTYPE m [<!ENTITY a \"b\">]><multistatus xmlns=\"DAV:\"/>"), XmlException);
    EXPECT_THROW(DavReader::Multistatus("<multistatus xmlns=\"DAV:\">"), XmlException);
}

}  // namespace
}  // namespace tarnwick
