// The choice of Microsoft contact folders on the real window offscreen, against the fake identity
// platform and the fake Graph (its folders with "childFolders"): a stored folder the server no longer
// reports stays listed, checked and stored; a stored list changed by another window while the dialog was
// open stores nothing; a second request for the account opens no second dialog; an account without any
// folder, a busy window and a listing past its 90 s limit get their notices and no dialog; unchecking a folder drops its contacts from the list at once and
// syncs the book; the synchronisation choices' button opens the dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include "calendar/InboxServices.h"
#include "cloud/SyncChoices.h"
#include "contacts/ContactFolders.h"
#include "contacts/tests/ContactPane.h"
#include "graph/tests/GraphSuite.h"
#include "layout/Theme.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/tests/LiveWindow.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;

class ContactFolderChoice : public testing::GraphSuite {
protected:
    void Open(const json& folders, const std::vector<MicrosoftContactFolder>& stored, json contacts = json::object()) {
        if (!contacts.contains("")) contacts[""] = json::array();
        graph_->Configure({{"user", kAnne}, {"folders", folders}, {"contacts", contacts}});
        StoreSignedIn(live.Profile());
        AccountCache(live.Profile()).SaveContactFolders(kAccount, stored);
        ConnectionPool::ClearAll();
        inbox = testing::OpenContacts(live);
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(Idle());
        Folders().runDialog = [this](ContactFolderDialog& dialog) {
            ++dialogs;
            Shots(dialog);
            return answer ? answer(dialog) : false;
        };
    }
    ~ContactFolderChoice() override { live.Close(); }

    ContactFolders& Folders() const { return inbox->ContactFoldersFeature(); }
    bool Idle() const {
        return WaitUntil([this] {
            const auto state = inbox->Services().Sources().State(kAccount, organizer::kBooks);
            return state && state->Enabled && !state->Running;
        }, 60'000);
    }
    // Runs the dialog of the account to its end.
    bool Choose() const {
        bool done = false;
        Folders().ChooseContactFolders(kAccount, [&] { done = true; });
        return WaitUntil([&] { return done; }, 60'000);
    }
    std::vector<MicrosoftContactFolder> Stored() const { return inbox->Store()->ContactFolders(kAccount); }
    bool Noticed(const std::string& text) const { return testing::Noticed(live, text); }
    static std::vector<std::pair<std::string, bool>> Boxes(const ContactFolderDialog& dialog) {
        std::vector<std::pair<std::string, bool>> boxes;
        for (const QCheckBox* box : dialog.Boxes()) boxes.emplace_back(box->accessibleName().toStdString(), box->isChecked());
        return boxes;
    }
    // The dialog for review, light and dark, where a folder is given in TARNWICK_CONTACT_SHOTS.
    void Shots(ContactFolderDialog& dialog) const {
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        if (!folder || shot) return;
        shot = true;
        dialog.show();
        QTest::qWait(100);
        dialog.grab().save(QString(folder) + "/folders-510-light.png");
        dialog.hide();
        inbox->SetVariant(ThemeVariant::Dark);
        const std::vector<FolderRow> rows = {{{"F2", "Amis"}, false}, {{"F9", "Ancien"}, true}, {{"F1", "Clients"}, false}};
        ContactFolderDialog dark(*inbox, "anne@contoso.example", rows, {"F1", "F9"}, inbox);
        dark.show();
        QTest::qWait(100);
        dark.grab().save(QString(folder) + "/folders-510-dark.png");
        inbox->SetVariant(ThemeVariant::Light);
    }

    testing::LiveWindow live;
    Inbox* inbox = nullptr;
    int dialogs = 0;
    inline static bool shot = false;
    std::function<bool(ContactFolderDialog&)> answer;
};

const json kFolders = json::array({{{"id", "F1"}, {"displayName", "Clients"}}, {{"id", "F2"}, {"displayName", "Amis"}}});

TEST_F(ContactFolderChoice, AStoredFolderTheServerLacksStaysCheckedAndStored) {
    Open(kFolders, {{"F1", "Clients"}, {"F9", "Ancien"}});
    std::vector<std::pair<std::string, bool>> shown;
    answer = [&](ContactFolderDialog& dialog) {
        shown = Boxes(dialog);
        return true;
    };
    ASSERT_TRUE(Choose());
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Amis", false}, {"Ancien · Indisponible", true}, {"Clients", true}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Stored(), (std::vector<MicrosoftContactFolder>{{"F1", "Clients"}, {"F9", "Ancien"}}));

    // Unchecked, it goes; a newly checked one is stored under the server's name.
    answer = [&](ContactFolderDialog& dialog) {
        dialog.Boxes()[0]->setChecked(true);
        dialog.Boxes()[1]->setChecked(false);
        return true;
    };
    ASSERT_TRUE(Choose());
    EXPECT_EQ(Stored(), (std::vector<MicrosoftContactFolder>{{"F1", "Clients"}, {"F2", "Amis"}}));
    EXPECT_EQ(dialogs, 2);
}

TEST_F(ContactFolderChoice, AStoredListChangedMeanwhileStoresNothing) {
    Open(kFolders, {{"F1", "Clients"}});
    const std::vector<MicrosoftContactFolder> other = {{"F2", "Amis"}};
    answer = [&](ContactFolderDialog& dialog) {
        // Another window of the profile saves its own choice while this dialog is open.
        AccountCache(live.Profile()).SaveContactFolders(kAccount, other);
        dialog.Boxes()[1]->setChecked(false);
        return true;
    };
    ASSERT_TRUE(Choose());
    EXPECT_TRUE(Noticed("Attendez la fin de l’opération en cours."));
    EXPECT_EQ(Stored(), other);
}

TEST_F(ContactFolderChoice, TwoRequestsForOneAccountOpenOneDialog) {
    Open(kFolders, {});
    int ended = 0;
    Folders().ChooseContactFolders(kAccount, [&] { ++ended; });
    Folders().ChooseContactFolders(kAccount, [&] { ++ended; });
    EXPECT_EQ(ended, 1);  // the second returned at once
    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }, 60'000));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(Folders().FolderDialogs.empty());
}

TEST_F(ContactFolderChoice, NoFolderAnywhereGivesTheNoticeAndNoDialog) {
    Open(json::array(), {});
    ASSERT_TRUE(Choose());
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(Noticed("Aucun dossier de contacts supplémentaire."));
}

TEST_F(ContactFolderChoice, ABusyWindowOrAListingPastItsLimitOpensNoDialog) {
    Open(kFolders, {{"F1", "Clients"}});
    inbox->Jobs().SavingEvent = true;
    ASSERT_TRUE(Choose());
    EXPECT_TRUE(Noticed("Attendez la fin de l’opération en cours."));
    inbox->Jobs().SavingEvent = false;
    // The listing's 90 s limit falls due at once.
    const auto after = inbox->ServicesFeature().after;
    inbox->ServicesFeature().after = [after](int ms, std::function<void()> due) {
        if (ms == 90'000) return due();
        after(ms, std::move(due));
    };
    ASSERT_TRUE(Choose());
    EXPECT_TRUE(Noticed("Impossible de charger ou d’enregistrer les dossiers de contacts."));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(Stored(), (std::vector<MicrosoftContactFolder>{{"F1", "Clients"}}));
}

TEST_F(ContactFolderChoice, UncheckingAFolderDropsItsContactsAtOnceAndSyncsTheBook) {
    Open(kFolders, {{"F1", "Clients"}},
         {{"", json::array({testing::GraphFake::Contact("C1", "Diane Principale")})},
          {"F1", json::array({testing::GraphFake::Contact("C5", "Félix Dossier")})}});
    ASSERT_TRUE(testing::SyncBooks(*inbox, kAccount));
    ASSERT_GE(testing::FindPerson(*inbox, "Félix Dossier", kAccount), 0);
    // The button of the account's card in the synchronisation choices opens the dialog.
    ASSERT_TRUE(inbox->SyncChoicesFeature().chooseContactFolders);
    bool synced = false;
    answer = [&](ContactFolderDialog& dialog) {
        EXPECT_EQ(Boxes(dialog)[1], (std::pair<std::string, bool>{"Clients", true}));
        dialog.Boxes()[1]->setChecked(false);
        // The list changes before the book's sync, which is held until the dialog's save has run.
        inbox->ServicesFeature().readService = [this, &synced](const InboxServices::ServiceRead& read,
                                                               std::stop_token stop) {
            // The list is the UI thread's: asked there.
            QMetaObject::invokeMethod(
                inbox, [this, &synced] { synced = testing::FindPerson(*inbox, "Félix Dossier", kAccount) < 0; },
                Qt::BlockingQueuedConnection);
            return InboxServices::ReadService(read, stop);
        };
        return true;
    };
    graph_->Server().ClearRequests();
    inbox->SyncChoicesFeature().chooseContactFolders(kAccount);
    ASSERT_TRUE(WaitUntil([&] { return dialogs == 1 && Folders().FolderDialogs.empty() && Idle(); }, 60'000));
    EXPECT_TRUE(synced);
    EXPECT_LT(testing::FindPerson(*inbox, "Félix Dossier", kAccount), 0);
    EXPECT_GE(testing::FindPerson(*inbox, "Diane Principale", kAccount), 0);
    EXPECT_EQ(Stored(), std::vector<MicrosoftContactFolder>{});
}

}  // namespace
}  // namespace tarnwick
