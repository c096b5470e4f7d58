// Following a whole address book into another on the real window, over two accounts whose books are on
// Radicale, with the test lease in place of the sync service and a device state that syncs contacts
// automatically: the panel's review and its check boxes, the follow job (a card changed on the server
// meanwhile is skipped, an identical counterpart is linked without a write, the lease lost after a write
// leaves that card unpaired), the future-additions rule and the one that would chain, and the stale
// requests that do nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <filesystem>
#include <unistd.h>

#include "shell/CloudView.h"
#include "contacts/BookReplication.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;

constexpr const char* kAlice = "alice@example.test";
constexpr const char* kBob = "bob@example.test";

std::string Card(const std::string& uid, const std::string& name, const std::string& mail) {
    return testing::SimpleCard(uid, name, "EMAIL:" + mail + "\r\n");
}

DeviceState SyncingDevice() {
    DeviceState device;
    DeviceIdentity identity;
    identity.Space = "space-1";
    identity.Id = "device-1";
    device.Identity = identity;
    device.Automatic = true;
    return device;
}

class BookReplicationRadicale : public testing::DavRadicaleSuite {
protected:
    void SetUp() override {
        // Each test starts from empty books of its own.
        // Started with its request log, which tells whether a card was written.
        host_ = "localhost";
        ca_ = std::make_unique<testing::TestCa>();
        requests_ = std::filesystem::temp_directory_path() /
                    ("book-replication-" + std::to_string(::getpid()) + "-requests.log");
        std::filesystem::remove(requests_);
        radicale_ = std::make_unique<testing::RadicalePeer>(
            std::vector<testing::RadicalePeer::User>{{kAlice, "secret"}, {kBob, "secret"}},
            ca_->Issue("radicale", {"DNS:" + host_}), requests_);
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(host_, 443, radicale_->Port());
        MakeBook(kAlice, "book");
        MakeBook(kBob, "book");
    }
    void TearDown() override {
        window.Close();
        StopRadicale();
        std::filesystem::remove(requests_);
    }

    Inbox& Open() {
        testing::SeedTwoBooks(window);
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        w->BookFollowing().coordinator = [this](const std::vector<int>&) -> std::unique_ptr<JobCoordinator> {
            return std::make_unique<testing::TestCoordinator>(leases);
        };
        w->Cloud().CurrentDevice = SyncingDevice();
        EXPECT_TRUE(testing::SyncBooks(*w, 0));
        EXPECT_TRUE(testing::SyncBooks(*w, 1));
        return *w;
    }
    BookReplication& Panel() { return window.inbox->BookFollowing(); }
    // Draws the panel inside a host that owns it; none when hidden.
    QWidget* Draw() {
        host = std::make_unique<QWidget>();
        QWidget* panel = Panel().BookReplicationPanel();
        if (panel) panel->setParent(host.get());
        return panel;
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        return host ? host->findChild<T*>(name) : nullptr;
    }
    bool Idle() {
        Inbox& w = *window.inbox;
        return WaitUntil(
            [&] {
                for (const int account : {0, 1}) {
                    const auto state = w.Services().Sources().State(account, kBooks);
                    if (!state || state->Running) return false;
                }
                return !w.Cloud().CloudBusy && !w.Jobs().ActiveJob() && w.Jobs().JobSources.empty();
            },
            60'000);
    }
    // Draws the panel and presses one of its commands (when it is there and enabled); waits for the end.
    bool Press(const char* name) {
        if (!Draw()) return false;
        auto* button = Find<QAbstractButton>(name);
        if (!button || !button->isEnabled()) return false;
        button->click();
        return Idle();
    }
    std::vector<ContactReplication> Pairs() const { return window.inbox->Store()->Replications("space-1", std::nullopt); }
    int Puts() const { return radicale_->Received("PUT"); }

    std::filesystem::path requests_;
    std::shared_ptr<testing::LeaseLog> leases = std::make_shared<testing::LeaseLog>();
    std::unique_ptr<QWidget> host;
    testing::LiveWindow window;
};

TEST_F(BookReplicationRadicale, TheReviewTicksEveryCardAndTheCommandsFollowTheTicks) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Ada Martin", "ada@example.test"));
    Put(kAlice, "book/ben.vcf", Card("ben", "Ben Roux", "ben@example.test"));
    Put(kBob, "book/ben2.vcf", Card("ben2", "Ben Roux", "ben@example.test"));
    Open();
    ASSERT_TRUE(Draw());
    ASSERT_TRUE(Find<QAbstractButton>("BookReplicationOpen"));
    Find<QAbstractButton>("BookReplicationOpen")->click();
    ASSERT_TRUE(Panel().CurrentReview);
    EXPECT_EQ(Panel().CurrentReview->Source, 0);
    EXPECT_EQ(Panel().CurrentReview->Target, 1);
    ASSERT_TRUE(Draw());
    auto boxes = host->findChildren<QCheckBox*>("BookReplicationCard");
    ASSERT_EQ(boxes.size(), 2);
    QStringList texts;
    for (QCheckBox* box : boxes) {
        EXPECT_TRUE(box->isChecked());
        texts << box->text();
    }
    EXPECT_TRUE(texts.contains("Copier · ada@example.test · Ada Martin")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Relier · ben@example.test · Ben Roux")) << texts.join('|').toStdString();
    EXPECT_EQ(Find<QLabel>("BookReplicationCount")->text(), "Fiches sélectionnées · 2 / 2");

    // Unticking every card leaves only the future-additions command.
    for (QCheckBox* box : boxes) box->click();
    EXPECT_TRUE(Panel().CurrentReview->Selected->empty());
    EXPECT_EQ(Find<QLabel>("BookReplicationCount")->text(), "Fiches sélectionnées · 0 / 2");
    EXPECT_FALSE(Find<QAbstractButton>("BookReplicationFollow")->isEnabled());
    ASSERT_TRUE(Find<QAbstractButton>("BookReplicationFuture"));
    EXPECT_TRUE(Find<QAbstractButton>("BookReplicationFuture")->isEnabled());
    // Nothing ticked in follow mode: nothing starts and the review stays.
    const BookReview unticked = *Panel().CurrentReview;
    Panel().StartBookReplication(unticked, false);
    EXPECT_FALSE(window.inbox->Jobs().ActiveJob());
    EXPECT_TRUE(Panel().CurrentReview);

    // The source picker's target swaps the two; the new review ticks everything again.
    Find<QComboBox>("BookReplicationFrom")->setCurrentIndex(1);
    ASSERT_TRUE(Panel().CurrentReview);
    EXPECT_EQ(Panel().CurrentReview->Source, 1);
    EXPECT_EQ(Panel().CurrentReview->Target, 0);
    EXPECT_EQ(Panel().CurrentReview->Selected->size(), Panel().CurrentReview->Plan.Contacts->size());
    // An older review's request finds a newer one and does nothing.
    Panel().StartBookReplication(unticked, true);
    EXPECT_FALSE(window.inbox->Jobs().ActiveJob());
    EXPECT_TRUE(window.inbox->Store()->AdditionRules("space-1").empty());

    // Leaving automatic sync hides the panel; coming back shows the same review.
    const BookReview shown = *Panel().CurrentReview;
    window.inbox->Cloud().CurrentDevice->Automatic = false;
    EXPECT_FALSE(Draw());
    window.inbox->Cloud().CurrentDevice->Automatic = true;
    ASSERT_TRUE(Draw());
    EXPECT_TRUE(Find<QComboBox>("BookReplicationFrom"));
    EXPECT_TRUE(*Panel().CurrentReview == shown);

    window.inbox->Go(pages::kCloud);
    testing::ContactShots(*window.inbox, "book-replication-review");
    ASSERT_TRUE(Press("BookReplicationCancel"));
    EXPECT_FALSE(Panel().CurrentReview);
    window.inbox->Draw();
    testing::ContactShots(*window.inbox, "book-replication-entry");
    ASSERT_TRUE(Draw());
    EXPECT_TRUE(Find<QAbstractButton>("BookReplicationOpen"));
}

TEST_F(BookReplicationRadicale, AnEmptyPlanOffersOnlyTheFutureAdditions) {
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    ASSERT_TRUE(Panel().CurrentReview);
    ASSERT_TRUE(Draw());
    EXPECT_TRUE(host->findChildren<QCheckBox*>("BookReplicationCard").isEmpty());
    EXPECT_EQ(Find<QLabel>("BookReplicationCount")->text(), "Fiches sélectionnées · 0 / 0");
    EXPECT_EQ(Find<QLabel>("BookReplicationExcluded")->text(), "Fiches exclues · 0");
    EXPECT_FALSE(Find<QAbstractButton>("BookReplicationFollow")->isEnabled());
    ASSERT_TRUE(Find<QAbstractButton>("BookReplicationFuture"));
    EXPECT_TRUE(Find<QAbstractButton>("BookReplicationFuture")->isEnabled());
    window.inbox->Go(pages::kCloud);
    testing::ContactShots(*window.inbox, "book-replication-empty");
}

TEST_F(BookReplicationRadicale, FollowCopiesOrLinksTheTickedCardsAndSkipsOneChangedOnTheServer) {
    const std::vector<std::string> names{"ada", "ben", "cleo", "dan", "eve"};
    for (const std::string& uid : names) Put(kAlice, "book/" + uid + ".vcf", Card(uid, "Nom " + uid, uid + "@example.test"));
    // Bob already holds Ben's card as it is: it is linked, not written.
    Put(kBob, "book/ben2.vcf", Card("ben2", "Nom ben", "ben@example.test"));
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    ASSERT_TRUE(Panel().CurrentReview);
    ASSERT_EQ(Panel().CurrentReview->Plan.Contacts->size(), 5u);
    // Cleo's e-mail changes on the server between the preview and the job.
    Put(kAlice, "book/cleo.vcf", Card("cleo", "Nom cleo", "cleo@other.test"));
    const int putsBefore = Puts();
    ASSERT_TRUE(Press("BookReplicationFollow"));
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · 4 / 5"));
    EXPECT_FALSE(Panel().CurrentReview);
    EXPECT_EQ(Puts() - putsBefore, 3);  // ada, dan, eve; ben linked, cleo skipped
    const auto pairs = Pairs();
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(leases->Asked.size(), 1u);
    EXPECT_EQ(leases->Asked[0], (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
    EXPECT_EQ(leases->Released, 1);

    // Each pair names the cards the server holds, and each target card holds its source's public details.
    Profile bob = testing::DavProfile("localhost");
    bob.Incoming.Login = kBob;
    DavSync client(bob, 0, DavSync::SharedHttp(), testing::DavSecrets());
    const auto held = client.Read(kBob, "secret", {});
    EXPECT_EQ(held.size(), 4u);
    for (const ContactReplication& pair : pairs) {
        EXPECT_EQ(pair.Source, 0);
        EXPECT_EQ(pair.Target, 1);
        EXPECT_NE(pair.SourceUid, "cleo");
        EXPECT_FALSE(pair.TargetTag.starts_with("W/"));
        const auto found = std::find_if(held.begin(), held.end(), [&](const DavEntry& item) {
            return item.Contact && item.Contact->Url == pair.TargetUrl;
        });
        ASSERT_NE(found, held.end()) << pair.TargetUrl;
        EXPECT_EQ(found->Contact->ETag.value_or(""), pair.TargetTag);
        const std::string uid = pair.SourceUid;
        EXPECT_EQ(found->Contact->Get("EMAIL"), uid + "@example.test");
        EXPECT_EQ(found->Contact->Display(), "Nom " + uid);
        if (uid == "ben") EXPECT_EQ(pair.TargetUid, "ben2");
    }
}

TEST_F(BookReplicationRadicale, TheLeaseLostAfterANewCardLeavesItUnpairedAndKeepsTheEarlierPairs) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Nom ada", "ada@example.test"));
    Put(kAlice, "book/ben.vcf", Card("ben", "Nom ben", "ben@example.test"));
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    // Two confirmations per new card (before its write and before its pair): the fourth fails.
    leases->LoseAt = 4;
    const int putsBefore = Puts();
    ASSERT_TRUE(Press("BookReplicationFollow"));
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · 1 / 2"));
    EXPECT_EQ(Puts() - putsBefore, 2);
    EXPECT_EQ(Pairs().size(), 1u);
    EXPECT_EQ(leases->Released, 1);
}

TEST_F(BookReplicationRadicale, AStopEndsBeforeTheNextCardWithThePairsStoredSoFar) {
    for (const std::string uid : {"ada", "ben", "cleo"})
        Put(kAlice, "book/" + uid + ".vcf", Card(uid, "Nom " + uid, uid + "@example.test"));
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    ASSERT_TRUE(Draw());
    Find<QAbstractButton>("BookReplicationFollow")->click();
    // The stop is asked once the first card is counted.
    const auto status = window.inbox->Jobs().ActiveJob();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WaitUntil([&] { return status->Done >= 1; }, 60'000));
    status->Stop();
    ASSERT_TRUE(Idle());
    const int pairs = static_cast<int>(Pairs().size());
    EXPECT_GE(pairs, 1);
    EXPECT_LT(pairs, 3);
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · " + std::to_string(pairs) + " / 3"));
}

TEST_F(BookReplicationRadicale, FutureAdditionsMakeTheRuleAndARuleThatWouldChainIsRefused) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Nom ada", "ada@example.test"));
    Put(kBob, "book/bea.vcf", Card("bea", "Nom bea", "bea@example.test"));
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    const int putsBefore = Puts();
    ASSERT_TRUE(Press("BookReplicationFuture"));
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · 1 / 1"));
    EXPECT_EQ(Puts(), putsBefore);
    const auto rules = window.inbox->Store()->AdditionRules("space-1");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Source, 0);
    EXPECT_EQ(rules[0].Target, 1);
    EXPECT_TRUE(Pairs().empty());

    // Bob into Alice would chain: the option is not offered, and a request made anyway is refused.
    Panel().Preview("space-1", 1, 0);
    ASSERT_TRUE(Panel().CurrentReview);
    ASSERT_TRUE(Draw());
    EXPECT_FALSE(Find<QAbstractButton>("BookReplicationFuture"));
    bool ended = false;
    Panel().StartBookReplication(*Panel().CurrentReview, true, [&](std::exception_ptr) { ended = true; });
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 60'000));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · 0 / 1"));
    EXPECT_EQ(window.inbox->Store()->AdditionRules("space-1").size(), 1u);
}

TEST_F(BookReplicationRadicale, ARefusedLeaseWritesNothingAndCountsNothing) {
    Put(kAlice, "book/ada.vcf", Card("ada", "Nom ada", "ada@example.test"));
    Put(kAlice, "book/ben.vcf", Card("ben", "Nom ben", "ben@example.test"));
    Open();
    ASSERT_TRUE(Press("BookReplicationOpen"));
    leases->Refuse = true;
    const int putsBefore = Puts();
    ASSERT_TRUE(Press("BookReplicationFollow"));
    EXPECT_TRUE(testing::Noticed(window, "Suivis activés · 0 / 2"));
    EXPECT_EQ(Puts(), putsBefore);
    EXPECT_TRUE(Pairs().empty());
    // The job cleared the review when it started, also when it failed.
    EXPECT_FALSE(Panel().CurrentReview);
}

}  // namespace
}  // namespace tarnwick
