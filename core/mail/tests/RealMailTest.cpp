// Real-world mail through Dovecot into the encrypted profile store: each fixture under realmail/ is a
// small message named after what it shows, beside the stored field it must give ("name.subject",
// "name.sender", "name.root" for headers, "name.body" for the text the offline cache pass stores).
// Headers go through an IMAP synchronisation and a POP3 download; bodies through the cache pass both
// whole (small messages in one request) and part by part, and through the POP3 download.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/MessageKey.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::MailPeers;

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"headers@example.test", "secret"}, {"bodies@example.test", "secret"}, {"pop@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user, bool pop = false) { return testing::UserProfile(Server(), user, pop); }

AccountSecret Password() { return testing::PeerPasswords(); }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Fixture {
    std::string Name;                             // the file stem, also the Message-ID's local part
    std::string Message;                          // the .eml bytes
    std::map<std::string, std::string> Expected;  // field → stored text
};

// The fixtures of a folder of realmail/, each with the fields its sibling files name.
std::vector<Fixture> Fixtures(const std::string& kind) {
    const fs::path dir = fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/mail/tests/realmail" / kind;
    std::vector<Fixture> fixtures;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".eml") continue;
        Fixture fixture{entry.path().stem().string(), ReadAll(entry.path()), {}};
        for (const auto& field : fs::directory_iterator(dir)) {
            if (field.path().stem() != entry.path().stem() || field.path().extension() == ".eml") continue;
            std::string text = ReadAll(field.path());
            if (!text.empty() && text.back() == '\n') text.pop_back();
            fixture.Expected[field.path().extension().string().substr(1)] = text;
        }
        fixtures.push_back(std::move(fixture));
    }
    std::sort(fixtures.begin(), fixtures.end(), [](const Fixture& a, const Fixture& b) { return a.Name < b.Name; });
    return fixtures;
}

std::string MessageId(const Fixture& fixture) { return "<" + fixture.Name + "@realmail.test>"; }

// A stored text column of the fixture's row in the slot; "NULL" when the column is NULL.
std::string Stored(const testing::ProfileStore& profile, const std::string& sql, const Fixture& fixture,
                   FolderSlot folder) {
    SqliteConnection connection = profile.cache->Open();
    SqliteStatement row = connection.Prepare(sql);
    row.Bind("$mid", MessageId(fixture)).Bind("$folder", folder);
    if (!row.Step()) return "(no row)";
    return row.IsNull(0) ? "NULL" : row.Text(0);
}

constexpr const char* kField[][2] = {
    {"subject", "SELECT subject FROM messages WHERE mid=$mid AND folder=$folder"},
    {"sender", "SELECT sender FROM messages WHERE mid=$mid AND folder=$folder"},
    {"root", "SELECT r.root FROM messages m JOIN reply_roots r ON r.message_id=m.id WHERE m.mid=$mid AND m.folder=$folder"},
    {"body", "SELECT body FROM messages WHERE mid=$mid AND folder=$folder"},
};

std::string Query(const std::string& field) {
    for (const auto& [name, sql] : kField)
        if (field == name) return sql;
    ADD_FAILURE() << "no column for the field " << field;
    return "SELECT NULL";
}

// Line ends and the blanks around the text are the message's own; the characters are what is tested.
std::string Normal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return TrimWhiteSpace(out);
}

void ExpectFields(const testing::ProfileStore& profile, const std::vector<Fixture>& fixtures, FolderSlot folder,
                  const std::string& path) {
    for (const Fixture& fixture : fixtures) {
        for (const auto& [field, expected] : fixture.Expected) {
            const std::string stored = Stored(profile, Query(field), fixture, folder);
            EXPECT_TRUE(IsValidUtf8(stored)) << path << ": " << fixture.Name << "." << field;
            EXPECT_EQ(Normal(stored), expected) << path << ": " << fixture.Name << "." << field;
        }
    }
}

// The profile store as the cache pass sees it, on a volume with room: what these cases store does not
// depend on the free space of the machine running them.
class RoomyStore final : public OfflineCacheStore {
public:
    explicit RoomyStore(AccountCacheSync& store) : store_(store) {}
    const std::vector<Profile>& Accounts() const override { return store_.Accounts(); }
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const override {
        return store_.DocumentProgress(account);
    }
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const override {
        return store_.MissingDocuments(account);
    }
    std::unique_ptr<CacheVolume> CacheDrive() const override {
        struct Roomy final : CacheVolume {
            std::uint64_t AvailableFreeSpace() const override { return OfflineCache::CacheFreeSpace; }
        };
        return std::make_unique<Roomy>();
    }
    int StoreDocuments(int account, const std::vector<DocumentItem>& items) override {
        return store_.StoreDocuments(account, items);
    }

private:
    AccountCacheSync& store_;
};

TEST(RealMail, HeadersAreStoredAsTheirFixturesSay) {
    const std::string user = "headers@example.test";
    const std::vector<Fixture> fixtures = Fixtures("headers");
    ASSERT_GE(fixtures.size(), 10u);
    for (const Fixture& fixture : fixtures) Server().Deliver(user, "INBOX", fixture.Message);
    testing::ProfileStore profile(Account(user));
    profile.cache->SetPreference(AccountCache::ConversationSetting(0), 1);
    MailTransport transport(Account(user), Password());
    EXPECT_EQ(transport.SyncFolders(*profile.sync, 0, profile.sync->Keys(0), {}).Added,
              static_cast<int>(fixtures.size()));
    ExpectFields(profile, fixtures, FolderSlot::Inbox, "IMAP");
    // Every message has its root row, so none is asked for again, and a second run writes nothing.
    EXPECT_TRUE(profile.sync->MissingRoots(0, FolderSlot::Inbox).empty());
    profile.sync->Written = 0;
    EXPECT_EQ(transport.SyncFolders(*profile.sync, 0, profile.sync->Keys(0), {}).Added, 0);
    EXPECT_EQ(profile.sync->Written, 0);
}

TEST(RealMail, PopDownloadsReadHeadersAndBodiesAlike) {
    const std::string user = "pop@example.test";
    std::vector<Fixture> fixtures = Fixtures("headers");
    for (Fixture& body : Fixtures("bodies")) fixtures.push_back(std::move(body));
    for (const Fixture& fixture : fixtures) Server().Deliver(user, "INBOX", fixture.Message);
    testing::ProfileStore profile(Account(user, true));
    profile.cache->SetPreference(AccountCache::ConversationSetting(0), 1);
    MailTransport transport(Account(user, true), Password());
    EXPECT_EQ(transport.Refresh(*profile.sync, 0, {}).Added, static_cast<int>(fixtures.size()));
    ExpectFields(profile, fixtures, FolderSlot::Inbox, "POP3");
}

TEST(RealMail, BodiesAreStoredAsTheirFixturesSayWholeAndPartByPart) {
    const std::string user = "bodies@example.test";
    const std::vector<Fixture> fixtures = Fixtures("bodies");
    ASSERT_GE(fixtures.size(), 10u);
    for (const char* folder : {"Whole", "Parts"}) {
        ASSERT_EQ(Server().Doveadm({"mailbox", "create", "-u", user, folder}), 0);
        for (const Fixture& fixture : fixtures) Server().Deliver(user, folder, fixture.Message);
    }
    testing::ProfileStore profile(Account(user));
    MailTransport transport(Account(user), Password());
    transport.SyncFolders(*profile.sync, 0, profile.sync->Keys(0), {});
    FolderSlot whole = FolderSlot::Inbox, parts = FolderSlot::Inbox;
    for (const MailFolder& folder : profile.cache->Folders()) {
        if (folder.Path == "Whole") whole = folder.View;
        if (folder.Path == "Parts") parts = folder.View;
    }
    ASSERT_NE(whole, FolderSlot::Inbox);
    ASSERT_NE(parts, FolderSlot::Inbox);

    // A synchronisation brings summaries only: no text is known yet, which is no empty text.
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE body IS NOT NULL"), 0);

    // The Parts folder's messages are wanted one at a time, and a batch of one is read part by part;
    // the Whole folder's small messages then come in batches, whole.
    std::vector<std::int64_t> oneByOne;
    for (const auto& [id, key] : profile.sync->MissingDocuments(0))
        if (MessageKey::PathOf(key) == "Parts") oneByOne.push_back(id);
    ASSERT_EQ(oneByOne.size(), fixtures.size());
    std::size_t next = 0;
    auto wanted = [&] {
        return next < oneByOne.size() ? std::vector<std::int64_t>{oneByOne[next++]} : std::vector<std::int64_t>{};
    };
    const auto [stored, total] = profile.sync->DocumentProgress(0);
    RoomyStore roomy(*profile.sync);
    EXPECT_FALSE(transport.FetchMissing(roomy, 0, wanted, {}, {static_cast<int>(stored), static_cast<int>(total), false, false}));
    ExpectFields(profile, fixtures, whole, "whole messages");
    ExpectFields(profile, fixtures, parts, "part by part");
    // Every message got its document, so no later pass fetches one again.
    EXPECT_TRUE(profile.sync->MissingDocuments(0).empty());
}

}  // namespace
}  // namespace tarnwick
