#include <gtest/gtest.h>

#include "base/Errors.h"
#include "contacts/ContactFile.h"
#include "contacts/CsvReader.h"
#include "contacts/tests/ContactFixtures.h"

namespace tarnwick {
namespace {

using testing::Fixture;

void ExpectCards(const std::vector<ContactCard>& cards, const std::vector<ContactFields>& expected) {
    ASSERT_EQ(cards.size(), expected.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(*cards[i].Fields, expected[i]) << cards[i].ToString();
        EXPECT_FALSE(cards[i].Url || cards[i].ETag || cards[i].Original);
    }
}

TEST(ContactFile, ImportsGmailAndOutlookHeaders) {
    ExpectCards(ContactFile::Import(Fixture("gmail-contacts.csv"), true),
                {{{"N.1", "Jean"},
                  {"N.0", "Dupont"},
                  {"EMAIL", "jean.dupont@example.test"},
                  {"TEL", "+33 6 12 34 56 78"},
                  {"NOTE", "Rencontré au salon,\r\nrappelé \"vite\""},
                  {"FN", "Jean Dupont"}},
                 {{"EMAIL", "marie@example.test"}, {"FN", "marie@example.test"}}});
    ExpectCards(ContactFile::Import(Fixture("outlook-contacts.csv"), true),
                {{{"N.1", "Anne"},
                  {"N.0", "Martin"},
                  {"ORG.0", "ACME"},
                  {"EMAIL", "anne.martin@acme.test"},
                  {"TEL", "06 11 22 33 44"},
                  {"FN", "Anne Martin"}},
                 {{"ORG.0", "Globex"}, {"FN", "Globex"}}});
    ExpectCards(ContactFile::Import(Fixture("outlook-fr-contacts.csv"), true),
                {{{"N.1", "Élodie"}, {"N.0", "Léger"}, {"EMAIL", "elodie@example.test"}, {"FN", "Élodie Léger"}},
                 {{"N.1", "Paul"}, {"FN", "Paul"}}});
}

TEST(ContactFile, CsvRowsAndDelimiters) {
    // The first line decides the delimiter; more cells than headers are ignored, fewer leave columns out.
    ExpectCards(ContactFile::Import("Name;Email\nAnn,a@x;b@x;extra\nBob\n", true),
                {{{"FN", "Ann,a@x"}, {"EMAIL", "b@x"}}, {{"FN", "Bob"}}});
    ExpectCards(ContactFile::Import("NAME, EMAIL ,Phone,Unknown\n  Ann  , a@x , 1 ,z\n", true),
                {{{"FN", "Ann"}, {"EMAIL", "a@x"}, {"TEL", "1"}}});
    // Only the second e-mail and telephone columns filled: they become the first.
    ExpectCards(ContactFile::Import("E-mail personnel;Téléphone\nb@x;2\n", true),
                {{{"EMAIL", "b@x"}, {"TEL", "2"}, {"FN", "b@x"}}});
    // A later column mapped to the same key replaces an earlier one.
    ExpectCards(ContactFile::Import("Name,Display Name\nA,B\n", true), {{{"FN", "B"}}});
    ExpectCards(ContactFile::Import("Name\n", true), {});
}

TEST(ContactFile, ACsvFailureImportsNothing) {
    try {
        ContactFile::Import(Fixture("csv-row-without-name.csv"), true);
        ADD_FAILURE() << "imported a row without a name";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(),
                  "Un contact du fichier n’a ni nom, ni adresse e-mail, ni téléphone, ni entreprise : aucun contact "
                  "n’a été importé.");
    }
    EXPECT_THROW(ContactFile::Import("", true), InvalidDataException);
    EXPECT_THROW(ContactFile::Import("\xEF\xBB\xBF\r\n  \r\n", true), InvalidDataException);
    try {
        ContactFile::Import("Name,Email\nAnn,a@x\n\"Bob,b@x\n", true);
        ADD_FAILURE() << "read an unclosed quote";
    } catch (const MalformedLineException& e) {
        EXPECT_EQ(e.Line(), 3u);
        EXPECT_EQ(e.Message(), "Le fichier CSV est mal formé : aucun contact n’a été importé.");
    }
    EXPECT_THROW(ContactFile::Import("Name\n\"Ann\"x\n", true), MalformedLineException);
}

TEST(ContactFile, CsvReaderKeepsQuotedCellsExactly) {
    EXPECT_EQ(CsvReader::Read(" a ; \" b;\r\nc \"\"d\"\" \" ;\r\n\r\n;e", ';'),
              (std::vector<std::vector<std::string>>{{"a", " b;\r\nc \"d\" ", ""}, {"", "e"}}));
}

TEST(ContactFile, CsvExportGuardsFormulasAndRoundTrips) {
    const std::vector<ContactCard> cards = {
        ContactCard(ContactFields{{"FN", "=SUM(A1)"},
                                  {"N.1", "Jean \"JJ\""},
                                  {"EMAIL", "@handle"},
                                  {"TEL", "+33 6 12"},
                                  {"TEL#1", " -5"},
                                  {"ORG.0", "'=already"},
                                  {"ORG.1", "''+twice"},
                                  {"TITLE", "'plain"},
                                  {"NOTE", "ligne 1\nligne 2; fin"}}),
        ContactCard::Parse("BEGIN:VCARD\r\nFN:Marie\r\nADR:;;1 rue A;Lyon;;69001;France\r\nBDAY:1970-01-01\r\nEND:VCARD\r\n"),
    };
    const std::string csv = ContactFile::Export(cards, true, true);
    EXPECT_EQ(csv, Fixture("export-guarded.csv"));
    const auto back = ContactFile::Import(csv, true);
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t i = 0; i < cards.size(); ++i)
        for (const auto& column : ContactFile::Columns())
            EXPECT_EQ(back[i].Get(column.Key), cards[i].Get(column.Key)) << column.Header;

    const std::string withoutNotes = ContactFile::Export(cards, true, false);
    EXPECT_EQ(withoutNotes.substr(0, withoutNotes.find("\r\n")).find("Notes"), std::string::npos);
    EXPECT_EQ(back[0].Get("NOTE"), "ligne 1\nligne 2; fin");
}

TEST(ContactFile, FormulaGuardIsSymmetric) {
    for (const char* value : {"=1", "+1", "-1", "@a", " =1", "\t+1", "'=1", "''=1", "' =1", "'", "''", "'a", "a=",
                              "", " ", "=", "'-"}) {
        EXPECT_EQ(ContactFile::Unguard(ContactFile::Guard(value)), value) << value;
    }
    EXPECT_EQ(ContactFile::Guard("=1"), "'=1");
    EXPECT_EQ(ContactFile::Guard("'a"), "'a");
    // Files of other programs guard the same way.
    EXPECT_EQ(ContactFile::Unguard("'+33 6"), "+33 6");
    EXPECT_EQ(ContactFile::Unguard("'a"), "'a");
}

TEST(ContactFile, VCardFiles) {
    const auto cards = ContactFile::Import(Fixture("two-cards.vcf"), false);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(*cards[0].Original, "BEGIN:VCARD\nVERSION:3.0\nFN:Jean Dupont\nEMAIL:jean@example.test\nEND:VCARD");
    EXPECT_EQ(cards[1].Get("NOTE"), "ligne un\nligne deux");
    EXPECT_FALSE(cards[1].Url || cards[1].ETag);
    EXPECT_TRUE(ContactFile::Import("BEGIN:VCARD\nFN:A\n", false).empty());
    EXPECT_TRUE(ContactFile::Import("BEGIN:VCARD", false).empty());

    EXPECT_EQ(ContactFile::Export(cards, false, true),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jean Dupont\r\nEMAIL:jean@example.test\r\nEND:VCARD\r\n"
              "begin:vcard\r\nVERSION:3.0\r\nFN:Marie\r\nNOTE:ligne un\\nligne\r\n  deux\r\nend:vcard\r\n");
    EXPECT_EQ(ContactFile::Export(cards, false, false),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jean Dupont\r\nEMAIL:jean@example.test\r\nEND:VCARD\r\n"
              "begin:vcard\r\nVERSION:3.0\r\nFN:Marie\r\nend:vcard\r\n");
    // Exported and read again, the cards hold the same fields.
    const auto again = ContactFile::Import(ContactFile::Export(cards, false, true), false);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(*again[1].Fields, *cards[1].Fields);
}

// Older programs write cards and Outlook writes CSV in Latin-1: each byte that is not UTF-8 reads as
// U+FFFD, so that lists, the index and the store only ever hold valid UTF-8.
TEST(ContactFile, Latin1FilesReadAsValidUtf8) {
    const auto cards = ContactFile::Import(Fixture("latin1-card.vcf"), false);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Get("FN"), "Ren\uFFFD M\uFFFDller");
    EXPECT_EQ(cards[0].Get("N.0"), "M\uFFFDller");
    EXPECT_EQ(cards[0].Get("ADR.2"), "Stra\uFFFDe 1");
    EXPECT_EQ(cards[0].Get("TEL"), "+49 30 1234");
    EXPECT_EQ(cards[0].Display(), "Ren\uFFFD M\uFFFDller");
    ExpectCards(ContactFile::Import(Fixture("latin1-contacts.csv"), true),
                {{{"N.1", "Ren\uFFFD"},
                  {"N.0", "M\uFFFDller"},
                  {"EMAIL", "rene@example.test"},
                  {"ORG.0", "Caf\uFFFD & Co"},
                  {"FN", "Ren\uFFFD M\uFFFDller"}}});
}

TEST(ContactFile, Identity) {
    const std::pair<ContactFields, const char*> cases[] = {
        {{{"EMAIL", " Jean@Example.test "}, {"TEL", "1"}}, "email:JEAN@EXAMPLE.TEST"},
        {{{"EMAIL", "jean@example.TEST"}}, "email:JEAN@EXAMPLE.TEST"},
        {{{"TEL", "+33 6 12\t34"}, {"FN", "x"}}, "tel:+3361234"},
        {{{"EMAIL", "  "}, {"TEL", " "}, {"FN", "élodie"}}, "name:ÉLODIE"},
        {{}, "name:SANS NOM"},
    };
    for (const auto& [fields, identity] : cases) EXPECT_EQ(ContactFile::Identity(ContactCard(fields)), identity);
}

}  // namespace
}  // namespace tarnwick
