#include <gtest/gtest.h>

#include "calendar/DavJson.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr int kImap = 0, kMicrosoft = 1;
constexpr const char* kAddress = "bob@outlook.com";

DavEntry Contact(const std::string& name, const std::optional<MicrosoftContactFolder>& folder) {
    DavEntry entry{name, "", std::nullopt, std::nullopt, false,
                   ContactCard({{"FN", name}}, "https://graph.test/contacts/" + name, "\"1\""), std::nullopt};
    entry.GraphContactId = name;
    entry.GraphFolder = folder;
    return entry;
}

class GraphContacts : public testing::OrganizerStoreTest {
protected:
    GraphContacts() {
        store.SetDav(kMicrosoft, 0, true, std::vector<DavEntry>{});
        store.SetDav(kMicrosoft, 1, true, std::vector<DavEntry>{});
        store.SetDav(kImap, 0, true, std::vector<DavEntry>{});
    }
    std::pair<bool, Guid> Reserve(const std::string& fingerprint, bool existingOnly = false, int service = 0,
                                  int account = kMicrosoft, std::string address = kAddress) {
        return store.ReserveGraphCreation(
            account, address, std::span(reinterpret_cast<const std::uint8_t*>(fingerprint.data()), fingerprint.size()),
            existingOnly, service);
    }
    static std::string Names(const std::vector<DavEntry>& items) {
        std::string text;
        for (const DavEntry& e : items) text += e.Title + (e.GraphFolder ? "@" + e.GraphFolder->Name : "") + " ";
        return text;
    }
};

TEST_F(GraphContacts, AFingerprintIsReservedOnceAndThenGivesItsOperationBack) {
    const auto first = Reserve("create Anne");
    EXPECT_TRUE(first.first);
    EXPECT_FALSE(first.second.IsZero());
    const auto again = Reserve("create Anne");
    EXPECT_FALSE(again.first);
    EXPECT_EQ(again.second, first.second);
    EXPECT_EQ(Reserve("create Anne", true), again);
    // Events have reservations of their own.
    EXPECT_THROW(Reserve("create Anne", true, 1), InvalidOperationException);
    const auto event = Reserve("create Anne", false, 1);
    EXPECT_TRUE(event.first);
    EXPECT_NE(event.second, first.second);
    // The address is compared ignoring letter case.
    EXPECT_EQ(Reserve("create Anne", false, 0, kMicrosoft, "Bob@Outlook.com"), again);

    EXPECT_THROW(Reserve("create Anne", false, 2), ArgumentOutOfRangeException);
    EXPECT_THROW(Reserve("x", false, 0, kImap, "alice@example.test"), InvalidOperationException);
    EXPECT_THROW(Reserve("x", false, 0, 9), InvalidOperationException);
    EXPECT_THROW(Reserve("x", false, 0, kMicrosoft, "other@outlook.com"), InvalidOperationException);
    store.SetDav(kMicrosoft, 1, false, std::nullopt);
    EXPECT_THROW(Reserve("y", false, 1), InvalidOperationException);
    EXPECT_EQ(Count("SELECT count(*) FROM graph_contact_creates_v1") + Count("SELECT count(*) FROM graph_event_creates_v1"), 2);

    store.ConfirmGraphEvent(kMicrosoft, event.second);
    store.ConfirmGraphEvent(kMicrosoft, event.second);  // gone: nothing to do
    EXPECT_EQ(Count("SELECT count(*) FROM graph_event_creates_v1"), 0);

    // Released after a definite refusal: the next attempt reserves anew; a second release fails.
    store.ReleaseContactCreation(kMicrosoft, first.second);
    EXPECT_THROW(store.ReleaseContactCreation(kMicrosoft, first.second), InvalidOperationException);
    const auto fresh = Reserve("create Anne");
    EXPECT_TRUE(fresh.first);
    EXPECT_NE(fresh.second, first.second);
}

TEST_F(GraphContacts, AContactCreationMayBeRetriedFromThreeHundredSeconds) {
    const Guid operation = Reserve("create Anne").second;
    EXPECT_FALSE(store.MayRetryContactCreation(kMicrosoft, operation));
    for (const auto& [age, may] : {std::pair{299, false}, std::pair{300, true}, std::pair{301, true}}) {
        // The clock may tick between setting the age and reading it: then try once more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            store.Open().Execute("UPDATE graph_contact_creates_v1 SET started=unixepoch()-" + std::to_string(age));
            const bool answer = store.MayRetryContactCreation(kMicrosoft, operation);
            if (Count("SELECT unixepoch()-started FROM graph_contact_creates_v1") != age) continue;
            EXPECT_EQ(answer, may) << age;
            break;
        }
    }
    EXPECT_FALSE(store.MayRetryContactCreation(kImap, operation));
    EXPECT_FALSE(store.MayRetryContactCreation(kMicrosoft, Guid{}));
}

TEST_F(GraphContacts, SavingFewerFoldersDropsTheCachedContactsOfTheOthers) {
    const MicrosoftContactFolder a{"AAA=", "Amis"}, b{"BBB=", "Bureau"};
    store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{a, b});
    store.SetDav(kMicrosoft, 0, true,
                 std::vector<DavEntry>{Contact("main", std::nullopt), Contact("ina", a), Contact("inb", b)});
    const MicrosoftContactFolder renamed{"AAA=", "Amis proches"};
    const auto items = store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{renamed});
    EXPECT_EQ(Names(items), "main ina@Amis proches ");
    EXPECT_EQ(DavJson::Write(store.GetDav(kMicrosoft, 0).Items), DavJson::Write(items));
    EXPECT_EQ(store.ContactFolders(kMicrosoft), std::vector<MicrosoftContactFolder>{renamed});

    // A bad folder fails the whole save; the folders and the cache stay.
    const struct {
        const char* what;
        MicrosoftContactFolder folder;
    } bad[] = {
        {"dot dot", {"..", "x"}},
        {"dot", {".", "x"}},
        {"empty id", {"", "x"}},
        {"2049 characters", {std::string(2049, 'a'), "x"}},
        {"a tab", {"a\tb", "x"}},
        {"a C1 control", {"a\xC2\x85" "b", "x"}},
        {"a blank label", {"CCC=", " "}},
    };
    for (const auto& c : bad) {
        EXPECT_THROW(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{b, c.folder}),
                     InvalidDataException)
            << c.what;
        EXPECT_EQ(store.ContactFolders(kMicrosoft), std::vector<MicrosoftContactFolder>{renamed}) << c.what;
    }
    EXPECT_EQ(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{{std::string(2048, 'a'), "x"}})
                  .size(),
              1u);
    EXPECT_THROW(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{a, {"AAA=", "autre"}}),
                 ArgumentException);
    EXPECT_THROW(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>(513, a)),
                 InvalidOperationException);
    EXPECT_THROW(store.SaveContactFolders(kImap, std::vector<MicrosoftContactFolder>{a}), InvalidOperationException);
    EXPECT_THROW(store.ContactFolders(kImap), InvalidOperationException);
    // The address book switched off, or the account at that id is another one now.
    store.Open().Execute("UPDATE accounts SET address='new@outlook.com' WHERE id=1");
    EXPECT_THROW(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{a}), InvalidOperationException);
    store.Open().Execute("UPDATE accounts SET address='bob@outlook.com' WHERE id=1");
    store.SetDav(kMicrosoft, 0, false, std::nullopt);
    EXPECT_THROW(store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{a}), InvalidOperationException);
    EXPECT_EQ(store.ContactFolders(kMicrosoft).size(), 1u);
}

TEST_F(GraphContacts, AConfirmedContactEndsItsReservationAndJoinsTheCacheOnce) {
    const MicrosoftContactFolder a{"AAA=", "Amis"};
    store.SaveContactFolders(kMicrosoft, std::vector<MicrosoftContactFolder>{a});
    store.SetDav(kMicrosoft, 0, true, std::vector<DavEntry>{Contact("main", std::nullopt)});

    const Guid first = Reserve("create Anne").second;
    EXPECT_EQ(Names(store.ConfirmContact(kMicrosoft, first, Contact("anne", a))), "main anne@Amis ");
    EXPECT_THROW(store.ConfirmContact(kMicrosoft, first, Contact("anne", a)), InvalidOperationException);
    // Its URL is cached already: the list stays, the reservation still goes.
    const Guid second = Reserve("create Anne again").second;
    EXPECT_EQ(Names(store.ConfirmContact(kMicrosoft, second, Contact("main", std::nullopt))), "main anne@Amis ");
    EXPECT_EQ(Names(store.GetDav(kMicrosoft, 0).Items), "main anne@Amis ");
    EXPECT_EQ(Count("SELECT count(*) FROM graph_contact_creates_v1"), 0);
    // A folder no longer followed: refused, the reservation stays.
    const Guid third = Reserve("create Zoé").second;
    EXPECT_THROW(store.ConfirmContact(kMicrosoft, third, Contact("zoe", MicrosoftContactFolder{"ZZZ=", "Z"})),
                 InvalidOperationException);
    EXPECT_EQ(Count("SELECT count(*) FROM graph_contact_creates_v1"), 1);
}

TEST_F(GraphContacts, TheCalendarGuardChecksProfileServiceSelectionAndWriting) {
    const Profile& bob = store.Accounts()[kMicrosoft];
    // No saved selection: a Microsoft account follows its default calendar.
    EXPECT_TRUE(store.ActiveGraphCalendar(kMicrosoft, bob, std::nullopt));
    EXPECT_FALSE(store.ActiveGraphCalendar(kMicrosoft, bob, std::string("work")));
    store.AgendaBooks(kMicrosoft,
                      std::vector<RemoteAgenda>{{"work", "Travail", "#111111", true}, {"ro", "Lecture", "#222222", false}},
                      false, std::nullopt);
    store.SaveAgendaSelection(kMicrosoft, std::vector<std::string>{"work", "ro"});
    const struct {
        const char* what;
        std::optional<std::string> calendar;
        bool active;
    } cases[] = {
        {"selected and writable", "work", true},
        {"selected but read-only", "ro", false},
        {"the default calendar, not selected now", std::nullopt, false},
        {"not selected", "other", false},
    };
    for (const auto& c : cases) EXPECT_EQ(store.ActiveGraphCalendar(kMicrosoft, bob, c.calendar), c.active) << c.what;

    Profile changed = bob;
    changed.Label = "autre";
    EXPECT_FALSE(store.ActiveGraphCalendar(kMicrosoft, changed, std::string("work")));
    EXPECT_FALSE(store.ActiveGraphCalendar(kImap, store.Accounts()[kImap], std::nullopt));
    EXPECT_FALSE(store.ActiveGraphCalendar(7, bob, std::nullopt));
    store.SetDav(kMicrosoft, 1, false, std::nullopt);
    EXPECT_FALSE(store.ActiveGraphCalendar(kMicrosoft, bob, std::string("work")));
}

}  // namespace
}  // namespace tarnwick
