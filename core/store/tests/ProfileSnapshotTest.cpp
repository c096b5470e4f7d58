#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/VaultJson.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "store/tests/OrganizerFixtures.h"
#include "store/tests/StoreFixtures.h"

namespace tarnwick {
namespace {

using namespace testing;

namespace fs = std::filesystem;

constexpr std::int32_t kEverything = 1023;
const std::string kPair = "contact.pair." + std::string(64, 'A');

AccountSecret Passwords(std::string in, std::string out) { return {nullptr, nullptr, std::move(in), std::move(out)}; }

ContactCard Card(const std::string& name) { return ContactCard({{"FN", name}}); }

// One line per record, "key<TAB>value", in map order.
std::string Lines(const TextMap& records) {
    std::string out;
    for (const auto& [key, value] : records) out += key + "\t" + value + "\n";
    return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class ProfileSnapshotTest : public ::testing::Test {
protected:
    std::string Text(const std::string& sql) { return store.Open().ScalarText(sql).value_or("(none)"); }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

// A profile with something of every kind, filled through the store's own operations.
class FilledProfile : public ProfileSnapshotTest {
protected:
    FilledProfile() {
        const AccountSecret alice = Passwords("alice-in", "alice-out");
        store.Save(ImapAccount("Alice@Example.test"), &alice);
        const AccountSecret bruno = Passwords("bruno-in", "bruno-out");
        store.Save(PopAccount("bruno@example.test"), &bruno);
        store.SaveSignature(0, {"Alice", "<p>Alice</p>", true, true, true});

        for (const auto& [name, value] : std::initializer_list<std::pair<std::string, std::int32_t>>{
                 {"mail.0.rate", 15}, {"mail.1.rate", 30}, {"mail.0.colour", 4}, {"mail.2.rate", 9},
                 {"calendar.hidden.0", 1}, {"calendar.hidden.-3", 1}, {"calendar.hidden.x", 1},
                 {"calendar.hidden.-9", 1}, {"theme", 2}, {"compact", 1}, {"noAvatar", 1}, {"read_delay", 5},
                 {kPair, 1}, {"contact.pair." + std::string(64, 'B'), -1}, {"contact.pair." + std::string(64, 'C'), 0},
                 {"contact.pair.short", 1}, {"unknown", 3}})
            store.SetPreference(name, value);

        const std::vector<LocalCalendar> calendars = store.LocalCalendars();
        store.SaveCalendar(calendars.front(), calendars.front().Name, "#007363");
        work = store.SaveCalendar(std::nullopt, "Travail", "#112244");
        store.SaveEvent(LocalEvent("home@test", "Maison"), std::nullopt, -1);
        store.SaveEvent(LocalEvent("work@test", "Bureau"), std::nullopt, work);

        store.SaveLocalContact("anne", Card("Anne"), true);
        store.SaveLocalContact("paul", Card("Paul"), false);
        store.SaveLocalContact("gone", Card("Gone"), false);
        store.TrashLocalContacts(std::vector<LocalContact>{{"gone", Card("Gone"), false}});
        store.BackupRemoteContact("0", ContactCard({{"FN", "Server"}}, "https://dav.example.test/b/1.vcf", "\"1\"",
                                              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Server\r\nEND:VCARD\r\n"),
                                  false);
        store.SetFavoriteContact(0, "https://dav.example.test/b/2.vcf", true);
        store.SetDav(0, 1, true, std::nullopt);
        store.SetImagePreference(1, "images.example.test", ImageChoice::Domain);

        const MailFolder archive = store.Register(0, "Archives/2024", std::nullopt, u'/');
        store.SetRule(0, "Factures", "from", "billing@", "Archives/2024", true);
        store.SetFolderStyle(static_cast<FolderSlot>(5), "#AA0000", true);
        store.SetFolderStyle(archive.View, std::nullopt, true);
        store.SetFolderStyle(static_cast<FolderSlot>(static_cast<std::int32_t>(archive.View) + 50), "#00AA00", false);
    }

    std::int32_t work = 0;
};

TEST_F(FilledProfile, SnapshotsToTheReviewedRecordMap) {
    ObjectScan scan("space-1", std::nullopt, 0);
    const CloudSettings snapshot = store.Snapshot(kEverything, scan, true, std::nullopt);
    EXPECT_EQ(snapshot.Schema, 2);
    EXPECT_TRUE(scan.FullScan());
    EXPECT_EQ(scan.ObjectRowsRead(), 4);  // two events, two contacts

    std::string text = Lines(AccountCache::Flatten(snapshot));
    // What differs from one run to the next: the drawn portable id and the trash time.
    ReplaceAll(text, Text("SELECT portable FROM calendar_keys WHERE id=" + std::to_string(work)), "<travail>");
    ReplaceAll(text, "\"" + Text("SELECT deleted FROM contact_trash WHERE confirmed=1") + "\"", "\"<deleted>\"");
    const fs::path golden = fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/store/tests/golden/snapshot.txt";
    if (std::getenv("TARNWICK_WRITE_GOLDEN")) WriteAllText(golden, text);
    EXPECT_EQ(text, ReadAllText(golden));

    // Portable ids are made once: a second snapshot keeps them.
    const std::string ids = Text("SELECT group_concat(portable) FROM cloud_ids");
    ObjectScan again("space-1", std::nullopt, 0);
    EXPECT_EQ(store.Snapshot(kEverything, again, true, std::nullopt).Accounts, snapshot.Accounts);
    EXPECT_EQ(Text("SELECT group_concat(portable) FROM cloud_ids"), ids);
}

TEST_F(FilledProfile, CategoriesAndContactLinksChooseTheRecords) {
    ObjectScan scan("space-1", std::nullopt, 0);
    const CloudSettings snapshot = store.Snapshot(Bits(SyncParts::MailRules), scan, false, std::nullopt);
    EXPECT_EQ(scan.ObjectRowsRead(), 0);
    EXPECT_FALSE(scan.FullScan());
    const TextMap& records = *snapshot.Records;
    for (const auto& [key, value] : records) {
        const std::string kind = AccountCache::Parts(key)[0];
        EXPECT_TRUE(kind != "event" && kind != "contact" && kind != "trash" && kind != "contactLink") << key;
    }
    // Without the accounts category no password travels, and the signatures only with theirs.
    ASSERT_EQ(snapshot.Accounts->size(), 2u);
    EXPECT_FALSE((*snapshot.Accounts)[0].IncomingSecret);
    EXPECT_FALSE((*snapshot.Accounts)[0].Signature);
    // Only the active accounts carry their passwords.
    const std::vector<CloudAccount> portable = store.PortableAccounts(true, AddressSet{"BRUNO@example.test"});
    EXPECT_FALSE(portable[0].IncomingSecret);
    EXPECT_EQ(portable[1].IncomingSecret, "bruno-in");
    EXPECT_EQ(portable[1].OutgoingSecret, "bruno-out");
}

TEST_F(FilledProfile, AValidContactIndexReadsOnlyTheDirtyContacts) {
    ObjectScan first("space-1", std::nullopt, 0);
    const TextMap base = AccountCache::Flatten(store.Snapshot(Bits(SyncParts::Contacts), first, true, std::nullopt));
    // The index of the space as the last agreement left it, at revision 7.
    store.Open().Execute("INSERT INTO sync_index_v1 VALUES('space-1','contact',7)");
    store.TrashLocalContacts(std::vector<LocalContact>{{"paul", Card("Paul"), false}});

    ObjectScan scan("space-1", base, 7);
    const TextMap records = *store.Snapshot(Bits(SyncParts::Contacts), scan, true, std::nullopt).Records;
    EXPECT_FALSE(scan.FullScan());
    EXPECT_EQ(scan.ObjectRowsRead(), 1);
    const std::string paul = AccountCache::Key({"contact", "paul"});
    EXPECT_TRUE(base.contains(paul));
    EXPECT_FALSE(records.contains(paul));
    EXPECT_EQ(records.at(AccountCache::Key({"contact", "anne"})), base.at(AccountCache::Key({"contact", "anne"})));

    // Another base revision, or another space, reads everything.
    ObjectScan stale("space-1", base, 6);
    store.Snapshot(Bits(SyncParts::Contacts), stale, true, std::nullopt);
    EXPECT_TRUE(stale.FullScan());
    EXPECT_EQ(stale.ObjectRowsRead(), 1);  // anne alone is left
    ObjectScan other("space-2", base, 7);
    store.Snapshot(Bits(SyncParts::Contacts), other, true, std::nullopt);
    EXPECT_TRUE(other.FullScan());
}

TEST_F(FilledProfile, FlattenThenPackGivesBackAccountsSignaturesAndAppearance) {
    ObjectScan scan("space-1", std::nullopt, 0);
    const CloudSettings snapshot = store.Snapshot(kEverything, scan, true, std::nullopt);
    const CloudSettings packed = AccountCache::Pack(AccountCache::Flatten(snapshot), *snapshot.Accounts);
    EXPECT_EQ(packed.Schema, 2);
    EXPECT_EQ(packed.Accounts, snapshot.Accounts);
    EXPECT_EQ(packed.Appearance, snapshot.Appearance);
    EXPECT_EQ(packed.Records, snapshot.Records);
    EXPECT_EQ(snapshot.Appearance, (CloudAppearance{true, true, false, 5}));
}

TEST_F(ProfileSnapshotTest, AppearanceDefaultsAndPackFailures) {
    EXPECT_EQ(store.CaptureCloudSettings(false, false, true, std::nullopt).Appearance,
              (CloudAppearance{false, true, true, 2}));
    EXPECT_EQ(FailureOf<InvalidOperationException>([&] { store.CaptureCloudSettings(false, true, false, std::nullopt); }),
              "InvalidOperationException: Aucune catégorie sélectionnée.");
    // An empty store: no account, and Flatten adds none.
    ObjectScan scan("space-1", std::nullopt, 0);
    const CloudSettings empty = store.Snapshot(kEverything, scan, true, std::nullopt);
    EXPECT_TRUE(empty.Accounts->empty());
    for (const auto& [key, value] : AccountCache::Flatten(empty)) EXPECT_NE(AccountCache::Parts(key)[0], "account");

    TextMap partial{{AccountCache::Key({"pref", "compact"}), "1"},
                    {AccountCache::Key({"pref", "noPreview"}), "0"},
                    {AccountCache::Key({"pref", "noAvatar"}), "0"}};
    EXPECT_THROW(AccountCache::Pack(partial, {}), InvalidDataException);
    partial[AccountCache::Key({"pref", "read_delay"})] = "soon";
    EXPECT_THROW(AccountCache::Pack(partial, {}), InvalidDataException);
    partial[AccountCache::Key({"pref", "read_delay"})] = " +3 ";
    EXPECT_EQ(AccountCache::Pack(partial, {}).Appearance, (CloudAppearance{true, true, true, 3}));
    // An account no known account matches.
    CloudAccount stranger;
    stranger.Address = "x@example.test";
    const TextMap unknown{{AccountCache::Key({"account", "x@example.test"}), VaultJson::Serialize(stranger)}};
    EXPECT_THROW(AccountCache::Pack(unknown, {}), InvalidDataException);
}

TEST_F(ProfileSnapshotTest, LocalPathsAndKeysStopOnlyActiveAccounts) {
    const AccountSecret secret = Passwords("in", "out");
    store.Save(ImapAccount("alice@example.test"), &secret);
    store.Save(ImapAccount("bruno@example.test"), &secret);
    const std::string failure =
        "InvalidDataException: Chemin local ou clé privée détecté. Vérifiez les champs et signatures.";
    const auto capture = [&](const std::optional<AddressSet>& active) {
        return FailureOf<InvalidDataException>([&] { store.CaptureCloudSettings(true, true, false, active); });
    };

    store.UpdateAppearance(0, "Sauvegarde C:\\Mail", "#112233");
    EXPECT_EQ(capture(std::nullopt), failure);
    EXPECT_EQ(capture(AddressSet{"bruno@example.test"}), "(no failure)");
    store.UpdateAppearance(0, "Compte", "#112233");

    store.SaveSignature(1, {"Bruno", "<img src=\"/Users/bruno/logo.png\">", true, true, false});
    EXPECT_EQ(capture(std::nullopt), failure);
    const CloudSettings paused = store.CaptureCloudSettings(true, true, false, AddressSet{"ALICE@example.test"});
    ASSERT_EQ(paused.Accounts->size(), 2u);
    EXPECT_TRUE((*paused.Accounts)[0].Signature);
    EXPECT_FALSE((*paused.Accounts)[1].Signature);
    EXPECT_EQ((*paused.Accounts)[1].Address, "bruno@example.test");
}

TEST_F(ProfileSnapshotTest, StoredCredentialsThatCannotTravelStopTheSnapshot) {
    const AccountSecret secret = Passwords("in", "out");
    store.Save(ImapAccount("alice@example.test"), &secret);
    ObjectScan scan("space-1", std::nullopt, 0);
    EXPECT_EQ((*store.Snapshot(kEverything, scan, true, std::nullopt).Accounts)[0].IncomingSecret, "in");
    // Credentials that no longer open are neither carried nor a session.
    store.Open().Execute("UPDATE accounts SET protected=X'00' WHERE id=0");
    ObjectScan again("space-1", std::nullopt, 0);
    EXPECT_EQ(FailureOf<InvalidOperationException>([&] { store.Snapshot(kEverything, again, true, std::nullopt); }),
              "InvalidOperationException: account");
    // Outside the accounts category they are not asked for.
    ObjectScan without("space-1", std::nullopt, 0);
    EXPECT_NO_THROW(store.Snapshot(Bits(SyncParts::Contacts), without, true, std::nullopt));
}

TEST_F(ProfileSnapshotTest, PreferencesOfAccountsOutsideTheListAreSkipped) {
    store.Save(ImapAccount("alice@example.test"), nullptr);
    for (const char* name : {"mail.0.rate", "mail.1.rate", "mail.0.colour", "mail. 0 .sound", "calendar.hidden.1"})
        store.SetPreference(name, 3);
    ObjectScan scan("space-1", std::nullopt, 0);
    const CloudSettings snapshot = store.Snapshot(kEverything, scan, true, std::nullopt);
    TextMap alerts;
    for (const auto& [key, value] : *snapshot.Records)
        if (AccountCache::Parts(key)[0] != "calendar") alerts.emplace(key, value);
    // Integers in the names allow white space and a sign.
    EXPECT_EQ(Lines(alerts), "[\"alert\",\"alice@example.test\",\"rate\"]\t3\n"
                             "[\"alert\",\"alice@example.test\",\"sound\"]\t3\n");
}

// The guard looks for paths and key blocks as they are written, not for their letters anywhere.
TEST(LocalPathGuardTest, FindsLocalPathsAndKeysButPassesOrdinaryTexts) {
    const struct {
        const char* text;
        bool local;
    } cases[] = {
        {"Profile: Alice", false},
        {"Mon profil: pro", false},
        {"<a href=\"https://example.test/home/alice\">site</a>", false},
        {"https://example.test/Users/me", false},
        {"http://example.test/?next=/home/x", false},
        {"Bureau: 3e étage", false},
        {"ABC:\\", false},
        {"-----BEGIN PUBLIC KEY-----", false},
        {"Voir le fichier file: rapport", false},
        {"file:///home/alice/sig.png", true},
        {"<img src=\"FILE://server/share/logo.png\">", true},
        {"C:\\Users\\alice", true},
        {"Sauvegarde d:\\mail", true},
        {"/home/alice/notes.txt", true},
        {"<img src=\"/Users/bob/logo.png\">", true},
        {"Chemin /home/alice", true},
        {"-----BEGIN PRIVATE KEY-----", true},
        {"x\n-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA", true},
        {"-----begin rsa private key-----", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileSnapshot::HoldsLocalPathOrKey(c.text), c.local) << c.text;
}

}  // namespace
}  // namespace tarnwick
