// New contacts in a Microsoft account on the real window offscreen, against the fake identity platform
// and the fake Graph: the limited form, a creation whose answer is lost (the editor offers "Vérifier",
// which finds the contact without a second POST), a reservation younger than five minutes that only
// searches and an older one the user releases (the next save posts under a new operation id), a field
// Graph cannot hold that keeps the book, and the folder picker shown only with stored folders.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include "contacts/ContactDeletion.h"
#include "contacts/ContactMenu.h"
#include "contacts/ContactMove.h"
#include "contacts/ContactTrashPage.h"
#include "contacts/ContactEditor.h"
#include "contacts/tests/ContactPane.h"
#include "graph/tests/GraphSuite.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/ConnectionPool.h"
#include "contacts/tests/Shots.h"
#include "support/KeyringPeer.h"

// Creates, edits, copies and deletes contacts of a Microsoft account through the window's own
// widgets and hooks, then checks both what the window shows and which requests the fake Graph
// received. A test that needs rows gives them to the fake with Configure and syncs the book before
// it acts. The request log is shared by all steps of a test, so where it is cleared decides what a
// count of POST, PATCH or DELETE proves. The fixture answers the editor's question about a new
// attempt by itself, until a test removes that hook to meet the real dialog.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using nlohmann::json;

class ContactsGraph : public testing::GraphSuite {
protected:
    void SetUp() override {
        GraphSuite::SetUp();
        // Contacts are grouped under a folder key. The empty key is the main book: a contact
        // posted without a folder is read back from there in the first test.
        graph_->Configure({{"user", kAnne}, {"contacts", {{"", json::array()}}}});
        StoreSignedIn(live.Profile());
        ConnectionPool::ClearAll();
        inbox = testing::OpenContacts(live);
        ASSERT_TRUE(inbox);
        // The book must be enabled and its first sync over before the log is cleared below. A sync
        // still running would add its requests to those the test counts.
        ASSERT_TRUE(WaitUntil([this] {
            const auto state = inbox->Services().Sources().State(kAccount, organizer::kBooks);
            return state && state->Enabled && !state->Running;
        }, 60'000));
        // Stands in for the dialog and answers at once, inside the call. The counter lets a test
        // prove that the question was not asked.
        Editor().allowNewAttempt = [this](int, Guid, std::function<void(bool)> done) {
            ++asked;
            done(allow);
        };
        graph_->Server().ClearRequests();
    }

    ContactEditor& Editor() const { return inbox->Contacts().Editor(); }
    template <class T = QWidget>
    T* Shown(const QString& name) const {
        return testing::ShownChild<T>(*inbox, name, 3'000);
    }
    bool Absent(const QString& name) const { return testing::Absent(*inbox, name); }
    void Save() const { ASSERT_TRUE(testing::SaveContact(*inbox)); }
    bool Noticed(const std::string& text) const { return testing::Noticed(live, text); }
    // The operation ids the POSTs carried.
    static std::vector<std::string> PostedMarks() {
        std::vector<std::string> marks;
        for (const auto& request : graph_->Server().Requests())
            if (request.Method == "POST") {
                const json body = json::parse(request.Body);
                marks.push_back(body.at("singleValueExtendedProperties").at(0).at("value").get<std::string>());
            }
        return marks;
    }
    // A new contact for the Microsoft book, with its name typed.
    void NewForMicrosoft(const QString& name) {
        // The source has to be chosen before the form opens, because the form takes its book from
        // it. Without this line a new contact starts in book -1, as the folder test shows.
        inbox->Contacts().ContactSource = kAccount;
        Editor().EditPerson(-1);
        ASSERT_EQ(Editor().CreationBook, kAccount);
        auto* box = Shown<QLineEdit>("ContactFN");
        ASSERT_TRUE(box);
        box->setText(name);
    }
    int Find(const std::string& name) const { return testing::FindPerson(*inbox, name, kAccount); }

    testing::LiveWindow live;
    Inbox* inbox = nullptr;
    // How often the editor asked to release a reservation.
    int asked = 0;
    // The answer the fixture's hook gives to that question.
    bool allow = true;
};

TEST_F(ContactsGraph, ALostAnswerIsVerifiedWithoutASecondPost) {
    NewForMicrosoft("Anne Martin");
    // The limited form: two tabs, three e-mail inputs, one mobile.
    EXPECT_TRUE(Absent("ContactTab2"));
    testing::ContactShots(*inbox, "limited-new-0");
    EXPECT_EQ(Shown<QLabel>("ContactSaveLine")->text(),
              QString("Enregistrer demande l’autorisation de modifier les contacts Microsoft · ") + kAnne);
    Shown<QAbstractButton>("ContactTab1")->click();
    // The suffix counts from 0 and the first input has none: ContactEMAIL_2 is the third input,
    // which is read out as "E-mail 3".
    ASSERT_TRUE(Shown("ContactEMAIL_2"));
    EXPECT_EQ(Shown<QLineEdit>("ContactEMAIL_2")->accessibleName(), "E-mail 3");
    EXPECT_TRUE(Shown("ContactTEL"));
    testing::ContactShots(*inbox, "limited-new-1");

    // The answer of the POST is held past the save's limit: the contact landed, the window cannot know.
    Editor().timeLimit = [](std::chrono::seconds, std::stop_source source) {
        return DeadlineThread::Shared().After(std::chrono::milliseconds(500), std::move(source));
    };
    // The state is read, changed in one key and handed back, so that what the fake already holds
    // is kept.
    json state = graph_->State();
    state["delay"] = {{"POST", 2}};
    graph_->Configure(state);
    Save();
    EXPECT_TRUE(Noticed("Création non confirmée. Cliquez sur « Vérifier » pour rechercher la fiche sans la renvoyer."));
    EXPECT_TRUE(Editor().CreationUnconfirmed);
    EXPECT_EQ(asked, 0);  // younger than five minutes: no release offered
    EXPECT_EQ(Shown<QAbstractButton>("SaveContact")->accessibleName(), "Vérifier");
    // The book is locked while the creation is unconfirmed, since the search has to look where the
    // POST was sent.
    EXPECT_FALSE(Shown("ContactDestination")->isEnabled());
    // With the 500 ms of the save this makes about 2300 ms since the POST, enough for the held
    // creation to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    // Read again only after the wait. The earlier copy lacks the contact that has landed since,
    // and configuring the fake with it would lose that contact.
    state = graph_->State();
    state.erase("delay");
    graph_->Configure(state);
    // Gives the editor its real limits back, so that the search is not cut off after 500 ms as
    // well.
    Editor().timeLimit = [](std::chrono::seconds limit, std::stop_source source) {
        return DeadlineThread::Shared().After(limit, std::move(source));
    };

    // The same button now searches instead of posting. It finds the contact by what the first
    // attempt left behind, closes the editor and selects the row.
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    EXPECT_FALSE(Editor().CreationUnconfirmed);
    // The log has not been cleared since the first save, so a single mark covers both saves.
    EXPECT_EQ(PostedMarks().size(), 1u);
    ASSERT_EQ(graph_->State()["contacts"][""].size(), 1u);
    const int anne = Find("Anne Martin");
    ASSERT_GE(anne, 0);
    EXPECT_EQ(inbox->Contacts().SelectedPersonIndex(), anne);
}

TEST_F(ContactsGraph, AnOldReservationIsReleasedAndTheNextSavePostsAnew) {
    NewForMicrosoft("Bruno Petit");
    // A 503 does not tell whether the contact was created. The editor treats it like a lost answer
    // and keeps the reservation.
    graph_->Server().Answer("POST", "/v1.0/me/contacts", 503, R"({"error":{"code":"ServiceUnavailable"}})");
    Save();
    ASSERT_TRUE(Editor().CreationUnconfirmed);
    EXPECT_EQ(asked, 0);

    // Five minutes later, the search finds nothing: the user is asked and allows a new attempt.
    inbox->Store()->Open().Execute("UPDATE graph_contact_creates_v1 SET started=unixepoch()-300");
    // With no hook set, the editor shows its own dialog.
    Editor().allowNewAttempt = nullptr;
    // The button is clicked directly because this save stays in progress until the dialog is
    // answered, as Saving() confirms below.
    Shown<QAbstractButton>("SaveContact")->click();
    QDialog* dialog = nullptr;
    // The dialog appears only after the search has come back empty, so it is looked up again on
    // each pass until it is visible.
    ASSERT_TRUE(WaitUntil([&] {
        dialog = inbox->findChild<QDialog*>("AllowNewAttempt");
        return dialog && dialog->isVisible();
    }, 60'000));
    EXPECT_EQ(dialog->windowTitle(), "Nouveau contact");
    EXPECT_EQ(dialog->width(), 445);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    // Focus starts on the button that keeps the reservation. Releasing it takes a deliberate step
    // to the other button.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "KeepReservation");
    EXPECT_TRUE(Editor().Saving());
    dialog->findChild<QAbstractButton*>("AllowAttempt")->click();
    ASSERT_TRUE(WaitUntil([this] { return !Editor().Saving(); }, 10'000));
    // Allowing the attempt only deletes the reservation and posts nothing. The user has to save
    // once more, which leaves time to check the form.
    EXPECT_FALSE(Editor().CreationUnconfirmed);
    EXPECT_TRUE(Noticed("Vérifiez la fiche avant de relancer l’enregistrement."));
    EXPECT_EQ(inbox->Store()->Open().ScalarInt("SELECT count(*) FROM graph_contact_creates_v1"), 0);

    graph_->Configure(graph_->State());  // the refusal is gone
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    const auto marks = PostedMarks();
    // The refused POST is still in the log beside the new one. Two different ids show that the
    // second is a new operation and not a repeat of the first.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NE(marks[0], marks[1]);
    EXPECT_GE(Find("Bruno Petit"), 0);
}

TEST_F(ContactsGraph, AFieldGraphCannotHoldKeepsTheBookAndFoldersNeedStoredOnes) {
    Editor().EditPerson(-1);
    // -1 is this device's own book, where a new contact starts when no account has been selected.
    ASSERT_EQ(Editor().CreationBook, -1);
    auto* nickname = Shown<QLineEdit>("ContactNICKNAME");
    ASSERT_TRUE(nickname);
    nickname->setText("Nano");
    auto* books = Shown<QComboBox>("ContactDestination");
    ASSERT_TRUE(books);
    // The picker shows an account's label, or its address when the label is empty. findText gives
    // -1 when there is no such entry.
    const int microsoft = books->findText(QString::fromStdString(inbox->Accounts()[kAccount].Label.empty()
                                                                     ? inbox->Accounts()[kAccount].Address
                                                                     : inbox->Accounts()[kAccount].Label));
    ASSERT_GE(microsoft, 0) << books->count();
    // Changing the index runs the same handler as a choice by the user. The editor finds the
    // nickname filled in, refuses the change and leaves CreationBook at -1.
    books->setCurrentIndex(microsoft);
    EXPECT_TRUE(Noticed("Certains champs saisis ne sont pas pris en charge par Microsoft. Le carnet sélectionné reste "
                        "inchangé."));
    EXPECT_EQ(Editor().CreationBook, -1);
    // Drops the form with its nickname, which would otherwise stand in the way of the Microsoft
    // book in the next part.
    Editor().CancelContact();

    NewForMicrosoft("Chloé");
    EXPECT_TRUE(Absent("ContactFolderDestination"));
    const MicrosoftContactFolder folders[] = {{"F1", "Clients"}};
    inbox->Store()->SaveContactFolders(kAccount, folders);
    // The picker is built from the stored folders, so the page has to be drawn again after they
    // are saved.
    inbox->Draw();
    auto* folder = Shown<QComboBox>("ContactFolderDestination");
    ASSERT_TRUE(folder);
    // One stored folder gives two entries: the main book at index 0 and "Clients" at index 1.
    EXPECT_EQ(folder->count(), 2);
    EXPECT_EQ(folder->itemText(0), "Carnet principal");
    folder->setCurrentIndex(1);
    ASSERT_TRUE(Editor().CreationFolder);
    EXPECT_EQ(Editor().CreationFolder->Id, "F1");
}

TEST_F(ContactsGraph, AnEditableContactIsPatchedThroughTheLimitedForm) {
    json many = testing::GraphFake::Contact("C2", "Élise Four");
    // Replaces the addresses the fake gave the contact with four, e0 to e3, one more than the form
    // has inputs for.
    many["emailAddresses"] = json::array();
    for (int i = 0; i < 4; ++i) many["emailAddresses"].push_back({{"name", "Élise"}, {"address", "e" + std::to_string(i) + "@ex.test"}});
    graph_->Configure({{"user", kAnne}, {"contacts", {{"", {testing::GraphFake::Contact("C1", "Diane"), many}}}}});
    // A sync of its own, after any the window runs meanwhile, until the book shows the new contacts.
    for (int attempt = 0; attempt < 5 && Find("Élise Four") < 0; ++attempt) ASSERT_TRUE(testing::SyncBooks(*inbox, kAccount));
    ASSERT_GE(Find("Diane"), 0) << inbox->Services().StatusText(kAccount, organizer::kBooks).toStdString();
    ASSERT_GE(Find("Élise Four"), 0);
    graph_->Server().ClearRequests();

    // Editable anyway: the pane names Graph and offers the edit.
    inbox->Contacts().SetSelectedPersonIndex(Find("Diane"));
    inbox->Contacts().Refilter();
    ASSERT_TRUE(Shown("ContactDetails"));
    EXPECT_EQ(Shown<QLabel>("ContactSourceText")->text(), QString("Microsoft Graph · ") + kAnne);
    ASSERT_TRUE(Shown<QAbstractButton>("EditContact"));
    testing::ContactShots(*inbox, "details-graph");

    // More addresses than Graph's three: no e-mail input at all.
    Editor().EditPerson(Find("Élise Four"));
    Shown<QAbstractButton>("ContactTab1")->click();
    // ContactURL is awaited first, as proof that the tab has been drawn. Otherwise the missing
    // e-mail input could simply be one that is not there yet.
    ASSERT_TRUE(Shown("ContactURL"));
    EXPECT_TRUE(Absent("ContactEMAIL"));
    Editor().CancelContact();

    Editor().EditPerson(Find("Diane"));
    Shown<QAbstractButton>("ContactTab1")->click();
    EXPECT_EQ(Shown<QLineEdit>("ContactEMAIL")->accessibleName(), "E-mail");
    testing::ContactShots(*inbox, "limited-existing-1");
    Shown<QLineEdit>("ContactURL")->setText("https://diane.example");
    // Refused first: the editor stays open with what was typed.
    graph_->Server().Answer("PATCH", "/v1.0/me/contacts/C1", 403, R"({"error":{"code":"ErrorAccessDenied"}})");
    Save();
    EXPECT_TRUE(Noticed("Modification refusée. Vérifiez les autorisations Microsoft."));
    // Any value but -2 means that the editor is still open.
    EXPECT_NE(inbox->Contacts().EditingIndex, -2);
    ASSERT_TRUE(Shown<QLineEdit>("ContactURL"));
    EXPECT_EQ(Shown<QLineEdit>("ContactURL")->text(), "https://diane.example");
    // Configuring the fake with its own state removes the scripted 403. Clearing the log then
    // drops the refused PATCH, so that exactly one is expected from the second save.
    graph_->Configure(graph_->State());
    graph_->Server().ClearRequests();
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    std::vector<std::string> patches;
    for (const auto& request : graph_->Server().Requests())
        if (request.Method == "PATCH") patches.push_back(request.Body);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_NE(patches.front().find("https://diane.example"), std::string::npos) << patches.front();
    const int diane = Find("Diane");
    ASSERT_GE(diane, 0);
    // The new address is read from the card in the page's own list, so the save must have updated
    // the window as well as Graph.
    EXPECT_EQ(inbox->Contacts().People()[static_cast<std::size_t>(diane)].Card->Get("URL"), "https://diane.example");
    EXPECT_EQ(inbox->Contacts().SelectedPersonIndex(), diane);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A Microsoft book is read only to the move: its row is never moved, but its details copy into this
// device's book (the only destination: a Microsoft book is never one), without a word to Graph.
TEST_F(ContactsGraph, AMicrosoftRowIsCopiedIntoTheLocalBookButNeverMoved) {
    graph_->Configure({{"user", kAnne}, {"contacts", {{"", {testing::GraphFake::Contact("C1", "Diane")}}}}});
    for (int attempt = 0; attempt < 5 && Find("Diane") < 0; ++attempt) ASSERT_TRUE(testing::SyncBooks(*inbox, kAccount));
    ASSERT_GE(Find("Diane"), 0);
    // A copy, not a reference: the list may be rebuilt by a sync while the test still needs this
    // person.
    const Person diane = inbox->Contacts().People()[static_cast<std::size_t>(Find("Diane"))];
    graph_->Server().ClearRequests();

    // Gives false for a missing entry as well as for a disabled one, so the check on moving
    // accepts either.
    const auto enabled = [&](const QString& label) {
        for (const ContactOption& o : inbox->ContactActions().ContactOptions({diane}))
            if (o.Label == label) return o.Enabled;
        return false;
    };
    EXPECT_FALSE(enabled("Déplacer vers…"));
    // The last argument chooses between moving (false) and copying (true). Called past the menu,
    // the move still has to refuse by itself: a notice and no dialog.
    inbox->Moves().ConfirmMove({diane}, false);
    EXPECT_EQ(inbox->Moves().Dialog(), nullptr);
    EXPECT_TRUE(Noticed("Lecture seule"));

    EXPECT_TRUE(enabled("Copier les coordonnées…"));
    inbox->Moves().ConfirmMove({diane}, true);
    QDialog* dialog = inbox->Moves().Dialog();
    ASSERT_TRUE(dialog);
    auto* picker = dialog->findChild<QComboBox*>("MoveDestination");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->itemText(0), inbox->Jobs().sourceName(-1));
    dialog->findChild<QAbstractButton*>("ConfirmCopyContacts")->click();
    // The job is over only when none is active and no source is left in JobSources. The store is
    // read after that.
    ASSERT_TRUE(WaitUntil([&] { return !inbox->Jobs().ActiveJob() && inbox->Jobs().JobSources.empty(); }, 60'000));
    const auto local = inbox->Store()->LocalContacts();
    // The copy is recognised by its address, which the fake derives from the id C1. A count of
    // exactly 1 also rules out a card written twice.
    EXPECT_EQ(std::count_if(local.begin(), local.end(),
                            [](const auto& contact) { return std::get<1>(contact).Get("EMAIL") == "C1@example.test"; }),
              1);
    EXPECT_GE(Find("Diane"), 0) << "the original stays";
    // Reads are allowed, since the window may sync in the meantime. Any other method would be a
    // change sent to Graph.
    for (const auto& request : graph_->Server().Requests())
        EXPECT_TRUE(request.Method == "GET") << request.Method << " " << request.Target;
}

TEST_F(ContactsGraph, AMicrosoftContactIsDeletedAloneThroughGraphAndEndsConfirmed) {
    graph_->Configure({{"user", kAnne},
                       {"contacts", {{"", {testing::GraphFake::Contact("C1", "Diane"), testing::GraphFake::Contact("C2", "Élise")}}}}});
    for (int attempt = 0; attempt < 5 && Find("Élise") < 0; ++attempt) ASSERT_TRUE(testing::SyncBooks(*inbox, kAccount));
    ASSERT_GE(Find("Diane"), 0);
    ASSERT_GE(Find("Élise"), 0);
    const auto& people = inbox->Contacts().People();
    // Both persons are copied out of the list, because the deletion below changes the list they
    // come from.
    const Person diane = people[static_cast<std::size_t>(Find("Diane"))];
    const Person elise = people[static_cast<std::size_t>(Find("Élise"))];

    // Two together are not the Graph case, and Graph rows are not writable otherwise.
    inbox->Contacts().hooks.ConfirmContactDeletion({diane, elise});
    EXPECT_EQ(inbox->Deletion().Dialog(), nullptr);
    EXPECT_TRUE(Noticed("Lecture seule"));

    graph_->Server().ClearRequests();
    inbox->Contacts().hooks.ConfirmContactDeletion({diane});
    QDialog* dialog = inbox->Deletion().Dialog();
    ASSERT_TRUE(dialog);
    bool warned = false;
    // The warning is looked for by its opening words among all labels of the dialog, so its place
    // in the layout does not matter.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        warned = warned || label->text().startsWith("La fiche sera supprimée chez Microsoft.");
    EXPECT_TRUE(warned);
    dialog->findChild<QAbstractButton*>("ConfirmDeleteContacts")->click();
    ASSERT_TRUE(WaitUntil([&] { return !inbox->Jobs().ActiveJob(); }, 60'000));
    EXPECT_TRUE(Noticed("Fiches dans la corbeille · 1 / 1"));
    int deletes = 0;
    // The comparison adds 1 for a DELETE and 0 for anything else.
    for (const auto& request : graph_->Server().Requests()) deletes += request.Method == "DELETE";
    EXPECT_EQ(deletes, 1);
    const auto trash = inbox->Store()->DeletedContacts();
    ASSERT_EQ(trash.size(), 1u);
    // The card leaves the book but is kept in the store's trash, marked as confirmed now that
    // Graph has accepted the deletion.
    EXPECT_TRUE(trash[0].Confirmed);
    // The row may go a little after the job has ended, so its absence is awaited and not checked
    // at once.
    EXPECT_TRUE(WaitUntil([&] { return Find("Diane") < 0; }, 30'000));
    EXPECT_GE(Find("Élise"), 0);

    // Restored from the trash, the card comes back into this device's book (as the dialog promised),
    // without a word to Graph.
    graph_->Server().ClearRequests();
    inbox->Contacts().hooks.OpenTrash();
    ASSERT_TRUE(WaitUntil([&] { return inbox->TrashPage().Dialog() != nullptr; }, 10'000));
    QDialog* trashDialog = inbox->TrashPage().Dialog();
    trashDialog->findChild<QAbstractButton*>("SelectAllDeletedContacts")->click();
    trashDialog->findChild<QAbstractButton*>("RestoreContacts")->click();
    ASSERT_TRUE(WaitUntil([&] { return !inbox->Jobs().ActiveJob() && inbox->Jobs().JobSources.empty(); }, 60'000));
    EXPECT_TRUE(Noticed("Restauration terminée · 1 / 1"));
    EXPECT_TRUE(inbox->Store()->DeletedContacts().empty());
    const int back = testing::FindPerson(*inbox, "Diane");
    ASSERT_GE(back, 0);
    // No account on the person means that the card is in this device's book and not back in the
    // Microsoft one.
    EXPECT_FALSE(inbox->Contacts().People()[static_cast<std::size_t>(back)].Account);
    EXPECT_EQ(inbox->Store()->LocalContacts().size(), 1u);
    for (const auto& request : graph_->Server().Requests()) EXPECT_EQ(request.Method, "GET") << request.Target;
}

}  // namespace
}  // namespace tarnwick
