// The cloud history of a local contact on the real window against the fake sync service: a profile in
// complete mode whose contact changed over twelve synchronisations lists its earlier versions ten a page
// with working paging, previews one and puts it back into the store and the contacts list; a window that
// moved on since the dialog opened, or an open contact editor, gets the conflict sentence and nothing
// changes; a busy window opens no dialog, and the wizard waits for a restore; the entries in the contact and event menus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "calendar/CalendarFile.h"
#include "calendar/CalendarLayout.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudHistory.h"
#include "cloud/CloudWizard.h"
#include "cloud/DeviceStore.h"
#include "shell/CloudView.h"
#include "cloud/tests/HostedFake.h"
#include "shell/CalendarView.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using cloud_test::HostedFake;

ContactCard Card(const std::string& name) { return ContactCard(ContactFields{{"FN", name}, {"EMAIL", "ada@example.test"}}); }

std::vector<QString> Texts(const QWidget* root) {
    std::vector<QString> texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) texts.push_back(label->text());
    return texts;
}
bool ShowsText(const QWidget* root, const QString& text) {
    const auto all = Texts(root);
    return std::any_of(all.begin(), all.end(), [&](const QString& t) { return t.contains(text); });
}

// A window in complete mode (no automatic sync: the tests run each synchronisation) whose local contact
// "ada" was written once per name, each followed by a synchronisation; the first before the window
// started.
struct HistoryWindow : testing::LiveWindow {
    Inbox* inbox_ = nullptr;
    DeviceIdentity self;

    explicit HistoryWindow(const std::vector<std::string>& names) {
        HostedFake::Get().fake.Reset();
        self = CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort).Register("Famille", "Mac");
        fs::create_directories(Profile());
        Seed({{testing::Account("alice"), "secret"}});
        // The first name is there when the window starts, so the contacts list shows it.
        {
            AccountCache store(Profile());
            store.SaveLocalContact("ada", Card(names.front()), false);
        }
        ConnectionPool::ClearAll();
        DeviceState state = cloud_test::CompleteMode(self);
        state.Automatic = false;
        DeviceStore::Save(Profile() / DeviceStore::kHostedFile, state);
        inbox_ = &Make();
        EXPECT_TRUE(Start(false));
        Sync();
        for (std::size_t i = 1; i < names.size(); ++i) {
            inbox_->Store()->SaveLocalContact("ada", Card(names[i]), false);
            Sync();
        }
    }
    void Sync() {
        CloudView& cloud = inbox_->Cloud();
        cloud.RunCloud([&cloud](CloudDone done) { cloud.SyncCloud(std::nullopt, std::nullopt, std::move(done)); }, false);
        ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }, 30'000));
        ASSERT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();
    }
    QDialog* Open(const QString& title = "Ada") {
        inbox_->History().ShowHistory(InboxHistory::kContacts, "ada", title);
        return inbox_->History().Dialog();
    }
    // The dialog's buttons of a name, once the body shows them.
    std::vector<QAbstractButton*> Buttons(const QString& name) const {
        std::vector<QAbstractButton*> found;
        if (QDialog* d = inbox_->History().Dialog())
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>(name)) found.push_back(b);
        return found;
    }
    bool Waits(const QString& name, std::size_t count = 1) const {
        return WaitUntil([&] { return Buttons(name).size() == count; }, 30'000);
    }
    bool Says(const QString& text) const {
        return WaitUntil([&] { return inbox_->History().Dialog() && ShowsText(inbox_->History().Dialog(), text); }, 30'000);
    }
    std::string StoredName() const {
        ConnectionPool::ClearAll();
        for (const auto& [id, card, favorite] : AccountCache(Profile()).LocalContacts())
            if (id == "ada") return card.Display();
        return {};
    }
};

TEST(CloudHistory, TenAPageAPreviewAndARestore) {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back("Ada " + std::to_string(i));
    HistoryWindow w(names);
    Inbox& inbox = *w.inbox_;
    ASSERT_TRUE(inbox.History().HasHistory(InboxHistory::kContacts));
    const auto listed = [&](const std::string& name) {
        const auto& people = inbox.Contacts().People();
        return std::any_of(people.begin(), people.end(), [&](const Person& p) { return p.LocalId == "ada" && p.Name == name; });
    };
    inbox.Go(pages::kContacts);
    ASSERT_TRUE(WaitUntil([&] { return listed("Ada 1"); }));
    const std::string longTitle(200, 'x');
    QDialog* dialog = w.Open(QString::fromStdString(longTitle));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Historique Cloud…");
    EXPECT_EQ(dialog->size(), QSize(520, 510));
    ASSERT_TRUE(w.Waits("HistoryPreview", 10)) << "eleven earlier versions: ten on the first page";
    EXPECT_TRUE(ShowsText(dialog, QString(180, 'x') + "…"));
    EXPECT_FALSE(w.Buttons("HistoryPrevious")[0]->isEnabled());
    ASSERT_TRUE(w.Buttons("HistoryNext")[0]->isEnabled());
    const std::vector<QString> first = Texts(dialog);
    const auto shot = [&](const char* name) {
        if (const char* dir = std::getenv("TARNWICK_CONTACT_SHOTS")) dialog->grab().save(QString(dir) + "/" + name + ".png");
    };
    shot("history-page");

    QTest::mouseClick(w.Buttons("HistoryNext")[0], Qt::LeftButton);
    ASSERT_TRUE(w.Waits("HistoryPreview", 1));
    EXPECT_TRUE(w.Buttons("HistoryPrevious")[0]->isEnabled());
    EXPECT_FALSE(w.Buttons("HistoryNext")[0]->isEnabled());
    QTest::mouseClick(w.Buttons("HistoryPrevious")[0], Qt::LeftButton);
    ASSERT_TRUE(w.Waits("HistoryPreview", 10));
    EXPECT_EQ(Texts(dialog), first) << "the same first page again";

    // The newest earlier version is the eleventh name.
    QTest::mouseClick(w.Buttons("HistoryPreview")[0], Qt::LeftButton);
    ASSERT_TRUE(w.Waits("HistoryRestore"));
    EXPECT_TRUE(ShowsText(dialog, "Ada 11"));
    EXPECT_TRUE(ShowsText(dialog, "Disponible jusqu’au "));
    EXPECT_TRUE(ShowsText(dialog, "Remplacer la fiche et son statut de favori par cette version ?"));
    shot("history-preview");
    QTest::mouseClick(w.Buttons("HistoryRestore")[0], Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return inbox.History().Dialog() == nullptr; }, 30'000)) << "closed on success";
    EXPECT_FALSE(inbox.Cloud().HistoryRestoring);
    EXPECT_EQ(w.StoredName(), "Ada 11");
    const auto captions = w.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(),
                        "Version restaurée sur cet appareil. Elle sera partagée à la prochaine synchronisation."),
              captions.end());
    EXPECT_TRUE(listed("Ada 11")) << "the row shows the restored card";
}

TEST(CloudHistory, AWindowThatMovedOnOrAnOpenEditorGetsTheConflictAndNothingChanges) {
    HistoryWindow w({"Ada 1", "Ada 2", "Ada 3"});
    Inbox& inbox = *w.inbox_;
    const QString conflict = "Synchronisez vos modifications puis rouvrez l’historique.";
    w.Open();
    ASSERT_TRUE(w.Waits("HistoryPreview", 2));
    // Another device's change came in meanwhile.
    inbox.Cloud().CurrentDevice->Revision += 1;
    QTest::mouseClick(w.Buttons("HistoryPreview")[0], Qt::LeftButton);
    EXPECT_TRUE(w.Says(conflict));
    inbox.Cloud().CurrentDevice->Revision -= 1;
    inbox.History().Dialog()->close();
    ASSERT_TRUE(WaitUntil([&] { return inbox.History().Dialog() == nullptr; }));

    w.Open();
    ASSERT_TRUE(w.Waits("HistoryPreview", 2));
    QTest::mouseClick(w.Buttons("HistoryPreview")[0], Qt::LeftButton);
    ASSERT_TRUE(w.Waits("HistoryRestore"));
    inbox.Contacts().EditingIndex = 0;
    QTest::mouseClick(w.Buttons("HistoryRestore")[0], Qt::LeftButton);
    EXPECT_TRUE(w.Says(conflict));
    EXPECT_TRUE(w.Buttons("HistoryClose")[0]->isEnabled());
    EXPECT_EQ(w.StoredName(), "Ada 3");
    inbox.Contacts().EditingIndex = -2;
    inbox.History().Dialog()->close();
}

TEST(CloudHistory, ABusyWindowOpensNoDialogAndAClosedOneLeavesNoTrace) {
    HistoryWindow w({"Ada 1", "Ada 2"});
    Inbox& inbox = *w.inbox_;
    inbox.Jobs().SavingEvent = true;
    w.ClearNotices();
    EXPECT_EQ(w.Open(), nullptr);
    EXPECT_EQ(w.Captions(), std::vector<std::string>{"Une autre opération est en cours."});
    inbox.Jobs().SavingEvent = false;

    // Closed while it loads: no notice and nothing changed.
    w.ClearNotices();
    QDialog* dialog = w.Open();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    QTest::qWait(300);
    EXPECT_TRUE(w.Captions().empty());
    EXPECT_EQ(w.StoredName(), "Ada 2");

    // While a restore runs, the wizard and the restore chooser wait.
    inbox.Cloud().HistoryRestoring = true;
    const int page = inbox.Wizard().CurrentWizardPage;
    inbox.Wizard().OpenWizard(8);
    inbox.Wizard().ChooseRestore();
    EXPECT_EQ(inbox.Wizard().CurrentWizardPage, page);
    inbox.Cloud().HistoryRestoring = false;

    // A device that does not keep its contacts in the vault has no history.
    inbox.Cloud().CurrentDevice->Parts = SyncParts::Calendars;
    EXPECT_FALSE(inbox.History().HasHistory(InboxHistory::kContacts));
    EXPECT_EQ(w.Open(), nullptr);
}

TEST(CloudHistory, TheContactAndEventMenusOfferItForThisDevicesRecordsOnly) {
    HistoryWindow w({"Ada 1"});
    Inbox& inbox = *w.inbox_;
    const auto entries = [](QMenu& menu) {
        std::vector<QString> texts;
        for (const QAction* a : menu.actions()) texts.push_back(a->text());
        return texts;
    };
    const std::vector<QString> history{"Historique Cloud…"};
    Person local{"Ada 1", "ada@example.test", false, std::nullopt, Card("Ada 1"), "ada"};
    Person remote{"Bob", "bob@example.test", false, 0, std::nullopt, std::nullopt};
    QMenu one, other, two;
    inbox.Contacts().hooks.ContactOptions(one, {local});
    inbox.Contacts().hooks.ContactOptions(other, {remote});
    inbox.Contacts().hooks.ContactOptions(two, {local, local});
    // The menu holds the other contact actions too (moves and copies): only the history entry is looked at.
    const auto offered = [&](QMenu& menu) {
        const auto texts = entries(menu);
        return std::count(texts.begin(), texts.end(), history[0]);
    };
    EXPECT_EQ(offered(one), 1);
    EXPECT_EQ(offered(other), 0);
    EXPECT_EQ(offered(two), 0);

    DavEntry event;
    event.Title = "Dentiste";
    event.Event = CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:e1\nDTSTAMP:20270101T000000Z\nSUMMARY:Dentiste\n"
                                                   "DTSTART:20270301T090000\nDTEND:20270301T100000\nEND:VEVENT"}),
                               std::nullopt, std::nullopt);
    QMenu here, there;
    inbox.Calendar().hooks.EventMenu(here, Appointment{-1, event});
    inbox.Calendar().hooks.EventMenu(there, Appointment{0, event});
    EXPECT_EQ(entries(here), history);
    EXPECT_TRUE(entries(there).empty());
}

TEST(CloudHistory, LabelsAndClippedTexts) {
    const OrganizerVersion version(42, std::string(64, 'A'), 1, 1'767'225'600, 1'769'817'600);
    EXPECT_TRUE(InboxHistory::Label(0, version).endsWith("  ·  #42"));
    EXPECT_TRUE(InboxHistory::Label(0, version).startsWith(InboxHistory::Date(0, version.Touched())));
    EXPECT_NE(InboxHistory::Date(0, version.Touched()), InboxHistory::Date(1, version.Touched())) << "the language's own form";
    EXPECT_EQ(InboxHistory::Clip(QString(180, 'a')), QString(180, 'a'));
    EXPECT_EQ(InboxHistory::Clip(QString(181, 'a')), QString(180, 'a') + "…");
}

}  // namespace
}  // namespace tarnwick
