// The per-account settings pages on the real window, offscreen, against Dovecot: the notification
// switches and quiet hours save their keys, "Manuelle" hides the full-sync row, a POP3 account shows
// only its note, the account settings page puts the chosen account first and its conversation switch
// saves its key and reloads the list, the folders page lists the special folders first, and the
// remote-image cards of the advanced page store the protection level and the permissions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>

#include "shell/ListView.h"
#include "router/InboxPages.h"
#include "settings/InboxAccountPages.h"
#include "settings/InboxMailSettings.h"
#include "shell/tests/LiveWindow.h"
#include "sidebar/InboxFolderTree.h"
#include "store/AccountCache.h"
#include "store/Sqlite.h"
#include "support/KeyringPeer.h"
#include "check/InboxCheck.h"
#include "check/MailPreferences.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

struct SettingsWindow : LiveWindow {
    // Lets the thread pool's answers arrive and the replaced pages go.
    void Settle() const {
        for (int i = 0; i < 3; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <class T = QWidget>
    T* Find(const QString& name) const {
        Settle();
        QWidget* page = inbox->ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
    void Open(int page) {
        inbox->Go(page);
        Settle();
    }
    std::int32_t StoredValue(const std::string& key) const {
        Settle();
        const auto all = inbox->Store()->LoadPreferences();
        const auto found = all.find(key);
        return found == all.end() ? -1 : found->second;
    }
    // The cards of the page, light and dark, as PNG under $TARNWICK_SHOTS when that is set.
    void Shot(const std::string& name) const {
        const char* dir = std::getenv("TARNWICK_SHOTS");
        QWidget* level = Find("MailProtectionLevel");
        if (!dir || !level) return;
        for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
            inbox->SetVariant(variant, true);
            Settle();
            QWidget* page = inbox->ScreenContent()->findChild<QWidget*>("AdvancedPage");
            if (!page) return;
            QImage picture(page->size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            page->render(&picture);
            picture.save(QString::fromStdString(std::string(dir) + "/" + name + (variant == ThemeVariant::Dark ? "-dark" : "") + ".png"));
        }
        inbox->SetVariant(ThemeVariant::Light, true);
        Settle();
    }
    bool HasCaption(const std::string& text) const {
        for (const std::string& c : Captions())
            if (c == text) return true;
        return false;
    }
};

void LeaveField(QLineEdit* field, const QString& text) {
    field->setText(text);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(field, &out);
}

TEST(AccountSettings, ClockFieldsReadOnlyTwoDigitTwentyFourHourTimes) {
    const struct {
        const char* text;
        std::optional<int> minutes;
    } cases[] = {{"08:00", 480}, {"  08:00 ", 480}, {"23:59", 1439}, {"00:00", 0}, {"8:00", std::nullopt},
                 {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"", std::nullopt}, {"0800", std::nullopt},
                 {"08:00:00", std::nullopt}, {"٠٨:٠٠", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(InboxMailSettings::ParseClock(QString::fromUtf8(c.text)), c.minutes) << c.text;
    EXPECT_EQ(InboxMailSettings::FullSyncLabel(30).toStdString(), "30 min");
    EXPECT_EQ(InboxMailSettings::FullSyncLabel(120).toStdString(), "2 h");
    EXPECT_EQ(InboxMailSettings::DatabaseSize(1, 1572864).toStdString(), "1.5 MB");
}

TEST(AccountSettings, FoldersListSpecialFoldersFirstThenUserFoldersIgnoringCase) {
    std::vector<MailFolder> folders;
    for (auto [path, view] : {std::pair{"Zèbre", 101}, {"Sent", 1}, {"archives", 102}, {"INBOX", 0}, {"Projets", 103}}) {
        MailFolder f;
        f.Path = path;
        f.View = static_cast<FolderSlot>(view);
        folders.push_back(f);
    }
    InboxAccountPages::OrderFolders(folders);
    std::vector<std::string> paths;
    for (const MailFolder& f : folders) paths.push_back(f.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Sent", "archives", "Projets", "Zèbre"}));
}

TEST(AccountSettings, NotificationsAndSynchronisationSaveTheAccountsKeys) {
    SettingsWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob", true), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    w.ClearNotices();

    // The second account's alerts: "private" off is saved under its own index.
    inbox.Pages().settingsAccount = 1;
    w.Open(kAlerts);
    ASSERT_NE(w.Find("AlertsPage"), nullptr);
    auto* hide = w.Find<QAbstractButton>("MailPrivate");
    ASSERT_NE(hide, nullptr);
    EXPECT_TRUE(hide->isChecked());
    hide->click();
    EXPECT_EQ(w.StoredValue("mail.1.private"), 0);
    EXPECT_EQ(w.StoredValue("mail.0.private"), -1);
    EXPECT_FALSE(inbox.CheckFeature().AccountPreferences()[1].Switch("private", true));
    ASSERT_NE(w.Find<QAbstractButton>("MailPrivate"), nullptr);
    EXPECT_FALSE(w.Find<QAbstractButton>("MailPrivate")->isChecked()) << "the rebuilt page shows the new state";

    // Quiet hours: a one-digit hour and the other bound's time are refused; spaces are trimmed.
    auto* from = w.Find<QLineEdit>("QuietFrom");
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->text().toStdString(), "20:00");
    LeaveField(from, "8:00");
    EXPECT_EQ(from->text().toStdString(), "20:00");
    EXPECT_TRUE(w.HasCaption("Indiquez deux heures différentes au format 24 h, par exemple 20:00 et 08:00."));
    LeaveField(from, "08:00");
    EXPECT_EQ(from->text().toStdString(), "20:00") << "equal to the end of the quiet hours";
    LeaveField(from, " 21:30 ");
    EXPECT_EQ(from->text().toStdString(), "21:30");
    EXPECT_EQ(w.StoredValue("mail.1.from"), 21 * 60 + 30);
    EXPECT_EQ(inbox.CheckFeature().AccountPreferences()[1].From, 21 * 60 + 30);

    // The test button shows the notice the settings make: the sender is named now.
    w.ClearNotices();
    w.Find<QAbstractButton>("TestMailAlert")->click();
    EXPECT_TRUE(w.HasCaption("Nouveau message de Camille Laurent"));

    // A POP3 account's advanced page shows only its note.
    w.Open(kAdvanced);
    EXPECT_NE(w.Find("PopSyncNote"), nullptr);
    EXPECT_EQ(w.Find("ImapFallback"), nullptr);

    // The IMAP account: "Manuelle" hides the full-sync row, "15 min" shows it again.
    inbox.Pages().settingsAccount = 0;
    w.Open(kAdvanced);
    auto* rate = w.Find<QComboBox>("ImapFallback");
    ASSERT_NE(rate, nullptr);
    EXPECT_NE(w.Find("FullSyncRow"), nullptr);
    EXPECT_NE(w.Find<QLabel>("DatabaseSize")->text().toStdString().find(" Mo"), std::string::npos);
    rate->setCurrentIndex(3);
    EXPECT_EQ(w.Find("FullSyncRow"), nullptr);
    EXPECT_EQ(w.StoredValue("mail.0.rate"), 3);
    EXPECT_EQ(inbox.CheckFeature().AccountPreferences()[0].Rate, 3);
    w.Find<QComboBox>("ImapFallback")->setCurrentIndex(1);
    ASSERT_NE(w.Find("FullSyncRow"), nullptr);
    w.Find<QComboBox>("ImapFullSync")->setCurrentIndex(5);
    EXPECT_EQ(w.StoredValue("mail.0.fullSyncMinutes"), 60);
    EXPECT_EQ(inbox.CheckFeature().AccountPreferences()[0].FullSyncMinutes, 60);
}

TEST(AccountSettings, AccountPageAndFolderList) {
    MailPeers& peers = MailPeers::Get();
    for (const char* folder : {"Projets", "archives", "Zèbre"})
        peers.dovecot.Doveadm({"mailbox", "create", "-u", "carol@example.test", folder});
    peers.Deliver("carol@example.test", "c1");
    peers.Deliver("carol@example.test", "c2");
    peers.Deliver("carol@example.test", "Re: c1");
    SettingsWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("carol"), "secret"}, {Account("bob", true), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());

    // The chosen account's card comes first, then the others in account order.
    inbox.Pages().settingsAccount = 1;
    w.Open(kStatus);
    QWidget* page = w.Find("StatusPage");
    ASSERT_NE(page, nullptr);
    // Titled as the menu entry and the notices that send the user here name it.
    QStringList texts;
    for (auto* label : page->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("État des comptes")) << texts.join(" | ").toStdString();
    std::vector<QString> cards;
    for (QWidget* child : page->findChildren<QWidget*>(QRegularExpression("^AccountCard\\d$")))
        cards.push_back(child->objectName());
    EXPECT_EQ(cards, (std::vector<QString>{"AccountCard1", "AccountCard0", "AccountCard2"}));
    EXPECT_NE(w.Find<QLabel>("AccountStatus1")->text().toStdString().find("nouveau(x)"), std::string::npos);

    // Grouping on for carol: saved, kept in the window's copy, the list reloaded and a check run.
    const int loads = inbox.List().LoadGeneration();
    auto* group = w.Find<QAbstractButton>("GroupConversations1");
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->isChecked());
    const int checks = inbox.CheckFeature().ChecksEnded();
    group->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.CheckFeature().ChecksEnded() > checks && !inbox.CheckFeature().Receiving(); }, 30'000));
    EXPECT_EQ(w.StoredValue("mail.1.conversations"), 1);
    EXPECT_EQ(inbox.StoredPreferences().at("mail.1.conversations"), 1);
    EXPECT_GT(inbox.List().LoadGeneration(), loads);
    // Off again: 0 is saved.
    w.Open(kStatus);
    w.Find<QAbstractButton>("GroupConversations1")->click();
    EXPECT_EQ(w.StoredValue("mail.1.conversations"), 0);

    // The folders page: special folders first, then the user folders by name, letter case ignored.
    w.Open(kFolders);
    ASSERT_TRUE(WaitUntil([&] { return w.Find("FolderList") && !w.Find("FolderList")->findChildren<QAbstractButton*>().empty(); }, 10'000));
    std::vector<std::string> order;
    for (QAbstractButton* row : w.Find("FolderList")->findChildren<QAbstractButton*>())
        order.push_back(row->objectName().toStdString());
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    ASSERT_LT(at("FolderINBOX"), static_cast<long>(order.size()));
    EXPECT_LT(at("FolderINBOX"), at("Folderarchives"));
    EXPECT_LT(at("Folderarchives"), at("FolderProjets"));
    EXPECT_LT(at("FolderProjets"), at("FolderZèbre"));
    // Pin and colour in a row: both show at once, on the page too, and the store ends with the last.
    FolderSlot projets = FolderSlot::Inbox;
    for (const MailFolder& f : inbox.Store()->Folders())
        if (f.Account == 1 && f.Path == "Projets") projets = f.View;
    ASSERT_GE(SlotNumber(projets), 100);
    inbox.FolderTree().CustomizeFolder(projets, std::string("#DC2626"), false);
    inbox.FolderTree().CustomizeFolder(projets, std::string("#DC2626"), true);
    EXPECT_EQ(inbox.FolderTree().FolderStyles().at(projets), (FolderStyle{std::string("#DC2626"), true})) << "before any write";
    ASSERT_TRUE(WaitUntil([&] {
        const auto stored = inbox.Store()->FolderStyles();
        return stored.count(projets) && stored.at(projets) == FolderStyle{std::string("#DC2626"), true};
    }));
    // A refused write brings the stored style back with a notice.
    {
        SqliteConnection c = inbox.Store()->Open(false);
        c.Execute("CREATE TRIGGER refuse_styles BEFORE INSERT ON folder_styles BEGIN SELECT RAISE(ABORT,'refused'); END");
    }
    w.ClearNotices();
    inbox.FolderTree().CustomizeFolder(projets, std::string("#16A34A"), false);
    EXPECT_EQ(inbox.FolderTree().FolderStyles().at(projets), (FolderStyle{std::string("#16A34A"), false}));
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& c : w.Captions())
            if (c.rfind("Impossible d’enregistrer la personnalisation du dossier. ", 0) == 0) return true;
        return false;
    }));
    EXPECT_EQ(inbox.FolderTree().FolderStyles().at(projets), (FolderStyle{std::string("#DC2626"), true}));
    {
        SqliteConnection c = inbox.Store()->Open(false);
        c.Execute("DROP TRIGGER refuse_styles");
    }

    // A click opens the folder in the list of that account.
    w.Find<QAbstractButton>("FolderProjets")->click();
    w.Settle();
    EXPECT_EQ(inbox.Page(), kList);

    // A POP3 account has no IMAP folders.
    inbox.Pages().settingsAccount = 2;
    w.Open(kFolders);
    ASSERT_TRUE(WaitUntil([&] { return w.Find("NoFolders") != nullptr; }, 10'000));
    EXPECT_EQ(w.Find<QLabel>("NoFolders")->text().toStdString(), "POP3 ne fournit pas de dossiers IMAP.");
}

TEST(AccountSettings, SampleFoldersAndSimulatedHealthWithoutAStore) {
    SettingsWindow w;
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start(false));
    w.Open(kFolders);
    ASSERT_NE(w.Find("SampleFolderAdd"), nullptr);
    // A name typed with spaces is saved trimmed; the same name again is refused.
    for (int round = 0; round < 2; ++round) {
        w.Find<QAbstractButton>("SampleFolderAdd")->click();
        auto* name = w.Find("SampleFolderName")->findChild<QLineEdit*>();
        ASSERT_NE(name, nullptr);
        name->setText("  Devis  ");
        w.Find<QAbstractButton>("SampleFolderSave")->click();
        w.Settle();
    }
    EXPECT_EQ(inbox.AccountPages().sampleFolders[std::clamp(inbox.Pages().settingsAccount, 0, 4)], (std::vector<QString>{"Devis"}));
    EXPECT_TRUE(w.HasCaption("Choisissez un nom unique."));
    EXPECT_NE(w.Find("SampleFolderEditor"), nullptr) << "the refused name leaves the editor open";
    EXPECT_NE(w.Find("SampleRename0"), nullptr) << "the saved folder shows under Clients";

    w.Open(kStatus);
    ASSERT_NE(w.Find("HealthPage"), nullptr);
    const auto shown = [&](const char* text) {
        for (QLabel* label : w.Find("HealthPage")->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(text)) return true;
        return false;
    };
    EXPECT_TRUE(shown("Vous êtes hors connexion"));
    w.Find<QAbstractButton>("HealthRetry")->click();
    w.Settle();
    EXPECT_TRUE(shown("Connexion rétablie"));
    EXPECT_TRUE(shown("À jour"));
}

// The remote-image cards: the protection level saves the account's key and the page follows it (no
// permission card under strict protection), the all-senders switch stores its rule, and each permitted
// domain has a row that removes it.
TEST(ImageSettingsWindow, LevelAndPermissionsAreStoredPerAccount) {
    SettingsWindow w;
    w.Seed({{Account("alice"), "secret"}});
    {
        AccountCache store(w.Profile());
        store.SetImagePreference(0, "news.example.com", ImageChoice::Domain);
        store.SetImagePreference(0, "shop.example.org", ImageChoice::Domain);
    }
    ConnectionPool::ClearAll();
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    inbox.Go(kAdvanced);

    auto* level = w.Find<QComboBox>("MailProtectionLevel");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->currentIndex(), 1) << "Standard without a stored level";
    ASSERT_NE(w.Find("ImagePrivacy"), nullptr);
    ASSERT_NE(w.Find<QAbstractButton>("Remove@news.example.com"), nullptr);
    w.Shot("image-settings");
    w.Find<QAbstractButton>("Remove@news.example.com")->click();
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"shop.example.org"}));
    EXPECT_EQ(w.Find("Remove@news.example.com"), nullptr) << "the page was drawn again";

    auto* everyone = w.Find<QAbstractButton>("AllSendersImages");
    ASSERT_NE(everyone, nullptr);
    EXPECT_FALSE(everyone->isChecked());
    everyone->click();
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"*", "shop.example.org"}));
    everyone->click();
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"shop.example.org"}));

    w.Find<QComboBox>("MailProtectionLevel")->setCurrentIndex(2);
    w.Settle();
    EXPECT_EQ(inbox.Store()->ImagePolicy(0, std::string("shop.example.org")),
              std::make_pair(MailProtectionLevel::Strict, ImageChoice::Once));
    EXPECT_EQ(w.Find("ImagePrivacy"), nullptr) << "no permissions to use under strict protection";
    EXPECT_EQ(w.Find<QComboBox>("MailProtectionLevel")->currentIndex(), 2);
    inbox.Store()->SetProtection(0, MailProtectionLevel::Basic);
    inbox.Go(kAdvanced);
    EXPECT_EQ(w.Find<QComboBox>("MailProtectionLevel")->currentIndex(), 0);
    EXPECT_NE(w.Find("ImagePrivacy"), nullptr);
}

}  // namespace
}  // namespace tarnwick
