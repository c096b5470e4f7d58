// Google contacts over CardDAV against the fake Google: the address book found and kept for 14 days,
// full and incremental reads with sync tokens, multigets of 50, and the answers that must fail.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "dav/DavSync.h"
#include "support/Failures.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

// Runs DavSync's address-book side against a fake Google and checks the book it picks, the
// requests it sends and the entries and checkpoints it ends with. Book installs a server state
// written as JSON and empties the request log; a test then builds clients over session_, reads,
// and counts what reached the fake. The clients of one test share session_, so an address book
// found by one is there for the next. A sync checkpoint belongs to a single client and has to be
// handed on with SetSyncCheckpoint, so the order in which states are installed and checkpoints
// passed on matters.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::GoogleFake;
using testing::MessageOf;

constexpr const char* kBook = "/carddav/v1/principals/ada@gmail.com/lists/default/";

// The text depends on n alone, so a card is "edited" by storing another number under its old name:
// Card(11) under c1.vcf reads back with the title "Person 11".
std::string Card(int n) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c" + std::to_string(n) + "\r\nFN:Person " + std::to_string(n) +
           "\r\nEMAIL:p" + std::to_string(n) + "@example.test\r\nEND:VCARD\r\n";
}

// Maps resource names to cards: Cards(3) gives c0.vcf, c1.vcf and c2.vcf with the tags "e0", "e1"
// and "e2", the quotes being part of each tag. The json object keeps its keys in text order, so
// c10.vcf comes before c2.vcf, but c0.vcf stays first.
json Cards(int count, int from = 0) {
    json cards = json::object();
    for (int n = from; n < from + count; ++n)
        cards["c" + std::to_string(n) + ".vcf"] = {{"etag", "\"e" + std::to_string(n) + "\""}, {"vcard", Card(n)}};
    return cards;
}

class GoogleContacts : public testing::RoutedGoogleSuite {
  protected:
    // Each test gets a new session, so no address book carries over from the test before. It holds
    // a refresh token but no access token, which is why a token request precedes the DAV ones.
    void SetUp() override {
        session_ = std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//c", std::nullopt,
                                                   std::string(GoogleMail::kScopeContacts));
        Book({{"cards", Cards(3)}, {"token", "t1"}});
    }

    // The refresh token has to be registered along with the book, or the session could not get its
    // Bearer token. The log is emptied last, so later counts cover just what the test does after
    // this call.
    void Book(const json& book, const json& extra = json::object()) {
        json settings = {{"refresh_tokens", {{"1//c", {{"scope", GoogleMail::kScopeContacts}}}}}, {"carddav", book}};
        // update replaces whole top-level keys: a "carddav" key in extra would drop the book given
        // here instead of merging with it.
        settings.update(extra);
        fake_->Configure(settings);
        fake_->Http().ClearRequests();
    }
    // Builds a new client with no checkpoint of its own; what it shares with earlier clients is
    // the session.
    DavSync Client(int kind = DavSync::kAddressBooks) const {
        return DavSync(GoogleMail::ProfileFor("ada@gmail.com"), kind, DavSync::SharedHttp(),
                       AccountSecret(session_, nullptr, {}, {}));
    }
    // The DAV requests sent, as "METHOD path" (the token refreshes left out).
    static std::vector<std::string> DavRequests() {
        std::vector<std::string> sent;
        for (const auto& request : ApiRequests()) sent.push_back(request.Method + " " + request.Target);
        return sent;
    }
    // How many hrefs each multiget asked for.
    static std::vector<int> Multigets() {
        std::vector<int> sizes;
        for (const auto& request : fake_->Http().Requests()) {
            // Listings and sync reports also carry hrefs or none at all, so the report's name in
            // the body decides which requests count.
            if (request.Body.find("addressbook-multiget") == std::string::npos) continue;
            int count = 0;
            // Counts opening tags, since "</d:href>" does not match. It relies on the bodies being
            // written with the d prefix; another prefix would give 0 here.
            for (std::size_t at = request.Body.find("<d:href>"); at != std::string::npos;
                 at = request.Body.find("<d:href>", at + 1))
                ++count;
            sizes.push_back(count);
        }
        return sizes;
    }
    // Keeps the order of the entries, so comparisons built on it check the order as well.
    static std::vector<std::string> Names(const std::vector<DavEntry>& entries) {
        std::vector<std::string> names;
        for (const DavEntry& entry : entries) names.push_back(entry.Title);
        return names;
    }

    // Replaced inside the first test for each case; clients built earlier keep the session they
    // were given.
    std::shared_ptr<GoogleSession> session_;
};

TEST_F(GoogleContacts, TheDefaultBookIsChosenAmongSeveral) {
    // A book named "default" wins among several, and a sole book is taken whatever its name. No
    // book, several without a default, or two addresses both ending in "default" are refused, as
    // the choice would be a guess.
    struct Case {
        std::vector<std::string> books;
        std::string served;
        bool chosen;
    } cases[] = {
        {{"other", "default"}, "default", true},
        {{"a", "b"}, "a", false},
        {{"contacts"}, "contacts", true},
        {{}, "default", false},
        {{"default", "x/default"}, "default", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served);
        // Without a new session the book kept from the previous case would be returned, and the
        // choice under test would not be made again.
        session_ = std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//c", std::nullopt,
                                                   std::string(GoogleMail::kScopeContacts));
        Book({{"books", c.books}, {"book", c.served}, {"cards", Cards(1)}, {"token", "t1"}});
        DavSync sync = Client();
        if (!c.chosen) {
            EXPECT_THROW(sync.GoogleCollection({}), InvalidOperationException);
            continue;
        }
        const std::string expected =
            "https://www.googleapis.com/carddav/v1/principals/ada@gmail.com/lists/" + c.served + "/";
        // GoogleCollection and Discover have to agree, and the read that follows must use the same
        // address as its one known collection.
        EXPECT_EQ(sync.GoogleCollection({}), expected);
        EXPECT_EQ(sync.Discover({}), expected);
        ASSERT_EQ(sync.Read("ada@gmail.com", "", {}).size(), 1u);
        EXPECT_EQ(sync.KnownCollections(), std::vector<std::string>{expected});
        // Every DAV request carried the session's Bearer token.
        for (const auto& request : fake_->Http().Requests())
            if (request.Target != "/token") {
                // The token request is left out because it is the one that obtains the Bearer
                // token.
                EXPECT_TRUE(request.Headers.at("authorization").starts_with("Bearer "));
            }
    }
}

TEST_F(GoogleContacts, TheBookIsKeptFourteenDays) {
    auto now = std::chrono::system_clock::now();
    // Holds now by reference, so moving now forward moves the clock of each client given this
    // lambda.
    const auto clock = [&now] { return now; };
    DavSync first = Client();
    first.SetClock(clock);
    first.GoogleCollection({});
    // The well-known address, its redirect to the principal, the home set and its books.
    EXPECT_EQ(DavRequests().size(), 4u);
    fake_->Http().ClearRequests();

    // 14 days are 336 hours, so this is hour 335 after discovery. The new client sends no DAV
    // request, which shows that the address comes from the session and not from the client that
    // found it.
    now += std::chrono::hours(24 * 14 - 1);
    DavSync later = Client();
    later.SetClock(clock);
    EXPECT_EQ(later.GoogleCollection({}), std::string("https://www.googleapis.com") + kBook);
    EXPECT_TRUE(DavRequests().empty());

    // Hour 337 after discovery, though just 2 hours after the last use: using the kept address
    // does not extend its 14 days.
    now += std::chrono::hours(2);
    DavSync after = Client();
    after.SetClock(clock);
    after.GoogleCollection({});
    EXPECT_FALSE(DavRequests().empty());
}

TEST_F(GoogleContacts, FullReadFetchesByFiftyAndLeavesACheckpoint) {
    Book({{"cards", Cards(120)}, {"token", "t1"}});
    DavSync sync = Client();
    sync.GoogleCollection({});
    fake_->Http().ClearRequests();
    const auto entries = sync.Read("ada@gmail.com", "", {});
    EXPECT_EQ(entries.size(), 120u);
    // 120 cards in batches of at most 50: 50 + 50 + 20, the last batch holding the remainder.
    EXPECT_EQ(Multigets(), (std::vector<int>{50, 50, 20}));
    ASSERT_TRUE(sync.SyncCheckpoint());
    EXPECT_EQ(sync.SyncCheckpoint()->Token, "t1");
    EXPECT_EQ(sync.SyncCheckpoint()->Collection, std::string("https://www.googleapis.com") + kBook);
    // The checkpoint stores the entries themselves as well as the token, because an incremental
    // read starts from them and applies the changes.
    EXPECT_EQ(sync.SyncCheckpoint()->Entries, entries);
    EXPECT_EQ(entries.front().Contact->ETag, "\"e0\"");

    // Without a token there is no checkpoint, so the next read is full again.
    Book({{"cards", Cards(2)}, {"token", "t1"}, {"omit_token", true}});
    DavSync bare = Client();
    bare.SetSyncCheckpoint(std::nullopt);
    EXPECT_EQ(bare.Read("ada@gmail.com", "", {}).size(), 2u);
    // A full read without a token still succeeds and just leaves nothing to continue from, whereas
    // an incremental read without one throws (see InconsistentAnswersFail).
    EXPECT_FALSE(bare.SyncCheckpoint());
}

TEST_F(GoogleContacts, IncrementalReadsApplyTheChanges) {
    // This is the server's current content, while "changes" maps an older token to what happened
    // since. The fake is told both, so a step that edits one has to edit the other to match.
    json cards = Cards(3);
    Book({{"cards", cards}, {"token", "t1"}});
    DavSync sync = Client();
    const auto first = sync.Read("ada@gmail.com", "", {});
    ASSERT_EQ(first.size(), 3u);

    // An unchanged book costs one request.
    Book({{"cards", cards}, {"token", "t2"}, {"changes", {{"t1", json::array()}}}});
    DavSync unchanged = Client();
    // The new client starts from token t1 and the three stored entries, so the fake answers with
    // the empty change list filed under t1.
    unchanged.SetSyncCheckpoint(sync.SyncCheckpoint());
    EXPECT_EQ(unchanged.Read("ada@gmail.com", "", {}), first);
    // One REPORT, with no PROPFIND and no multiget; the entries come from the checkpoint, and the
    // token still moves on to t2.
    EXPECT_EQ(DavRequests(), std::vector<std::string>{std::string("REPORT ") + kBook});
    EXPECT_EQ(unchanged.SyncCheckpoint()->Token, "t2");

    // One card removed, one changed: one entry leaves, one card is fetched, the third stays.
    cards.erase("c0.vcf");
    // Name kept, tag and text changed: the title can become "Person 11" only if the card is
    // fetched again.
    cards["c1.vcf"] = {{"etag", "\"e1b\""}, {"vcard", Card(11)}};
    Book({{"cards", cards}, {"token", "t3"},
          {"changes", {{"t2", {{{"name", "c0.vcf"}, {"removed", true}}, {{"name", "c1.vcf"}}}}}}});
    DavSync changed = Client();
    changed.SetSyncCheckpoint(unchanged.SyncCheckpoint());
    const auto entries = changed.Read("ada@gmail.com", "", {});
    // From Person 0, 1 and 2: c0.vcf is dropped, c1.vcf is fetched and becomes Person 11, and
    // Person 2 comes from the checkpoint unfetched.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"Person 11", "Person 2"}));
    EXPECT_EQ(Multigets(), std::vector<int>{1});
    // The sync REPORT and one multiget for the single changed card.
    EXPECT_EQ(DavRequests().size(), 2u);
    EXPECT_EQ(changed.SyncCheckpoint()->Token, "t3");

    // A refused token leads to a full listing and a new checkpoint, without an error.
    for (const int refusal : {403, 410}) {
        Book({{"cards", cards}, {"token", "t4"}, {"refuse", refusal}});
        DavSync refused = Client();
        // Both rounds start from the same t3 checkpoint, as a read by another client leaves the
        // one held by changed as it was.
        refused.SetSyncCheckpoint(changed.SyncCheckpoint());
        EXPECT_EQ(Names(refused.Read("ada@gmail.com", "", {})), (std::vector<std::string>{"Person 11", "Person 2"}));
        EXPECT_EQ(refused.SyncCheckpoint()->Token, "t4");
        EXPECT_EQ(DavRequests().front(), std::string("REPORT ") + kBook);
        // The order shows the fallback: the sync REPORT is tried first, and the PROPFIND listing
        // follows its refusal.
        EXPECT_EQ(DavRequests()[1], std::string("PROPFIND ") + kBook);
    }

    // Every card removed at once: with confirm-empty the book is read in full and that is believed.
    Book({{"cards", cards}, {"token", "t5"},
          {"changes", {{"t3", {{{"name", "c1.vcf"}, {"removed", true}}, {{"name", "c2.vcf"}, {"removed", true}}}}}}});
    // The fake's two answers differ here: the changes since t3 remove both cards, yet the full
    // listing still has them. With the last argument true the full listing wins and two entries
    // come back.
    DavSync confirmed = Client();
    confirmed.SetSyncCheckpoint(changed.SyncCheckpoint());
    EXPECT_EQ(confirmed.Read("ada@gmail.com", "", {}, false, true).size(), 2u);
    EXPECT_EQ(DavRequests()[1], std::string("PROPFIND ") + kBook);
    DavSync believed = Client();
    believed.SetSyncCheckpoint(changed.SyncCheckpoint());
    // Without the confirmation the empty result of the change list is accepted as it stands.
    EXPECT_TRUE(believed.Read("ada@gmail.com", "", {}).empty());
}

TEST_F(GoogleContacts, InconsistentAnswersFail) {
    struct Case {
        const char* why;
        json book;
        // Left empty where just the exception type is checked.
        std::string message;
    } cases[] = {
        {"a card left out", {{"cards", Cards(3)}, {"token", "t1"}, {"multiget_omit", 1}}, "Réponse Google incomplète."},
        {"a card not asked for", {{"cards", Cards(3)}, {"token", "t1"}, {"multiget_extra", "c1.vcf"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Book(c.book);
        DavSync sync = Client();
        EXPECT_THROW(sync.Read("ada@gmail.com", "", {}), InvalidDataException);
        // Reads a second time to get at the text. The failed first read stored no checkpoint, so
        // this one is a full read too and meets the same answer.
        if (!c.message.empty()) EXPECT_EQ(MessageOf<InvalidDataException>([&] { sync.Read("ada@gmail.com", "", {}); }), c.message);
        EXPECT_FALSE(sync.SyncCheckpoint());
    }
    // An increment without a token fails and keeps the checkpoint it started from.
    Book({{"cards", Cards(1)}, {"token", "t1"}});
    DavSync sync = Client();
    // The same client is used for both reads, so the checkpoint with t1 is already in place for
    // the second.
    sync.Read("ada@gmail.com", "", {});
    const auto before = sync.SyncCheckpoint();
    Book({{"cards", Cards(1)}, {"token", "t2"}, {"omit_token", true}, {"changes", {{"t1", json::array()}}}});
    // Even an empty change list is refused when it brings no new token.
    EXPECT_EQ(MessageOf<InvalidDataException>([&] { sync.Read("ada@gmail.com", "", {}); }), "Collection incomplète.");
    // The checkpoint must be replaced only after a complete read; otherwise the next read would
    // start from a state that was not fully received.
    EXPECT_EQ(sync.SyncCheckpoint(), before);
}

TEST_F(GoogleContacts, ContactAndCalendarSyncsShareTheSessionSafely) {
    // The contact and calendar syncs of one account run at once over one session: the address-book
    // slot is read and written from both threads (ThreadSanitizer builds see any unguarded access).
    Book({{"cards", Cards(1)}, {"token", "t1"}});
    // Both threads wait here, the client being built beforehand, so that discovery and the loop
    // overlap instead of running one after the other.
    std::barrier start(2);
    std::string found;
    std::thread contacts([&] {
        DavSync sync = Client();
        start.arrive_and_wait();
        found = sync.GoogleCollection({});
    });
    std::thread calendars([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
            // The address stored is the one discovery yields, so found has the same value
            // whichever thread wrote last.
            session_->SetAddressBook({std::string("https://www.googleapis.com") + kBook, 0});
            (void)session_->AddressBook();
        }
    });
    // Joining comes before the check because found is a plain string written by the other thread.
    contacts.join();
    calendars.join();
    EXPECT_EQ(found, std::string("https://www.googleapis.com") + kBook);
}

}  // namespace
}  // namespace tarnwick
