// The sync switches in the real window, offscreen: the categories this device exchanges (saved in its
// device state against the fake sync service as the hosted service), and the contacts and calendar
// switches of an account on the account status page and of the account being set up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <memory>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "calendar/InboxServices.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/SyncChoices.h"
#include "cloud/tests/HostedFake.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "onboarding/InboxAccountForm.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/RecordKeys.h"
#include "store/Sqlite.h"
#include "support/KeyringPeer.h"

// Clicks switches in an offscreen window and compares the widget, the state in memory and what is
// on disk. CategoryWindow stores a paired device before the start and holds back dispatch, so a
// click leaves SyncDue set for the test to read; one longer test registers two devices and follows
// a flip to what the second receives. StatusWindow starts with one seeded account and answers its
// service reads itself. A click may leave a redraw or other work pending, so tests process events
// or wait before checking, and look a switch up again after a redraw.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;

// Searches the whole tree below root by object name and gives nullptr when there is none, which
// some tests expect on purpose.
OptionSwitch* SwitchIn(const QWidget* root, const QString& name) { return root->findChild<OptionSwitch*>(name); }

// Compares the full text of each label and does not ask whether the label is visible.
bool Shows(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

// A paired window in complete mode; the categories' list is hosted by the test until the cloud page
// exists, rebuilt after every flip as the page's redraw will.
struct CategoryWindow : testing::LiveWindow {
    // A member of the derived struct, so the list is destroyed before the base and what the base
    // holds: its switches are gone before the window they act on.
    std::unique_ptr<QWidget> host;
    Inbox* w = nullptr;
    CategoryWindow(SyncParts parts = SyncParts::Default, bool automatic = true) {
        HostedFake::Get();
        fs::create_directories(Profile());
        DeviceState state = cloud_test::CompleteMode(cloud_test::StoredState().Identity.value());
        state.Parts = parts;
        state.Automatic = automatic;
        // Saved before the window is made, since the controller reads its device state while
        // starting.
        DeviceStore::Save(Profile() / DeviceStore::kHostedFile, state);
        w = &Make();
        // This window's device is not registered at the fake: nothing is dispatched (a paired window
        // without accounts would sync from the wizard's end page), so a requested sync stays due for
        // the test to see.
        w->CloudFeature().Live().hooks.WizardBusy = [] { return true; };
        EXPECT_TRUE(Start(false));
        // No live tracking against the fake here: the device is not registered there.
        w->CloudFeature().Window().poll = [] {};
        w->CloudFeature().Live().StopPush();
        // Checked with EXPECT because a constructor cannot return early the way ASSERT does.
        // Waiting for the runner matters: a flip during an operation is refused.
        EXPECT_TRUE(WaitUntil([this] { return !w->CloudFeature().CloudBusy; }, 30'000));
    }
    QWidget* Build() {
        // The list is built from a copy of the device's state at this moment and replaces the one
        // before. Any switch pointer taken from an earlier list is dangling afterwards.
        host.reset(w->SyncChoicesFeature().SyncOptions(*w->CloudFeature().CurrentDevice));
        host->show();
        return host.get();
    }
    void Flip(const QString& name) {
        // Rebuilt before each click, so the switch starts from the categories saved last. The
        // assertion leaves only this method, not the test that called it.
        OptionSwitch* control = SwitchIn(Build(), name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        QTest::mouseClick(control, Qt::LeftButton);
        // The switch's redraw is posted; it must run while the window lives.
        QCoreApplication::processEvents();
    }
    // Reads the file anew, so a flip that changed only the memory would not pass.
    std::int32_t Saved() const { return Bits(DeviceStore::Load(Profile() / DeviceStore::kHostedFile)->Parts); }
};

TEST(SyncCategories, TheDefaultSetShowsItsFiveCategoriesOnAndNoThemeSwitch) {
    CategoryWindow window;
    QWidget* list = window.Build();
    for (const char* on : {"Accounts", "Mail", "Signatures", "Contacts", "Calendars"}) {
        OptionSwitch* control = SwitchIn(list, QStringLiteral("CloudSync") + on);
        ASSERT_NE(control, nullptr) << on;
        EXPECT_TRUE(control->isChecked()) << on;
    }
    // "All" is off as well, because it stands for the full set and the default is only a part of
    // it.
    for (const char* off : {"All", "Settings", "Notifications", "Polling", "CalendarVisibility"})
        EXPECT_FALSE(SwitchIn(list, QStringLiteral("CloudSync") + off)->isChecked()) << off;
    EXPECT_EQ(SwitchIn(list, "CloudSyncTheme"), nullptr);
    EXPECT_EQ(SwitchIn(list, "CloudSyncAccounts")->accessibleName(), "Comptes");
    EXPECT_EQ(SwitchIn(list, "CloudSyncCalendars")->accessibleName(), "Calendriers");
    EXPECT_TRUE(Shows(list, "Synchronisation sur cet appareil"));
}

TEST(SyncCategories, AFlipSavesTheSetClearingDependentBitsAndAsksForASync) {
    struct Case {
        SyncParts start;
        const char* name;
        std::int32_t saved;
    };
    // 572 is the default set. Settings off takes the theme with it, leaving 572. Calendars off
    // takes its own 32 and the hidden calendars, leaving 540. All gives every one of the ten bits,
    // 1023. Notifications adds 64, giving 636.
    for (const Case& c : {Case{SyncParts::Default | SyncParts::Preferences | SyncParts::Theme, "CloudSyncSettings", 572},
                          Case{SyncParts::Default | SyncParts::Hidden, "CloudSyncCalendars", 572 - 32},
                          Case{SyncParts::Default, "CloudSyncAll", 1023},
                          Case{SyncParts::Default, "CloudSyncNotifications", 572 | 64}}) {
        CategoryWindow window(c.start);
        // Cleared after the start, so a value of true below can only come from the flip.
        window.w->CloudFeature().SyncDue = false;
        window.Flip(c.name);
        EXPECT_EQ(window.Saved(), c.saved) << c.name;
        EXPECT_EQ(Bits(window.w->CloudFeature().CurrentDevice->Parts), c.saved) << c.name;
        EXPECT_TRUE(window.w->CloudFeature().SyncDue) << c.name;
    }
}

TEST(SyncCategories, EverythingOffSavesNothingToSyncAndAsksForNoSync) {
    CategoryWindow window(SyncParts::All);
    window.w->CloudFeature().SyncDue = false;
    // With every category on, the same switch turns them all off. The empty set is saved, but
    // there is nothing left to exchange and so no sync is due.
    window.Flip("CloudSyncAll");
    EXPECT_EQ(window.Saved(), 0);
    EXPECT_FALSE(window.w->CloudFeature().SyncDue);
    // With automatic sync off no sync is asked for either.
    CategoryWindow manual(SyncParts::Default, false);
    manual.w->CloudFeature().SyncDue = false;
    manual.Flip("CloudSyncNotifications");
    // The choice is kept even though nothing is exchanged automatically: 572 and 64 give 636.
    EXPECT_EQ(manual.Saved(), 572 | 64);
    EXPECT_FALSE(manual.w->CloudFeature().SyncDue);
}

TEST(SyncCategories, AFlipDuringACloudOperationOrForAnotherDeviceChangesNothing) {
    CategoryWindow window;
    InboxCloud& cloud = window.w->CloudFeature();
    cloud.SyncDue = false;
    // Built while the controller is idle, as a page drawn before an operation started would be.
    // The click then meets a busy controller.
    QWidget* list = window.Build();
    cloud.CloudBusy = true;
    QTest::mouseClick(SwitchIn(list, "CloudSyncMail"), Qt::LeftButton);
    QCoreApplication::processEvents();
    cloud.CloudBusy = false;
    EXPECT_EQ(window.Saved(), 572);
    EXPECT_FALSE(cloud.SyncDue);

    DeviceState other = *cloud.CurrentDevice;
    // Stands for a list drawn for a device that has been replaced since. The empty set passed
    // below would clear everything if the identity were not compared.
    other.Identity->Id = "device-2";
    window.w->SyncChoicesFeature().ChangeParts(other, 0);
    EXPECT_EQ(window.Saved(), 572);
    EXPECT_EQ(Bits(cloud.CurrentDevice->Parts), 572);

    // A state that cannot be saved stays as it was, on disk and in memory, and says so.
    window.ClearNotices();
    // Makes the save fail at its precondition. The bits in memory are checked too, since a change
    // applied before the save would leave the screen and the file apart.
    cloud.protectionAvailable = [] { return false; };
    window.Flip("CloudSyncMail");
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Impossible d’enregistrer les choix sur cet appareil."});
    EXPECT_EQ(window.Saved(), 572);
    EXPECT_EQ(Bits(cloud.CurrentDevice->Parts), 572);
    EXPECT_FALSE(cloud.SyncDue);
}

TEST(SyncCategories, OnlyConflictsOfCategoriesStillChosenStayForReview) {
    CategoryWindow window(SyncParts::All);
    InboxCloud& cloud = window.w->CloudFeature();
    // Only the key decides here which category a conflict belongs to; the other values are
    // fillers.
    const auto conflict = [](const TextList& parts) {
        return ProfileConflict(RecordKeys::Key(parts), "1", "2", {}, {}, true, true, {}, false);
    };
    cloud.PendingConflicts = {conflict({"pref", "theme"}), conflict({"pref", "density"}),
                              conflict({"hidden", "7"}), conflict({"rule", "3"})};
    // Application settings off clears the theme too; the hidden calendars go with the calendars.
    window.Flip("CloudSyncCalendars");
    // Only the "hidden" entry went. The others keep their order, so "rule" moves from index 3 to
    // index 2, and both "pref" entries wait for the next flip.
    ASSERT_EQ(cloud.PendingConflicts.size(), 3u);
    EXPECT_EQ(cloud.PendingConflicts[2].Key, RecordKeys::Key({"rule", "3"}));
    window.Flip("CloudSyncSettings");
    ASSERT_EQ(cloud.PendingConflicts.size(), 1u);
    EXPECT_EQ(cloud.PendingConflicts[0].Key, RecordKeys::Key({"rule", "3"}));
}

// Makes a new client for each call. Without an identity it can register or join, and the identity
// it gets back is then used for further clients.
CloudDevice Client(const std::optional<DeviceIdentity>& identity) {
    return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
}

TEST(SyncCategories, AfterAFlipTheNextTickSyncsOnlyTheCategoriesStillChosen) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    // Both devices are really registered at the fake, unlike the one of CategoryWindow, so that
    // this test can let actual syncs run.
    const DeviceIdentity self = Client(std::nullopt).Register("Compte", "Mac");
    const DeviceIdentity other = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC");
    TempDirectory otherProfile{"Tarnwick-other-"};
    const auto otherRun = [&] {
        AccountCache store(otherProfile.path());
        // Built afresh on each run: the second device carries nothing over from one reconciliation
        // to the next but its store.
        DeviceState state;
        state.Identity = other;
        state.Parts = SyncParts::Default;
        CloudDevice device = Client(other);
        ProfileReconciliation::Reconcile(store, device, state, nullptr);
    };

    testing::LiveWindow window;
    fs::create_directories(window.Profile());
    window.Seed({{testing::Account("alice"), "pw-Zq81"}});
    DeviceStore::Save(window.Profile() / DeviceStore::kHostedFile, cloud_test::CompleteMode(self));
    Inbox& inbox = window.Make();
    ASSERT_TRUE(window.Start(false));
    InboxCloud& cloud = inbox.CloudFeature();
    const auto settingsReads = [&] { return cloud_test::Seen(hosted.fake, "GET", "/v2/settings").size(); };
    // The count alone would not do: the first sync has to be over and none left due, or its
    // remaining reads would later be taken for the sync that the flip asks for.
    ASSERT_TRUE(WaitUntil([&] { return settingsReads() > 0 && !cloud.CloudBusy && !cloud.SyncDue; }, 30'000));
    ASSERT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();

    std::unique_ptr<QWidget> list(inbox.SyncChoicesFeature().SyncOptions(*cloud.CurrentDevice));
    list->show();
    // Taken once things are quiet and before the click, so any read above it belongs to a later
    // sync.
    const std::size_t before = settingsReads();
    QTest::mouseClick(SwitchIn(list.get(), "CloudSyncContacts"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(Bits(DeviceStore::Load(window.Profile() / DeviceStore::kHostedFile)->Parts), 572 - 16);
    // 556 is stored by now, which is 572 without the 16 of the contacts. Waiting for this sync to
    // finish means that what is created below is first met under the reduced set.
    ASSERT_TRUE(WaitUntil([&] { return settingsReads() > before && !cloud.CloudBusy && !cloud.SyncDue; }, 30'000))
        << "the next tick runs a sync";

    // A local contact and a calendar made now: only the calendar travels.
    {
        AccountCache store(window.Profile());
        // The contact is saved before the calendar. A sync that carries the calendar therefore had
        // the contact in the store as well, so its absence on the other side means it was left out
        // and not that it was late.
        store.SaveLocalContact("zoe", ContactCard(ContactFields{{"FN", "Zoé Privée"}}), false);
        store.SaveCalendar(std::nullopt, "Projets", "#AA3300");
    }
    ConnectionPool::ClearAll();
    ASSERT_TRUE(WaitUntil([&] {
        // The window sends the calendar in its own time, so the second device reconciles again on
        // each turn until "Projets" arrives or the limit is reached.
        otherRun();
        ConnectionPool::ClearAll();
        for (const LocalCalendar& calendar : AccountCache(otherProfile.path()).LocalCalendars())
            if (calendar.Name == "Projets") return true;
        return false;
    }, 30'000));
    ConnectionPool::ClearAll();
    // Meaningful only after the loop above has succeeded: before the calendar arrived, a missing
    // contact would prove nothing.
    for (const LocalContact& contact : AccountCache(otherProfile.path()).LocalContacts())
        EXPECT_NE(std::get<1>(contact).Display(), "Zoé Privée");
}

// The account status page of a profile with one account, its services loaded from the store; the
// organizer reads are answered by the test.
struct StatusWindow : testing::LiveWindow {
    Inbox* w = nullptr;
    int reads = 0;
    std::shared_ptr<std::stop_source> lastStop;
    // The type is qualified because Profile alone names the base's method inside this struct.
    explicit StatusWindow(tarnwick::Profile account, std::string password = "pw") {
        fs::create_directories(Profile());
        Seed({{account, password}});
        w = &Make();
        EXPECT_TRUE(Start(false));
        // Replaces the network read, so switching a service on only raises the counter and gives
        // back an empty result.
        w->ServicesFeature().readService = [this](const InboxServices::ServiceRead&, std::stop_token) {
            ++reads;
            return InboxServices::ReadResult{};
        };
        // The states appear only once the services have been loaded from the store; before that
        // State gives null and the tests would dereference it. Kind 0 is the contacts, kind 1 the
        // calendars.
        EXPECT_TRUE(WaitUntil([this] { return State(0) && State(1); }));
    }
    // The live state of account 0, shared with the window, so a test can also change it. Stored
    // below gives the saved side of the same service.
    std::shared_ptr<ServiceState> State(int kind) const { return w->Services().Sources().State(0, kind); }
    QWidget* Page() {
        // Goes to the page again on each call, so a test that needs current widgets calls it once
        // more instead of keeping old pointers. The returned root is the whole window.
        w->Go(pages::kStatus);
        QCoreApplication::processEvents();
        return w;
    }
    DavService Stored(int kind) const {
        // Opens the database through a cache of its own, after dropping the pooled connections, so
        // the answer comes from what was written and not from the window's memory.
        ConnectionPool::ClearAll();
        return AccountCache(LiveWindow::Profile()).GetDav(0, kind);
    }
};

// An account is told apart as Google or Microsoft by these server names; user name and address
// stay those of the test account.
tarnwick::Profile Provider(std::string_view imap, std::string_view smtp, int port, bool startTls) {
    tarnwick::Profile p = testing::Account("dana");
    p.Incoming = Endpoint{std::string(imap), 993, false, p.Address};
    p.Outgoing = Endpoint{std::string(smtp), port, startTls, p.Address};
    return p;
}

TEST(AccountServices, APlainAccountWithBothOffShowsItsServersAndTheirRule) {
    StatusWindow window(testing::Account("alice"));
    QWidget* page = window.Page();
    OptionSwitch* contacts = SwitchIn(page, "SyncContacts");
    ASSERT_NE(contacts, nullptr);
    EXPECT_EQ(contacts->accessibleName(), "Contacts");
    EXPECT_EQ(contacts->accessibleDescription(), "CardDAV · Désactivé");
    EXPECT_EQ(SwitchIn(page, "SyncCalendar")->accessibleDescription(), "CalDAV · Désactivé");
    EXPECT_TRUE(Shows(page, "Écriture selon les droits CardDAV et CalDAV"));
    EXPECT_EQ(page->findChild<QAbstractButton*>("ChooseAgendas"), nullptr);
}

TEST(AccountServices, SwitchingACalendarOnStoresItAndSyncsItAtOnce) {
    StatusWindow window(testing::Account("alice"));
    QTest::mouseClick(SwitchIn(window.Page(), "SyncCalendar"), Qt::LeftButton);
    // The counter rises once the sync reads the service. By then the choice has to be in memory
    // and in the store, and the contacts have to be untouched.
    ASSERT_TRUE(WaitUntil([&] { return window.reads > 0; }));
    EXPECT_TRUE(window.State(1)->Enabled);
    EXPECT_TRUE(window.Stored(1).Enabled);
    EXPECT_FALSE(window.Stored(0).Enabled);
}

TEST(AccountServices, ARefusedWriteLeavesTheSwitchAndTheStoreAsTheyWere) {
    StatusWindow window(testing::Account("alice"));
    {
        SqliteConnection c = window.w->Store()->Open(false);
        // The trigger belongs to the database and not to this connection, so it also meets the
        // window's own write and makes any insert into dav fail.
        c.Execute("CREATE TRIGGER refuse_dav BEFORE INSERT ON dav BEGIN SELECT RAISE(ABORT,'refused'); END");
    }
    window.ClearNotices();
    QTest::mouseClick(SwitchIn(window.Page(), "SyncCalendar"), Qt::LeftButton);
    // The refusal is known only after the write was tried, so the notice is waited for, and
    // searched among the others because another card may be shown.
    ASSERT_TRUE(WaitUntil([&] {
        const auto shown = window.Captions();
        return std::find(shown.begin(), shown.end(), "Enregistrement du réglage impossible.") != shown.end();
    }));
    EXPECT_FALSE(window.State(1)->Enabled);
    EXPECT_FALSE(window.Stored(1).Enabled);
    EXPECT_EQ(window.reads, 0) << "no sync of a service that was not switched on";
    // The page is drawn again to show that the switch falls back to the stored value instead of
    // keeping the clicked one.
    EXPECT_EQ(SwitchIn(window.Page(), "SyncCalendar")->accessibleDescription(), "CalDAV · Désactivé");
}

TEST(AccountServices, SwitchingACalendarOnAgainstRadicaleStoresItAndReadsItsEvents) {
    testing::TestCa authority;
    testing::RadicalePeer radicale({{"alice", "secret"}}, authority.Issue("radicale", {std::string("DNS:") + testing::kDavHost}));
    // Sends the DAV host's port 443 to the local peer and trusts its authority. As a destructor
    // does the undoing, it also happens when an assertion leaves the test early.
    struct Routed {
        explicit Routed(const testing::TestCa& ca, int port) {
            ProviderHttp::TrustForTests(ca.AuthorityPem());
            ProviderHttp::RouteForTests(testing::kDavHost, 443, port);
        }
        // The rest of the program speaks to the fake sync service under its own authority.
        ~Routed() {
            ProviderHttp::RouteForTests(testing::kDavHost, 443, 0);
            ProviderHttp::TrustForTests(cloud_test::TestCertificates::Get().Ca());
        }
    } routed(authority, radicale.Port());
    // Opens up the suite's helpers through using declarations. They are called on the type, and no
    // object of it is made.
    struct Other : testing::DavRadicaleSuite {
        using DavRadicaleSuite::MakeCalendar;
        using DavRadicaleSuite::Put;
        void TestBody() override {}
    };
    Other::MakeCalendar("alice", "work", {"VEVENT"});
    for (const char* uid : {"one", "two"}) Other::Put("alice", std::string("work/") + uid + ".ics", testing::Event(uid, uid));

    // Declared after routed and so destroyed before it: the window does not outlive the route and
    // the authority its reads depend on.
    StatusWindow window(testing::DavProfile(), "secret");
    // Puts the real read back over the counting one that the constructor has set, so this test
    // does go through CalDAV.
    window.w->ServicesFeature().readService = InboxServices::ReadService;
    QTest::mouseClick(SwitchIn(window.Page(), "SyncCalendar"), Qt::LeftButton);
    // Two events were put on the server, so a count of 2 means that the whole calendar was read.
    // The status text is shown when the wait fails and may itself be missing, hence the check for
    // null.
    ASSERT_TRUE(WaitUntil([&] { return window.State(1)->Status && window.State(1)->Status->Count == 2; }, 60'000))
        << (window.State(1)->Status ? window.State(1)->Status->Text : std::string());
    const DavService stored = window.Stored(1);
    EXPECT_TRUE(stored.Enabled);
    EXPECT_EQ(stored.Items.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] {
        window.Page();
        OptionSwitch* shown = SwitchIn(window.w, "SyncCalendar");
        // Only the start is compared, since the description goes on after the count.
        return shown && shown->isChecked() && shown->accessibleDescription().startsWith("CalDAV · 2 élément(s)");
    }));
}

TEST(AccountServices, SwitchingOffDuringItsSyncCancelsItAndShowsDisabled) {
    StatusWindow window(testing::Account("alice"));
    const auto state = window.State(0);
    state->Enabled = true;
    // A run that exists only as its stop source. The test keeps a second reference, because the
    // controller lets go of its own when it cancels.
    auto running = std::make_shared<std::stop_source>();
    state->Running = running;
    state->Status = ServiceStatus::Fixed("Synchronisation…");
    QTest::mouseClick(SwitchIn(window.Page(), "SyncContacts"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !state->Running; }));
    EXPECT_TRUE(running->stop_requested());
    EXPECT_FALSE(window.Stored(0).Enabled);
    // Looks in the window without going to the page again, so the text can only change through the
    // window's own redraw.
    ASSERT_TRUE(WaitUntil([&] {
        OptionSwitch* shown = SwitchIn(window.w, "SyncContacts");
        return shown && shown->accessibleDescription() == "CardDAV · Désactivé";
    }));
}

TEST(AccountServices, AFlipWhileAJobHoldsTheBookIsRefusedAndChangesNothing) {
    StatusWindow window(testing::Account("alice"));
    window.ClearNotices();
    // Marks account 0, kind 1, as held by a job; the calendar switch is the one that meets it.
    window.w->Jobs().JobSources.insert({0, 1});
    QTest::mouseClick(SwitchIn(window.Page(), "SyncCalendar"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The start-up mail check may still show its own card beside it.
    const std::vector<std::string> captions = window.Captions();
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "Une opération est en cours sur ce carnet ou calendrier."), 1);
    EXPECT_FALSE(window.State(1)->Enabled);
    // Found is the stronger check: not even a row saying "off" may have been written by the
    // refused flip.
    EXPECT_FALSE(window.Stored(1).Found);
    EXPECT_EQ(window.reads, 0);
}

TEST(AccountServices, AGoogleCalendarCountsItsAgendasItems) {
    StatusWindow window(Provider(GoogleMail::kImapHost, GoogleMail::kSmtpHost, 465, false), "");
    OrganizerSources& sources = window.w->Services().Sources();
    const auto state = window.State(1);
    state->Enabled = true;
    state->Items.resize(40);
    for (const int agenda : {organizer::kAgendaBase + 1, organizer::kAgendaBase + 2}) {
        // The 0 is the account that owns the agenda. Its items live under the agenda's own number,
        // so they are not part of the account's calendar state.
        sources.RemoteAgendas[agenda] = {RemoteAgenda{}, 0};
        auto agendaState = std::make_shared<ServiceState>();
        agendaState->Enabled = true;
        agendaState->Items.resize(10);
        sources.Services[{agenda, organizer::kCalendars}] = agendaState;
    }
    std::unique_ptr<QWidget> block(window.w->SyncChoicesFeature().SyncChoices(0));
    ASSERT_NE(block, nullptr);
    // The number adds the main calendar and both agendas: 40 + 10 + 10 = 60. Counting the
    // account's own state alone would show 40.
    EXPECT_EQ(SwitchIn(block.get(), "SyncCalendar")->accessibleDescription(), "Agendas Google · 60 élément(s)");
    EXPECT_EQ(SwitchIn(block.get(), "SyncContacts")->accessibleDescription(), "Google Contacts · Désactivé");
    EXPECT_TRUE(Shows(block.get(), "Les modifications et suppressions sont synchronisées dans les deux sens."));
}

TEST(AccountServices, ADisabledMicrosoftServiceStillSyncingOffersToCancelIt) {
    StatusWindow window(Provider(MicrosoftMail::kImapHost, MicrosoftMail::kSmtpHost, 587, true), "");
    const auto state = window.State(1);
    auto running = std::make_shared<std::stop_source>();
    // Enabled is left off while a run exists, as when a service is being read before it counts as
    // switched on.
    state->Running = running;
    std::unique_ptr<QWidget> block(window.w->SyncChoicesFeature().SyncChoices(0));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Shows(block.get(), "Synchronisation…"));
    // The run takes the place of the switch, so the service can be cancelled but not flipped. The
    // contacts have no run and keep theirs.
    EXPECT_EQ(SwitchIn(block.get(), "SyncCalendar"), nullptr);
    EXPECT_EQ(SwitchIn(block.get(), "SyncContacts")->accessibleDescription(), "Microsoft Graph · Désactivé");
    auto* cancel = block->findChild<QAbstractButton*>("SyncCalendarCancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->accessibleName(), "Annuler");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(running->stop_requested());
}

TEST(AccountServices, AMicrosoftCalendarSwitchedOffForgetsItsRunItsAgendasAndItsPendingAuthorization) {
    StatusWindow window(Provider(MicrosoftMail::kImapHost, MicrosoftMail::kSmtpHost, 587, true), "");
    OrganizerSources& sources = window.w->Services().Sources();
    const auto state = window.State(1);
    state->Enabled = true;
    // Denied together with a run is the case to settle first: both call for a button, and the run
    // has the priority.
    state->Denied = true;
    state->Items.resize(5);
    auto running = std::make_shared<std::stop_source>();
    state->Running = running;
    const int agenda = organizer::kAgendaBase + 1;
    sources.RemoteAgendas[agenda] = {RemoteAgenda{}, 0};
    sources.Services[{agenda, organizer::kCalendars}] = std::make_shared<ServiceState>();
    std::unique_ptr<QWidget> block(window.w->SyncChoicesFeature().SyncChoices(0));
    // Enabled, still waiting for its authorization while it syncs: only the run's cancel is offered.
    EXPECT_NE(block->findChild<QAbstractButton*>("SyncCalendarCancel"), nullptr);
    running = std::make_shared<std::stop_source>();
    state->Running.reset();
    // A block shows the state of the moment it was built, hence the rebuild. With the run gone and
    // Denied still set, the button for the authorization appears.
    block.reset(window.w->SyncChoicesFeature().SyncChoices(0));
    EXPECT_NE(block->findChild<QAbstractButton*>("SyncCalendarAllow"), nullptr);
    // A run is put back so that switching off also has something to stop.
    state->Running = running;

    window.w->SyncChoicesFeature().FlipService(0, organizer::kCalendars, false);
    // Only Enabled is waited for. The checks after it do not wait again, so the run, the denial,
    // the items and the agendas have to be gone by the time it turns false.
    ASSERT_TRUE(WaitUntil([&] { return !state->Enabled; }));
    EXPECT_TRUE(running->stop_requested());
    EXPECT_FALSE(state->Running);
    EXPECT_FALSE(state->Denied);
    EXPECT_TRUE(state->Items.empty());
    EXPECT_TRUE(sources.AgendasOf(0).empty());
    // Switching off is saved as a row that says so, not by removing the row.
    EXPECT_TRUE(window.Stored(1).Found);
    EXPECT_FALSE(window.Stored(1).Enabled);
}

TEST(AccountServices, OnTheCustomisationPageAFlipWritesNothingToTheProfile) {
    StatusWindow window(testing::Account("alice"));
    AccountForm& form = window.w->AccountFormFeature().Form();
    // The account being set up (the servers' test passed) with its detected services.
    form.AccountIndex = -1;
    form.VerifiedProfile = testing::Account("bob");
    form.VerifiedSecret = AccountSecret(nullptr, nullptr, "pw", "pw");
    // The first value is the choice and the second the detection. They are crossed on purpose, off
    // but detected and on but not detected, to show that the description follows the detection and
    // not the switch.
    form.ServiceChoices[ServiceKind::Contacts] = ServiceEntry{false, true, {}};
    form.ServiceChoices[ServiceKind::Calendar] = ServiceEntry{true, false, {}};
    window.w->Go(pages::kCustomise);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shows(window.w, "Synchroniser"));
    OptionSwitch* contacts = SwitchIn(window.w, "SyncContacts");
    ASSERT_NE(contacts, nullptr);
    EXPECT_EQ(contacts->accessibleDescription(), "CardDAV · Détecté");
    EXPECT_EQ(SwitchIn(window.w, "SyncCalendar")->accessibleDescription(), "CalDAV · Non détecté");
    QTest::mouseClick(contacts, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.ServiceChoices[ServiceKind::Contacts].Enabled);
    // Looked up again because the redraw may have destroyed the switch that was clicked.
    ASSERT_NE(SwitchIn(window.w, "SyncContacts"), nullptr);
    EXPECT_TRUE(SwitchIn(window.w, "SyncContacts")->isChecked()) << "the page was drawn again";
    // Nothing can be waited for when nothing should happen. Letting the pool run dry and handling
    // its answers gives a wrong write the time to show before the store is read.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // Account 0 is alice, already in the profile: a flip meant for bob must not end up in that
    // account's services.
    EXPECT_FALSE(window.Stored(0).Found);
    EXPECT_EQ(window.reads, 0);
}

}  // namespace
}  // namespace tarnwick
