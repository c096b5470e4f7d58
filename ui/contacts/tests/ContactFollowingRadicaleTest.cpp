// Following new cards and followed pairs after every sync, on the real window inside a main window, over
// two accounts whose books are on Radicale. The window reaches Radicale through a small forwarding fake
// that records every request (so the tests read the preconditions of each write) and can answer one PUT
// with 503 instead of forwarding it. The sync service's lease is a test coordinator that can also act at
// a chosen confirmation (start a contacts job, cancel the run), and the device state syncs contacts
// automatically.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "shell/CloudView.h"
#include "contacts/BookReplication.h"
#include "contacts/ContactFollowing.h"
#include "contacts/ContactMenu.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "diagnostics/DiagnosticLog.h"
#include "keys/ProfileFile.h"
#include "layout/Theme.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "support/HttpsFake.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;

// The rows of these two users are accounts 0 and 1 throughout: Alice is 0 and Bob is 1, as the
// pair checks on Source and Target read them.
constexpr const char* kAlice = "alice@example.test";
constexpr const char* kBob = "bob@example.test";
constexpr const char* kSpace = "space-1";
// The three French constants are compared with what the window shows, so a change of wording in
// the window must be made here too.
constexpr const char* kEnded = "Suivi arrêté. Les deux fiches sont conservées.";
// The line carries its own CRLF because the tests join such lines end to end when they build a
// card.
constexpr const char* kTel = "TEL:+33 6 12 34 56 78\r\n";
constexpr const char* kStopped = "Ajouts arrêtés. Vérifiez les deux carnets avant de reprendre.";

std::string Card(const std::string& uid, const std::string& name, const std::string& lines) {
    return testing::SimpleCard(uid, name, lines);
}
std::string Mail(const std::string& address) { return "EMAIL:" + address + "\r\n"; }

// An identity with a space and Automatic switched on are both needed: the rules and pairs are
// stored under the space, and ContactPair gives nothing once Automatic is false.
DeviceState SyncingDevice() {
    DeviceState device;
    DeviceIdentity identity;
    identity.Space = kSpace;
    identity.Id = "device-1";
    device.Identity = identity;
    device.Automatic = true;
    return device;
}

// Forwards every request to Radicale's clear port as it came; a PUT while the flag file exists is
// answered 503 instead (once).
std::string Forwarder(int port) {
    // The flag is removed before the 503 is returned, so one PUT fails and the next goes through.
    // Lengths and connection headers are dropped both ways because http.client and the fake each
    // set their own. Request header names are compared as they come, which relies on the fake
    // handing them over in lower case; the names in Radicale's answer are lowered first.
    return "import http.client, os\n"
           "PORT = " + std::to_string(port) + "\n"
           "KEEP_OUT = {'content-length', 'transfer-encoding', 'connection', 'content-type', 'date', 'server'}\n"
           "def handle(method, target, headers, body, root):\n"
           "    flag = os.path.join(root, 'fail-put')\n"
           "    if method == 'PUT' and os.path.exists(flag):\n"
           "        os.remove(flag)\n"
           "        return (503, 'text/plain', 'busy')\n"
           "    connection = http.client.HTTPConnection('127.0.0.1', PORT, timeout=30)\n"
           "    sent = {k: v for k, v in headers.items() if k not in ('connection', 'content-length')}\n"
           "    connection.request(method, target, body.encode('utf-8') if body else None, sent)\n"
           "    answer = connection.getresponse()\n"
           "    data = answer.read()\n"
           "    out = {k: v for k, v in answer.getheaders() if k.lower() not in KEEP_OUT}\n"
           "    kind = answer.getheader('Content-Type')\n"
           "    connection.close()\n"
           "    return (answer.status, kind, data, out)\n"
           "NO_DELAY = True\n";
}

// The test lease, which also runs `act` on the worker at each confirmation (1-based count over the test).
struct ActingLeases {
    // The counters are atomic because the worker raises them while the test's thread reads them.
    // The hook has no such guard: set or clear it only while no following run is under way.
    std::atomic<int> verified = 0, asked = 0, released = 0;
    std::function<void(int)> act;
};
// The accounts, the kind and the stop token passed to Coordinate are ignored, so a lease is
// granted at once and never refused. Whatever stops a run in these tests therefore comes from the
// hook, the servers or the store, not from a lease held elsewhere.
class ActingCoordinator final : public JobCoordinator {
public:
    explicit ActingCoordinator(std::shared_ptr<ActingLeases> log) : log_(std::move(log)) {}
    std::unique_ptr<JobLease> Coordinate(const std::vector<std::string>&, DavKind, std::stop_token) override {
        ++log_->asked;
        return std::make_unique<Lease>(log_);
    }

private:
    class Lease final : public JobLease {
    public:
        explicit Lease(std::shared_ptr<ActingLeases> log) : log_(std::move(log)) {}
        // A lease dropped on an error path still counts as released, which is what lets the tests
        // compare released with asked after a run that was stopped.
        ~Lease() override { Release(); }
        void Verify(std::stop_token) override {
            // The count goes up before the hook runs, so the first confirmation passes 1. The hook
            // runs to its end inside Verify, so what it changed is in place when the run goes on.
            const int n = ++log_->verified;
            if (log_->act) log_->act(n);
        }
        void Release() noexcept override {
            // Release may come explicitly and then again from the destructor. The flag lets only
            // the first one count, so one lease adds exactly one to released.
            if (!released_) ++log_->released;
            released_ = true;
        }

    private:
        std::shared_ptr<ActingLeases> log_;
        bool released_ = false;
    };
    std::shared_ptr<ActingLeases> log_;
};

// The tests change cards on the server with Put and Send, let the window sync, then read three
// places: the writes recorded by the fake, the pairs and rules in the store, and the cards
// Radicale holds. Cards put before Open are part of the first listing, while cards put later are
// changes the next sync has to find.
class ContactFollowingRadicale : public testing::DavRadicaleSuite {
protected:
    // The order matters: the forwarder's script needs Radicale's port, the route needs the fake's
    // port, and the books are folders under Radicale's root, so they come last.
    void SetUp() override {
        host_ = "localhost";
        ca_ = std::make_unique<testing::TestCa>();
        // The process id keeps test processes running side by side from sharing a request log, and
        // a leftover of the same name is removed before Radicale is started with that path.
        requests_ = std::filesystem::temp_directory_path() /
                    ("contact-following-" + std::to_string(::getpid()) + "-requests.log");
        std::filesystem::remove(requests_);
        radicale_ = std::make_unique<testing::RadicalePeer>(
            std::vector<testing::RadicalePeer::User>{{kAlice, "secret"}, {kBob, "secret"}}, std::nullopt, requests_);
        fake_ = std::make_unique<testing::HttpsFake>(ca_->Issue("fake", {"DNS:" + host_}), Forwarder(radicale_->Port()));
        // The fake's certificate is issued by the test authority for the host name, so HTTPS works
        // only with both calls: one trusts that authority, the other sends port 443 of the host to
        // the fake's real port.
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(host_, 443, fake_->Port());
        MakeBook(kAlice, "book");
        MakeBook(kBob, "book");
    }
    // The forwarding fake knows no MKCOL: the book is made in Radicale's own folder, as MKCOL leaves it.
    static void MakeBook(const std::string& user, const std::string& name) {
        // The stream is a temporary, closed at the end of its statement, so the properties file is
        // complete on disk before any request can reach the book.
        const auto folder = radicale_->Root() / "collections" / "collection-root" / user / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / ".Radicale.props") << R"({"tag": "VADDRESSBOOK"})";
    }
    void TearDown() override {
        // The window goes first, while its servers still answer. Then the fake is stopped before
        // the Radicale it forwards to.
        testing::ReleaseHost(window, host);
        fake_.reset();
        StopRadicale();
        std::filesystem::remove(requests_);
    }

    Inbox& Open() {
        testing::SeedTwoBooks(window);
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        host = testing::HostInMainWindow(*w);
        // Book replication gets a plain test lease with a log nobody reads. That keeps the counts
        // in `leases`, and the numbers passed to the hook, to the runs of contact following.
        w->BookFollowing().coordinator = [](const std::vector<int>&) -> std::unique_ptr<JobCoordinator> {
            return std::make_unique<testing::TestCoordinator>(std::make_shared<testing::LeaseLog>());
        };
        Following().coordinator = [this](const std::vector<int>&) -> std::unique_ptr<JobCoordinator> {
            return std::make_unique<ActingCoordinator>(leases);
        };
        // The device state has to be in place before anything is paired. The two syncs after it
        // fill the cached listings from which rows, tags and pairs are taken.
        w->Cloud().CurrentDevice = SyncingDevice();
        EXPECT_TRUE(testing::SyncBooks(*w, 0));
        EXPECT_TRUE(testing::SyncBooks(*w, 1));
        return *w;
    }
    Inbox& W() const { return *window.inbox; }
    ContactFollowing& Following() const { return window.inbox->ContactFollowingFeature(); }
    std::shared_ptr<AccountCache> Store() const { return window.inbox->Store(); }
    std::shared_ptr<ServiceState> State(int account) const { return W().Services().Sources().State(account, kBooks); }
    bool Sync(int account) { return testing::SyncBooks(W(), account); }

    // The rule from Alice's book into Bob's, made as the panel's future-additions command makes it.
    void AddRule() {
        // The preview runs from account 0 to account 1 and must leave a review, which is then
        // passed on for the start.
        W().BookFollowing().Preview(kSpace, 0, 1);
        ASSERT_TRUE(W().BookFollowing().CurrentReview);
        bool ended = false;
        W().BookFollowing().StartBookReplication(*W().BookFollowing().CurrentReview, true,
                                                 [&](std::exception_ptr) { ended = true; });
        // The callback alone is not enough: the job must also have left the window and the
        // target's sync must have ended, or a test's next sync could meet either of them. Clearing
        // the notices afterwards makes later checks see only what the test itself caused.
        ASSERT_TRUE(WaitUntil([&] { return ended && !W().Jobs().ActiveJob() && !State(1)->Running; }, 60'000));
        ASSERT_EQ(Store()->AdditionRules(kSpace).size(), 1u);
        window.ClearNotices();
    }
    // The row is returned by value, so one taken before a sync keeps its old tags and address. A
    // missing row fails the test but does not end it; the caller goes on with an empty Person.
    Person Row(const std::string& name, int account) const {
        const int at = testing::FindPerson(W(), name, account);
        EXPECT_GE(at, 0) << name;
        return at >= 0 ? W().Contacts().People()[static_cast<std::size_t>(at)] : Person{};
    }
    // A stored pair of the two named rows, Alice's as source.
    ContactReplication Follow(const std::string& name) {
        // The pair is made from the rows as listed and stored directly, without the dialog. It
        // carries the tags of the last sync, so a card changed on the server but not yet synced
        // counts as a change still to be followed. Tests keep the returned copy to tell later
        // whether the stored pair moved.
        const auto pair = Following().ContactPair(Row(name, 0), Row(name, 1));
        EXPECT_TRUE(pair);
        if (!pair) return {};
        EXPECT_TRUE(Store()->FollowContact(*pair));
        return *pair;
    }
    // An empty result means the pair has ended. Otherwise the pair is read afresh from the store,
    // so comparing it with the copy from Follow shows whether a run advanced it.
    std::optional<ContactReplication> Stored(const std::string& id) const {
        for (const ContactReplication& pair : Store()->Replications(kSpace, std::nullopt))
            if (pair.Id == id) return pair;
        return std::nullopt;
    }
    // The writes the window sent since the last Clear, with their If-Match value (empty when none).
    std::vector<std::pair<std::string, std::string>> Puts() const {
        // The fake records a PUT before deciding its answer, so one refused with 503 is listed as
        // well. A write without If-Match and one with an empty value both read as an empty string.
        std::vector<std::pair<std::string, std::string>> puts;
        for (const auto& request : fake_->Requests())
            if (request.Method == "PUT") {
                const auto match = request.Headers.find("if-match");
                puts.emplace_back(request.Target, match == request.Headers.end() ? "" : match->second);
            }
        return puts;
    }
    void Clear() const { fake_->ClearRequests(); }
    // The file name is the one the forwarder's script looks for under its root. It catches the
    // next PUT whichever card it is for, so a test must not assume which of two writes fails.
    void FailNextPut() const { std::ofstream(fake_->Root() / "fail-put") << "1"; }
    // Any status but 200 gives an empty string, so a non-empty result proves the card is still
    // there.
    static std::string Get(const std::string& user, const std::string& path) {
        const auto answer = Send(user, "GET", path, "", "text/vcard");
        return answer.Status == 200 ? answer.Body : std::string();
    }
    // The figure is useful only as a difference between two moments. It counts what Radicale
    // received, so a PUT the fake answered itself is not in it.
    int RadicaleRequests() const {
        int n = 0;
        for (const char* method : {"PROPFIND", "REPORT", "GET", "PUT", "DELETE"}) n += radicale_->Received(method);
        return n;
    }
    std::vector<std::string> LogLinesWith(const std::string& text) const {
        // Log lines may still be waiting to be written, so the read starts only after they are
        // done. The lines are stored protected one by one, and the text can be searched only once
        // each is opened.
        W().Log().PendingDiagnostics().wait();
        std::vector<std::string> lines;
        std::ifstream log(W().Log().File());
        for (std::string line; std::getline(log, line);) {
            std::string plain = ProfileFile::OpenProtected("diagnostic", line);
            if (plain.find(text) != std::string::npos) lines.push_back(std::move(plain));
        }
        return lines;
    }
    // One following run of Alice's book over its cached listing, with the caller's token.
    bool FollowAlice(std::stop_token token) {
        // This calls the following step directly on the listing the window already holds, without
        // reading Alice's book first. Tests use it to see what a run does by itself, and to hand
        // it a token they can stop.
        bool done = false;
        Following().FollowContacts(0, State(0)->Items, std::move(token), [&] { done = true; });
        return WaitUntil([&] { return done; }, 60'000);
    }

    // A source change the rule cannot carry: one notice, the rule and its seen cards gone, nothing written.
    void ExpectRuleStopped() {
        // Clearing comes first so that Puts holds this sync's writes alone. The checks follow Sync
        // without further waiting, so they count on SyncBooks returning only once the following
        // run is over. The last one makes sure a stopped run takes its book off FollowingBooks.
        Clear();
        ASSERT_TRUE(Sync(0));
        EXPECT_TRUE(testing::Noticed(window, kStopped));
        EXPECT_TRUE(Store()->AdditionRules(kSpace).empty());
        EXPECT_TRUE(Puts().empty());
        EXPECT_TRUE(Store()->Replications(kSpace, std::nullopt).empty());
        EXPECT_FALSE(LogLinesWith("contacts.additions FollowAdditions").empty());
        EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
    }
    // A pair of Ada's cards (name, e-mail, telephone), then the change: the pair ends at the next sync of
    // the source with its notice, nothing is written, and the target keeps what it held.
    void ExpectPairEnded(const std::function<void()>& change, const std::string& keptInTarget) {
        // Both cards must exist before Open so that the first listing has them and Follow can pair
        // them. The change comes after the pair is stored, and clearing comes after the change, so
        // an empty Puts means the run itself wrote nothing.
        Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test") + kTel));
        Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test") + kTel));
        Open();
        const ContactReplication pair = Follow("Ada Martin");
        change();
        Clear();
        ASSERT_TRUE(Sync(0));
        EXPECT_TRUE(testing::Noticed(window, kEnded));
        EXPECT_FALSE(Stored(pair.Id));
        EXPECT_TRUE(Puts().empty());
        const std::string target = Get(kBob, "book/ada-b.vcf");
        EXPECT_NE(target.find(keptInTarget), std::string::npos) << target;
        EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
    }

    // Pictures for review where TARNWICK_CONTACT_SHOTS names a folder: "<name>-<width>-<light|dark>.png".
    // The window at 1360, 700 and 390 wide; a dialog (made afresh by `open` in each theme, as a dialog
    // keeps the colours it was built with) at its own size.
    void Shots(const std::string& name, const std::function<QWidget*()>& open = {}) {
        // Without the variable nothing is opened or resized, so an ordinary run skips all of this.
        // With it, a window name gives six files, such as
        // "contact-replication-devices-700-dark.png" among three widths and two themes, and a
        // dialog name gives two without a width.
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        if (!folder) return;
        const QSize before = host->size();
        for (const int width : open ? std::vector<int>{1360} : std::vector<int>{1360, 700, 390}) {
            host->resize(width, 900);
            for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
                W().SetVariant(variant);
                W().Draw();
                QWidget* shown = open ? open() : host.get();
                QTest::qWait(200);
                const std::string file = std::string(folder) + "/" + name + (open ? "" : "-" + std::to_string(width)) +
                                         (variant == ThemeVariant::Dark ? "-dark.png" : "-light.png");
                shown->grab().save(QString::fromStdString(file));
                // The dialog is closed and waited for before the next theme, because `open` must
                // build a new one rather than find the old one still there.
                if (open) Following().Dialog()->reject();
                WaitUntil([&] { return !open || !Following().Dialog(); }, 5'000);
            }
        }
        W().SetVariant(ThemeVariant::Light);
        host->resize(before);
        W().Draw();
        QTest::qWait(100);
    }

    std::filesystem::path requests_;
    std::unique_ptr<testing::HttpsFake> fake_;
    // The fixture shares the log with the coordinators and their leases, so a lease released late
    // still has counters to write to.
    std::shared_ptr<ActingLeases> leases = std::make_shared<ActingLeases>();
    // Members are destroyed from the last to the first, so the window goes before the host, even
    // when TearDown has left something in either.
    std::unique_ptr<QMainWindow> host;
    testing::LiveWindow window;
};

// ---- Additions ----

TEST_F(ContactFollowingRadicale, ABookWhoseCardsWereAllSeenAsksForNoLeaseAndNoRequest) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Open();
    AddRule();
    const int before = RadicaleRequests();
    // The counts are taken after the rule exists, so only the direct run that follows is measured.
    // It has to find from the listing and the store alone that there is nothing new.
    const int asked = leases->asked;
    ASSERT_TRUE(FollowAlice({}));
    EXPECT_EQ(RadicaleRequests(), before);
    EXPECT_EQ(leases->asked, asked);
    EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
    EXPECT_EQ(Store()->AdditionRules(kSpace).size(), 1u);
}

TEST_F(ContactFollowingRadicale, OnlyANewPublicCardWithoutCounterpartIsCopiedAndPaired) {
    Put(kAlice, "book/old.vcf", Card("old", "Old Card", Mail("old@example.test")));
    Open();
    AddRule();
    // New: one to copy, one Bob already holds as it is, one private, and the old card moved to a new
    // address under its UID.
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kAlice, "book/twin.vcf", Card("twin", "Tom Twin", Mail("tom@example.test")));
    Put(kBob, "book/twin-b.vcf", Card("twin-b", "Tom Twin", Mail("tom@example.test")));
    Put(kAlice, "book/secret.vcf", Card("secret", "Sam Secret", Mail("sam@example.test") + "CLASS:PRIVATE\r\n"));
    Send(kAlice, "DELETE", "book/old.vcf", "", "text/vcard");
    Put(kAlice, "book/old-moved.vcf", Card("old", "Old Card", Mail("old@example.test")));
    // Bob's book is synced first so that his twin card is in the listing when Alice's run looks
    // for counterparts. Of the four cards now new at their address, only "ada" should be written:
    // "twin" has an equal at Bob's, "secret" is private and "old" has a UID already seen.
    ASSERT_TRUE(Sync(1));
    Clear();
    ASSERT_TRUE(Sync(0));
    const auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].second, "");  // a new card: no precondition on an existing one
    const auto pairs = Store()->Replications(kSpace, std::nullopt);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].SourceUid, "ada");
    EXPECT_EQ(pairs[0].Source, 0);
    EXPECT_EQ(pairs[0].Target, 1);
    // The stored address is absolute while Get wants a path inside the user's folder: one ending
    // in "/book/x.vcf" is cut to "book/x.vcf".
    EXPECT_NE(Get(kBob, pairs[0].TargetUrl.substr(pairs[0].TargetUrl.find("/book/") + 1)).find("FN:Ada Martin"),
              std::string::npos);
    // The target book was read again: Bob's list shows the copy.
    EXPECT_GE(testing::FindPerson(W(), "Ada Martin", 1), 0);
    // Everything was seen for good: the next sync asks for no lease and writes nothing.
    const int asked = leases->asked;
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());
    EXPECT_EQ(leases->asked, asked);
    EXPECT_EQ(Store()->AdditionRules(kSpace).size(), 1u);
    EXPECT_FALSE(testing::Noticed(window, kStopped));
}

TEST_F(ContactFollowingRadicale, TwoCardsOfOneUidStopTheRuleWithItsNotice) {
    Open();
    AddRule();
    // Both cards arrive after the rule was made, so neither is already seen, and their shared UID
    // "same" cannot tell which one a copy would belong to.
    Put(kAlice, "book/dup1.vcf", Card("same", "Dup One", Mail("one@example.test")));
    // Radicale refuses a second card of a UID over the wire; other servers keep both.
    std::ofstream(radicale_->Root() / "collections" / "collection-root" / kAlice / "book" / "dup2.vcf")
        << Card("same", "Dup Two", Mail("two@example.test"));
    ExpectRuleStopped();
}

TEST_F(ContactFollowingRadicale, ATargetBookMovedToAnotherAddressStopsTheRule) {
    Open();
    AddRule();
    Send(kBob, "DELETE", "book/", "", "text/vcard");
    MakeBook(kBob, "book2");
    // The new card is what gives the run a reason to look at the target: a book whose cards were
    // all seen asks for nothing. Bob still has one book, but no longer at the address it had when
    // the rule was made.
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    ExpectRuleStopped();
}

TEST_F(ContactFollowingRadicale, AServerErrorOnTheFirstCopyStopsTheRuleAndRefreshesTheTarget) {
    Open();
    AddRule();
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kAlice, "book/ben.vcf", Card("ben", "Ben Roux", Mail("ben@example.test")));
    // The time is noted before the failure so that a later LastRun proves Bob's book was read
    // again, although its only write was refused.
    const QDateTime refreshed = State(1)->LastRun;
    FailNextPut();
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(testing::Noticed(window, kStopped));
    EXPECT_TRUE(Store()->AdditionRules(kSpace).empty());
    EXPECT_EQ(Puts().size(), 1u);  // the refused one; the second card is not tried
    EXPECT_TRUE(Store()->Replications(kSpace, std::nullopt).empty());
    EXPECT_GT(State(1)->LastRun, refreshed);
    // Nothing is retried later.
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());
}

TEST_F(ContactFollowingRadicale, AContactsJobStartedAfterTheFirstCopyStopsTheRule) {
    Open();
    AddRule();
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kAlice, "book/ben.vcf", Card("ben", "Ben Roux", Mail("ben@example.test")));
    // On the first confirmation once a pair is stored, the user starts a contacts job; it lands on the UI
    // thread before that confirmation's own check.
    auto status = std::make_shared<ImportStatus>();
    // The flag is set on the worker and read by the test's thread, hence atomic. It also keeps the
    // hook to a single job, since further confirmations may follow.
    std::atomic<bool> started = false;
    leases->act = [&](int) {
        if (started || Store()->Replications(kSpace, std::nullopt).empty()) return;
        started = true;
        QMetaObject::invokeMethod(qApp, [&] { W().Jobs().StartJob(status, true, -1); }, Qt::QueuedConnection);
    };
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(started);
    // The first copy was made before the job began, so its write and its pair stay. Ben's card is
    // not copied, and the rule ends instead of waiting for the job.
    EXPECT_EQ(Puts().size(), 1u);
    EXPECT_EQ(Store()->Replications(kSpace, std::nullopt).size(), 1u);
    EXPECT_TRUE(Store()->AdditionRules(kSpace).empty());
    EXPECT_TRUE(testing::Noticed(window, kStopped));
    EXPECT_EQ(leases->released.load(), leases->asked.load());
    // The job was started only for this test, so it is ended here and not left active when the
    // window is torn down.
    W().Jobs().FinishJob(std::nullopt, false);
}

TEST_F(ContactFollowingRadicale, ARunCancelledBetweenSeeingACardAndCopyingItLeavesItToTheNextRun) {
    Open();
    AddRule();
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    // Alice's listing is read as a job reads it, without a following run.
    {
        bool done = false;
        W().Services().SyncService(0, kBooks, true, true, false, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
    }
    // The first confirmation comes before the cards are recorded, the second before the copy.
    std::stop_source stop;
    // The number counts confirmations over the whole test, so 2 is the right moment only because
    // nothing before this run confirms one of these leases. An added step that does would move the
    // stop to another place.
    leases->act = [&](int n) {
        if (n == 2) stop.request_stop();
    };
    Clear();
    ASSERT_TRUE(FollowAlice(stop.get_token()));
    // A cancelled run differs from a failed one: the rule stays and no notice appears. The card
    // was recorded but not copied, and the sync below still copies it, so recording alone must not
    // count as done.
    EXPECT_TRUE(Puts().empty());
    EXPECT_EQ(Store()->AdditionRules(kSpace).size(), 1u);
    EXPECT_FALSE(testing::Noticed(window, kStopped));
    EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
    leases->act = {};
    ASSERT_TRUE(Sync(0));
    EXPECT_EQ(Puts().size(), 1u);
    const auto pairs = Store()->Replications(kSpace, std::nullopt);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].SourceUid, "ada");
}

// ---- Pairs ----

TEST_F(ContactFollowingRadicale, ANameChangeReachesTheTargetWithIfMatchAndTheTargetIsRefreshed) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    const ContactReplication pair = Follow("Ada Martin");
    // The pair starts from the tags the window knows: nothing is written while the source is as listed.
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());

    // The same address and UID get a new name, so the server gives the card a new tag. The
    // difference from the pair's source tag is what the next sync has to act on.
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Moreau", Mail("ada@example.test")));
    Clear();
    ASSERT_TRUE(Sync(0));
    const auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    // The write is bound to the tag the pair was stored with, so the server would refuse it had
    // Bob's card changed in between. The UID check further down shows that Bob's card was updated,
    // not replaced by a copy of Alice's.
    EXPECT_EQ(puts[0].second, pair.TargetTag);
    EXPECT_NE(Get(kBob, "book/ada-b.vcf").find("FN:Ada Moreau"), std::string::npos);
    EXPECT_NE(Get(kBob, "book/ada-b.vcf").find("UID:ada-b"), std::string::npos);
    // The target's list was read again, and the pair's tags are the cards' new ones.
    EXPECT_GE(testing::FindPerson(W(), "Ada Moreau", 1), 0);
    const auto advanced = Stored(pair.Id);
    ASSERT_TRUE(advanced);
    // Both tags must match the fresh listings. A pair left with its old target tag would send a
    // stale If-Match at the next change.
    EXPECT_EQ(advanced->SourceTag, Row("Ada Moreau", 0).Card->ETag.value_or(""));
    EXPECT_EQ(advanced->TargetTag, Row("Ada Moreau", 1).Card->ETag.value_or(""));
    EXPECT_NE(advanced->TargetTag, pair.TargetTag);
    EXPECT_EQ(leases->released.load(), leases->asked.load());
    EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
}

TEST_F(ContactFollowingRadicale, ANoteOnlyChangeAdvancesTheTagsWithoutAWriteOrARefresh) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    const ContactReplication pair = Follow("Ada Martin");
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test") + "NOTE:met in Lyon\r\n"));
    // An unchanged LastRun later shows that Bob's book was not read again. The note changes
    // Alice's tag but is not among the details carried over, so only the source tag moves and the
    // same change is not looked at twice.
    const QDateTime refreshed = State(1)->LastRun;
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());
    EXPECT_EQ(State(1)->LastRun, refreshed);
    const auto advanced = Stored(pair.Id);
    ASSERT_TRUE(advanced);
    EXPECT_NE(advanced->SourceTag, pair.SourceTag);
    EXPECT_EQ(advanced->TargetTag, pair.TargetTag);
}

TEST_F(ContactFollowingRadicale, ASourceCardDeletedOnTheServerEndsItsPair) {
    ExpectPairEnded([] { Send(kAlice, "DELETE", "book/ada.vcf", "", "text/vcard"); }, "FN:Ada Martin");
}

TEST_F(ContactFollowingRadicale, TheUsersEditOfTheTargetsTelephoneEndsThePairAtTheNextSourceChange) {
    // Bob's new number is synced before Alice's name changes, so the run sees a target that no
    // longer holds what was paired. Carrying the name over is given up altogether, and the number
    // he typed must survive.
    ExpectPairEnded(
        [this] {
            Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test") + "TEL:+33 6 99 99 99 99\r\n"));
            ASSERT_TRUE(Sync(1));
            Put(kAlice, "book/ada.vcf", Card("ada", "Ada Moreau", Mail("ada@example.test") + kTel));
        },
        "TEL:+33 6 99 99 99 99");
}

TEST_F(ContactFollowingRadicale, ASecondEmailOnTheSourceEndsThePairWithoutAWrite) {
    // The name and the first address stay the same, so the second address is the only thing that
    // can end the pair.
    ExpectPairEnded(
        [] {
            Put(kAlice, "book/ada.vcf",
                Card("ada", "Ada Martin", Mail("ada@example.test") + kTel + Mail("ada@work.example.test")));
        },
        "FN:Ada Martin");
}

TEST_F(ContactFollowingRadicale, ATargetSyncingMeanwhileWaitsForTheNextRun) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    const ContactReplication pair = Follow("Ada Martin");
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Moreau", Mail("ada@example.test")));
    // No sync is really running: a stop source in Running is enough to make Bob's book look busy.
    // It must be reset before the next sync, or his book would look busy for good.
    State(1)->Running = std::make_shared<std::stop_source>();
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());
    // The pair must be wholly unchanged, tags included. Had the source tag advanced here, the
    // second sync would find nothing to do and the new name would be lost.
    EXPECT_EQ(Stored(pair.Id), pair);
    State(1)->Running.reset();
    ASSERT_TRUE(Sync(0));
    EXPECT_EQ(Puts().size(), 1u);
    EXPECT_NE(Get(kBob, "book/ada-b.vcf").find("FN:Ada Moreau"), std::string::npos);
}

TEST_F(ContactFollowingRadicale, AServerErrorOnATargetKeepsThatPairAsItWasAndGoesOnWithTheNext) {
    for (const std::string name : {"ada", "ben"}) {
        Put(kAlice, "book/" + name + ".vcf", Card(name, "Nom " + name, Mail(name + "@example.test")));
        Put(kBob, "book/" + name + "-b.vcf", Card(name + "-b", "Nom " + name, Mail(name + "@example.test")));
    }
    Open();
    const std::vector<ContactReplication> pairs{Follow("Nom ada"), Follow("Nom ben")};
    for (const std::string name : {"ada", "ben"})
        Put(kAlice, "book/" + name + ".vcf", Card(name, "Autre " + name, Mail(name + "@example.test")));
    FailNextPut();
    Clear();
    ASSERT_TRUE(Sync(0));
    const auto puts = Puts();
    ASSERT_EQ(puts.size(), 2u);
    std::vector<ContactReplication> kept, advanced;
    // The order of the two pairs is left open. If "ada" goes first, its PUT gets the 503 and its
    // pair stays as it was, while "ben" is written and moves on, so kept holds "ada" and advanced
    // holds "ben". The other order gives the reverse.
    for (const ContactReplication& pair : pairs) {
        const auto now = Stored(pair.Id);
        ASSERT_TRUE(now);
        (*now == pair ? kept : advanced).push_back(pair);
        // Each write carried the pair's target tag.
        EXPECT_TRUE(std::any_of(puts.begin(), puts.end(), [&](const auto& put) { return put.second == pair.TargetTag; }));
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(advanced.size(), 1u);
    EXPECT_FALSE(testing::Noticed(window, kEnded));
    const auto lines = LogLinesWith("contacts.follow FollowContacts");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("HttpRequestException"), std::string::npos) << lines[0];
    // The next run tries it again.
    Clear();
    ASSERT_TRUE(Sync(0));
    ASSERT_EQ(Puts().size(), 1u);
    // The retry still carries the old target tag, which is valid because the refused write never
    // reached Bob's card.
    EXPECT_EQ(Puts()[0].second, kept[0].TargetTag);
    EXPECT_NE(Stored(kept[0].Id), kept[0]);
}

TEST_F(ContactFollowingRadicale, APairEndedByTheUserDuringItsStepIsNotWrittenAndTheRunEndsSilently) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    // The hook below removes this pair from the worker at every confirmation, the last of which
    // comes just before the write. The run must look the pair up again after confirming and not
    // trust the copy it started with. As the user ended it, neither a notice nor a log line is
    // due.
    const ContactReplication pair = Follow("Ada Martin");
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Moreau", Mail("ada@example.test")));
    // The confirmation right before the write finds the pair no longer stored.
    leases->act = [&](int) { Store()->StopFollowing(pair.Id); };
    Clear();
    ASSERT_TRUE(Sync(0));
    EXPECT_TRUE(Puts().empty());
    EXPECT_NE(Get(kBob, "book/ada-b.vcf").find("FN:Ada Martin"), std::string::npos);
    EXPECT_FALSE(testing::Noticed(window, kEnded));
    EXPECT_TRUE(LogLinesWith("contacts.follow").empty());
    EXPECT_EQ(leases->released.load(), leases->asked.load());
    EXPECT_TRUE(W().Jobs().FollowingBooks.empty());
}

// ---- Pairing by hand ----

TEST_F(ContactFollowingRadicale, TwoRowsPairOnlyAcrossAccountsWithStrongTagsInsideASpace) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kAlice, "book/ada2.vcf", Card("ada2", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    const auto people = W().Contacts().People();
    // Row finds one card by name and account, but Alice has two of the same name here, so her rows
    // are gathered by hand.
    std::vector<Person> alice;
    for (const Person& row : people)
        if (row.Account == 0 && row.Name == "Ada Martin") alice.push_back(row);
    ASSERT_EQ(alice.size(), 2u);
    const Person bob = Row("Ada Martin", 1);
    Person weak = bob;
    // A tag such as "abc" becomes W/"abc". If-Match compares strongly in HTTP, so a weak tag could
    // never guard a write to the target.
    weak.Card->ETag = "W/" + weak.Card->ETag.value_or("\"x\"");
    Person local = bob;
    local.Account.reset();
    struct Case {
        const char* name;
        Person first, second;
        bool pairs;
    };
    const std::vector<Case> cases{{"two accounts", alice[0], bob, true},
                                  {"one account", alice[0], alice[1], false},
                                  {"a weak tag", alice[0], weak, false},
                                  {"a local row", alice[0], local, false}};
    for (const Case& c : cases) EXPECT_EQ(Following().ContactPair(c.first, c.second).has_value(), c.pairs) << c.name;
    const auto pair = Following().ContactPair(alice[0], bob);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->Source, 0);
    EXPECT_EQ(pair->SourceUrl, alice[0].Card->Url.value_or(""));
    EXPECT_EQ(pair->TargetTag, bob.Card->ETag.value_or(""));
    // Outside automatic sync there is no space to pair in.
    W().Cloud().CurrentDevice->Automatic = false;
    // The same two rows paired a moment ago, so only the device's setting can make the difference.
    EXPECT_FALSE(Following().ContactPair(alice[0], bob));
}

TEST_F(ContactFollowingRadicale, TheDialogStoresTheRowChosenUnderDepuisAsSourceAndTheCardEndsThePair) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test") + "TEL:+33 6 12 34 56 78\r\n"));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test") + "TEL:+33 6 12 34 56 78\r\n"));
    Open();
    const Person alice = Row("Ada Martin", 0), bob = Row("Ada Martin", 1);

    Shots("contact-replication-dialog", [&]() -> QWidget* {
        Following().ConfirmReplication({alice, bob});
        return Following().Dialog();
    });
    Shots("contact-replication-dialog-switched", [&]() -> QWidget* {
        Following().ConfirmReplication({alice, bob});
        Following().Dialog()->findChild<QComboBox*>("ReplicationSource")->setCurrentIndex(1);
        return Following().Dialog();
    });
    // "Annuler" stores nothing.
    Following().ConfirmReplication({alice, bob});
    // The pictures above, when they are taken, close each dialog by rejecting it, so they leave no
    // pair behind and the count after this cancel is still zero.
    ASSERT_TRUE(Following().Dialog());
    Following().Dialog()->findChild<QAbstractButton*>("CancelReplication")->click();
    ASSERT_TRUE(WaitUntil([&] { return !Following().Dialog(); }, 5'000));
    EXPECT_TRUE(Store()->Replications(kSpace, std::nullopt).empty());

    Following().ConfirmReplication({alice, bob});
    QDialog* dialog = Following().Dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Suivre les coordonnées…");
    EXPECT_EQ(dialog->width(), 470);
    auto* target = dialog->findChild<QLabel*>("ReplicationTarget");
    ASSERT_TRUE(target);
    // The target is whichever account is not chosen as source: Alice is chosen at first, which
    // gives Bob, and index 1 chooses Bob, which gives Alice.
    EXPECT_EQ(target->text(), kBob);
    QStringList values;
    for (QLabel* label : dialog->findChild<QWidget*>("ReplicationValues")->findChildren<QLabel*>()) values << label->text();
    EXPECT_TRUE(values.contains("Ada Martin")) << values.join('|').toStdString();
    EXPECT_TRUE(values.contains("ada@example.test")) << values.join('|').toStdString();
    EXPECT_TRUE(values.contains("+33 6 12 34 56 78")) << values.join('|').toStdString();
    dialog->findChild<QComboBox*>("ReplicationSource")->setCurrentIndex(1);
    EXPECT_EQ(target->text(), kAlice);
    dialog->findChild<QAbstractButton*>("ConfirmReplication")->click();
    ASSERT_TRUE(WaitUntil([&] { return testing::Noticed(window, "Suivi des coordonnées activé sur cet appareil."); }, 10'000));
    const auto pairs = Store()->Replications(kSpace, std::nullopt);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].Source, 1);
    EXPECT_EQ(pairs[0].SourceUrl, bob.Card->Url.value_or(""));
    EXPECT_EQ(pairs[0].Target, 0);

    // A second pair of the same cards is refused by the store.
    Following().ConfirmReplication({alice, bob});
    // This dialog opens with Alice as source again, while the stored pair runs from Bob to Alice.
    // The refusal therefore holds for the same two cards in the opposite direction too.
    ASSERT_TRUE(Following().Dialog());
    Following().Dialog()->findChild<QAbstractButton*>("ConfirmReplication")->click();
    ASSERT_TRUE(WaitUntil(
        [&] { return testing::Noticed(window, "Suivi indisponible. Vérifiez les deux fiches et les suivis existants."); },
        10'000));
    EXPECT_EQ(Store()->Replications(kSpace, std::nullopt).size(), 1u);

    // The cloud devices card lists the pair; its "Arrêter le suivi" ends it and keeps both cards.
    W().Go(pages::kCloud);
    Shots("contact-replication-devices");
    QWidget holder;
    auto rows = Following().ReplicationRows(kSpace);
    ASSERT_EQ(rows.size(), 1u);
    // The row is given a parent so that the searches from the holder can find its labels and its
    // button.
    rows[0]->setParent(&holder);
    QStringList texts;
    for (QLabel* label : holder.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QString("Ada Martin\n") + kBob + " → " + kAlice)) << texts.join('|').toStdString();
    holder.findChild<QAbstractButton*>("CloudStopReplication")->click();
    ASSERT_TRUE(WaitUntil([&] { return testing::Noticed(window, kEnded); }, 10'000));
    EXPECT_TRUE(Store()->Replications(kSpace, std::nullopt).empty());
    EXPECT_FALSE(Get(kAlice, "book/ada.vcf").empty());
    EXPECT_FALSE(Get(kBob, "book/ada-b.vcf").empty());
}

TEST_F(ContactFollowingRadicale, TheContactMenuFollowsTwoRowsAndEndsThePairFromEitherCard) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", Mail("ada@example.test")));
    Put(kBob, "book/ada-b.vcf", Card("ada-b", "Ada Martin", Mail("ada@example.test")));
    Open();
    const Person alice = Row("Ada Martin", 0), bob = Row("Ada Martin", 1);
    ContactMenu& menu = W().ContactActions();
    const auto choose = [&](const std::vector<Person>& rows, const QString& label) {
        // The comma runs the action and then returns true. A disabled entry counts as missing, so
        // a false result means the menu offers nothing the user could choose.
        for (const ContactOption& o : menu.ContactOptions(rows))
            if (o.Label == label && o.Enabled) return o.Action(), true;
        return false;
    };
    EXPECT_FALSE(choose({alice}, "Arrêter le suivi"));
    ASSERT_TRUE(choose({alice, bob}, "Suivre les coordonnées…"));
    ASSERT_TRUE(WaitUntil([&] { return Following().Dialog() != nullptr; }, 5'000));
    Following().Dialog()->findChild<QAbstractButton*>("ConfirmReplication")->click();
    ASSERT_TRUE(WaitUntil([&] { return Store()->Replications(kSpace, std::nullopt).size() == 1; }, 10'000));

    // Both cards of the pair offer its end; the menu asks the store when it opens.
    for (const Person& row : {alice, bob}) {
        std::size_t items = 0;
        for (const ContactOption& o : menu.ContactOptions({row})) items += o.Label == "Arrêter le suivi";
        EXPECT_EQ(items, 1u) << *row.Account;
    }
    // The pair is ended from Bob's row, its target, to show that the source's row is not needed
    // for it.
    ASSERT_TRUE(choose({bob}, "Arrêter le suivi"));
    ASSERT_TRUE(WaitUntil([&] { return testing::Noticed(window, kEnded); }, 10'000));
    EXPECT_TRUE(Store()->Replications(kSpace, std::nullopt).empty());
    EXPECT_FALSE(Get(kAlice, "book/ada.vcf").empty());
    EXPECT_FALSE(Get(kBob, "book/ada-b.vcf").empty());
}

}  // namespace
}  // namespace tarnwick
