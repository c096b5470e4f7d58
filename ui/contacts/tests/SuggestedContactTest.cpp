// The card suggested from a message: the display name's split, the name found in the last lines, and the
// signature block's fields, over fixtures of the usual cases and signature blocks as mail programs and
// people write them; and the "tel:" links that decide which numbers count.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "contacts/PhoneLink.h"
#include "contacts/SuggestedContact.h"

namespace tarnwick {
namespace {

// Real is given an empty MessageInfo so that a test can write From, ReplyTo and Recipients through
// it. The folder matters to the result: with Sent or Drafts the body's telephone number is not
// taken, so the default is Inbox.
Header Message(std::string sender, FolderSlot folder = FolderSlot::Inbox) {
    Header row;
    row.Sender = std::move(sender);
    row.Folder = folder;
    row.Real = MessageInfo{};
    return row;
}

// Flattens the card's fields into a sorted map, so tests compare by key and not by the order in
// the card. card.Fields must be set, as it is dereferenced unchecked, and a key that came twice
// would keep only its last value.
std::map<std::string, std::string> Fields(const ContactCard& card) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *card.Fields) out[key] = value;
    return out;
}

// Separators drop out, the non-breaking hyphen and the en dash included, and a leading plus stays.
// A bracketed zero after a country code goes with its brackets, so "+41 (0)21 555 12 34" gives
// +41215551234, while "(021)" loses only the brackets. An "x" or "ext" number moves into ";ext=".
// A lone digit, letters, a line break or a doubled plus give no link at all.
TEST(PhoneLink, NumbersAsPeopleWriteThem) {
    struct Case {
        const char* text;
        const char* link;  // null: no link
    } cases[] = {
        {"+41 (0)21 555 12 34", "tel:+41215551234"},
        {"021 555 12 34 x 12", "tel:0215551234;ext=12"},
        {"021 555 12 34 x12", "tel:0215551234;ext=12"},
        {"tel:+33-1-23-45-67-89", "tel:+33123456789"},
        {"(021) 555.12.34 ext 7", "tel:0215551234;ext=7"},
        {"+41\u201121\u2013555", "tel:+4121555"},
        {"5", nullptr},
        {"021 555 CALL", nullptr},
        {"021\n555 12 34", nullptr},
        {"++41 21 555", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> link = PhoneLink(c.text);
        if (c.link) EXPECT_EQ(link, std::optional<std::string>(c.link)) << c.text;
        else EXPECT_EQ(link, std::nullopt) << c.text;
    }
    // All 129 characters are digits, so only the length can be what refuses this text.
    EXPECT_EQ(PhoneLink(std::string(129, '1')), std::nullopt);
}

// A comma puts the family name first, so "Dupont, Jean" gives N.0 Dupont and N.1 Jean while FN
// stays as written. Without one the first word is the given name and the rest the family name:
// Marie, then "Claire Dubois". A team name is not split, and one ending in GmbH also fills ORG.0.
// A sender that is empty or itself an address leaves FN to the address passed in.
TEST(SuggestedContact, DisplayNames) {
    struct Case {
        const char* sender;
        const char* fn, *given, *family, *org;  // null: field absent
    } cases[] = {
        {"Dupont, Jean", "Dupont, Jean", "Jean", "Dupont", nullptr},
        {"Marie Claire Dubois", "Marie Claire Dubois", "Marie", "Claire Dubois", nullptr},
        {"Support Team", "Support Team", nullptr, nullptr, nullptr},
        {"Acme Widgets GmbH", "Acme Widgets GmbH", nullptr, nullptr, "Acme Widgets GmbH"},
        {"\"Anne O'Neil\" <anne@acme.ch>", "Anne O'Neil", "Anne", "O'Neil", nullptr},
        {"  Zoë\x01 Müller  ", "Zoë Müller", "Zoë", "Müller", nullptr},
        {"someone@acme.ch", "jean@acme.ch", nullptr, nullptr, nullptr},
        {"", "jean@acme.ch", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The body is empty, so each field can come only from the sender or the address.
        const auto fields = Fields(SuggestedContact(Message(c.sender), "jean@acme.ch", ""));
        const auto expect = [&](const char* key, const char* value) {
            if (value) EXPECT_EQ(fields.count(key) ? fields.at(key) : "<none>", value) << c.sender << " " << key;
            else EXPECT_EQ(fields.count(key), 0u) << c.sender << " " << key;
        };
        EXPECT_EQ(fields.at("EMAIL"), "jean@acme.ch");
        expect("FN", c.fn);
        expect("N.1", c.given);
        expect("N.0", c.family);
        expect("ORG.0", c.org);
    }
}

// With no sender, the local part is matched against the body's lines: "jean.dupont+devis" finds
// "JEAN DUPONT" despite the plus tag, and the name keeps the capitals of that line.
TEST(SuggestedContact, NameFromAddressAndLastLines) {
    const std::string body = "Bonjour,\n\nVoici le devis.\n\nJEAN DUPONT\nDirecteur\n\n> Jean Dupont wrote earlier\n";
    const auto fields = Fields(SuggestedContact(Message(""), "jean.dupont+devis@acme.ch", body));
    EXPECT_EQ(fields.at("FN"), "JEAN DUPONT");
    EXPECT_EQ(fields.at("N.1"), "JEAN");
    EXPECT_EQ(fields.at("N.0"), "DUPONT");
    // Only the unquoted part counts, and only its last 18 lines.
    std::string far = "JEAN DUPONT\n";
    // Eighteen lines after the name make it the 19th from the end, just out of reach, so FN falls
    // back to the address.
    for (int i = 0; i < 18; ++i) far += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Fields(SuggestedContact(Message(""), "jean.dupont@acme.ch", far)).at("FN"), "jean.dupont@acme.ch");
    EXPECT_EQ(Fields(SuggestedContact(Message(""), "jean.dupont@acme.ch", "> JEAN DUPONT\n")).at("FN"),
              "jean.dupont@acme.ch");
}

// Signature blocks: what each gives, every other field absent.
TEST(SuggestedContact, SignatureBlocks) {
    struct Case {
        const char* what;
        const char* sender;
        const char* address;
        const char* body;
        std::map<std::string, std::string> expected;  // besides EMAIL and FN, and N.* of a person's name
    } cases[] = {
        {"work and mobile on one line", "Jean Dupont", "jean@acme.ch",
         "Bonjour,\nMerci.\n\nCordialement,\nJean Dupont\nTél : +41 21 555 12 34 | Mobile : +41 79 555 12 34\n",
         {{"TEL", "+41 21 555 12 34"},
          {"TEL:type", "TEL;TYPE=WORK"},
          {"TEL#1", "+41 79 555 12 34"},
          {"TEL#1:type", "TEL;TYPE=CELL"}}},
        {"a French block with address and site", "Claire Martin", "c.martin@dubois-associes.fr",
         "Bonjour,\n\nCi-joint le contrat.\n\n-- \nClaire Martin\nFonction : Responsable juridique\n"
         "Dubois & Associés SAS\n12 rue de la Paix\nFR-75002 Paris\nPays : France\n"
         "T. 01 42 68 00 00 / F : 01 42 68 00 01\nFax : 01 42 68 00 01\nwww.dubois-associes.fr\n",
         {{"TITLE", "Responsable juridique"},
          {"ORG.0", "Dubois & Associés SAS"},
          {"ADR.2", "12 rue de la Paix"},
          {"ADR.5", "75002"},
          {"ADR.3", "Paris"},
          {"ADR.6", "France"},
          {"TEL", "01 42 68 00 00"},
          {"TEL:type", "TEL;TYPE=WORK"},
          {"TEL#1", "01 42 68 00 01"},
          {"TEL#1:type", "TEL;TYPE=FAX"},
          {"URL", "https://www.dubois-associes.fr"}}},
        {"an English block: a site of another domain is ignored", "Tom Baker", "tom@widgets.co.uk",
         "Hi,\nsee below.\n\nBest regards,\nTom Baker\nHead of Sales | Widgets Ltd\nDepartment: Export\n"
         "Phone: +44 20 7946 0958\nhttps://www.linkedin.com/in/tombaker\nhttp://widgets.co.uk/contact\n",
         {{"ORG.0", "Widgets Ltd"},
          {"ORG.1", "Export"},
          {"TEL", "+44 20 7946 0958"},
          {"TEL:type", "TEL;TYPE=WORK"},
          {"URL", "http://widgets.co.uk"}}},
        {"Unsubscribe stops, keeping what came before", "Hans Keller", "hans@keller.ch",
         "Grüezi\n\nFreundliche Grüsse\nHans Keller\nKeller Holz AG\nUnsubscribe\nMobile: +41 79 123 45 67\n",
         {{"ORG.0", "Keller Holz AG"}}},
        {"no start line and nothing of a signature: nothing read", "Ann Lee", "ann@lee.org",
         "Meet at 10.\nCompany: Lee Corp was mentioned\n1000 Lausanne\n",
         {{"ORG.0", "Lee Corp was mentioned"}, {"ADR.5", "1000"}, {"ADR.3", "Lausanne"}}},
        {"a one-line US block with pipes: only the labelled mobile counts", "Rita Moreno", "rita@harbor.test",
         "Thanks for the intro.\n\nBest,\nRita Moreno\n \nRita Moreno | Partnerships & Growth\n"
         "220 Pine St. Floor 4| Portland, OR 97204\nM: 503.555.0142| rita@harbor.test\n",
         {{"TEL", "503.555.0142"}, {"TEL:type", "TEL;TYPE=CELL"}}},
        {"an unlabelled national number is not taken", "Dan Hale", "dhale@builders.test",
         "Please send the bid by Friday.\n\nBest regards,\nDan Hale\nSenior Estimator\nHale Builders Company\n"
         "dhale@builders.test\n(555) 010-4567\n",
         {}},
        {"only text: no fields", "Ann Lee", "ann@lee.org", "Meet at 10.\n1000 Lausanne\n", {}},
        {"the quoted part and the forwarded head are not read", "Ann Lee", "ann@lee.org",
         "Yes.\n\nOn Mon, 3 Jan 2026, Bob wrote:\n-- \nBob\nPhone: +1 555 0100 200\n", {}},
        {"numbers with too few or too many digits, and a repeat", "Ann Lee", "ann@lee.org",
         "--\nTel: 555 12\nMobile: +41 79 555 12 34\nPortable : +41 79 555 12 34\nDirect: 0041 21 555 12 34 5678 9\n",
         {{"TEL", "+41 79 555 12 34"}, {"TEL:type", "TEL;TYPE=CELL"}}},
    };
    for (const Case& c : cases) {
        // Not const, because operator[] and erase below change the map. A missing key read by
        // operator[] becomes an empty string and fails its check without throwing.
        auto fields = Fields(SuggestedContact(Message(c.sender), c.address, c.body));
        EXPECT_EQ(fields["EMAIL"], c.address) << c.what;
        EXPECT_FALSE(fields["FN"].empty()) << c.what;
        // The two name parts are removed unchecked, since DisplayNames covers the split.
        for (const char* own : {"EMAIL", "FN", "N.0", "N.1"}) fields.erase(own);
        // Comparing whole maps makes an unexpected extra field fail just as a missing one does.
        EXPECT_EQ(fields, c.expected) << c.what;
    }
}

TEST(SuggestedContact, SentMailAndOversizedBodiesAreNotRead) {
    const std::string body = "--\nTel: +41 21 555 12 34\n";
    // The control: this body does give a number from the inbox, so the zero counts below come from
    // the folder or the size.
    EXPECT_EQ(Fields(SuggestedContact(Message("Ann Lee"), "ann@lee.org", body)).count("TEL"), 1u);
    for (const FolderSlot slot : {FolderSlot::Sent, FolderSlot::Drafts})
        EXPECT_EQ(Fields(SuggestedContact(Message("Ann Lee", slot), "ann@lee.org", body)).count("TEL"), 0u);
    // The filler is shortened by the body's length to make exactly 250'001 characters, one more
    // than is still read. It sits in front, so the signature stays at the end in both sizes.
    const std::string big = std::string(250'001 - body.size(), 'a') + body;
    EXPECT_EQ(Fields(SuggestedContact(Message("Ann Lee"), "ann@lee.org", big)).count("TEL"), 0u);
    const std::string edge = std::string(250'000 - body.size(), 'a') + body;
    EXPECT_EQ(Fields(SuggestedContact(Message("Ann Lee"), "ann@lee.org", edge)).count("TEL"), 1u);
}

TEST(SuggestedContact, AddressToOpen) {
    struct Case {
        FolderSlot folder;
        const char* from, *replyTo, *recipients;
        const char* expected;  // null: none
    } cases[] = {
        {FolderSlot::Inbox, "ann@lee.org", "", nullptr, "ann@lee.org"},
        {FolderSlot::Inbox, "Ann <ann@lee.org>", "", nullptr, nullptr},
        {FolderSlot::Trash, "ann@lee.org (Ann)", "", nullptr, nullptr},
        {FolderSlot::Sent, "me@x.org", "", "Team: Bob <bob@y.org>, c@z.org;, d@w.org", "bob@y.org"},
        {FolderSlot::Drafts, "me@x.org", "reply@x.org", "", "reply@x.org"},
        {FolderSlot::Sent, "me@x.org", "", "undisclosed", nullptr},
    };
    for (const Case& c : cases) {
        Header row = Message("", c.folder);
        row.Real->From = c.from;
        row.Real->ReplyTo = c.replyTo;
        // A null leaves Recipients as MessageInfo{} made it, whereas "" assigns an empty string.
        if (c.recipients) row.Real->Recipients = c.recipients;
        const std::optional<std::string> address = ContactAddress(row);
        if (c.expected) EXPECT_EQ(address, std::optional<std::string>(c.expected)) << c.from;
        else EXPECT_EQ(address, std::nullopt) << c.from << " " << (c.recipients ? c.recipients : "");
    }
    // The group's name, its closing semicolon and the display name are dropped, and the addresses
    // keep their written order, including the one after the group.
    EXPECT_EQ(Participants("Team: Bob <bob@y.org>, c@z.org;, d@w.org"),
              (std::vector<std::string>{"bob@y.org", "c@z.org", "d@w.org"}));
    EXPECT_TRUE(Participants("").empty());
}

}  // namespace
}  // namespace tarnwick
