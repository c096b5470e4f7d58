#include <gtest/gtest.h>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "text/Utf16.h"
#include "contacts/tests/ContactFixtures.h"

namespace tarnwick {
namespace {

using testing::Fixture;

ContactCard With(const ContactCard& card, const std::vector<ContactFields::Entry>& changes) {
    ContactFields fields = *card.Fields;
    for (const auto& [key, value] : changes) fields.Set(key, value);
    return ContactCard(std::move(fields), card.Url, card.ETag, card.Original);
}

TEST(ContactCard, ParsesTheMixedFixture) {
    const ContactCard card = ContactCard::Parse(Fixture("card-mixed.vcf"), "https://dav.test/a.vcf", "\"1\"");
    const std::pair<const char*, const char*> expected[] = {
        {"FN", "Élodie Martin"},
        {"N.0", "Martin"},
        {"N.1", "Élodie"},
        {"N.2", "Anne"},
        {"N.3", "Dr"},
        {"N.4", ""},
        {"N.5", "Extra"},
        {"EMAIL", "elodie@example.test"},
        {"EMAIL:type", "item1.EMAIL;type=INTERNET;type=pref"},
        {"TEL", "+33 6 12 34 56 78"},
        {"TEL:type", "TEL;TYPE=CELL"},
        {"TEL#1", "+33 1 23 45 67 89"},
        {"TEL#1:type", "TEL;TYPE=\"work,voice:ext\""},
        {"ORG.0", "Atelier, Martin"},
        {"ORG.1", "Design"},
        {"ADR.2", "12 rue des Lilas"},
        {"ADR.3", "Lyon"},
        {"ADR.5", "69003"},
        {"ADR.6", "France"},
        {"ADR:type", "ADR;TYPE=HOME"},
        {"NOTE", "Première ligne\nDeuxième ligne avec une longue phrase qui dépasse la limite de soixante-quinze octets."},
        {"TEL#3", "+33 4 00 00 00 00"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(card.Get(key), value) << key;
    // The encoded telephone uses up TEL#2 without giving a field; photos and custom lines stay in the text.
    EXPECT_FALSE(card.Fields->Contains("TEL#2"));
    EXPECT_FALSE(card.Fields->Contains("PHOTO"));
    EXPECT_FALSE(card.Fields->Contains("X-CUSTOM"));
    EXPECT_EQ(card.Fields->size(), std::size(expected) + 4);  // empty ADR parts 0, 1, 4 and TEL#3:type
    EXPECT_EQ(*card.Url, "https://dav.test/a.vcf");
    EXPECT_EQ(*card.Original, Fixture("card-mixed.vcf"));

    EXPECT_EQ(card.Label("TEL"), "Mobile");
    EXPECT_EQ(card.Label("TEL#1"), "Professionnel");
    EXPECT_EQ(card.Label("ADR"), "Personnel");
    EXPECT_EQ(card.Label("EMAIL"), "");
    EXPECT_EQ(card.Label("TEL#3"), "");
}

TEST(ContactCard, PatchWritesOnlyWhatChanged) {
    const std::string text = Fixture("card-mixed.vcf");
    const ContactCard card = ContactCard::Parse(text);
    const ContactCard edited = With(card, {{"TEL", "+33 6 99 99 99 99"},
                                           {"EMAIL", "elodie.martin@example.test"},
                                           {"N.1", "Élo; \"E\""},
                                           {"TEL#3", ""},
                                           {"TITLE", "Directrice, design"},
                                           {"ADR#1.3", "Paris"},
                                           {"TEL:type", "ignored"}});
    EXPECT_EQ(ContactCard::Patch(card, text, edited), Fixture("card-mixed.patched.vcf"));
    // An unchanged card writes its own text back, folding included.
    EXPECT_EQ(card.Export(), text);
}

TEST(ContactCard, PatchRefusesServerChangesToTheSameField) {
    const std::string base = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nTEL:1\r\nEND:VCARD\r\n";
    const std::string server = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne\r\nTEL:1\r\nEND:VCARD\r\n";
    const ContactCard baseline = ContactCard::Parse(base);
    try {
        ContactCard::Patch(baseline, server, With(baseline, {{"FN", "Annie"}}));
        ADD_FAILURE() << "accepted a conflicting change";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "Contact modifié sur le serveur.");
    }
    // Another field changed on the server: the edit goes in and the server's change stays.
    EXPECT_EQ(ContactCard::Patch(baseline, server, With(baseline, {{"TEL", "2"}})),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne\r\nTEL:2\r\nEND:VCARD\r\n");
}

TEST(ContactCard, PatchRefusesTextsThatAreNotOneCard) {
    const ContactCard card(ContactFields{{"FN", "A"}});
    for (const char* text : {"", "BEGIN:VCARD\r\nFN:A\r\nBEGIN:VCARD\r\nEND:VCARD\r\n",
                             "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nX:1\r\n", "FN:A\r\nEND:VCARD\r\n"}) {
        EXPECT_THROW(ContactCard::Patch(ContactCard(), text, card), InvalidDataException) << text;
        EXPECT_THROW(ContactCard(ContactFields{}, {}, {}, std::string(text)).Export(), InvalidDataException);
    }
    const std::string text = "BEGIN:VCARD\r\nTEL;ENCODING=b:AA\r\nEND:VCARD\r\n";
    EXPECT_THROW(ContactCard::Patch(ContactCard(), text, ContactCard(ContactFields{{"TEL", "1"}})),
                 NotSupportedException);
    EXPECT_THROW(ContactCard::Patch(ContactCard(), text, ContactCard(ContactFields{{"X-FOO", "1"}})),
                 InvalidDataException);
    EXPECT_THROW(ContactCard::Patch(ContactCard(), text, ContactCard(ContactFields{{"N.9", "1"}})),
                 InvalidDataException);
}

TEST(ContactCard, EmptyValueRemovesLineMissingKeyKeepsIt) {
    const std::string text = "BEGIN:VCARD\nFN:A\nNOTE:n\nEND:VCARD";
    const ContactCard card = ContactCard::Parse(text);
    EXPECT_EQ(ContactCard::Patch(card, text, With(card, {{"NOTE", ""}})), "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
    EXPECT_EQ(ContactCard::Patch(card, text, ContactCard(ContactFields{{"FN", "A"}})),
              "BEGIN:VCARD\r\nFN:A\r\nNOTE:n\r\nEND:VCARD\r\n");

    // Structured fields: a line goes only when every part is empty, and stays with every part filled.
    const std::string head = "BEGIN:VCARD\r\nFN:A\r\n", tail = "END:VCARD\r\n";
    const std::string name = "N:Dupont;Jean;;;\r\n", address = "ADR:;;1 rue;Paris;;75001;France\r\n";
    const ContactCard structured = ContactCard::Parse(head + name + address + tail);
    const auto parts = [](std::string_view key, std::size_t count, const std::vector<std::string>& values) {
        std::vector<ContactFields::Entry> changes;
        for (std::size_t i = 0; i < count; ++i)
            changes.emplace_back(std::string(key) + "." + std::to_string(i), i < values.size() ? values[i] : "");
        return changes;
    };
    struct Case {
        std::vector<ContactFields::Entry> changes;
        std::string expected;
    } cases[] = {
        {parts("ADR", 7, {}), head + name + tail},
        {parts("N", 5, {}), head + address + tail},
        {parts("ADR", 7, {"a", "b", "c", "d", "e", "f", "g"}), head + name + "ADR:a;b;c;d;e;f;g\r\n" + tail},
        {{{"ADR.2", ""}}, head + name + "ADR:;;;Paris;;75001;France\r\n" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContactCard::Patch(structured, head + name + address + tail, With(structured, c.changes)),
                  c.expected);
}

TEST(ContactCard, NewCardExportsOneLinePerFieldWithAFreshUid) {
    const ContactCard card(ContactFields{{"FN", "Jean Dupont"}, {"N.1", "Jean"}, {"N.0", "Dupont"},
                                         {"EMAIL", "jean@example.test"}, {"NOTE", ""}, {"ORG.1", "Ventes"}});
    const std::string first = card.Export(), second = card.Export();
    const std::string uid = first.substr(first.find("UID:") + 4, 32);
    EXPECT_EQ(first, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid +
                         "\r\nFN:Jean Dupont\r\nN:Dupont;Jean;;;\r\nEMAIL:jean@example.test\r\nORG:;Ventes\r\n"
                         "END:VCARD\r\n");
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(ContactCard, TelSchemeAndGroupsSurviveRewrites) {
    const std::string text = "BEGIN:VCARD\r\nTEL;TYPE=CELL:TEL:0612\r\nitem1.EMAIL;type=WORK:a@x.test\r\nEND:VCARD\r\n";
    const ContactCard card = ContactCard::Parse(text);
    EXPECT_EQ(card.Get("TEL"), "0612");
    EXPECT_EQ(card.Label("TEL"), "Mobile");
    EXPECT_EQ(ContactCard::Patch(card, text, With(card, {{"TEL", "0699"}, {"EMAIL", "b@x.test"}})),
              "BEGIN:VCARD\r\nTEL;TYPE=CELL:tel:0699\r\nitem1.EMAIL;type=WORK:b@x.test\r\nEND:VCARD\r\n");
}

TEST(ContactCard, FoldCountsBytesAndNeverSplitsACharacter) {
    const std::string ascii(80, 'a');
    EXPECT_EQ(ContactCard::Fold(ascii), std::string(75, 'a') + "\n " + std::string(5, 'a'));
    EXPECT_EQ(ContactCard::Fold(std::string(75, 'a')), std::string(75, 'a'));
    for (const std::string unit : {"é", "€", "😀"}) {
        std::string line = "NOTE:";
        for (int i = 0; i < 60; ++i) line += unit;
        const std::string folded = ContactCard::Fold(line);
        EXPECT_EQ(ContactCard::Unfold(folded), line);
        std::size_t start = 0;
        for (;;) {
            std::size_t next = folded.find('\n', start);
            const bool last = next == std::string::npos;
            const std::string physical = folded.substr(start, last ? std::string::npos : next - start);
            EXPECT_TRUE(IsValidUtf8(physical)) << physical;
            EXPECT_LE(physical.size(), 75u);
            if (!last) {
                EXPECT_GT(physical.size() + unit.size(), 75u);  // filled as far as a character allows
            }
            if (last) break;
            start = next + 1;
        }
    }
    // Malformed bytes are written as U+FFFD.
    EXPECT_EQ(ContactCard::Fold("A\xED\xA0\x80" "B"), "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "B");
}

TEST(ContactCard, TextOperations) {
    EXPECT_EQ(ContactCard::Lines("\nA\r\n B\rC\n\tD\x0c" "E\xC2\x85" "F\xE2\x80\xA8G\n\n"),
              (std::vector<std::string>{"", "A\n B", "C\n\tD", "E", "F", "G"}));
    EXPECT_EQ(ContactCard::Unfold("A\n  B\n\tC"), "A BC");
    EXPECT_EQ(ContactCard::Split("a\\;b;c"), (std::vector<std::string>{"a\\;b", "c"}));
    EXPECT_EQ(ContactCard::Decode("a\\nb\\N\\,\\;\\\\c\\"), "a\nb\n,;\\c\\");
    EXPECT_EQ(ContactCard::Encode("a\\b\r\nc,d;e:f"), "a\\\\b\\nc\\,d\\;e:f");
    EXPECT_EQ(ContactCard::Decode(ContactCard::Encode("x\\n;\ny,")), "x\\n;\ny,");
    const auto items = ContactCard::Properties({"item3.tel;x=\"a:b\":1", "EMAIL:a", "nothing", "email:b", "X:1"});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Name, "TEL");
    EXPECT_EQ(items[0].Head, "item3.tel;x=\"a:b\"");
    EXPECT_EQ(items[0].Value, "1");
    EXPECT_EQ(items[2].Key, "EMAIL#1");
    EXPECT_EQ(items[2].Line, 3u);
}

TEST(ContactCard, DisplayTexts) {
    struct Case {
        ContactFields fields;
        const char* summary;
        const char* full;
        const char* display;
    };
    const Case cases[] = {
        {{}, "", "", "Sans nom"},
        {{{"N.0", "Dupont"}, {"N.1", "Jean"}, {"TEL", "1"}}, "1", "Jean Dupont", "Jean Dupont"},
        {{{"N.0", "Dupont"}, {"ORG.0", "ACME"}}, "ACME", "Dupont", "Dupont"},
        {{{"FN", "J. D."}, {"EMAIL", "j@x"}, {"TEL", "1"}}, "j@x", "", "J. D."},
        {{{"ORG.0", "ACME"}, {"EMAIL", ""}, {"TEL", "2"}}, "2", "", "ACME"},
        {{{"TEL", "3"}}, "3", "", "3"},
    };
    for (const auto& c : cases) {
        const ContactCard card(c.fields);
        EXPECT_EQ(card.Summary(), c.summary);
        EXPECT_EQ(card.FullName(), c.full);
        EXPECT_EQ(card.Display(), c.display);
    }
}

TEST(ContactCard, EqualityIsByFieldIdentityAndJsonRoundTrips) {
    const std::string text = "BEGIN:VCARD\r\nFN:A\r\nZ-X:1\r\nTEL:2\r\nEMAIL:c\r\nEND:VCARD\r\n";
    const ContactCard a = ContactCard::Parse(text, "u", "\"e\"");
    const ContactCard b = ContactCard::Parse(text, "u", "\"e\"");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    EXPECT_EQ(*a.Fields, *b.Fields);
    const auto json = a.ToJson();
    EXPECT_EQ(json.dump(),
              R"({"Fields":{"FN":"A","TEL":"2","TEL:type":"TEL","EMAIL":"c","EMAIL:type":"EMAIL"},"Url":"u",)"
              R"("ETag":"\"e\"","Original":"BEGIN:VCARD\r\nFN:A\r\nZ-X:1\r\nTEL:2\r\nEMAIL:c\r\nEND:VCARD\r\n",)"
              R"("Summary":"c","FullName":"","Display":"A"})");
    const ContactCard back = ContactCard::FromJson(nlohmann::ordered_json::parse(json.dump()));
    EXPECT_EQ(*back.Fields, *a.Fields);
    EXPECT_EQ(back.Fields->begin()->first, "FN");
    EXPECT_EQ(back.Original, a.Original);
    EXPECT_EQ(back.Url, a.Url);
    EXPECT_EQ(back.ETag, a.ETag);
    EXPECT_FALSE(ContactCard::FromJson(nlohmann::ordered_json::parse(R"({"Fields":{},"Url":null})")).Url);
    EXPECT_THROW(ContactCard::FromJson(nlohmann::ordered_json::parse(R"({"Fields":{"FN":1}})")), InvalidDataException);
}

TEST(ContactCard, GraphContacts) {
    const auto only = ContactCard::GraphContact(nlohmann::json::parse(R"({"displayName":" Ann "})"), "K1");
    EXPECT_EQ(*only.Original, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:K1@graph.tarnwick\r\nFN:Ann\r\nEND:VCARD\r\n");
    EXPECT_EQ(*only.Url, "urn:tarnwick:graph:K1");
    EXPECT_FALSE(only.ETag);

    const auto full = ContactCard::GraphContact(nlohmann::json::parse(R"({
        "@odata.etag": "W/\"abc\"", "displayName": "Dupont, Jean", "surname": "Dupont", "givenName": "Jean",
        "companyName": "ACME", "jobTitle": null, "birthday": "1980-02-29T23:30:00-02:00", "mobilePhone": "06",
        "emailAddresses": [{"name": "J", "address": " jean@acme.test "}, {"address": ""}],
        "businessPhones": ["01", " "], "homePhones": null,
        "homeAddress": {"street": "1 rue A", "city": "Lyon", "postalCode": "69001"},
        "businessAddress": {}, "otherAddress": null})"),
                                               "K2");
    EXPECT_EQ(*full.Original,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:K2@graph.tarnwick\r\nFN:Dupont\\, Jean\r\nN:Dupont;Jean;;;\r\n"
              "ORG:ACME;\r\nBDAY:1980-03-01\r\nTEL;TYPE=CELL:06\r\nEMAIL:jean@acme.test\r\nTEL;TYPE=WORK:01\r\n"
              "ADR;TYPE=HOME:;;1 rue A;Lyon;;69001;\r\nEND:VCARD\r\n");
    EXPECT_EQ(*full.ETag, "W/\"abc\"");
    EXPECT_EQ(full.Get("FN"), "Dupont, Jean");
    EXPECT_EQ(full.Label("TEL#1"), "Professionnel");

    for (const char* bad : {R"({"emailAddresses": {"address": "a"}})", R"({"businessPhones": [1]})",
                            R"({"displayName": 5})", R"({"homeAddress": "x"})", R"({"emailAddresses": ["a"]})"})
        EXPECT_THROW(ContactCard::GraphContact(nlohmann::json::parse(bad), "K"), InvalidDataException) << bad;
    const auto nodate = ContactCard::GraphContact(nlohmann::json::parse(R"({"birthday": "soon"})"), "K");
    EXPECT_EQ(nodate.Get("BDAY"), "");
}

}  // namespace
}  // namespace tarnwick
