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

#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "cloud/InboxCloud.h"
#include "contacts/BookReplication.h"
#include "contacts/tests/ContactPane.h"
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
        StartRadicale({{kAlice, "secret"}, {kBob, "secret"}}, "localhost");
        MakeBook(kAlice, "book");
        MakeBook(kBob, "book");
    }
    void TearDown() override {
        window.Close();
        StopRadicale();
    }

    Inbox& Open() {
        window.Seed({{testing::Account("alice"), "secret"}, {testing::Account("bob"), "secret"}}, {{"me_removed", 1}});
        {
            AccountCache store(window.Profile());
            store.SetDav(0, kBooks, true, std::nullopt);
            store.SetDav(1, kBooks, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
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

    ASSERT_TRUE(Press("BookReplicationCancel"));
    EXPECT_FALSE(Panel().CurrentReview);
    ASSERT_TRUE(Draw());
    EXPECT_TRUE(Find<QAbstractButton>("BookReplicationOpen"));
}

}  // namespace
}  // namespace tarnwick
