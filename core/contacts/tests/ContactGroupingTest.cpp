#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "contacts/ContactGrouping.h"

namespace tarnwick {
namespace {

ContactSource Source(std::string book, std::string id, ContactFields fields) {
    return {std::move(book), std::move(id), ContactCard(std::move(fields))};
}

// "P(0 1)" for a person group, "S2(1 2)" for a single card proposed with candidates; "+k" pair keys.
std::string Render(const std::vector<ContactGroup>& groups) {
    std::string text;
    for (const auto& g : groups) {
        if (!text.empty()) text += ' ';
        text += g.Grouped ? "P(" : "S" + std::to_string(g.Position) + "(";
        for (std::size_t i = 0; i < g.Candidates.size(); ++i) text += (i ? " " : "") + std::to_string(g.Candidates[i]);
        text += ")";
        if (!g.PairKeys.empty()) text += "+" + std::to_string(g.PairKeys.size());
    }
    return text;
}

TEST(ContactGrouping, KnownAnswers) {
    // Every escaped class: backslash, the short escapes, the HTML-sensitive characters, controls, DEL,
    // non-ASCII and a character beyond U+FFFF as two surrogate escapes.
    const std::string tricky = "a\\b\"c&'+<>`\b\f\n\r\t\x01\x7F \xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(ContactGrouping::HashedJson({tricky, "x"}),
              R"(["a\\b\u0022c\u0026\u0027\u002B\u003C\u003E\u0060\b\f\n\r\t\u0001\u007F \u00E9\uD83D\uDE00","x"])");
    EXPECT_EQ(ContactGrouping::Identity({tricky, "x"}).ToString(), "f432cc90-eaad-87ab-afe6-42958159f55f");

    const ContactSource a = Source("carddav:0", "urn:uuid:1", {});
    EXPECT_EQ(a.SourceId()->ToString(), "e56abd51-caf1-83e7-9b0f-23f4012d1353");
    EXPECT_EQ(ContactGrouping::PersonId(*a.SourceId()).ToString(), "b210af4c-a339-8564-ab61-3fae12d78d65");

    const ContactSource first = Source("google:1", "b", {}), second = Source("carddav:0", "a.vcf", {});
    const std::string key = "contact.pair.3409D4A1DC936FD592F392361B27B8B5393F70EC32AEB5976652E4E792E8733A";
    EXPECT_EQ(ContactGrouping::Preference(first, second), key);
    EXPECT_EQ(ContactGrouping::Preference(second, first), key);
    EXPECT_TRUE(ContactGrouping::ValidDigest(key.substr(13)));
    for (const char* bad : {"", "3409d4a1dc936fd592f392361b27b8b5393f70ec32aeb5976652e4e792e8733a",
                            "3409D4A1DC936FD592F392361B27B8B5393F70EC32AEB5976652E4E792E8733", "G409D4A1DC936FD592F392361B27B8B5393F70EC32AEB5976652E4E792E8733A"})
        EXPECT_FALSE(ContactGrouping::ValidDigest(bad)) << bad;
    EXPECT_FALSE(Source("b", "  ", {}).SourceId());
}

TEST(ContactGrouping, Evidence) {
    const ContactCard card(ContactFields{{"EMAIL", " Jean Dupont <Jean.Dupont+work@Example.test> "},
                                         {"EMAIL#1", "INFO+x@acme.test"},
                                         {"EMAIL#2", "not an address"},
                                         {"EMAIL#3", "a@x, b@x"},
                                         {"EMAIL:type", "a@b.test"},
                                         {"TEL", "+33 (0)6 12 34 56 78"},
                                         {"TEL#1", "1234567"},
                                         {"TEL#2", "0033 1234567890123"},
                                         {"TEL#3", "12345678 ext 9"},
                                         {"ORG.0", "ACME"}});
    EXPECT_EQ(ContactGrouping::Evidence(card),
              (std::vector<std::string>{"email/JEAN.DUPONT+WORK@EXAMPLE.TEST", "tel/+330612345678",
                                        "tel/+331234567890123"}));
    EXPECT_EQ(ContactGrouping::Name(ContactCard(ContactFields{{"FN", " jean  dupont "}})), "JEAN DUPONT");
}

// The shortcut for bare addresses must read every value as the parser does: those it takes give the
// parser's answer, and the look-alikes it leaves (quotes, comments, lists, dots out of place, no domain)
// still reach the parser.
TEST(ContactGrouping, PlainAddressesReadAsTheParserReadsThem) {
    for (const char* value :
         {"jean@example.test", "Jean.Dupont+work@Example.test", "a_b%c-d@sub-1.example.test", "x@y", "a@b.c.d",
          "a..b@example.test", ".a@example.test", "a.@example.test", "a@example..test", "a@.example.test",
          "a@example.test.", "@example.test", "a@", "a@b@c", "\"a b\"@example.test", "a(note)@example.test",
          "a@example.test, b@example.test", "<a@example.test>", "Jean <a@example.test>", "a@[127.0.0.1]",
          "é@example.test", "a@exämple.test", "a b@example.test", "a@example_test", "a!b@example.test"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ContactGrouping::MailAddress(value), ContactGrouping::ParsedAddress(value));
    }
}

TEST(ContactGrouping, Groups) {
    const ContactFields jean = {{"FN", "Jean Dupont"}, {"EMAIL", "jean@example.test"}};
    struct Case {
        const char* what;
        std::vector<ContactSource> sources;
        ContactGrouping::Decisions decisions;
        const char* groups;
    };
    const std::vector<ContactSource> nameConflict = {
        Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}}),
        Source("b", "2", {{"FN", "Jacques Dupont"}, {"EMAIL", "J@X.test"}})};
    const std::string conflictKey = ContactGrouping::Preference(nameConflict[1], nameConflict[0]);
    const Case cases[] = {
        {"same e-mail and name, written apart",
         {Source("a", "1", {{"FN", "JEAN DUPONT"}, {"EMAIL", "Jean@Example.test"}}),
          Source("b", "2", {{"N.1", "Jean"}, {"N.0", "Dupont"}, {"EMAIL", "jean@example.TEST"}}),
          Source("c", "3", {{"FN", "Other"}})},
         {},
         "P(0 1)+1 S2(2)"},
        {"only a role address", {Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "info@acme.test"}}),
                                 Source("b", "2", {{"FN", "Jean Dupont"}, {"EMAIL", "Info@acme.test"}})},
         {}, "S0(0) S1(1)"},
        {"plus suffixes differ", {Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "jean+a@x.test"}}),
                                  Source("b", "2", {{"FN", "Jean Dupont"}, {"EMAIL", "jean+b@x.test"}})},
         {}, "S0(0) S1(1)"},
        {"mobile and name", {Source("a", "1", {{"FN", "Jean Dupont"}, {"TEL", "06 12 34 56 78"}}),
                             Source("b", "2", {{"FN", "Jean Dupont"}, {"TEL", "0612345678"}})},
         {}, "S0(0 1)+1 S1(0 1)+1"},
        {"mobile, name and birthday",
         {Source("a", "1", {{"FN", "Jean Dupont"}, {"TEL", "06 12 34 56 78"}, {"BDAY", "1970-01-01"}}),
          Source("b", "2", {{"FN", "Jean Dupont"}, {"TEL", "0612345678"}, {"BDAY", "1970-01-01"}})},
         {}, "P(0 1)+1"},
        {"mobile and a one-word name", {Source("a", "1", {{"FN", "Jean"}, {"TEL", "0612345678"}}),
                                        Source("b", "2", {{"FN", "Jean"}, {"TEL", "0612345678"}})},
         {}, "S0(0) S1(1)"},
        {"e-mail, two names", nameConflict, {}, "S0(0 1)+1 S1(0 1)+1"},
        {"e-mail, two names, confirmed", nameConflict, {{conflictKey, 1}}, "P(0 1)+1"},
        {"e-mail, two names, refused", nameConflict, {{conflictKey, -1}}, "S0(0 1)+1 S1(0 1)+1"},
        {"three books, one e-mail and a name",
         {Source("a", "1", jean), Source("b", "2", jean), Source("c", "3", jean)}, {}, "P(0 1 2)+3"},
        {"three books, one e-mail, no common name",
         {Source("a", "1", jean), Source("b", "2", jean), Source("c", "3", {{"EMAIL", "jean@example.test"}})},
         {}, "S0(0) S1(1) S2(2)"},
        {"three books, birthdays conflict",
         {Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}, {"BDAY", "1970"}}),
          Source("b", "2", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}}),
          Source("c", "3", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}, {"BDAY", "1971"}})},
         {}, "S0(0) S1(1) S2(2)"},
        {"components in the order of their smallest position, birthdays conflict",
         {Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}, {"BDAY", "1970"}}), Source("b", "2", jean),
          Source("c", "3", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}, {"BDAY", "1971"}})},
         {}, "S0(0 2)+1 S2(0 2)+1 S1(1)"},
        {"one book twice", {Source("a", "1", jean), Source("a", "2", jean), Source("b", "3", jean)}, {},
         "S0(0) S1(1) S2(2)"},
        {"chained through two keys, a book twice",
         {Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}}),
          Source("b", "2", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}, {"TEL", "0612345678"}}),
          Source("a", "3", {{"FN", "Jean Dupont"}, {"TEL", "0612345678"}})},
         {}, "S0(0) S1(1) S2(2)"},
        {"no identifier, no evidence", {Source("a", "", jean), Source("b", "2", jean)}, {}, "S0(0) S1(1)"},
    };
    for (const auto& c : cases) {
        const auto groups = ContactGrouping::Project(c.sources, c.decisions);
        EXPECT_EQ(Render(groups), c.groups) << c.what;
        EXPECT_EQ(Render(ContactGrouping::Project(c.sources, c.decisions)), Render(groups)) << c.what;
    }
}

TEST(ContactGrouping, SourceAndPersonIdentifiers) {
    const ContactFields jean = {{"FN", "Jean Dupont"}, {"EMAIL", "jean@example.test"}};
    const std::vector<ContactSource> sources = {Source("b", "2", jean), Source("a", "1", jean), Source("c", "x", {}),
                                                Source("c", "x", {}), Source("d", " ", {})};
    const auto groups = ContactGrouping::Project(sources, {});
    ASSERT_EQ(Render(groups), "P(0 1)+1 S2(2) S3(3) S4(4)");
    const Guid id0 = *sources[0].SourceId(), id1 = *sources[1].SourceId();
    EXPECT_EQ(groups[0].SourceIds, (std::map<std::size_t, Guid>{{0, id0}, {1, id1}}));
    EXPECT_EQ(groups[0].PersonId, ContactGrouping::PersonId(HexLower(id0.Bytes) < HexLower(id1.Bytes) ? id0 : id1));
    // The same book and card identifiers twice: neither is an identifier of its own.
    EXPECT_TRUE(groups[1].SourceIds.empty());
    EXPECT_FALSE(groups[1].PersonId);
    EXPECT_FALSE(groups[3].PersonId);
    EXPECT_EQ(groups[0].Members(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(groups[1].Members(), (std::vector<std::size_t>{2}));
}

}  // namespace
}  // namespace tarnwick
