// The coordination tables of the contacts jobs without a server: when there is a replication space, when
// a job gets a coordinator and which lease resources it names, which books may be replicated, the cards
// of a listing and the guard of a following run.
#include <gtest/gtest.h>

#include "accounts/MicrosoftSession.h"
#include "base/Errors.h"
#include "calendar/tests/OrganizerWindow.h"
#include "contacts/ContactCoordination.h"
#include "contacts/tests/TestLease.h"
#include "shell/JobsView.h"

namespace tarnwick {
namespace {

using testing::Plain;

// Checks the decisions of ContactCoordination over five accounts, with plain fields in place of
// the store, the cloud state and the book being saved. Tests start from the device state made
// here, in which contacts are synced, then spoil a condition and ask again. The callbacks of the
// fixture read its fields at each call, so a change takes effect without rebuilding anything. When
// a coordinator is made, the fixture notes the address of the cloud device it was given and hands
// back a TestCoordinator, whose log keeps what was asked of the lease.
DeviceState Synced() {
    DeviceState state;
    state.Identity = DeviceIdentity{"space-1", "device-1", "", {}, {}, CloudServer::Local};
    state.Automatic = true;
    state.Parts = SyncParts::Default;
    return state;
}

// The callbacks hold this, so a Coordination stays where it was built and is not copied or moved.
struct Coordination {
    testing::OrganizerWindow window;
    bool storeOpen = true, damaged = false;
    std::optional<DeviceState> device = Synced();
    std::optional<int> savingBook;
    std::unique_ptr<CloudDevice>* client = nullptr;
    // Base address of the last cloud device handed to the coordinator callback; still empty when
    // that callback never ran.
    std::string madeFor;
    std::shared_ptr<testing::LeaseLog> log = std::make_shared<testing::LeaseLog>();
    ContactCoordination coordination{
        ContactCoordination::Window{[this] { return storeOpen; },
                                    [this]() -> const std::vector<Profile>& { return window.Accounts(); },
                                    [this]() -> const std::optional<DeviceState>& { return device; },
                                    [this] { return damaged; }, [] { return CloudServer::Local; }, [] { return 52790; },
                                    [this] { return savingBook; },
                                    [this](std::unique_ptr<CloudDevice> made) -> std::unique_ptr<JobCoordinator> {
                                        // The address is copied out here because the device is
                                        // destroyed when this callback returns; the test
                                        // coordinator does not keep it.
                                        madeFor = made->BaseAddress();
                                        return std::make_unique<testing::TestCoordinator>(log);
                                    }},
        window.Services(), window.Jobs()};

    Coordination() {
        // The order gives the account numbers: ann is 0, bea 1, cid 2, dan 3 and eve 4.
        for (const char* name : {"ann", "bea", "cid", "dan", "eve"}) window.Add(Plain(std::string(name) + "@example.test"));
    }
};

TEST(ContactCoordination, TheReplicationSpaceNeedsAStoreAHealthyDeviceAndSyncedContacts) {
    const struct {
        const char* name;
        std::function<void(Coordination&)> change;
        std::optional<std::string> space;
    } cases[] = {
        {"synced", [](Coordination&) {}, "space-1"},
        {"no store", [](Coordination& c) { c.storeOpen = false; }, std::nullopt},
        {"damaged cloud state", [](Coordination& c) { c.damaged = true; }, std::nullopt},
        {"no device state", [](Coordination& c) { c.device.reset(); }, std::nullopt},
        {"not automatic", [](Coordination& c) { c.device->Automatic = false; }, std::nullopt},
        {"waiting for the choice", [](Coordination& c) { c.device->AwaitingSelection = true; }, std::nullopt},
        {"no identity", [](Coordination& c) { c.device->Identity.reset(); }, std::nullopt},
        {"contacts not synced", [](Coordination& c) { c.device->Parts = SyncParts::Accounts | SyncParts::Calendars; },
         std::nullopt},
    };
    for (const auto& row : cases) {
        // A fresh fixture for each row, so a refusal comes from that row's change alone.
        Coordination c;
        row.change(c);
        EXPECT_EQ(c.coordination.ReplicationSpace(), row.space) << row.name;
    }
}

TEST(ContactCoordination, OnlyAccountBooksAreCoordinatedAndARepeatedBookIsOneAccount) {
    Coordination c;
    // Negative numbers are books that belong to no account. With nothing else in the list there is
    // no coordinator, and no cloud device is made either.
    EXPECT_EQ(c.coordination.ContactCoordinator({-1, -2}), nullptr);
    EXPECT_TRUE(c.coordination.ContactResources({-1, -2}).empty());
    EXPECT_TRUE(c.madeFor.empty());

    // Traced: 2 gives cid, -1 is left out, the second 2 gives cid again and 4 gives eve. Order and
    // repeats are kept. A number past the last account, such as 7 below, throws instead of being
    // left out.
    const std::vector<int> books{2, -1, 2, 4};
    const auto resources = c.coordination.ContactResources(books);
    EXPECT_EQ(resources, (std::vector<std::string>{"cid@example.test", "cid@example.test", "eve@example.test"}));
    auto coordinator = c.coordination.ContactCoordinator(books);
    ASSERT_NE(coordinator, nullptr);
    // Built from the fixture's local server choice and its port 52790.
    EXPECT_EQ(c.madeFor, "http://127.0.0.1:52790/v2/");
    auto lease = coordinator->Coordinate(resources, DavKind::Contacts, {});
    ASSERT_EQ(c.log->Asked.size(), 1u);
    EXPECT_EQ(c.log->Kinds[0], DavKind::Contacts);
    // The service keys are made distinct by the lease itself; the job hands in its books as they are.
    EXPECT_EQ(c.log->Asked[0], resources);
    // The account list as it is when the lease is taken, not when the job was planned.
    EXPECT_THROW(c.coordination.ContactResources({7}), ArgumentOutOfRangeException);
}

TEST(ContactCoordination, TheCoordinatorIsNoneWithoutSyncedContactsAndThrowsInADamagedState) {
    Coordination c;
    c.device->Parts = SyncParts::Accounts;
    EXPECT_EQ(c.coordination.ContactCoordinator({2}), nullptr);
    c.device = Synced();
    c.device->AwaitingSelection = true;
    EXPECT_EQ(c.coordination.ContactCoordinator({2}), nullptr);

    // Starts again from a good state, so that the damage is the only thing wrong.
    c.device = Synced();
    c.damaged = true;
    // None already means that no lease is needed; returning it here would let a job go on
    // uncoordinated, so the damaged state has to throw.
    EXPECT_THROW(c.coordination.ContactCoordinator({2}), InvalidOperationException);
    // Local books need no lease, whatever the cloud state.
    EXPECT_EQ(c.coordination.ContactCoordinator({-1}), nullptr);
    // Unlike the space, the coordinator does not look at the store.
    c.damaged = false;
    // The damage is cleared first, as it would throw before the closed store could show anything.
    c.storeOpen = false;
    EXPECT_NE(c.coordination.ContactCoordinator({2}), nullptr);
}

TEST(ContactCoordination, AvailableBooksAreReadyDavAccountBooksWithCredentials) {
    Coordination c;
    // Puts a new state in place of the account's old one and returns the shared pointer, so the
    // caller can still set flags on the state the window holds.
    const auto on = [&](int account, bool enabled) {
        auto state = std::make_shared<ServiceState>();
        state->Enabled = enabled;
        c.window.Services().Sources().Services[{account, organizer::kBooks}] = state;
        return state;
    };
    // Every service starts switched on, and each account is then given one reason of its own to be
    // refused; account 0 gets none.
    for (const int account : {0, 1, 2, 3, 4}) on(account, true);
    c.window.unlocked[0] = AccountSecret(nullptr, nullptr, "secret", "secret");
    c.window.unlocked[1] = AccountSecret(nullptr, nullptr, "secret", "secret");
    c.window.unlocked[2] = AccountSecret(
        nullptr, std::make_shared<MicrosoftSession>("cid@example.test", *Guid::Parse("0f0e0d0c-0b0a-0908-0706-050403020100"), Bytes{}),
        "", "");
    c.window.unlocked[3] = AccountSecret(nullptr, nullptr, "secret", "secret");
    on(3, false);
    c.window.unlocked[4] = AccountSecret(nullptr, nullptr, "secret", "secret");
    // Enabled and with a password, so only the server's refusal is left to make this book
    // unavailable.
    on(4, true)->Denied = true;

    EXPECT_TRUE(c.coordination.BookAvailable(0));
    EXPECT_FALSE(c.coordination.BookAvailable(-1)) << "this device's book";
    EXPECT_FALSE(c.coordination.BookAvailable(organizer::kAgendaBase)) << "a remote agenda";
    // Account 1 had a secret until here, which makes the missing secret the only cause.
    c.window.unlocked.erase(1);
    EXPECT_FALSE(c.coordination.BookAvailable(1)) << "locked";
    EXPECT_FALSE(c.coordination.BookAvailable(2)) << "Microsoft";
    EXPECT_FALSE(c.coordination.BookAvailable(3)) << "switched off";
    EXPECT_FALSE(c.coordination.BookAvailable(4)) << "refused by its server";
    // Account 0 was available above; once its state is dropped the book counts as not ready, not
    // as on by default.
    c.window.Services().Sources().Drop(0, organizer::kBooks);
    EXPECT_FALSE(c.coordination.BookAvailable(0)) << "no service state";
}

TEST(ContactCoordination, BookCardsKeepTheOrderAndRefuseAnItemWithoutACard) {
    DavEntry a, b;
    a.Contact = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n");
    b.Contact = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bea\r\nEND:VCARD\r\n");
    // Given in the reverse of the names' order, so a sorted result would fail.
    const auto cards = ContactCoordination::BookCards({b, a});
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0], *b.Contact);
    EXPECT_EQ(cards[1], *a.Contact);
    // One item without a card refuses the whole listing; the good card before it is not returned
    // as a partial result.
    EXPECT_THROW(ContactCoordination::BookCards({a, DavEntry{}}), InvalidDataException);
}

TEST(ContactCoordination, AFollowedBookIsBusyUntilItsRunRemovesIt) {
    Coordination c;
    JobsView& jobs = c.window.Jobs();
    // A successful try marks the book in FollowingBooks itself. The run that asked must remove the
    // mark when it ends, or the book stays busy.
    EXPECT_TRUE(c.coordination.TryFollowBook(3));
    EXPECT_FALSE(c.coordination.TryFollowBook(3));
    jobs.FollowingBooks.erase(3);
    EXPECT_TRUE(c.coordination.TryFollowBook(3));
    // The marks are cleared after each success; a leftover 3 would make the next refusals pass for
    // the wrong reason.
    jobs.FollowingBooks.clear();

    c.savingBook = 3;
    EXPECT_FALSE(c.coordination.TryFollowBook(3)) << "a contact of this book is being saved";
    c.savingBook = 4;
    EXPECT_TRUE(c.coordination.TryFollowBook(3)) << "a contact of another book is being saved";
    jobs.FollowingBooks.clear();
    c.savingBook.reset();

    // An event being saved blocks a book too, although it touches no contact.
    jobs.SavingEvent = true;
    EXPECT_FALSE(c.coordination.TryFollowBook(3));
    jobs.SavingEvent = false;
    jobs.JobSources.insert({3, organizer::kBooks});
    EXPECT_FALSE(c.coordination.TryFollowBook(3)) << "a job holds the book";
    jobs.JobSources.clear();
    // Book 5 is neither marked nor held as a source, so the running job alone refuses it.
    jobs.StartJob(std::make_shared<ImportStatus>(), true, -1);
    EXPECT_FALSE(c.coordination.TryFollowBook(5)) << "a job runs elsewhere";
    jobs.FinishJob(std::nullopt, false);
    // Three tries were refused since the last clear. None may leave a mark, since no run would
    // exist to remove it.
    EXPECT_TRUE(jobs.FollowingBooks.empty());
}

}  // namespace
}  // namespace tarnwick
