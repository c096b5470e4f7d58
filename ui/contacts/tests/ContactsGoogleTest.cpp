// The contact editor's saves into a Google address book on the real window offscreen, against the fake
// Google: a change goes out as a PUT under the listed entity tag, and a new contact is posted to the book
// (the fake lists only the cards it was set up with, so the selection is left to the Radicale tests).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>

#include "accounts/GoogleMail.h"
#include "calendar/InboxServices.h"
#include "contacts/ContactEditor.h"
#include "contacts/InboxContacts.h"
#include "router/PageRouter.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using nlohmann::json;
using testing::GoogleFake;

constexpr const char* kCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ada\r\nFN:Ada Byron\r\nN:Byron;Ada;;;\r\n"
                              "EMAIL:ada@ex.test\r\nEND:VCARD\r\n";

class ContactsGoogle : public testing::RoutedGoogleSuite {
protected:
    void SetUp() override {
        fake_->Configure({{"refresh_tokens", {{"1//c", {{"scope", GoogleMail::kScopeContacts}}}}},
                          {"carddav", {{"cards", {{"ada.vcf", {{"etag", "\"e1\""}, {"vcard", kCard}}}}}, {"token", "t1"}}}});
        fake_->Http().ClearRequests();
        {
            AccountCache store(live.Profile());
            const Profile profile = GoogleMail::ProfileFor("ada@gmail.com");
            store.Save(profile, nullptr);
            const AccountSecret secret(std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//c", std::nullopt,
                                                                       std::string(GoogleMail::kScopeContacts)),
                                       nullptr, "", "");
            store.Save(profile, &secret);
            store.SetPreference("me_removed", 1);
            store.SetDav(0, organizer::kBooks, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        inbox = &live.Make();
        ASSERT_TRUE(live.Start(false));
        inbox->Go(kContacts);
        ASSERT_TRUE(testing::ShownChild<QListView>(*inbox, "ContactList", 5'000));
        ASSERT_TRUE(WaitUntil([this] {
            const auto state = inbox->Services().Sources().State(0, organizer::kBooks);
            return state && !state->Running;
        }, 60'000));
        bool done = false;
        inbox->Services().SyncService(0, organizer::kBooks, true, false, false, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
        ASSERT_GE(Find("Ada Byron"), 0);
        fake_->Http().ClearRequests();
    }

    int Find(const std::string& name) const {
        const auto& people = inbox->Contacts().People();
        for (std::size_t i = 0; i < people.size(); ++i)
            if (people[i].Name == name && people[i].Account == 0) return static_cast<int>(i);
        return -1;
    }
    ContactEditor& Editor() const { return inbox->Contacts().Editor(); }
    void Type(const QString& input, const QString& text) const {
        auto* box = testing::ShownChild<QLineEdit>(*inbox, input, 3'000);
        ASSERT_TRUE(box) << input.toStdString();
        box->setText(text);
    }
    void Save() const {
        auto* save = testing::ShownChild<QAbstractButton>(*inbox, "SaveContact", 3'000);
        ASSERT_TRUE(save);
        save->click();
        ASSERT_TRUE(WaitUntil([this] { return !Editor().Saving(); }, 60'000));
    }
    static std::vector<testing::HttpsFake::Request> Sent(const std::string& method) {
        std::vector<testing::HttpsFake::Request> sent;
        for (auto& request : ApiRequests())
            if (request.Method == method) sent.push_back(std::move(request));
        return sent;
    }

    testing::LiveWindow live;
    Inbox* inbox = nullptr;
};

TEST_F(ContactsGoogle, AChangeIsPutUnderTheListedTag) {
    Editor().EditPerson(Find("Ada Byron"));
    EXPECT_EQ(testing::ShownChild<QLabel>(*inbox, "ContactSaveLine", 3'000)->text(),
              "Enregistrement sur le serveur CardDAV · ada@gmail.com");
    Type("ContactN_0", "Lovelace");
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    const auto puts = Sent("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().Headers.at("if-match"), "\"e1\"");
    EXPECT_NE(puts.front().Body.find("FN:Ada Lovelace"), std::string::npos) << puts.front().Body;
    EXPECT_GE(Find("Ada Lovelace"), 0);
}

TEST_F(ContactsGoogle, ANewContactIsPostedAndSelected) {
    Editor().EditPerson(-1);
    EXPECT_EQ(Editor().CreationBook, 0);  // the one writable account book
    Type("ContactFN", "Grace Hopper");
    Save();
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    const auto posts = Sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts.front().Body.find("FN:Grace Hopper"), std::string::npos);
    EXPECT_TRUE(Sent("PUT").empty());
}

}  // namespace
}  // namespace tarnwick
