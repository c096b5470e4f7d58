// The vault export against the fake sync service: a vault with accounts (one paused), settings records
// of every kind, contacts with notes, events in two zones and file objects, written into one ZIP that
// Python's zipfile and json modules and the unzip tool read back; the manifest is compared byte for byte
// with a reviewed golden file. Failures leave the output empty; unsuitable outputs are refused before
// any request.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "calendar/DavJson.h"
#include "cloud/PausedAccounts.h"
#include "cloud/VaultJson.h"
#include "cloud/tests/ObjectTestSupport.h"
#include "contacts/ContactFile.h"
#include "replication/VaultExport.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

using cloud_test::Thrown;

// One fake service is shared by all tests here, so each test starts with Reset and puts back any
// service-wide setting it changes.
const cloud_test::FakeSyncService& Fake() { return cloud_test::ObjectFake(); }

std::filesystem::path Here() { return cloud_test::SourceDir() / "core/replication/tests"; }

// What the independent readers make of an archive.
struct Read {
    // The JSON that read_export.py prints: the entries in archive order, the manifest both parsed
    // and as text, the texts of some entries, and the forbidden words it found.
    nlohmann::json zip;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : zip["entries"]) out.push_back(e["name"]);
        return out;
    }
    // Returns a reference into zip, so the Read must outlive it. A missing name throws, which ends
    // the test instead of comparing against an empty value.
    const nlohmann::json& entry(const std::string& name) const {
        for (const auto& e : zip["entries"])
            if (e["name"] == name) return e;
        throw std::runtime_error("no entry " + name);
    }
};

// Writes the archive to a temporary directory and has two programs read it, so the exporter is not
// judged by its own ZIP code. Either one exiting with a nonzero status throws with that program's
// output. The forbidden words go to the script as extra arguments, and the caller must check
// "found" itself.
Read ReadBack(const Bytes& archive, const std::vector<std::string>& forbidden = {}) {
    TempDirectory dir("Tarnwick-export-");
    const auto path = dir.path() / "export.zip";
    WriteAllText(path, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    std::vector<std::string> argv{"/usr/bin/python3", (Here() / "tools/read_export.py").string(), path.string()};
    argv.insert(argv.end(), forbidden.begin(), forbidden.end());
    std::string out;
    if (testing::Subprocess::Run(argv, &out) != 0) throw std::runtime_error("read_export.py: " + out);
    std::string unzip;
    // The -t switch makes unzip unpack every entry in memory and compare its checksum; -q keeps
    // the output short.
    if (testing::Subprocess::Run({"unzip", "-tq", path.string()}, &unzip) != 0)
        throw std::runtime_error("unzip: " + unzip);
    return {nlohmann::json::parse(out)};
}

// Trailing newlines are dropped because a golden file may end with one while the manifest text it
// is compared with does not.
std::string Golden(const std::string& name) {
    std::string text = ReadAllText(Here() / "fixtures" / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Content that is the same on every run, so the manifest's digests are too.
Bytes Pattern(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    // The low byte of i * 31 repeats every 256 bytes; the i >> 11 term changes every 2048 bytes,
    // so blocks further on differ. With seed 1, byte 0 is 1, byte 1 is 32 and byte 2048 is 1 ^ 1 =
    // 0. Changing this formula changes the digests in the golden manifest.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 11));
    return bytes;
}

CloudAccount Account(const std::string& address, const std::string& secret, bool signature) {
    CloudAccount a;
    // The suffix has to stay two digits for the last group to have twelve: an address of 17
    // characters gives 10 + 17 = 27. It depends only on the address, so the id is the same on
    // every run.
    a.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c33" + std::to_string(10 + address.size());
    a.Address = address;
    // The angle brackets here, and the line break, ampersand and accents in the signature below,
    // are characters a JSON writer could escape in several ways; the golden manifest fixes which
    // one is used.
    a.Label = "Compte <" + address.substr(0, address.find('@')) + ">";
    a.Color = "#3366FF";
    // The one flag picks both variants: an account with a signature is not a Pop account, and a
    // Pop account has none.
    a.Pop = !signature;
    a.Incoming = {"imap.example.test", 993, false, address};
    a.Outgoing = {"smtp.example.test", 587, true, address};
    if (signature) a.Signature = CloudSignature{"-- \nÉlise & co", "<p>Élise</p>", true, true, false};
    a.IncomingSecret = secret;
    // Both secrets contain the same base text, so a single forbidden word such as "mot-de-passe"
    // catches either of them.
    a.OutgoingSecret = secret + "-envoi";
    return a;
}

// A calendar with one event from 9 to 10 local time and its own zone definition. The zone has a
// single STANDARD part with equal offsets before and after, so it never changes to summer time.
std::string Zoned(const std::string& uid, const std::string& tzid, const std::string& offset) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Autre//FR\r\nBEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" + offset + "\r\nTZOFFSETTO:" + offset +
           "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Réunion " + uid + "\r\nDTSTART;TZID=" + tzid +
           ":20240304T090000\r\nDTEND;TZID=" + tzid + ":20240304T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TextMap Contacts() {
    TextMap records;
    for (const std::string uid : {"c-1", "c-2"}) {
        // The NOTE line is there to be left out: the full export is searched for both "NOTE" and
        // "privé".
        const std::string vcf = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:Contact " + uid + "\r\nN:" + uid +
                                ";Contact;;;\r\nEMAIL;TYPE=INTERNET:" + uid + "@example.test\r\nNOTE:privé " + uid +
                                "\r\nEND:VCARD\r\n";
        // A contact record's value is a list of two texts, the card as JSON and "0". The call to
        // at(0) throws if the import yields no card, so a broken fixture fails early.
        records[AccountCache::Key({"contact", uid})] =
            VaultJson::Serialize(TextList{DavJson::Write(ContactFile::Import(vcf, false).at(0)), "0"});
    }
    return records;
}

// Accounts, one of them paused; a record of every kind that is copied and of several that are not.
CloudSettings FullSettings(bool events) {
    CloudSettings s;
    s.Schema = 2;
    s.Accounts = std::vector<CloudAccount>{Account("anne@example.test", "mot-de-passe-anne", true),
                                           Account("bruno@example.test", "mot-de-passe-bruno", false),
                                           Account("pause@example.test", "jeton-en-pause", true)};
    s.Appearance = CloudAppearance{true, false, true, 3};
    s.Records = Contacts();
    TextMap& r = *s.Records;
    // Each value names its kind, for instance "valeur <dav> & 'é'", so a record that wrongly
    // reaches the manifest can be recognized there. The quotes, brackets and accent also exercise
    // escaping.
    for (const TextList& key : std::vector<TextList>{
             {"dav", "anne@example.test", "0"}, {"pref", "theme"}, {"rule", "anne@example.test", "r1"},
             {"alert", "anne@example.test", "rate"}, {"image", "anne@example.test", "site.test"},
             {"style", "compact"}, {"folder", "anne@example.test", "Boîte/Été"}, {"hidden", "x"},
             {"calendar", "default"}, {"favorite", "anne@example.test", "INBOX"}, {"contactLink", "c-1"},
             {"hiddenAccount", "bruno@example.test"}, {"rule", "pause@example.test", "r2"},
             {"account", "anne@example.test"}, {"signature", "anne@example.test"}, {"trash", "c-9"}, {"other", "y"}})
        r[AccountCache::Key(key)] = VaultJson::Serialize(TextList{"valeur <" + key[0] + "> & 'é'"});
    // A key without a kind is no preference.
    r["[]"] = VaultJson::Serialize(TextList{"sans genre"});
    if (events) {
        r[AccountCache::Key({"event", "e-1"})] =
            VaultJson::Serialize(TextList{"default", Zoned("e-1", "Europe/Paris", "+0100")});
        r[AccountCache::Key({"event", "e-2"})] =
            VaultJson::Serialize(TextList{"default", Zoned("e-2", "America/New_York", "-0500")});
    }
    // The third account is missing from this set, which is what makes it the paused one; its rule
    // "r2" was added above along with the rest.
    AddressSet active{"anne@example.test", "bruno@example.test"};
    return PausedAccounts::Select(s, active);
}

struct Vault {
    // Must stay declared before client: members are initialized in declaration order, and client
    // is built from identity.
    DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client{CloudServer::Local, identity, Fake().Port()};

    // Until this is called the space has no storage state at all, which is a different case from a
    // state that says objects are not kept. The empty vault test covers both.
    void Objects(bool kept) const { Fake().SetStorage(identity.Space, {{"quota", {{"limit", 1'000'000'000}}}, {"objects", kept}}); }
    CloudObject Upload(const std::string& name, const Bytes& content) {
        MemoryStream source(content);
        const Guid id = client.UploadObject(name, source, std::nullopt, 0);
        // The upload returns only an id, so the object is looked up in the listing to get its
        // version, digest and operation, which the tests need later.
        for (CloudObject& o : client.Objects(0, std::nullopt, false).All())
            if (o.Id == id) return o;
        throw std::runtime_error("not listed: " + name);
    }
    // The next object listing answers these versions, as a service lists them.
    void List(const std::vector<nlohmann::json>& entries) const {
        // The script matches this exact path, the listing from the start. It is set up anew before
        // each export that needs it.
        Fake().Script({{"method", "GET"}, {"path", "/v2/objects?after=0"}, {"status", 200},
                       {"body", nlohmann::json(entries).dump()}});
    }
    // The header is built again from the name and digest passed in. A caller can therefore alter a
    // copy of the object and have the service announce a digest that its stored bytes do not have.
    nlohmann::json Listed(const CloudObject& o, std::int64_t sequence) const {
        return cloud_test::Entry(client, o.Id, o.Version, sequence, o.Length, cloud_test::Header(o.Name, o.Digest), false,
                                 o.Operation);
    }
};

struct Exported {
    MemoryStream output;
    std::int32_t count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

// The export, its failure reported with its kind and place (most carry no sentence).
void Export(Vault& v, Exported& e) {
    try {
        e.count = v.client.ExportArchive(
            e.output, [&](std::int64_t done, std::int64_t total) { e.progress.emplace_back(done, total); });
    } catch (const Exception& x) {
        // Reported and then thrown again, so the test stops here instead of checking a half-filled
        // result.
        ADD_FAILURE() << x.name() << " at " << x.where().file_name() << ":" << x.where().line();
        throw;
    }
}

TEST(VaultExport, AnEmptyVaultGivesOnlyTheManifest) {
    Fake().Reset();
    Vault v;
    Exported e;
    Export(v, e);
    EXPECT_EQ(e.count, 0);
    // Even with nothing to copy, progress is reported once, as 0 of 0.
    EXPECT_EQ(e.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    const Read read = ReadBack(e.output.Contents());
    EXPECT_TRUE(read.zip["bad"].is_null());
    EXPECT_EQ(read.names(), std::vector<std::string>{"Tarnwick.json"});
    // The parsed comparison ignores member order and spacing and shows readable differences; the
    // golden comparison after it also fixes the exact bytes.
    EXPECT_EQ(read.zip["manifest"], nlohmann::json::parse(R"({"format":1,"Revision":0,"cursor":0,"accounts":[],
        "appearance":null,"preferences":{},"files":[]})"));
    EXPECT_EQ(read.zip["manifestText"], Golden("vault-export-empty.json"));
    // No storage state, or one without file objects: nothing is listed.
    EXPECT_TRUE(cloud_test::Seen(Fake(), "GET", "/v2/objects").empty());
    v.Objects(false);
    Exported again;
    Export(v, again);
    EXPECT_EQ(ReadBack(again.output.Contents()).zip["manifestText"], Golden("vault-export-empty.json"));
    EXPECT_TRUE(cloud_test::Seen(Fake(), "GET", "/v2/objects").empty());
}

TEST(VaultExport, TheWholeVaultInOrderWithSafeNamesAndNoSecret) {
    Fake().Reset();
    Vault v;
    // Contact links travel only in vaults that keep organizer records one by one: a first write detaches
    // them, the second carries the link.
    Fake().SettingsVault({{"canDetach", true}, {"organizerV2", true}});
    struct Grants {
        // A destructor, because a failed ASSERT returns from the test early and the shared service
        // must still get its settings back for the tests that follow.
        ~Grants() { Fake().SettingsVault({{"canDetach", false}, {"organizerV2", false}}); }
    } grants;
    CloudSettings first = FullSettings(true);
    first.Records->erase(AccountCache::Key({"contactLink", "c-1"}));
    ASSERT_TRUE(v.client.Write(first, v.client.Read(nullptr, nullptr), {}));
    // The vault is read again because the first write has changed it, and Write takes what Read
    // returns as the state it builds on.
    ASSERT_TRUE(v.client.Write(FullSettings(true), v.client.Read(nullptr, nullptr), {}));
    v.Objects(true);
    // One byte over the longest name that is kept, so this upload must end up as file.bin.
    const std::string longName = [] {
        std::string name;
        for (int i = 0; i < 100; ++i) name += "é";
        return name + "x";  // 201 bytes of UTF-8
    }();
    const struct {
        std::string name;
        std::size_t length;
    } uploads[] = {{"photo.jpg", 1'500'000}, {"Relevé d'été + notes.pdf", 10}, {"photo.jpg", 0},
                   {"notes.", 3},         {" espace.txt", 4},               {"CON.txt", 5},
                   {"con", 6},            {longName, 7}};
    std::vector<CloudObject> objects;
    std::uint8_t seed = 0;
    // Seeds run from 1 to 8, so even files with the same name have different content, and a
    // mixed-up pair shows in the digests.
    for (const auto& u : uploads) objects.push_back(v.Upload(u.name, Pattern(u.length, ++seed)));
    // Listed as a service lists them: one object first live, then deleted last.
    const CloudObject gone{cloud_test::NewId(), cloud_test::NewId(), 1, 0, 9, "effacé.txt", std::string(64, 'A'), false};
    // Sequence 3 puts the live version before the eight files, which take 10, 12 and so on to 24;
    // the deletion comes at 40. An exporter that acted on the first version alone would wrongly
    // write this object.
    std::vector<nlohmann::json> listing{v.Listed(gone, 3)};
    for (std::size_t i = 0; i < objects.size(); ++i) listing.push_back(v.Listed(objects[i], 10 + 2 * i));
    listing.push_back(cloud_test::Entry(v.client, gone.Id, 2, 40, 0, "", true));
    v.List(listing);

    Exported e;
    Export(v, e);
    // 2 contacts, 2 events, 8 files, 3 accounts.
    EXPECT_EQ(e.count, 2 + 2 + 8 + 3);
    // Progress counts file bytes only, 1,500,035 here. Contacts, events and the deleted object's 9
    // bytes add nothing.
    const std::int64_t total = 1'500'000 + 10 + 0 + 3 + 4 + 5 + 6 + 7;
    ASSERT_FALSE(e.progress.empty());
    EXPECT_EQ(e.progress.front(), std::make_pair(std::int64_t{0}, total));
    EXPECT_EQ(e.progress.back(), std::make_pair(total, total));
    // Pairs compare by bytes done first, so sorted means progress never goes back; equal
    // neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(e.progress.begin(), e.progress.end()));

    // The words cover secret field names, secret values, contact notes and the deleted object's
    // name. "effac" stops before the accented letter, so it matches even if that letter is written
    // as an escape.
    const Read read = ReadBack(e.output.Contents(), {"IncomingSecret", "OutgoingSecret", "mot-de-passe", "jeton-en-pause",
                                                     "NOTE", "privé", "effac"});
    EXPECT_TRUE(read.zip["bad"].is_null());
    EXPECT_EQ(read.zip["found"], nlohmann::json::array());
    EXPECT_EQ(read.names(), (std::vector<std::string>{
                                "Contacts.vcf", "Calendars.ics", "Files/000001-photo.jpg",
                                "Files/000002-Relevé d'été + notes.pdf", "Files/000003-photo.jpg", "Files/000004-file.bin",
                                "Files/000005-file.bin", "Files/000006-file.bin", "Files/000007-file.bin",
                                "Files/000008-file.bin", "Tarnwick.json"}));
    for (const auto& entry : read.zip["entries"]) {
        const std::string name = entry["name"];
        // In ZIP, method 0 is stored and 8 is deflate: file objects go in uncompressed, while the
        // texts and the manifest are compressed.
        EXPECT_EQ(entry["method"], name.starts_with("Files/") ? 0 : 8) << name;
        EXPECT_FALSE(entry["bom"].get<bool>()) << name;
    }
    // The name has letters outside ASCII, so the entry has to be flagged as UTF-8 or a reader may
    // decode it with another character set.
    EXPECT_TRUE(read.entry("Files/000002-Relevé d'été + notes.pdf")["utf8"].get<bool>());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& file = read.zip["manifest"]["files"][i];
        // The manifest keeps the original name even where the path could not: "CON.txt" is stored
        // at Files/000006-file.bin. Index i matches upload i only because the deleted object takes
        // no place in the list.
        EXPECT_EQ(file["Name"], objects[i].Name);
        EXPECT_EQ(read.entry(file["path"])["sha256"], objects[i].Digest) << objects[i].Name;
        EXPECT_EQ(read.entry(file["path"])["size"], objects[i].Length) << objects[i].Name;
    }
    const std::string contacts = read.zip["texts"]["Contacts.vcf"];
    EXPECT_NE(contacts.find("UID:c-1"), std::string::npos);
    EXPECT_NE(contacts.find("UID:c-2"), std::string::npos);
    const std::string calendars = read.zip["texts"]["Calendars.ics"];
    EXPECT_NE(calendars.find("TZID:Europe/Paris"), std::string::npos);
    EXPECT_NE(calendars.find("TZID:America/New_York"), std::string::npos);
    // Paused account listed after the active ones; the manifest as reviewed.
    EXPECT_EQ(read.zip["manifest"]["accounts"][2]["Address"], "pause@example.test");
    EXPECT_EQ(read.zip["manifestText"], Golden("vault-export-full.json"));
}

TEST(VaultExport, AContactsOnlyVaultHasNoCalendarEntry) {
    Fake().Reset();
    Vault v;
    CloudSettings settings;
    settings.Schema = 2;
    // An account list that is present but empty, so the count below is two contacts and one file.
    settings.Accounts.emplace();
    settings.Records = Contacts();
    ASSERT_TRUE(v.client.Write(settings, 0));
    v.Objects(true);
    const CloudObject file = v.Upload("a.txt", Pattern(100, 7));
    Exported e;
    Export(v, e);
    EXPECT_EQ(e.count, 2 + 1);
    EXPECT_EQ(ReadBack(e.output.Contents()).names(),
              (std::vector<std::string>{"Contacts.vcf", "Files/000001-a.txt", "Tarnwick.json"}));
    EXPECT_EQ(e.progress.back(), std::make_pair(file.Length, file.Length));
}

TEST(VaultExport, AFailureAfterTheChecksLeavesTheOutputEmpty) {
    Fake().Reset();
    Vault v;
    v.Objects(true);
    std::vector<CloudObject> objects;
    for (std::uint8_t i = 0; i < 4; ++i) objects.push_back(v.Upload("f" + std::to_string(i) + ".bin", Pattern(2000, i)));
    // Lists the four objects with a false digest at index wrong. An index past the end, such as
    // 99, leaves all of them correct.
    const auto listing = [&](std::size_t wrong) {
        std::vector<nlohmann::json> entries;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            CloudObject o = objects[i];
            if (i == wrong) o.Digest = std::string(64, 'B');
            entries.push_back(v.Listed(o, 1 + static_cast<std::int64_t>(i)));
        }
        return entries;
    };

    // The third file is the bad one, so two files have already been written when the digest check
    // fails and there is output to take back.
    v.List(listing(2));
    MemoryStream output;
    EXPECT_THROW(v.client.ExportArchive(output), InvalidDataException);
    EXPECT_EQ(output.Length(), 0);
    // The position has to return to 0 as well, because the exports below reuse this stream and an
    // output that is not at its start is refused.
    EXPECT_EQ(output.Position(), 0);
    // The fourth file was never asked for.
    EXPECT_EQ(cloud_test::Count(cloud_test::Lines(), "GET /v2/objects/" + cloud_test::PathId(objects[3].Operation)), 0u);

    // A refused part, and a stop requested while the files are written.
    Fake().Reset();
    v.List(listing(99));
    // The second file's first part fails, after the first file has gone through.
    Fake().Script({{"method", "GET"}, {"path", "/v2/objects/" + cloud_test::PathId(objects[1].Operation) + "/0"}, {"status", 500}});
    EXPECT_ANY_THROW(v.client.ExportArchive(output));
    EXPECT_EQ(output.Length(), 0);
    v.List(listing(99));
    // The first progress call reports 0 bytes done, before any file is copied. Waiting for done >
    // 0 makes the stop arrive in the middle of the writing.
    std::stop_source stop;
    EXPECT_THROW(v.client.ExportArchive(
                     output, [&](std::int64_t done, std::int64_t) { if (done > 0) stop.request_stop(); }, stop.get_token()),
                 OperationCanceledException);
    EXPECT_EQ(output.Length(), 0);
}

TEST(VaultExport, UnsuitableOutputsAreRefusedBeforeAnyRequest) {
    Fake().Reset();
    Vault v;
    std::stringstream sink;
    OutputStreamAdapter forward(sink);
    // This one already holds data; the next one is empty but its position is 3 instead of 0.
    MemoryStream holding(Bytes{1, 2, 3});
    MemoryStream ahead;
    ahead.Seek(3);
    for (DataStream* output : std::vector<DataStream*>{&forward, &holding, &ahead}) {
        // Reset inside the loop, so the empty request list is proved for each output on its own.
        Fake().Reset();
        EXPECT_STREQ(Thrown<ArgumentException>([&] { v.client.ExportArchive(*output); }).what(), "output");
        EXPECT_TRUE(Fake().Requests().empty());
    }
    // A refused output keeps its content, unlike one whose export fails after the checks, which is
    // emptied.
    EXPECT_EQ(holding.Contents(), (Bytes{1, 2, 3}));
}

TEST(VaultExport, EntryNamesKeepOnlyNamesEveryFileSystemTakes) {
    // 100 ASCII letters and 50 two-byte letters make 200 bytes but only 150 characters, which
    // shows that the limit counts bytes. One more "a" goes over it.
    const std::string bytes200 = std::string(100, 'a') + [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "é";
        return s;
    }();
    // Windows reserves names such as CON and LPT1 in any letter case and with any extension, but
    // only with a single digit, so COM10.txt is kept. It also drops trailing dots and spaces,
    // which would change the name on unpacking.
    const struct {
        std::string name;
        bool kept;
    } cases[] = {{"rapport.pdf", true}, {"Été + notes d'avril.txt", true}, {bytes200, true}, {bytes200 + "a", false},
                 {"fin.", false},       {" début.txt", false},            {"fin.txt ", false}, {"a/b.txt", false},
                 {"a\\b", false},       {"CON", false},                   {"con.txt", false}, {"LPT1.log", false},
                 {"COM10.txt", true},   {"..", false},                    {"a<b", false},     {"tab\tname", false},
                 {"\u00A0nbsp.txt", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(VaultExport::UsableName(c.name), c.kept) << c.name;
        // The number is padded to six digits and keeps paths unique when several names fall back
        // to file.bin.
        EXPECT_EQ(VaultExport::FileEntry(12, c.name), "Files/000012-" + (c.kept ? c.name : std::string("file.bin")));
    }
    // Six digits is a minimum width: a seven-digit number is written in full, not cut.
    EXPECT_EQ(VaultExport::FileEntry(1234567, "a"), "Files/1234567-a");
}

}  // namespace
}  // namespace tarnwick
