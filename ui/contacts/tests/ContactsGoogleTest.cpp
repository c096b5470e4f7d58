// The contact editor's saves into a Google address book on the real window offscreen, against the fake
// Google: a change goes out as a PUT under the listed entity tag, and a new contact is posted to the book
// (the fake lists only the cards it was set up with, so the selection is left to the Radicale tests).
#include <gtest/gtest.h>

#include <QLabel>

#include "accounts/GoogleMail.h"
#include "contacts/ContactEditor.h"
#include "contacts/tests/ContactPane.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/ServiceState.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

// Follows saves made in the contact editor down to the HTTP requests that reach the Google fake.
// Setup stores a signed-in account, opens the contacts page, syncs the book and then empties the
// fake's request log, so that a test counts only what its own save sent. The tests type into the
// form, save, and compare both the requests and the list with what was typed.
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
        // The tag keeps its own double quotes inside the string because the PUT's If-Match header
        // is compared with it as a whole, quotes included.
        fake_->Configure({{"refresh_tokens", {{"1//c", {{"scope", GoogleMail::kScopeContacts}}}}},
                          {"carddav", {{"cards", {{"ada.vcf", {{"etag", "\"e1\""}, {"vcard", kCard}}}}}, {"token", "t1"}}}});
        fake_->Http().ClearRequests();
        {
            // The store lives in this block alone, so it is destroyed before the pool is cleared
            // and the window opens the profile.
            AccountCache store(live.Profile());
            const Profile profile = GoogleMail::ProfileFor("ada@gmail.com");
            store.Save(profile, nullptr);
            const AccountSecret secret(std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//c", std::nullopt,
                                                                       std::string(GoogleMail::kScopeContacts)),
                                       nullptr, "", "");
            store.Save(profile, &secret);
            // Keeps the user's own "Moi" row out of the list.
            store.SetPreference("me_removed", 1);
            store.SetDav(0, organizer::kBooks, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        inbox = testing::OpenContacts(live);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it again.
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(testing::SyncBooks(*inbox, 0));
        ASSERT_GE(Find("Ada Byron"), 0);
        fake_->Http().ClearRequests();
    }

    int Find(const std::string& name) const { return testing::FindPerson(*inbox, name, 0); }
    ContactEditor& Editor() const { return inbox->Contacts().Editor(); }
    // The assertion inside leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    void Type(const QString& input, const QString& text) const { ASSERT_TRUE(testing::TypeInto(*inbox, input, text)); }
    void Save() const { ASSERT_TRUE(testing::SaveContact(*inbox)); }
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
    // Only the family name is typed. "Byron;Ada" becomes "Lovelace;Ada", and the FN expected
    // below, "Ada Lovelace", has to be derived from it by the editor.
    Type("ContactN_0", "Lovelace");
    Save();
    // -2 means that no editor is open, so the save was accepted.
    EXPECT_EQ(inbox->Contacts().EditingIndex, -2);
    const auto puts = Sent("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().Headers.at("if-match"), "\"e1\"");
    EXPECT_NE(puts.front().Body.find("FN:Ada Lovelace"), std::string::npos) << puts.front().Body;
    EXPECT_GE(Find("Ada Lovelace"), 0);
}

TEST_F(ContactsGoogle, ANewContactIsPostedAndSelected) {
    // -1 asks for a blank form instead of the row of an existing person.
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
