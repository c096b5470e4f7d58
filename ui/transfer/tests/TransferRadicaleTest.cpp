// The import job into a CardDAV book on Radicale (behind TLS, through the real DAV client) on the real
// window: a file holding one person twice writes one card; a stop after five of forty cards leaves
// those five on the server; the book is read again at the end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <algorithm>

#include "contacts/tests/ContactPane.h"
#include "contacts/tests/TestLease.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "transfer/TransferImport.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "support/KeyringPeer.h"
#include "transfer/tests/TransferWindow.h"

// Each test opens a seeded window on a contact book already synced from the server, runs a
// transfer for account 0 to its completion callback, then checks both the notice shown and what
// the server's own entries say. The server entries are read through the window's source state, not
// by a separate query. The server with its one book and one calendar is started once for the
// suite, so card checks compare with a count taken at the start of the test.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

constexpr const char* kUser = "alice@example.test";

class TransferRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}}, "localhost");
        MakeBook(kUser, "book");
        MakeCalendar(kUser, "home", {"VEVENT"});
    }
    static void TearDownTestSuite() { StopRadicale(); }

    Inbox& Open() {
        window.Seed({{testing::Account("alice"), "secret"}}, {{"me_removed", 1}});
        {
            // The cache lives in this inner scope so that it is destroyed before the pool is
            // cleared and the window starts on the same profile. Both kinds are set for account 0
            // here, ahead of the first sync.
            AccountCache store(window.Profile());
            store.SetDav(0, organizer::kBooks, true, std::nullopt);
            store.SetDav(0, organizer::kCalendars, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox& w = window.Make();
        EXPECT_TRUE(window.Start());
        auto storage = std::make_unique<testing::TestStorage>();
        // The raw pointer is taken before ownership moves to the transfer page; Choose later fills
        // the picker through it.
        window.picker = storage.get();
        w.Transfers().storage = std::move(storage);
        w.Go(kContacts);
        EXPECT_TRUE(testing::ShownChild<QListView>(w, "ContactList", 5'000));
        EXPECT_TRUE(testing::SyncBooks(w, 0));
        return w;
    }
    // The cards of the book as the last read of it listed them (the job reads it again at its end).
    int ServerCards() const {
        // A missing state gives -1, which keeps it apart from a book that was read and is empty
        // (0).
        const auto state = window.inbox->Services().Sources().State(0, organizer::kBooks);
        if (!state) return -1;
        return static_cast<int>(std::count_if(state->Items.begin(), state->Items.end(),
                                              [](const DavEntry& e) { return e.Contact.has_value(); }));
    }
    // Runs a card import into account 0 and waits for its end. It returns false when no job is
    // active right after the start or when the end does not come within two minutes; watch, if
    // given, is called on each change of the job's status.
    bool Import(std::vector<ContactCard> cards, std::function<void(ImportStatus&)> watch = {}) {
        bool done = false;
        window.inbox->Transfers().RunImport(0, true, std::move(cards), {}, std::nullopt, [&] { done = true; });
        const auto status = window.inbox->Jobs().ActiveJob();
        if (!status) return false;
        if (watch) {
            auto card = status->Changed;
            // The handler already installed is kept and runs first, so the window still follows
            // the job. The status is captured as a plain pointer because the closure is stored in
            // that same status and must not keep it alive.
            status->Changed = [card, watch, s = status.get()] {
                if (card) card();
                watch(*s);
            };
        }
        return WaitUntil([&] { return done; }, 120'000);
    }

    testing::TransferWindow window;
};

TEST_F(TransferRadicale, OnePersonTwiceWritesOneCard) {
    Inbox& w = Open();
    const int before = ServerCards();
    ASSERT_TRUE(Import({testing::Card("Dora Lin", "dora@ex.test"), testing::Card("Dora Lin", "dora@ex.test")}));
    // Two cards were handed in and one was written, hence 1 / 2 with one duplicate.
    EXPECT_EQ(window.Noticed("Import terminé · 1 / 2 · 1 doublon(s) ignoré(s)"), kNoticeInfo);
    EXPECT_EQ(ServerCards(), before + 1);
    const auto& people = w.Services().People;
    EXPECT_EQ(std::count_if(people.begin(), people.end(), [](const Person& p) { return p.Account == 0 && p.Name == "Dora Lin"; }), 1)
        << "the book is read again at the end";
}

TEST_F(TransferRadicale, AStopAfterFiveCardsLeavesThemOnTheServer) {
    Open();
    const int before = ServerCards();
    std::vector<ContactCard> cards;
    for (int i = 0; i < 40; ++i) cards.push_back(testing::Card("Stop " + std::to_string(i), "stop" + std::to_string(i) + "@ex.test"));
    bool asked = false;
    ASSERT_TRUE(Import(std::move(cards), [&](ImportStatus& s) {
        // The flag limits the stop to one request even if the status changes again while Done is
        // still 5.
        if (s.Done == 5 && !asked) {
            asked = true;
            s.Stop();
        }
    }));
    EXPECT_EQ(window.Noticed("Import arrêté · 5 / 40"), kNoticeError);
    EXPECT_EQ(ServerCards(), before + 5);
}

TEST_F(TransferRadicale, ACopyBetweenBooksStopsWhenItsLeaseIsLost) {
    Open();
    const int before = ServerCards();
    const auto log = std::make_shared<testing::LeaseLog>();
    log->LoseAt = 2;
    // Replaced before the job starts, so that the job takes its lease from the test. The log is
    // shared with the coordinator and can still be read once that is gone.
    window.inbox->Transfers().Importer().coordinator = [log](const std::vector<int>&) -> std::unique_ptr<JobCoordinator> {
        return std::make_unique<testing::TestCoordinator>(log);
    };
    std::vector<ContactCard> cards;
    for (int i = 0; i < 3; ++i)
        cards.push_back(ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:copy-" + std::to_string(i) + "\r\nFN:Copie " +
                                           std::to_string(i) + "\r\nEMAIL:copie" + std::to_string(i) + "@ex.test\r\nEND:VCARD\r\n"));
    bool done = false;
    // Called directly because Import passes nullopt where this copy needs the list {-1}.
    window.inbox->Transfers().RunImport(0, true, std::move(cards), {}, std::vector<int>{-1}, [&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }, 120'000));
    ASSERT_EQ(log->Kinds, std::vector<DavKind>{DavKind::Contacts});
    EXPECT_EQ(log->Verified, 1);
    EXPECT_EQ(log->Released, 1) << "the lease goes back after the failure";
    // One check passed and one card was written; the loss at the second ends the job at 1 / 3, and
    // the card already written stays.
    EXPECT_EQ(ServerCards(), before + 1);
    const auto captions = window.Captions();
    ASSERT_EQ(captions.size(), 1u);
    // Only the start and the end are compared, leaving the text between them open.
    EXPECT_TRUE(captions[0].starts_with("Import interrompu. ")) << captions[0];
    EXPECT_TRUE(captions[0].ends_with(" · 1 / 3")) << captions[0];
    EXPECT_EQ(window.Noticed(captions[0]), kNoticeError);
}

TEST_F(TransferRadicale, EventsGoToTheServerWithoutTheInvitations) {
    Inbox& w = Open();
    w.Go(kCalendar);
    const auto idle = [&] {
        const auto state = w.Services().Sources().State(0, organizer::kCalendars);
        return state && state->Enabled && !state->Running;
    };
    ASSERT_TRUE(WaitUntil(idle, 60'000));
    w.Transfers().OpenTransfer(true);
    ASSERT_TRUE(w.Transfers().Current());
    w.Transfers().Current()->Source = 0;
    const std::string file = testing::Ics(
        testing::VEvent("srv-1", "Revue") + testing::VEvent("srv-2", "Bilan") +
        testing::VEvent("srv-3", "Invitation", "ORGANIZER:mailto:o@ex.test\r\nATTENDEE:mailto:alice@example.test\r\n"));
    ASSERT_TRUE(window.Choose({std::make_shared<testing::MemoryItem>("equipe.ics", file)}));
    EXPECT_EQ(window.Text("TransferCount"), "2 élément(s)");
    const auto labels = w.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == "1 invitation(s) exclue(s) pour éviter un envoi. Import local possible.";
    }));
    // Kept for this computer's calendar.
    w.Transfers().Current()->Source = -1;
    // Source was set directly on the transfer, so the page is drawn again before its count is
    // read.
    w.Draw();
    EXPECT_EQ(window.Text("TransferCount"), "3 élément(s)");
    w.Transfers().Current()->Source = 0;
    w.Draw();
    ASSERT_TRUE(window.Submit());
    // The total is 2, not 3: the excluded invitation is not counted as an item that failed.
    EXPECT_EQ(window.Noticed("Import terminé · 2 / 2"), kNoticeInfo);
    ASSERT_TRUE(WaitUntil(idle, 60'000));
    const auto state = w.Services().Sources().State(0, organizer::kCalendars);
    std::vector<std::string> uids;
    for (const DavEntry& e : state->Items)
        if (e.Event) uids.push_back(e.Event->Id());
    std::sort(uids.begin(), uids.end());
    // This compares the whole calendar, not a difference, so it relies on no other test of the
    // suite writing events there. Sorting makes the server's order irrelevant.
    EXPECT_EQ(uids, (std::vector<std::string>{"srv-1", "srv-2"}));
}

}  // namespace
}  // namespace tarnwick
