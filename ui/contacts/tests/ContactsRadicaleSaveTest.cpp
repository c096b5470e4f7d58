// The contact editor's saves into a Radicale address book behind TLS, on the real window offscreen: an
// unchanged card writes nothing, a change goes out under the listed entity tag and comes back into the
// list, a card another client changed meanwhile is refused with the changed message (the editor stays
// open), a failing save that ends on another page says where to find the card, a listing replaced during
// the write is not called a conflict, and a new card lands in the book and is selected.
#include <gtest/gtest.h>

#include "contacts/ContactEditor.h"
#include "contacts/tests/ContactPane.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

std::string Vcard(const std::string& uid, const std::string& family) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:Ada " + family + "\r\nN:" + family +
           ";Ada;;;\r\nEMAIL:ada@ex.test\r\nEND:VCARD\r\n";
}

class ContactsRadicaleSave : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{"alice", "secret"}});
        MakeBook("alice", "contacts");
    }
    static void TearDownTestSuite() { StopRadicale(); }

    void SetUp() override {
        Put("alice", "contacts/ada.vcf", Vcard("ada", "Byron"));
        live.Seed({{testing::DavProfile(), "secret"}}, {{"me_removed", 1}});
        {
            AccountCache store(live.Profile());
            store.SetDav(0, organizer::kBooks, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        inbox = testing::OpenContacts(live);
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(testing::SyncBooks(*inbox, 0));
        ASSERT_GE(Find("Ada Byron"), 0);
    }
    void TearDown() override {
        Send("alice", "DELETE", "contacts/ada.vcf", "", "text/plain");
        for (const std::string& extra : created) Send("alice", "DELETE", "contacts/" + extra, "", "text/plain");
    }

    int Find(const std::string& name) const { return testing::FindPerson(*inbox, name, 0); }
    ContactEditor& Editor() const { return inbox->Contacts().Editor(); }
    void Type(const QString& input, const QString& text) const { ASSERT_TRUE(testing::TypeInto(*inbox, input, text)); }
    // Starts the save; Ended tells when it is over.
    void Save() const {
        auto* save = testing::ShownChild<QAbstractButton>(*inbox, "SaveContact", 3'000);
        ASSERT_TRUE(save);
        save->click();
    }
    bool Ended() const { return !Editor().Saving(); }
    bool Noticed(const std::string& text) const { return testing::Noticed(live, text); }
    std::string ServerCard() const { return Send("alice", "GET", "contacts/ada.vcf", "", "text/plain").Body; }

    testing::LiveWindow live;
    Inbox* inbox = nullptr;
    std::vector<std::string> created;
};

TEST_F(ContactsRadicaleSave, UnchangedWritesNothingAndAChangeGoesOut) {
    const std::string before = ServerCard();
    Editor().EditPerson(Find("Ada Byron"));
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    EXPECT_FALSE(Editor().Saving());
    EXPECT_EQ(ServerCard(), before);

    Editor().EditPerson(Find("Ada Byron"));
    Type("ContactN_0", "Lovelace");
    Save();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60'000));
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    EXPECT_NE(ServerCard().find("FN:Ada Lovelace"), std::string::npos) << ServerCard();
    EXPECT_NE(ServerCard().find("UID:ada"), std::string::npos);
    const int saved = Find("Ada Lovelace");
    ASSERT_GE(saved, 0);
    EXPECT_EQ(inbox->Contacts().SelectedPersonIndex(), saved);
    // The cache took the written card: the store's listing holds it too.
    const auto stored = inbox->Store()->GetDav(0, organizer::kBooks).Items;
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                            [](const DavEntry& e) { return e.Contact && e.Contact->Get("FN") == "Ada Lovelace"; }));
}

TEST_F(ContactsRadicaleSave, ACardChangedMeanwhileIsRefusedAndTheEditorStaysOpen) {
    Put("alice", "contacts/ada.vcf", Vcard("ada", "King"));
    Editor().EditPerson(Find("Ada Byron"));
    Type("ContactN_0", "Lovelace");
    Save();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60'000));
    EXPECT_TRUE(Noticed(
        "Le contact a changé sur le serveur. Copiez vos modifications puis actualisez le carnet avant de réessayer."));
    EXPECT_NE(inbox->Contacts().EditingIndex, -2);
    EXPECT_EQ(Editor().Working().Find("N.0") ? *Editor().Working().Find("N.0") : "", "Lovelace");
    EXPECT_NE(ServerCard().find("FN:Ada King"), std::string::npos);

    // Leaving the page while the save fails: the notice says where the card waits.
    Save();
    inbox->Go(kList);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60'000));
    EXPECT_TRUE(Noticed("Échec de l’enregistrement. Revenez dans Contacts pour retrouver la fiche."));
}

TEST_F(ContactsRadicaleSave, AListingReplacedDuringTheWriteIsNoConflict) {
    Editor().EditPerson(Find("Ada Byron"));
    Type("ContactN_0", "Lovelace");
    Save();
    // A sync that landed meanwhile: the entry the save listed is not the one the cache holds now.
    auto state = inbox->Services().Sources().State(0, organizer::kBooks);
    ASSERT_TRUE(state);
    for (DavEntry& entry : state->Items) entry.Detail += " ";
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60'000));
    EXPECT_TRUE(Noticed("Contact enregistré. Le carnet est en cours d’actualisation."));
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    EXPECT_NE(ServerCard().find("FN:Ada Lovelace"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return Find("Ada Lovelace") >= 0; }, 60'000));
}

TEST_F(ContactsRadicaleSave, ANewContactLandsInTheBookAndIsSelected) {
    inbox->Contacts().ContactSource = 0;
    Editor().EditPerson(-1);
    EXPECT_EQ(Editor().CreationBook, 0);
    Type("ContactN_1", " Grace");
    Type("ContactN_0", "Hopper");
    Save();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60'000));
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    const int grace = Find("Grace Hopper");
    ASSERT_GE(grace, 0);
    EXPECT_EQ(inbox->Contacts().SelectedPersonIndex(), grace);
    const ContactCard card = *inbox->Contacts().People()[static_cast<std::size_t>(grace)].Card;
    ASSERT_TRUE(card.Url);
    created.push_back(card.Url->substr(card.Url->rfind('/') + 1));
    const std::string text = Send("alice", "GET", "contacts/" + created.back(), "", "text/plain").Body;
    EXPECT_NE(text.find("FN:Grace Hopper"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnwick
