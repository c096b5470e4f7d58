/*
 * Builds conflicts between the local and the remote value of one profile record and checks the
 * French title and texts they show. The tests build through Plain, except for one call at the end
 * that uses the constructor directly. The kind named first in the key decides how both values are
 * worded, and the record maps supply names such as an event's calendar. The last test turns to
 * matching, strict reading and the refusal to resolve a record that is not a contact.
 */
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "replication/ProfileChoice.h"
#include "replication/tests/MergeFixtures.h"

namespace tarnwick {
namespace {

using namespace testing;

// An empty optional stands for a side that has no record under the key. The last four constructor
// arguments are fixed, so a test names just what its texts depend on.
ProfileConflict Plain(const std::string& key, std::optional<std::string> local, std::optional<std::string> remote,
                      const TextMap& localRecords = {}, const TextMap& remoteRecords = {}) {
    return ProfileConflict(key, std::move(local), std::move(remote), localRecords, remoteRecords, true, true,
                           RecordVersions{}, false);
}

TEST(ProfileConflictPreview, Preferences) {
    struct Row {
        std::string name, local, remote, title, localText, remoteText;
    };
    // The read_delay row turns -1 into a word and gives 5 its unit. The last row has no title of
    // its own: it falls back to the group word plus the raw name, and its value x is shown as it
    // stands.
    for (const Row& row : {Row{"theme", "2", "5", "Thème", "Système", "Minuit"},
                           Row{"textSize", "0", "7", "Taille du texte", "Petit", "Normal"},
                           Row{"read_delay", "-1", "5", "Délai de lecture", "Manuel", "5 s"},
                           Row{"calendar.mode", "1", "9", "Vue du calendrier", "Semaine", "Agenda"},
                           Row{"me_removed", "1", "x", "Préférence · me_removed", "Activé", "x"}}) {
        const ProfileConflict conflict = Plain(Key({"pref", row.name}), row.local, row.remote);
        EXPECT_EQ(conflict.Title, row.title);
        EXPECT_EQ(conflict.LocalText, row.localText);
        EXPECT_EQ(conflict.RemoteText, row.remoteText);
    }
    const ProfileConflict deleted = Plain(Key({"pref", "theme"}), std::nullopt, "1");
    EXPECT_EQ(deleted.LocalText, "Supprimé sur cette version");
    EXPECT_EQ(deleted.RemoteText, "Sombre");
}

TEST(ProfileConflictPreview, PassesLabelsThroughTheTranslation) {
    const ProfileConflict conflict = Plain(Key({"hidden", "7f3a"}), "1", "0");
    // The brackets count the passes: a label left out of the translation would show none, and one
    // translated twice would show two pairs.
    const ConflictPreview shown = conflict.Preview([](std::string_view text) { return "<" + std::string(text) + ">"; });
    EXPECT_EQ(shown.Title, "<Visibilité du calendrier>");
    EXPECT_EQ(shown.LocalText, "<Masqué>");
    EXPECT_EQ(shown.RemoteText, "<Visible>");
}

TEST(ProfileConflictPreview, EventShowsItsCalendarOrTheLocalOne) {
    const std::string key = Key({"event", kUid});
    // Only the local map holds a calendar record. The remote side must not borrow the name from
    // it: its calendar stays unset and its text says Calendrier local.
    const TextMap local{{Key({"calendar", "work"}), Array({"Travail", "#2563EB"})}};
    const ProfileConflict conflict =
        Plain(key, Event(EventText("Revue", "Salle B")), Event(EventText()), local, TextMap{});
    EXPECT_EQ(conflict.Title, "Événement");
    EXPECT_EQ(conflict.LocalCalendar, "Travail");
    EXPECT_FALSE(conflict.RemoteCalendar);
    EXPECT_TRUE(conflict.LocalText.starts_with("Revue\nTravail\n")) << conflict.LocalText;
    EXPECT_TRUE(conflict.RemoteText.starts_with("Réunion\nCalendrier local\n")) << conflict.RemoteText;
    EXPECT_NE(conflict.RemoteText.find(" – "), std::string::npos);
    EXPECT_NE(conflict.RemoteText.find("\nSalle A\n"), std::string::npos);
}

TEST(ProfileConflictPreview, AccountHidesItsSecrets) {
    CloudAccount account;
    account.Address = "ada@example.test";
    account.Label = "Travail";
    account.Color = "#2563EB";
    account.Incoming = {"imap.example.test", 993, false, "ada"};
    account.Outgoing = {"smtp.example.test", 587, true, "ada"};
    // Both secrets start with the same word, so the one search at the end finds either of them.
    account.IncomingSecret = "hunter2-incoming";
    account.OutgoingSecret = "hunter2-outgoing";
    const ProfileConflict conflict = Plain(Key({"account", "ada@example.test"}), VaultJson::Serialize(account), std::nullopt);
    EXPECT_EQ(conflict.Title, "Compte · ada@example.test");
    EXPECT_EQ(conflict.LocalText,
              "Travail · #2563EB\nIMAP · imap.example.test · 993 · TLS\nada\nSMTP · smtp.example.test · 587 · STARTTLS\nada\n"
              "Identifiants confidentiels masqués");
    for (const std::string& text : {conflict.Title, conflict.LocalText, conflict.RemoteText, conflict.ToString()})
        EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(ProfileConflictPreview, ContactsSignaturesAndUnreadableValues) {
    // The mark 1 beside the card adds the star after the name. A remote value that is not JSON
    // must not throw; its side shows a fixed notice instead.
    const ProfileConflict contact = Plain(Key({"contact", "ada"}), Contact(Ada(), "1"), "{not json");
    EXPECT_EQ(contact.LocalText, "Ada Lovelace ★\nLovelace\nAda\nada@example.test\n+41 44 000 00 00\nAnalyste");
    EXPECT_EQ(contact.RemoteText, "Aperçu indisponible");
    // The three flags read in order as HTML, new messages and replies: true, true, false gives
    // HTML, oui, non.
    const ProfileConflict signature = Plain(Key({"signature", "ada@example.test"}),
                                            VaultJson::Serialize(CloudSignature{"Ada", "<b>Ada</b>", true, true, false}),
                                            VaultJson::Serialize(CloudSignature{"A.", "", false, false, true}));
    EXPECT_EQ(signature.LocalText, "HTML · Nouveaux messages oui · Réponses non\nAda\n<b>Ada</b>");
    EXPECT_EQ(signature.RemoteText, "Texte · Nouveaux messages non · Réponses oui\nA.");
    const ProfileConflict rule = Plain(Key({"rule", "ada@example.test", "Factures"}), Array({"from", "Compta"}), "[]");
    EXPECT_EQ(rule.Title, "Règle · Factures · ada@example.test");
    EXPECT_EQ(rule.LocalText, "from · Compta");
}

TEST(ProfileConflict, IncludedMatchesAndRead) {
    const ProfileConflict theme = Plain(Key({"pref", "theme"}), "1", "2");
    EXPECT_TRUE(theme.Included(2));
    EXPECT_FALSE(theme.Included(572));
    EXPECT_TRUE(theme.Matches(Plain(Key({"pref", "theme"}), "1", "2")));
    // The same key is not enough to match: here only the remote value differs, 3 against 2.
    EXPECT_FALSE(theme.Matches(Plain(Key({"pref", "theme"}), "1", "3")));
    EXPECT_EQ(ProfileConflict::Read<TextList>("[\"a\"]"), TextList{"a"});
    // The text null is valid JSON, yet it is refused rather than read as an empty list.
    EXPECT_THROW(ProfileConflict::Read<TextList>("null"), InvalidDataException);
    EXPECT_THROW(ProfileConflict(Key({"pref", "theme"}), "1", "2", {}, {}, true, true, {}, false).ResolveContact({}),
                 InvalidOperationException);
}

}  // namespace
}  // namespace tarnwick
