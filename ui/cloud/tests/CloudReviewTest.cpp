// The synced-account picker and the conflict review of the cloud settings page in the real window,
// offscreen, with the fake sync service as the hosted service and a second device of the vault (its own
// profile directory) that makes real conflicts through the engine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "cloud/AccountPicker.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/ConflictPanel.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "calendar/DavJson.h"
#include "cloud/VaultJson.h"
#include "contacts/ContactCard.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/RecordKeys.h"
#include "support/KeyringPeer.h"

// Drives the cloud page through its named controls, then checks both what the labels say and what
// the vault or the two profile stores hold. Each test builds one ReviewWindow, which resets the
// shared fake service, registers a vault, joins a second device and opens the page. From there
// OtherChange edits the second profile and reconciles it, Sync runs the window's own engine, and
// Redraw shows conflicts that a test has put into PendingConflicts by hand. Controls have to be
// looked up again after a click that redraws the page, because Settle destroys the replaced ones.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
constexpr auto Client = cloud_test::HostedClient;

// Matches the whole text of a label, not a part of it. isVisibleTo(root) asks whether the label
// would show if root were shown, so a label under a hidden parent inside root does not count,
// while the state of root itself plays no part. root must not be null.
bool Shows(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root)) return true;
    return false;
}

// Two devices of one vault: this window (the first, in complete mode) and a second profile that runs
// the engine itself.
struct ReviewWindow : testing::LiveWindow {
    DeviceIdentity self, other;
    TempDirectory otherProfile{"Tarnwick-other-"};
    // Carries the second device's identity, categories and last seen revision from one OtherChange
    // to the next.
    DeviceState otherState;
    Inbox* w = nullptr;

    // The order matters: the fake is reset before the devices register, and the accounts and the
    // device state are on disk before Make and Start. The window therefore starts as a device that
    // has already joined, with the same categories as the other one.
    explicit ReviewWindow(SyncParts parts = SyncParts::Default, std::vector<std::string> accounts = {"alice", "bob"}) {
        HostedFake::Get().fake.Reset();
        self = Client(std::nullopt).Register("Famille", "Mac");
        // The invitation comes from the first device, which is what puts both identities in one
        // vault.
        other = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC");
        otherState.Identity = other;
        otherState.Parts = parts;
        fs::create_directories(Profile());
        std::vector<std::pair<tarnwick::Profile, std::string>> seeded;
        for (const std::string& name : accounts) seeded.emplace_back(testing::Account(name), "secret");
        Seed(seeded);
        DeviceState mine = cloud_test::CompleteMode(self);
        mine.Parts = parts;
        DeviceStore::Save(Profile() / DeviceStore::kHostedFile, mine);
        w = &Make();
        EXPECT_TRUE(Start(false));
        // The test syncs when it means to.
        w->CloudFeature().Window().poll = [] {};
        // A push would otherwise let the window fetch a change of the other device on its own, and
        // the two edits that are meant to collide might no longer start from the same version.
        w->CloudFeature().Live().StopPush();
        // Start may already have a cloud run under way. Waiting for it keeps the first step of a
        // test from meeting a busy feature.
        EXPECT_TRUE(WaitUntil([this] { return !w->CloudFeature().CloudBusy; }, 30'000));
        w->Go(pages::kCloud);
        QCoreApplication::processEvents();
    }
    // Close runs in the destructor's body, while otherProfile and the other members still exist.
    ~ReviewWindow() { Close(); }
    InboxCloud& Cloud() const { return w->CloudFeature(); }
    InboxAccountPicker& Picker() const { return w->AccountPickerFeature(); }

    // A change made on the other device, then its reconciliation with the vault.
    void OtherChange(const std::function<void(AccountCache&)>& change) {
        {
            // The inner block ends the life of this store before ClearAll runs, so it no longer
            // uses a connection when the pool is cleared.
            AccountCache store(otherProfile.path());
            change(store);
            CloudDevice device = Client(other);
            // Only the revision is kept from the result, so that the next Reconcile knows which
            // vault state this device last saw. With an empty change the call is a plain pass that
            // brings the second profile level with the vault.
            otherState.Revision = ProfileReconciliation::Reconcile(store, device, otherState, nullptr).Revision;
        }
        ConnectionPool::ClearAll();
    }
    // Goes through RunCloud, so that the run sets CloudBusy and leaves its failure in
    // cloudFailure. The two empty arguments mean that the run carries neither a version choice nor
    // a conflict choice.
    void Sync() {
        Cloud().RunCloud([this](CloudDone done) { Cloud().SyncCloud(std::nullopt, std::nullopt, std::move(done)); },
                         false);
        Settle();
    }
    // Events are processed before the wait so that queued work can start and set CloudBusy;
    // otherwise the wait could end too early. The second pass delivers what the finished run has
    // queued. processEvents does not handle DeferredDelete events here, hence the explicit send at
    // the end.
    void Settle() {
        QCoreApplication::processEvents();
        ASSERT_TRUE(WaitUntil([this] { return !Cloud().CloudBusy; }, 30'000));
        QCoreApplication::processEvents();
        // The controls of the page drawn before are gone, not only hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void Redraw() {
        w->Draw();
        Settle();
    }
    // Searches the whole tree below the window by object name and type. Null means that there is
    // no such control, which is how the tests state that a choice is not offered; a hidden control
    // would still be found.
    template <class T = QAbstractButton>
    T* Find(const QString& name) const {
        return w->findChild<T*>(name);
    }
    // Checks first that the button exists and is enabled, because a mouse click on a disabled
    // button has no effect and the test would fail later for a less clear reason. A failed ASSERT
    // leaves this helper only, not the test that called it.
    void Click(const QString& name) {
        QAbstractButton* button = Find(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    // Asks the service through the second device, so the answer does not depend on what the picker
    // has cached. Active has three cases: no value when no subset is in force, an empty list when
    // every account is paused, and otherwise the chosen addresses.
    CloudAccountSelection VaultSelection() const {
        return Client(other).AccountSelection({});
    }
};

TEST(AccountPicker, EverythingSyncedStartsTickedAndAnEmptySubsetThenAllAccountsAreStored) {
    ReviewWindow window;
    ASSERT_EQ(window.Find<QWidget>("CloudAccountPicker"), nullptr) << "collapsed until read";
    window.Click("ChooseCloudAccounts");
    ASSERT_NE(window.Find<QWidget>("CloudAccountPicker"), nullptr);
    QList<QCheckBox*> boxes = window.Find<QWidget>("CloudAccountPicker")->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);
    for (QCheckBox* box : boxes) EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    // No subset is in force yet, so there is nothing to go back from.
    EXPECT_EQ(window.Find("CloudAllAccounts"), nullptr);
    EXPECT_TRUE(Shows(window.w, "Comptes sélectionnés · 2"));

    // The click lands 8 pixels from the left edge, on the tick box, since the centre of a wide
    // check box can lie outside its clickable part. Click is not used here: no Settle runs between
    // the two boxes, and the pointers in the list stay valid.
    for (QCheckBox* box : boxes) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(Shows(window.w, "Comptes sélectionnés · 0")) << "the count follows at once";
    // Older notices are removed so that the caption found below can only come from this apply.
    window.ClearNotices();
    window.Click("ApplyCloudAccounts");
    // The text after << is evaluated only if the expectation fails, so the optional is
    // dereferenced only while it holds a failure.
    EXPECT_FALSE(window.Cloud().cloudFailure()) << *window.Cloud().cloudFailure();
    const auto captions = window.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Sélection des comptes enregistrée."), captions.end());
    EXPECT_FALSE(window.Picker().CachedSelection) << "an apply collapses the picker";
    ASSERT_TRUE(window.VaultSelection().Active);
    EXPECT_TRUE(window.VaultSelection().Active->empty()) << "every account paused";

    // With a subset in force the way back to every account is offered, and stores no subset.
    window.Click("ChooseCloudAccounts");
    for (QCheckBox* box : window.Find<QWidget>("CloudAccountPicker")->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked());
    window.Click("CloudAllAccounts");
    EXPECT_FALSE(window.VaultSelection().Active);

    // "Annuler" and leaving the page forget the read.
    window.Click("ChooseCloudAccounts");
    window.Click("CancelCloudAccounts");
    EXPECT_FALSE(window.Picker().CachedSelection);
    window.Click("ChooseCloudAccounts");
    ASSERT_TRUE(window.Picker().CachedSelection);
    window.w->Go(pages::kList);
    EXPECT_FALSE(window.Picker().CachedSelection);
    EXPECT_TRUE(window.Picker().ChosenAccounts.empty());
}

// Both applies rest on the same vault revision, so the first to arrive wins and the second is
// refused. The refusal leaves the picker open on a new read, with only alice chosen.
TEST(AccountPicker, TheSecondOfTwoAppliesFromOneReadIsRefusedAndShowsTheFirstChoice) {
    ReviewWindow window;
    window.Click("ChooseCloudAccounts");
    ASSERT_TRUE(window.Picker().CachedSelection);
    const CloudAccountSelection read = *window.Picker().CachedSelection;
    // The other device applies first from the same vault revision.
    ASSERT_TRUE(Client(window.other).ChooseAccounts(read, std::vector<std::string>{"alice@example.test"}));
    window.ClearNotices();
    // The boxes have not been touched and both are still ticked, so the choice refused here
    // differs from the one already stored.
    window.Click("ApplyCloudAccounts");
    const auto captions = window.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "La comparaison a changé. Vérifiez les versions actuelles."),
              captions.end());
    ASSERT_TRUE(window.Picker().CachedSelection) << "the picker reopens";
    EXPECT_EQ(window.Picker().ChosenAccounts, std::vector<std::string>{"alice@example.test"});
    EXPECT_EQ(window.VaultSelection().Active, (TextList{"alice@example.test"}));
}

// The button is missing without the accounts category. The two methods are then called directly,
// to show that they check the category themselves: each has to end its callback without a request.
TEST(AccountPicker, WithoutTheAccountsCategoryNoSelectionIsReadOrWritten) {
    ReviewWindow window(SyncParts::Contacts | SyncParts::Calendars);
    EXPECT_EQ(window.Find("ChooseCloudAccounts"), nullptr);
    // The same count after both calls shows that neither has read from the service. It is compared
    // before VaultSelection is called, which asks the service itself.
    const std::size_t before = cloud_test::Seen(HostedFake::Get().fake, "GET", "/v2/").size();
    bool ended = false;
    // ended is checked without running the event loop, so the callback has to be called before the
    // method returns.
    window.Picker().ReadAccountSelection([&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(window.Picker().CachedSelection);
    // With a selection put in place by hand the apply has something to work from, which leaves the
    // missing category as the reason to stop.
    CloudAccountSelection forged{window.self.Space, 1, {"alice@example.test"}, std::nullopt};
    window.Picker().CachedSelection = forged;
    ended = false;
    window.Picker().ApplyAccountSelection(forged, true, [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(cloud_test::Seen(HostedFake::Get().fake, "GET", "/v2/").size(), before);
    EXPECT_FALSE(window.VaultSelection().Active);
}

// Conflicts as the merge leaves them, for what the panel shows of them.
ProfileConflict Conflict(const TextList& key, std::optional<std::string> local, std::optional<std::string> remote,
                         bool keepLocal = true, bool keepRemote = true) {
    // An absent value stands for an item deleted on that side. The two flags say which sides may
    // be kept, and the final false makes this an ordinary conflict and not a held deletion.
    return ProfileConflict(RecordKeys::Key(key), std::move(local), std::move(remote), {}, {}, keepLocal, keepRemote, {},
                           false);
}

// The three conflicts differ on purpose: both sides changed, the cloud side deleted, and an
// account whose local side may not be kept. They go straight into PendingConflicts, so the panel
// is tested without an engine run.
TEST(ConflictPanel, TheIndexMovesIsClampedAndTheCardsOfferOnlyWhatIsSafe) {
    ReviewWindow window;
    InboxCloud& cloud = window.Cloud();
    cloud.PendingConflicts = {Conflict({"pref", "density"}, "1", "2"), Conflict({"rule", "3"}, "1", std::nullopt),
                              Conflict({"account", "4"}, "1", "2", false, true)};
    window.Redraw();
    EXPECT_TRUE(Shows(window.w, "Conflit 1 sur 3"));
    EXPECT_FALSE(window.Find("ConflictPrevious")->isEnabled());
    window.Click("ConflictNext");
    EXPECT_TRUE(Shows(window.w, "Conflit 2 sur 3"));
    // The cloud side of the second is deleted: keeping it deletes the item everywhere.
    QWidget* cloudCard = window.Find<QWidget>("ConflictCloud");
    ASSERT_NE(cloudCard, nullptr);
    EXPECT_TRUE(Shows(cloudCard, "Confirmer la suppression"));
    window.Click("ConflictNext");
    EXPECT_TRUE(Shows(window.w, "Conflit 3 sur 3"));
    EXPECT_FALSE(window.Find("ConflictNext")->isEnabled());
    // Keeping this device's account version could drop the account: not offered, and said why.
    EXPECT_EQ(window.Find<QWidget>("ConflictLocal")->findChild<QAbstractButton*>("ConflictKeepLocal"), nullptr);
    EXPECT_TRUE(Shows(window.Find<QWidget>("ConflictLocal"),
                      "Ce choix risquerait de supprimer un compte, ses accès ou un calendrier."));
    EXPECT_NE(window.Find("ConflictKeepCloud"), nullptr);

    window.Click("ConflictPrevious");
    EXPECT_EQ(cloud.PendingConflicts.size(), 3u);
    // ConflictIndex counts from zero and the label from one, so index 1 is "Conflit 2 sur 3".
    EXPECT_EQ(window.w->ConflictPanelFeature().ConflictIndex, 1);
    // Only the first conflict is left, so index 1 now points past the end. Drawing has to bring it
    // back to 0, and with a single conflict the label loses its count and the arrows go away.
    cloud.PendingConflicts.erase(cloud.PendingConflicts.begin() + 1, cloud.PendingConflicts.end());
    window.Redraw();
    EXPECT_TRUE(Shows(window.w, "Un conflit à régler"));
    EXPECT_EQ(window.w->ConflictPanelFeature().ConflictIndex, 0);
    EXPECT_EQ(window.Find("ConflictNext"), nullptr);
}

// Cards edited in the program (no kept vCard text), so that the merge can compare them field by field.
ContactCard Card(const std::string& name, const std::string& phone, const std::string& org) {
    return ContactCard(ContactFields{{"FN", name}, {"TEL", phone}, {"TEL:type", "TEL;TYPE=CELL"}, {"ORG.0", org}});
}

// The pool is cleared first so that the read does not go through a connection from before the last
// run. An id that is not stored gives no value.
std::optional<ContactCard> StoredContact(const fs::path& profile, const std::string& id) {
    ConnectionPool::ClearAll();
    for (const LocalContact& contact : AccountCache(profile).LocalContacts())
        if (std::get<0>(contact) == id) return std::get<1>(contact);
    return std::nullopt;
}

// Both devices first agree on 0601 and Ardoise, then each changes the phone and the company in its
// own way. Taking 0622 from here and Basalte from the cloud gives a card that neither side had.
TEST(ConflictPanel, AContactChosenFieldByFieldReachesBothDevices) {
    ReviewWindow window;
    window.OtherChange([](AccountCache& s) { s.SaveLocalContact("anne", Card("Anne", "0601", "Ardoise"), false); });
    window.Sync();
    window.OtherChange([](AccountCache& s) { s.SaveLocalContact("anne", Card("Anne", "0611", "Basalte"), false); });
    {
        // No Sync has run since the other device sent its edit, so this one also starts from the
        // card with 0601. That common origin is what makes it a conflict and not a later update.
        AccountCache store(window.Profile());
        store.SaveLocalContact("anne", Card("Anne", "0622", "Craie"), false);
    }
    ConnectionPool::ClearAll();
    window.Sync();
    ASSERT_EQ(window.Cloud().PendingConflicts.size(), 1u);
    window.Redraw();
    ASSERT_NE(window.Find("ChooseContactFields"), nullptr);
    window.Click("ChooseContactFields");
    QAbstractButton* save = window.Find("ApplyContactChoices");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    QComboBox* phone = window.Find<QComboBox>("ContactChoiceTEL");
    QComboBox* org = window.Find<QComboBox>("ContactChoiceORG");
    ASSERT_NE(phone, nullptr);
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(phone->accessibleName(), "Téléphone");
    EXPECT_EQ(org->accessibleName(), "Entreprise");
    EXPECT_TRUE(Shows(window.w, "Mobile · 0622"));
    EXPECT_TRUE(Shows(window.w, "Entreprise · Basalte"));
    // Index 0 means that no side is chosen, 1 is this device and 2 is the cloud. Save is enabled
    // only while each listed property has a side, so going back to 0 disables it again.
    phone->setCurrentIndex(1);
    EXPECT_FALSE(save->isEnabled()) << "one property still has no side";
    org->setCurrentIndex(2);
    EXPECT_TRUE(save->isEnabled());
    org->setCurrentIndex(0);
    EXPECT_FALSE(save->isEnabled());
    org->setCurrentIndex(2);
    window.Click("ApplyContactChoices");
    EXPECT_FALSE(window.Cloud().cloudFailure()) << *window.Cloud().cloudFailure();
    EXPECT_TRUE(window.Cloud().PendingConflicts.empty());
    const auto mine = StoredContact(window.Profile(), "anne");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->Get("TEL"), "0622");
    EXPECT_EQ(mine->Get("ORG.0"), "Basalte");
    // The empty change still reconciles, which brings the merged card to the second profile.
    window.OtherChange([](AccountCache&) {});
    const auto theirs = StoredContact(window.otherProfile.path(), "anne");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->Get("TEL"), "0622");
    EXPECT_EQ(theirs->Get("ORG.0"), "Basalte");
}

// Built from vCard text, unlike Card. The uid also fills the names, so no two of the cards are
// alike.
ContactCard Plain(const std::string& uid) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:Contact " + uid + "\r\nN:" + uid +
                              ";;;;\r\nEND:VCARD\r\n");
}

// A burst of deletions made here is held back for review; restoring brings the cards back from the vault.
TEST(ConflictPanel, HeldDeletionsAreListedAndRestoredFromTheVault) {
    ReviewWindow window;
    window.OtherChange([](AccountCache& s) {
        for (int i = 0; i < 30; ++i) s.SaveLocalContact("c" + std::to_string(i), Plain("c" + std::to_string(i)), false);
    });
    window.Sync();
    ASSERT_EQ(window.w->Store()->LocalContacts().size(), 30u);
    {
        AccountCache store(window.Profile());
        std::vector<LocalContact> all = store.LocalContacts();
        // Cuts the copy of the list to its first 12 entries, and only these are trashed: 30 - 12 =
        // 18 cards stay. The next run has to hold back all twelve.
        all.resize(12);
        store.TrashLocalContacts(all);
    }
    ConnectionPool::ClearAll();
    window.Sync();
    ASSERT_EQ(window.Cloud().PendingConflicts.size(), 12u);
    window.Redraw();
    EXPECT_TRUE(Shows(window.w, "Suppressions sur cet appareil en attente de confirmation. Le Cloud conserve les "
                                "originaux."));
    EXPECT_TRUE(Shows(window.w, "Examiner les 12 contacts"));
    window.Click("ReviewDeletions");
    QLabel* list = window.Find<QLabel>("DeletionItems");
    ASSERT_NE(list, nullptr);
    // Twelve entries, one to a line, have eleven line breaks between them.
    EXPECT_EQ(list->text().count('\n'), 11);
    window.Click("RestoreDeletions");
    EXPECT_TRUE(Shows(window.w, "Restaurer ces 12 éléments sur tous les appareils ?"));
    window.Click("ConfirmRestore");
    EXPECT_FALSE(window.Cloud().cloudFailure()) << *window.Cloud().cloudFailure();
    EXPECT_TRUE(window.Cloud().PendingConflicts.empty());
    ConnectionPool::ClearAll();
    EXPECT_EQ(AccountCache(window.Profile()).LocalContacts().size(), 30u);
    // The other device reconciles after the restore. Its 30 cards show that none of the twelve
    // deletions reached it through the vault.
    window.OtherChange([](AccountCache&) {});
    EXPECT_EQ(AccountCache(window.otherProfile.path()).LocalContacts().size(), 30u);
}

// The value is a serialized list with the card's JSON first. The second item is the same for each
// value, so two of them differ only through their cards.
std::string ContactValue(ContactFields fields) {
    return VaultJson::Serialize(TextList{DavJson::Write(ContactCard(std::move(fields))), "0"});
}

// A contact conflict whose merged versions are the values themselves.
ProfileConflict ContactConflict(ContactFields local, ContactFields remote) {
    const std::string l = ContactValue(std::move(local)), r = ContactValue(std::move(remote));
    return ProfileConflict(RecordKeys::Key({"contact", "anne"}), l, r, {}, {}, true, true, RecordVersions{true, l, r},
                           false);
}

// The number of differing properties decides. With only TEL different, keeping one card already
// gives any result a field choice could give. TEL and NOTE make two, and FN is equal on both sides
// and does not count.
TEST(ConflictPanel, TheFieldReviewNeedsTwoDistinguishableDifferencesAndAlikePreviewsAreAnnounced) {
    ReviewWindow window;
    InboxCloud& cloud = window.Cloud();
    const QString alike = "Les aperçus sont identiques. Des données non affichées diffèrent. Vous pouvez laisser ce "
                          "choix en attente.";
    cloud.PendingConflicts = {ContactConflict({{"FN", "Anne"}, {"TEL", "0601"}}, {{"FN", "Anne"}, {"TEL", "0602"}})};
    window.Redraw();
    ASSERT_NE(window.Find<QWidget>("CloudConflicts"), nullptr);
    EXPECT_EQ(window.Find("ChooseContactFields"), nullptr) << "one differing property: the cards suffice";
    EXPECT_FALSE(Shows(window.w, alike));

    cloud.PendingConflicts = {
        ContactConflict({{"FN", "Anne"}, {"TEL", "0601"}, {"NOTE", "a"}}, {{"FN", "Anne"}, {"TEL", "0602"}, {"NOTE", "b"}})};
    window.Redraw();
    EXPECT_NE(window.Find("ChooseContactFields"), nullptr);
    EXPECT_NE(window.Find<QComboBox>("ContactChoiceNOTE"), nullptr);

    // Both sides preview as "1", so the cards cannot show a difference and the panel has to say
    // so.
    cloud.PendingConflicts = {Conflict({"pref", "density"}, "1", "1")};
    window.Redraw();
    EXPECT_TRUE(Shows(window.w, alike));
}

TEST(ConflictPanel, ASingleHeldDeletionShowsOnlyTheStatement) {
    ReviewWindow window;
    // The absent remote value and the final true make this a deletion in the cloud that is held
    // back. With a single item there is no list to go through, so no review button is expected.
    window.Cloud().PendingConflicts = {ProfileConflict(RecordKeys::Key({"contact", "c1"}), "[\"x\",\"0\"]", std::nullopt,
                                                       {}, {}, true, true, {}, true)};
    window.Redraw();
    // Checks the hand-made conflict itself first: the label below is only expected for a held
    // deletion.
    ASSERT_TRUE(window.Cloud().PendingConflicts.front().DeletionKind);
    EXPECT_TRUE(Shows(window.w, "Suppressions dans le Cloud en attente de confirmation. Cet appareil conserve les "
                                "originaux."));
    EXPECT_EQ(window.Find("ReviewDeletions"), nullptr);
}

}  // namespace
}  // namespace tarnwick
