// Version history end to end: two profiles of one vault on the fake sync service; a past version of a
// contact or an event is listed, previewed and put back on one device and reaches the other through the
// next runs, and every way the profile can have moved on since the base refuses the restore with nothing
// written. The organizer export is read back by a real server: a private Radicale takes the texts as
// whole collections and gives back the same records.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "calendar/DavJson.h"
#include "contacts/ContactFile.h"
#include "cloud/tests/FakeSyncService.h"
#include "replication/OrganizerHistory.h"
#include "replication/ProfileReconciliation.h"
#include "replication/tests/run/ProfileSides.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"
#include "support/RadicalePeer.h"
#include "support/RadicaleRequest.h"

// Account credentials are sealed under the key store's master key: a private keyring.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::Thrown;
using namespace replication_test;

// A selector names exactly one part per call: 16 + 32 = 48, both at once, is refused by
// HistoryKey.
constexpr std::int32_t kContacts = 16;
constexpr std::int32_t kCalendars = 32;
constexpr std::int64_t kNewest = std::numeric_limits<std::int64_t>::max();

// The SUMMARY line is left open so that an optional LOCATION can follow; the piece with DTSTART
// begins with the CRLF that ends whichever came last. The times are fixed, so two texts of one UID
// differ only in title and place.
std::string EventText(const std::string& uid, const std::string& title, const std::string& place = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title +
           (place.empty() ? "" : "\r\nLOCATION:" + place) +
           "\r\nDTSTART:20240304T090000\r\nDTEND:20240304T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class OrganizerHistoryTest : public ::testing::Test {
protected:
    // The member v is built before SetUp runs, so both devices are already paired when the fake is
    // reset, and the tests go on with that vault. StateOf leaves CompleteBackup alone, and
    // HistoryKey throws while it is false.
    void SetUp() override {
        Fake().Reset();
        for (Side* side : {&v.a, &v.b}) side->state.CompleteBackup = true;
    }
    void TearDown() override { Fake().Reset(); }

    // The versions of a record that device a may restore, newest first.
    std::vector<OrganizerVersion> Versions(std::int32_t parts, const std::string& id) {
        const std::string key = OrganizerHistory::HistoryKey(v.a.client, v.a.state, parts, id);
        return v.a.client.Versions(key, v.a.state.Revision, kNewest);
    }
    void Restore(std::int32_t parts, const std::string& id, const OrganizerVersion& version) {
        OrganizerHistory::RestoreVersion(v.a.store, v.a.client, v.a.state, parts, id, version);
    }
    // Checks the exception only, by its type and exact text. That nothing was written is for the
    // caller to check on the row afterwards.
    void ExpectRefused(std::int32_t parts, const std::string& id, const OrganizerVersion& version, const char* why) {
        const auto e = Thrown<InvalidOperationException>([&] { Restore(parts, id, version); });
        EXPECT_STREQ(e.what(), "history") << why;
    }
    // Device a's agreed base, changed and sealed again in place.
    void ResealBase(const std::function<void(CloudSettings&)>& change) {
        const SecretBytes key = ProfileReconciliation::LocalBaseKey(*v.a.state.Identity);
        const std::string& space = v.a.state.Identity->Space;
        // ReadBase fills this in and SealBase gets it back, so the base changes in content while
        // its revision stays as the run left it.
        std::int64_t revision = 0;
        std::optional<CloudSettings> base = v.a.store.ReadBase(space, key.span(), revision, std::nullopt);
        // A failed assertion leaves only this helper: the calling test goes on, with the base
        // untouched.
        ASSERT_TRUE(base && base->Records);
        change(*base);
        const AccountCache::Baseline sealed = AccountCache::SealBase(*base, revision, key.span());
        SqliteConnection connection = v.a.store.Open();
        // The header goes into sync_base and the pages are stored separately; one transaction
        // covers both, so no reader meets a new header with old pages.
        SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
        connection.Prepare("UPDATE sync_base SET payload=$p WHERE space=$s").BindBlob("$p", sealed.Header).Bind("$s", space).Run();
        AccountCache::StorePages(transaction, space, false, sealed);
        transaction.Commit();
    }
    // Anne with her first number in revision 1, her second in revision 2; both devices at revision 2.
    OrganizerVersion AnneEditedTwice() {
        // The last argument is the favourite mark. It goes from false to true along with the
        // number, so restoring the first version has to bring back both.
        v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0601"), false);
        v.a.Run();
        v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0602"), true);
        v.a.Run();
        v.b.Run();
        const std::vector<OrganizerVersion> versions = Versions(kContacts, "anne");
        // Two revisions give one entry, because the current value, 0602, is not listed. On an
        // empty list at(0) throws, so a failed count cannot read past its end.
        EXPECT_EQ(versions.size(), 1u);
        return versions.at(0);
    }

    Vault v;
};

TEST_F(OrganizerHistoryTest, APastContactIsPreviewedRestoredAndReachesTheOtherDevice) {
    const OrganizerVersion first = AnneEditedTwice();
    EXPECT_EQ(first.Revision(), 1);
    const OrganizerHistory::VersionDescription shown =
        OrganizerHistory::PreviewVersion(v.a.client, v.a.state, kContacts, "anne", first);
    EXPECT_EQ(shown, (OrganizerHistory::VersionDescription{"Anne Martin", Card("Anne Martin", "0601").Summary()}));

    // Stopped before anything is written.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(OrganizerHistory::RestoreVersion(v.a.store, v.a.client, v.a.state, kContacts, "anne", first,
                                                  stop.get_token()),
                 OperationCanceledException);
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0602");

    Restore(kContacts, "anne", first);
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0601");
    EXPECT_EQ(v.a.Number("SELECT favorite FROM contacts WHERE id='anne'"), 0);
    // The restore wrote to device a's store alone. Its run uploads the value and b's run then
    // fetches it, so the two must keep this order.
    v.a.Run();
    v.b.Run();
    EXPECT_EQ(v.b.Contact("anne"), "Anne Martin|0601");
    EXPECT_EQ(v.b.Number("SELECT favorite FROM contacts WHERE id='anne'"), 0);
    // The restored value is a version of its own now; the one before it is listed too.
    EXPECT_EQ(Versions(kContacts, "anne").size(), 2u);
}

// The refusals share one store. The journal row is removed before the next block, while the record
// taken out of the base stays out until the last block puts it back.
TEST_F(OrganizerHistoryTest, ARestoreNeverOverwritesWhatTheVaultHasNotSeen) {
    const OrganizerVersion first = AnneEditedTwice();

    // A local edit since the last run: the row no longer holds the base value.
    v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0700"), true);
    ExpectRefused(kContacts, "anne", first, "local edit");
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0700");
    v.a.Run();
    v.b.Run();
    // Asked for again after the run. The list is newest first, so back() is the oldest value,
    // 0601, which is what the restore at the end expects.
    const OrganizerVersion again = Versions(kContacts, "anne").back();

    // A vault write still journalled.
    v.a.store.Open().Execute("INSERT INTO sync_intent_v1 VALUES('" + v.a.state.Identity->Space +
                             "','00000000000000000000000000000001',3,x'00',x'00')");
    // A row for this space is enough to refuse, even one whose two blobs are a single zero byte
    // each.
    ExpectRefused(kContacts, "anne", again, "journalled write");
    v.a.store.Open().Execute("DELETE FROM sync_intent_v1");
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0700");

    // The key pending in the base, and the record missing from it.
    const std::string record = AccountCache::Key({"contact", "anne"});
    std::string agreed;
    // The records stay as they are; this only copies out the agreed value for the last block to
    // put back.
    ResealBase([&](CloudSettings& base) { agreed = base.Records->at(record); });
    ResealBase([&](CloudSettings& base) { base.PendingKeys = TextList{record}; });
    ExpectRefused(kContacts, "anne", again, "pending key");
    ResealBase([&](CloudSettings& base) {
        base.PendingKeys.reset();
        base.Records->erase(record);
    });
    ExpectRefused(kContacts, "anne", again, "missing from the base");
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0700");

    // A device state behind the base.
    DeviceState behind = v.a.state;
    // A copy one revision lower, so v.a.state is left alone. The versions themselves are still
    // listed with the unchanged state.
    behind.Revision -= 1;
    EXPECT_STREQ(Thrown<InvalidOperationException>([&] {
                     OrganizerHistory::RestoreVersion(v.a.store, v.a.client, behind, kContacts, "anne",
                                                      Versions(kContacts, "anne").back());
                 }).what(),
                 "history");
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0700");

    // A run in progress holds the lock: the restore fails at once.
    {
        // The record is still out of the base, which by itself gives InvalidOperationException.
        // Getting IOException shows that the lock is taken before the base is looked at. The lock
        // is freed at the end of this scope, or the restore below would fail too.
        const FileLock held = ProfileReconciliation::LockReconciliation(v.a.store);
        EXPECT_THROW(Restore(kContacts, "anne", again), IOException);
    }
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0700");

    // With the base as the run left it, the same restore goes through.
    ResealBase([&](CloudSettings& base) { (*base.Records)[record] = agreed; });
    Restore(kContacts, "anne", again);
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0601");
}

TEST_F(OrganizerHistoryTest, AnEventKeepsItsCalendarAndIsRefusedOnceMovedLocally) {
    const CalendarFile original(EventText("dentist@test", "Dentiste", "Rue Haute"));
    v.a.store.SaveEvent(original, std::nullopt, -1);
    v.a.Run();
    const CalendarFile moved(EventText("dentist@test", "Dentiste (reporté)"));
    // The event being replaced is passed along. The new text has no LOCATION, so a restore has to
    // bring back the place as well as the title.
    v.a.store.SaveEvent(moved, original, -1);
    v.a.Run();
    v.b.Run();
    const std::vector<OrganizerVersion> versions = Versions(kCalendars, "dentist@test");
    ASSERT_EQ(versions.size(), 1u);
    const auto shown = OrganizerHistory::PreviewVersion(v.a.client, v.a.state, kCalendars, "dentist@test", versions[0]);
    EXPECT_EQ(shown.Title, "Dentiste");
    // The detail is the start, two spaces and the place. The next check builds the start from the
    // original event, so no date format is written out here.
    EXPECT_TRUE(shown.Detail.ends_with("  Rue Haute")) << shown.Detail;
    EXPECT_EQ(shown.Detail, ProfileConflict::ShortDateTime(original.Master().Start.value()) + "  Rue Haute");

    // Moved to another calendar since the run: the calendar condition no longer holds.
    v.a.store.Open().Execute("UPDATE local_events SET calendar=-7 WHERE uid='dentist@test'");
    // Only the calendar column was changed, by SQL, so the text still equals the base and the
    // calendar alone causes the refusal.
    ExpectRefused(kCalendars, "dentist@test", versions[0], "moved");
    EXPECT_EQ(v.a.Text("SELECT content FROM local_events"), moved.Raw());
    v.a.store.Open().Execute("UPDATE local_events SET calendar=-1 WHERE uid='dentist@test'");

    Restore(kCalendars, "dentist@test", versions[0]);
    EXPECT_EQ(v.a.Text("SELECT content FROM local_events"), original.Raw());
    EXPECT_EQ(v.a.Number("SELECT calendar FROM local_events"), -1);
    v.a.Run();
    v.b.Run();
    EXPECT_EQ(v.b.Text("SELECT content FROM local_events"), original.Raw());
}

TEST_F(OrganizerHistoryTest, APastContactWithAnOddFavouriteMarkIsRefused) {
    v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0601"), false);
    // Written by SQL, past SaveLocalContact, which is given a plain true or false in these tests.
    // The run sends the 2 on as it stands, and the next save replaces it with a valid mark, so
    // only the past version carries it.
    v.a.store.Open().Execute("UPDATE contacts SET favorite=2 WHERE id='anne'");
    v.a.Run();
    v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0602"), false);
    v.a.Run();
    const std::vector<OrganizerVersion> versions = Versions(kContacts, "anne");
    ASSERT_EQ(versions.size(), 1u);
    // InvalidDataException, not the InvalidOperationException of a profile that has moved on: here
    // the version itself does not read.
    EXPECT_THROW(OrganizerHistory::PreviewVersion(v.a.client, v.a.state, kContacts, "anne", versions[0]),
                 InvalidDataException);
    EXPECT_THROW(Restore(kContacts, "anne", versions[0]), InvalidDataException);
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0602");
}

TEST_F(OrganizerHistoryTest, HistoryIsOnlyForAStateThatServesIt) {
    v.a.Run();
    // Most of the cases below change one field of a state that would otherwise be served, so its
    // revision has to be above 0 to begin with.
    ASSERT_GT(v.a.state.Revision, 0);
    const auto refused = [&](const char* why, auto change, std::int32_t parts = kContacts, const char* id = "anne") {
        DeviceState state = v.a.state;
        change(state);
        EXPECT_THROW(OrganizerHistory::HistoryKey(v.a.client, state, parts, id), InvalidOperationException) << why;
    };
    refused("no complete backup", [](DeviceState& s) { s.CompleteBackup = false; });
    refused("awaiting selection", [](DeviceState& s) { s.AwaitingSelection = true; });
    refused("no revision", [](DeviceState& s) { s.Revision = 0; });
    refused("contacts not synchronised", [](DeviceState& s) { s.Parts = SyncParts::Calendars; });
    // 64 is a single bit too, so the check is on which part is named and not just on how many bits
    // are set.
    refused("selector 64", [](DeviceState&) {}, 64);
    refused("selector 48", [](DeviceState&) {}, 48);
    refused("blank id", [](DeviceState&) {}, kContacts, " ");
    // No contact anne was saved in this test: once the state passes, the key is made from the part
    // and the id alone.
    EXPECT_EQ(OrganizerHistory::HistoryKey(v.a.client, v.a.state, kContacts, "anne"), R"(["contact","anne"])");
    EXPECT_EQ(OrganizerHistory::HistoryKey(v.a.client, v.a.state, kCalendars, "x@y"), R"(["event","x@y"])");
    // Pairing gave b an identity of its own, so its client does not match a's state even though
    // both belong to one vault.
    EXPECT_STREQ(Thrown<InvalidOperationException>([&] {
                     OrganizerHistory::HistoryKey(v.b.client, v.a.state, kContacts, "anne");
                 }).what(),
                 "Identité de synchronisation incompatible.");
}

TEST(OrganizerVersionDescription, OnlyWellFormedValuesAreDescribed) {
    const std::string card = DavJson::Write(ContactCard(ContactFields{{"FN", "Anne Martin"}, {"EMAIL", "anne@example.test"}}));
    // Reads and describes in one call, so the cases below do not tell which of the two steps
    // refuses a value.
    const auto describe = [](std::int32_t parts, const std::string& id, const std::string& value) {
        return OrganizerHistory::DescribeVersion(parts, id, OrganizerHistory::ReadArray(value));
    };
    const auto array = [](std::optional<std::string> a, std::optional<std::string> b) {
        nlohmann::json j = nlohmann::json::array({a ? nlohmann::json(*a) : nlohmann::json(), b ? nlohmann::json(*b) : nlohmann::json()});
        return j.dump();
    };
    EXPECT_EQ(describe(kContacts, "anne", array(card, "1")), (OrganizerHistory::VersionDescription{"Anne Martin", "anne@example.test"}));
    const std::string withUrl = DavJson::Write(ContactCard(ContactFields{{"FN", "A"}}, "https://dav.test/a.vcf"));
    const std::string empty = DavJson::Write(ContactCard(ContactFields{}));
    const struct {
        const char* name;
        std::int32_t parts;
        std::string value;
    } invalid[] = {
        {"favourite mark 2", kContacts, array(card, "2")},
        {"favourite mark empty", kContacts, array(card, "")},
        {"a null mark", kContacts, array(card, std::nullopt)},
        {"a null card", kContacts, array(std::nullopt, "0")},
        {"three elements", kContacts, nlohmann::json::array({card, "0", "0"}).dump()},
        {"a card with an address", kContacts, array(withUrl, "0")},
        {"a card without fields", kContacts, array(empty, "0")},
        {"a card that is not card JSON", kContacts, array("[1]", "0")},
        {"an event of another UID", kCalendars, array("default", EventText("other@test", "X"))},
        {"an event that is no calendar", kCalendars, array("default", "BEGIN:VEVENT")},
        {"the literal null", kContacts, "null"},
    };
    for (const auto& c : invalid) EXPECT_THROW(describe(c.parts, "anne", c.value), InvalidDataException) << c.name;
    // An object is readable JSON but no array and gives JsonException, while the literal null in
    // the table gives InvalidDataException.
    EXPECT_THROW(describe(kContacts, "anne", "{}"), JsonException);
}

// ---- The export, read back by Radicale


// The values of every line of that property (unfolded), in order.
std::vector<std::string> Values(std::string text, const std::string& property) {
    // Unfolding has to come first, because the pattern below stops at a line end. SUMMARY:ab,
    // CRLF, a space and cd become SUMMARY:abcd; without this step the value would be cut to ab.
    text = std::regex_replace(text, std::regex("\r\n[ \t]"), "");
    std::vector<std::string> values;
    // The name must begin a line; optional parameters follow, and group 3 is the value.
    // DTSTART;TZID=Europe/Paris:20240304T090000 gives 20240304T090000 for DTSTART and nothing for
    // TZID. The property enters the pattern unescaped, so it has to be a plain name.
    const std::regex line("(^|\n)" + property + "(;[^:\r\n]*)?:([^\r\n]*)");
    // The iterator keeps referring to text and line, so both have to be named objects that outlive
    // the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        values.push_back((*it)[3]);
    return values;
}

// A set ignores order but drops repeats as well, so duplicates have to be ruled out by a separate
// count.
std::set<std::string> Sorted(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

// Puts the text into a new collection of that name as a whole and reads the collection back.
std::string ThroughRadicale(const testing::RadicalePeer& peer, const std::string& name, const std::string& type,
                            const std::string& text) {
    testing::RadicaleRequest("PROPFIND", peer.CollectionUrl("alice", ""));
    const std::string url = peer.CollectionUrl("alice", name);
    const testing::RadicaleReply put = testing::RadicaleRequest("PUT", url, &text, type);
    // 201 answers a created collection, 204 a replaced one. A failure here does not stop the
    // function: the GET still runs and its body reaches the caller's messages.
    EXPECT_TRUE(put.status == 201 || put.status == 204) << put.status << " " << put.body;
    const testing::RadicaleReply get = testing::RadicaleRequest("GET", url);
    EXPECT_EQ(get.status, 200) << get.body;
    return get.body;
}

// The same offset before and after makes a zone without daylight saving. That is enough here: on 4
// March 2024 both Paris and New York keep standard time.
std::string Zone(const std::string& tzid, const std::string& offset) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" +
           offset + "\r\nTZOFFSETTO:" + offset + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// A complete calendar with its own copy of the zone, so events that share a zone repeat its
// definition and the export has copies to merge.
std::string ZonedEvent(const std::string& uid, const std::string& tzid, const std::string& offset) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Autre//FR\r\n" + Zone(tzid, offset) + "BEGIN:VEVENT\r\nUID:" +
           uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Réunion " + uid + "\r\nDTSTART;TZID=" + tzid +
           ":20240304T090000\r\nDTEND;TZID=" + tzid + ":20240304T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(OrganizerExport, ContactsAndEventsBecomeTextsARealServerTakesWhole) {
    CloudSettings settings;
    settings.Records = TextMap{{R"(["pref","theme"])", "2"}};
    // A record of another kind is passed over, and finding none of the wanted kind gives an empty
    // text with count 0, not an empty VCALENDAR.
    EXPECT_EQ(OrganizerHistory::ExportCloudOrganizer(settings, kContacts), (OrganizerHistory::OrganizerExport{"", 0}));
    EXPECT_EQ(OrganizerHistory::ExportCloudOrganizer(CloudSettings{}, kCalendars), (OrganizerHistory::OrganizerExport{"", 0}));
    EXPECT_STREQ(Thrown<ArgumentOutOfRangeException>([&] { OrganizerHistory::ExportCloudOrganizer(settings, 64); }).what(),
                 "part");

    // Cards as another program wrote them, each with a note.
    const std::vector<std::string> uids = {"c-1", "c-2", "c-3"};
    std::string vcf;
    for (const std::string& uid : uids)
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Autre//FR\r\nUID:" + uid + "\r\nFN:Contact " + uid +
               "\r\nN:" + uid + ";Contact;;;\r\nEMAIL;TYPE=INTERNET:" + uid + "@example.test\r\nNOTE:secret " + uid +
               "\r\nEND:VCARD\r\n";
    const std::vector<ContactCard> imported = ContactFile::Import(vcf, false);
    // Fatal, because the loop pairs imported[i] with uids[i]: it needs exactly three cards, in the
    // order they were written.
    ASSERT_EQ(imported.size(), 3u);
    // A contact record has a key such as ["contact","c-1"] and a pair of texts as its value: the
    // card as JSON and the favourite mark, here "0".
    for (std::size_t i = 0; i < imported.size(); ++i)
        (*settings.Records)[AccountCache::Key({"contact", uids[i]})] =
            VaultJson::Serialize(TextList{DavJson::Write(imported[i]), "0"});
    const std::vector<std::pair<std::string, std::string>> zones = {{"Europe/Paris", "+0100"}, {"America/New_York", "-0500"}};
    std::vector<std::string> events;
    // Events 0, 2 and 4 are in Paris, 1 and 3 in New York: five zone definitions go in for two
    // zones.
    for (int i = 0; i < 5; ++i) {
        const std::string uid = "e-" + std::to_string(i);
        events.push_back(uid);
        (*settings.Records)[AccountCache::Key({"event", uid})] =
            VaultJson::Serialize(TextList{"default", ZonedEvent(uid, zones[i % 2].first, zones[i % 2].second)});
    }

    const OrganizerHistory::OrganizerExport contacts = OrganizerHistory::ExportCloudOrganizer(settings, kContacts);
    EXPECT_EQ(contacts.Count, 3);
    EXPECT_EQ(Values(contacts.Text, "BEGIN").size(), 3u);
    EXPECT_EQ(Values(contacts.Text, "VERSION"), std::vector<std::string>(3, "3.0"));
    // Each card went into the import with a note, and none may reach the exported text. The next
    // check looks for the word itself, under whatever property.
    EXPECT_TRUE(Values(contacts.Text, "NOTE").empty()) << contacts.Text;
    EXPECT_EQ(contacts.Text.find("secret"), std::string::npos);

    const OrganizerHistory::OrganizerExport calendar = OrganizerHistory::ExportCloudOrganizer(settings, kCalendars);
    EXPECT_EQ(calendar.Count, 5);
    // Five whole calendars are merged. One wrapper is left, and one definition for each zone in
    // the order of first use: Paris for e-0, New York for e-1.
    const std::vector<std::string> begins = Values(calendar.Text, "BEGIN");
    EXPECT_EQ(std::count(begins.begin(), begins.end(), "VCALENDAR"), 1);
    EXPECT_EQ(std::count(begins.begin(), begins.end(), "VTIMEZONE"), 2);
    EXPECT_EQ(Values(calendar.Text, "TZID"), (std::vector<std::string>{"Europe/Paris", "America/New_York"}));
    EXPECT_EQ(Values(calendar.Text, "UID"), events);
    EXPECT_TRUE(calendar.Text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tarnwick//Calendar//FR\r\n"));
    EXPECT_TRUE(calendar.Text.ends_with("END:VCALENDAR\r\n"));

    // libcurl wants its global setup before any transfer, so this stands ahead of the peer and the
    // requests made to it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const testing::RadicalePeer peer;
    const std::string cards = ThroughRadicale(peer, "contacts", "text/vcard; charset=utf-8", contacts.Text);
    EXPECT_EQ(Sorted(Values(cards, "UID")), Sorted(uids)) << cards;
    const std::string agenda = ThroughRadicale(peer, "agenda", "text/calendar; charset=utf-8", calendar.Text);
    EXPECT_EQ(Sorted(Values(agenda, "UID")), Sorted(events)) << agenda;
    // The set comparison above would pass with an event given back twice; the count rules that
    // out.
    EXPECT_EQ(Values(agenda, "UID").size(), 5u);
}

TEST(OrganizerExport, AMalformedRecordFailsTheWholeExport) {
    const std::string card = DavJson::Write(ContactCard(ContactFields{{"FN", "Anne"}}));
    const std::string blankName = DavJson::Write(ContactCard(ContactFields{{" ", "x"}}));
    const struct {
        const char* name;
        std::int32_t parts;
        std::string key, value;
    } cases[] = {
        {"a key of three parts", kContacts, R"(["contact","a","b"])", VaultJson::Serialize(TextList{card, "0"})},
        {"a blank id", kContacts, R"(["contact"," "])", VaultJson::Serialize(TextList{card, "0"})},
        {"one element", kContacts, R"(["contact","a"])", VaultJson::Serialize(TextList{card})},
        {"a null element", kContacts, R"(["contact","a"])", nlohmann::json::array({card, nullptr}).dump()},
        {"a field without a name", kContacts, R"(["contact","a"])", VaultJson::Serialize(TextList{blankName, "0"})},
        {"not JSON", kContacts, R"(["contact","a"])", "[oops"},
        {"an event of another UID", kCalendars, R"(["event","a"])", VaultJson::Serialize(TextList{"default", EventText("b", "B")})},
        {"an event without a master", kCalendars, R"(["event","a"])", VaultJson::Serialize(TextList{"default", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})},
    };
    for (const auto& c : cases) {
        // Two valid records, one of each kind, stand beside the bad one. Whichever part is
        // exported has something good to give, and still the export throws instead of leaving the
        // bad record out.
        CloudSettings settings;
        settings.Records = TextMap{{AccountCache::Key({"contact", "good"}), VaultJson::Serialize(TextList{card, "1"})},
                                   {AccountCache::Key({"event", "good"}), VaultJson::Serialize(TextList{"default", EventText("good", "G")})},
                                   {c.key, c.value}};
        EXPECT_THROW(OrganizerHistory::ExportCloudOrganizer(settings, c.parts), InvalidDataException) << c.name;
    }
    std::stop_source stop;
    stop.request_stop();
    CloudSettings one;
    one.Records = TextMap{{AccountCache::Key({"contact", "good"}), VaultJson::Serialize(TextList{card, "1"})}};
    // The one record is valid, so only the stopped token can end this export.
    EXPECT_THROW(OrganizerHistory::ExportCloudOrganizer(one, kContacts, stop.get_token()), OperationCanceledException);
}

}  // namespace
}  // namespace tarnwick
