// The book replication panel without a server: which books it offers and in which order, when it is
// hidden, and when the future-additions option is left out (a Google session on either side, or a rule
// that would chain with the chosen books).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

#include "accounts/GoogleSession.h"
#include "accounts/MicrosoftSession.h"
#include "calendar/tests/OrganizerWindow.h"
#include "contacts/BookReplication.h"
#include "contacts/ContactCoordination.h"
#include "shell/JobsView.h"

namespace tarnwick {
namespace {

using testing::Plain;

// Puts the replication panel of BookReplication on an organizer window with six accounts and reads
// back what it shows and refuses. Each test builds its own Panel, changes the device state, the
// unlocked secrets, the store's rules or the job flags, then draws the panel or goes straight to
// Preview and StartBookReplication. The coordination's callbacks read the fixture's accounts and
// device when called, so a change made after construction still counts. Clicks change
// CurrentReview at once, but the widgets are those of the last Draw, so a test draws again before
// it reads them.
struct Panel {
    testing::OrganizerWindow window;
    std::optional<DeviceState> device;
    // Members are built in declaration order, and the callbacks capture this, so window and device
    // stand above the coordination, and the coordination above the books that are given it. The
    // callback that makes a job coordinator is left out: no test here gets as far as a running
    // job.
    ContactCoordination coordination{
        ContactCoordination::Window{[] { return true; },
                                    [this]() -> const std::vector<Profile>& { return window.Accounts(); },
                                    [this]() -> const std::optional<DeviceState>& { return device; }, [] { return false; },
                                    [] { return CloudServer::Local; }, [] { return 52790; },
                                    [] { return std::optional<int>(); }},
        window.Services(), window.Jobs()};
    BookReplication books{window, window.Services(), window.Jobs(), coordination};
    // Owns the drawn panel. As the last member it is destroyed first, so the widgets go while the
    // books and the window still exist.
    std::unique_ptr<QWidget> host;

    // Six accounts; 0, 2 and 5 can take part (1 is locked, 3 is a Microsoft account, 4 has its book off).
    Panel() {
        DeviceState state;
        state.Identity = DeviceIdentity{"space-1", "device-1", "", {}, {}, CloudServer::Local};
        state.Automatic = true;
        device = state;
        for (int i = 0; i < 6; ++i) {
            const std::string name = std::string(1, static_cast<char>('a' + i)) + "@example.test";
            std::optional<AccountSecret> secret = AccountSecret(nullptr, nullptr, "secret", "secret");
            if (i == 1) secret.reset();
            if (i == 3)
                secret = AccountSecret(nullptr,
                                       std::make_shared<MicrosoftSession>(
                                           name, *Guid::Parse("0f0e0d0c-0b0a-0908-0706-050403020100"), Bytes{}),
                                       "", "");
            window.Add(Plain(name), secret);
            // The rules of the store need the contacts service of both accounts on.
            if (i != 4) window.MutableStore()->SetDav(i, organizer::kBooks, true, std::nullopt);
            // The service state repeats the choice made in the store above: on for every account
            // but 4, so the two never disagree.
            auto service = std::make_shared<ServiceState>();
            service->Enabled = i != 4;
            window.Services().Sources().Services[{i, organizer::kBooks}] = service;
        }
    }
    QWidget* Draw() {
        // Replacing the host deletes the panel drawn before with all its widgets; a pointer from
        // an earlier Find must not be used after this.
        host = std::make_unique<QWidget>();
        QWidget* panel = books.BookReplicationPanel();
        // A hidden panel leaves the host empty, so a later Find gives null instead of a widget of
        // the previous drawing.
        if (panel) panel->setParent(host.get());
        return panel;
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        return host ? host->findChild<T*>(name) : nullptr;
    }
    // A picker that is not on the panel gives an empty list, so the comparison fails with a
    // readable message instead of a null pointer being followed.
    QStringList Offered(const char* picker) const {
        QStringList items;
        if (auto* box = Find<QComboBox>(picker))
            for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items;
    }
};

TEST(BookReplicationPanel, OffersTheAvailableBooksInOrderAndSwapsWhenTheTargetBecomesTheSource) {
    Panel p;
    ASSERT_TRUE(p.Draw());
    p.Find<QAbstractButton>("BookReplicationOpen")->click();
    ASSERT_TRUE(p.books.CurrentReview);
    EXPECT_EQ(p.books.CurrentReview->Source, 0);
    EXPECT_EQ(p.books.CurrentReview->Target, 2);
    ASSERT_TRUE(p.Draw());
    EXPECT_EQ(p.Offered("BookReplicationFrom"), (QStringList{"a@example.test", "c@example.test", "f@example.test"}));
    EXPECT_EQ(p.Offered("BookReplicationTo"), (QStringList{"c@example.test", "f@example.test"}));
    p.Find<QComboBox>("BookReplicationFrom")->setCurrentIndex(1);
    EXPECT_EQ(p.books.CurrentReview->Source, 2);
    EXPECT_EQ(p.books.CurrentReview->Target, 0);
    ASSERT_TRUE(p.Draw());
    // The source is now account 2, so the target list holds a@ and f@; index 1 is f@, account 5,
    // and the source stays as it was.
    p.Find<QComboBox>("BookReplicationTo")->setCurrentIndex(1);
    EXPECT_EQ(p.books.CurrentReview->Source, 2);
    EXPECT_EQ(p.books.CurrentReview->Target, 5);
}

TEST(BookReplicationPanel, IsHiddenWithoutASpaceOrWithFewerThanTwoBooks) {
    const struct {
        const char* name;
        std::function<void(Panel&)> change;
        bool shown;
    } cases[] = {
        {"three books", [](Panel&) {}, true},
        {"not automatic", [](Panel& p) { p.device->Automatic = false; }, false},
        {"no device", [](Panel& p) { p.device.reset(); }, false},
        {"one book beside the Microsoft account",
         [](Panel& p) {
             // Without secrets for 2 and 5 only account 0 is left. Account 3 keeps its Microsoft
             // session, which shows that it does not count as a second book.
             p.window.unlocked.erase(2);
             p.window.unlocked.erase(5);
         },
         false},
    };
    for (const auto& c : cases) {
        Panel p;
        c.change(p);
        EXPECT_EQ(p.Draw() != nullptr, c.shown) << c.name;
    }
}

// The review is always 0 to 2. A rule 5 to 0 would chain as 5, 0, 2 and a rule 2 to 5 as 0, 2, 5,
// so either one removes the option.
TEST(BookReplicationPanel, TheFutureAdditionsOptionNeedsNoGoogleSessionAndNoChainingRule) {
    const struct {
        const char* name;
        std::function<void(Panel&)> change;
        bool offered;
    } cases[] = {
        {"plain accounts", [](Panel&) {}, true},
        {"a Google session on the target",
         [](Panel& p) { p.window.unlocked[2].Google = std::make_shared<GoogleSession>("client", "refresh", std::nullopt, ""); },
         false},
        {"a rule into the chosen source",
         [](Panel& p) { p.window.MutableStore()->EnableAdditions("space-1", 5, 0, "https://f.test/book/", "https://a.test/book/", {}); },
         false},
        {"a rule out of the chosen target",
         [](Panel& p) { p.window.MutableStore()->EnableAdditions("space-1", 2, 5, "https://c.test/book/", "https://f.test/book/", {}); },
         false},
        {"a rule of another space", [](Panel& p) {
             // The same pair 5 to 0 as in the refused row, but under another space: only the rules
             // of the review's own space are weighed.
             p.window.MutableStore()->EnableAdditions("space-2", 5, 0, "https://f.test/book/", "https://a.test/book/", {});
         }, true},
    };
    for (const auto& c : cases) {
        Panel p;
        c.change(p);
        p.books.Preview("space-1", 0, 2);
        ASSERT_TRUE(p.books.CurrentReview) << c.name;
        ASSERT_TRUE(p.Draw()) << c.name;
        EXPECT_EQ(p.Find<QAbstractButton>("BookReplicationFuture") != nullptr, c.offered) << c.name;
        // The follow command stands in every row, so the conditions take away the future additions
        // alone and not the whole review.
        EXPECT_TRUE(p.Find<QAbstractButton>("BookReplicationFollow")) << c.name;
    }
}

TEST(BookReplicationPanel, ABusyWindowRefusesTheJobWithTheWaitNoticeAndKeepsTheReview) {
    const struct {
        const char* name;
        std::function<void(Panel&)> change;
    } cases[] = {
        {"a contact being saved", [](Panel& p) { p.window.Jobs().SavingContact = true; }},
        {"an event being saved", [](Panel& p) { p.window.Jobs().SavingEvent = true; }},
        {"the target followed", [](Panel& p) { p.window.Jobs().FollowingBooks.insert(2); }},
        {"the source synchronising",
         [](Panel& p) {
             // A stop source in Running is what marks a service as synchronising; account 0 is the
             // source of the review.
             p.window.Services().Sources().Services[{0, organizer::kBooks}]->Running = std::make_shared<std::stop_source>();
         }},
    };
    for (const auto& c : cases) {
        Panel p;
        // The review is made before the window becomes busy, so the refusal tested is that of the
        // start and not of the preview.
        p.books.Preview("space-1", 0, 2);
        ASSERT_TRUE(p.books.CurrentReview) << c.name;
        c.change(p);
        bool ended = false;
        p.books.StartBookReplication(*p.books.CurrentReview, true, [&](std::exception_ptr) { ended = true; });
        // Checked right after the call, with no event loop run in between: a refused start must
        // call its end callback before it returns, or a caller waiting for it would hang.
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(p.window.notices, (std::vector<std::string>{"! Attendez la fin de l’opération en cours."})) << c.name;
        EXPECT_TRUE(p.books.CurrentReview) << c.name;
        EXPECT_FALSE(p.window.Jobs().ActiveJob()) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick
