// The recipient fields on the real window, offscreen: typed addresses become chips at a separator,
// Backspace takes the last chip back, the drop-down offers at most five unique addresses in the ranking
// order, wraps with Up and Down and chips both neighbours on accepting; the joined text reads back
// through GMime's address parser; and the book comes from the
// window's person list (the local contacts and the cached books of the profile).
#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include <QLineEdit>
#include <QTest>

#include "composer/InboxComposer.h"
#include "composer/RecipientInput.h"
#include "composer/tests/DemoComposer.h"
#include "mail/tests/RecipientSamples.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

using testing::Composer;

RecipientInput* FieldOf(QLineEdit* input) {
    for (QWidget* up = input; up; up = up->parentWidget())
        if (auto* field = qobject_cast<RecipientInput*>(up)) return field;
    return nullptr;
}

std::vector<std::string> Offered(const RecipientInput& field) {
    std::vector<std::string> names;
    for (const Recipient& r : field.Suggestions()) names.push_back(r.Name);
    return names;
}

TEST(RecipientInput, ChipsBackspaceAndTheDropDownOnTheWindow) {
    Composer c([](Inbox& w) { w.Composer().recipientBook = [](int) { return testing::SampleBook(); }; });
    auto* to = c.Find<QLineEdit>("MessageTo");
    ASSERT_NE(to, nullptr);
    RecipientInput* field = FieldOf(to);
    ASSERT_NE(field, nullptr);
    to->setFocus();
    QTest::keyClicks(to, "a@b.c,");
    ASSERT_EQ(field->Chips().size(), 1u);
    EXPECT_EQ(field->Chips()[0].Address, "a@b.c");
    EXPECT_TRUE(to->text().isEmpty());
    EXPECT_EQ(c.Draft().To, "a@b.c");
    QTest::keyClicks(to, "bob,");
    EXPECT_EQ(field->Chips().size(), 1u) << "no @, no chip";
    EXPECT_EQ(c.Draft().To, "a@b.c, bob,");
    to->clear();
    QTest::keyClick(to, Qt::Key_Backspace);
    EXPECT_TRUE(field->Chips().empty());
    EXPECT_EQ(c.Draft().To, "");

    // The drop-down: prefix matches, favourites, the sending account's, then names; five rows at most,
    // each address once; Up from the first goes to the last, Down from the last to the first.
    QTest::keyClicks(to, "mar");
    ASSERT_NE(field->DropDown(), nullptr);
    EXPECT_TRUE(field->DropDown()->isVisible());
    EXPECT_EQ(Offered(*field), (std::vector<std::string>{"Marc", "Ana Mar", "Carl Omar", "Bob Amar", "Dan Demar"}));
    EXPECT_EQ(field->Highlighted(), 0);
    QTest::keyClick(to, Qt::Key_Up);
    EXPECT_EQ(field->Highlighted(), 4);
    QTest::keyClick(to, Qt::Key_Down);
    EXPECT_EQ(field->Highlighted(), 0);
    QTest::keyClick(to, Qt::Key_Escape);
    EXPECT_FALSE(field->DropDown()->isVisible());
    ASSERT_EQ(c.inbox->Page(), pages::kCompose) << "Escape closed only the drop-down";

    // Accepting in the middle of three parts chips both neighbours.
    to->setText("x@y.z, zo, w@v.u");
    to->setCursorPosition(9);
    QTest::keyClicks(to, "e");
    ASSERT_FALSE(field->Suggestions().empty());
    EXPECT_EQ(field->Suggestions()[0].Address, "zoe@martin.test");
    QTest::keyClick(to, Qt::Key_Return);
    ASSERT_EQ(field->Chips().size(), 3u);
    EXPECT_EQ(field->Chips()[0].Address, "x@y.z");
    EXPECT_EQ(field->Chips()[1].Address, "zoe@martin.test");
    EXPECT_EQ(field->Chips()[2].Address, "w@v.u");
    EXPECT_TRUE(to->text().isEmpty());
    EXPECT_EQ(c.Draft().To, "x@y.z, zoe@martin.test, w@v.u");
    // Addresses already in the field are not offered again.
    QTest::keyClicks(to, "zoe");
    EXPECT_TRUE(field->Suggestions().empty());
}

TEST(RecipientInput, TheJoinedTextOfNamesWithCommasAndQuotesReadsBackThroughTheAddressParser) {
    Composer c;
    auto* to = c.Find<QLineEdit>("MessageTo");
    ASSERT_NE(to, nullptr);
    RecipientInput* field = FieldOf(to);
    to->setFocus();
    // A comma inside quotes or angle brackets is no separator; a semicolon separates like a comma.
    QTest::keyClicks(to, "\"Doe, Jane\" <jane@doe.test>;");
    QTest::keyClicks(to, "\"L\\\"a\\\" Martin\" <lea@martin.test>,");
    QTest::keyClicks(to, "Émile Zola <emile@zola.test>, max@example.test,");
    ASSERT_EQ(field->Chips().size(), 4u) << c.Draft().To.toStdString();
    QTest::keyClicks(to, "pas une adresse");
    const std::string joined = c.Draft().To.toStdString();

    EnsureMimeLibrary();
    InternetAddressList* list = internet_address_list_parse(nullptr, joined.c_str());
    ASSERT_NE(list, nullptr) << joined;
    std::vector<std::pair<std::string, std::string>> read;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(entry)) continue;
        const char* name = internet_address_get_name(entry);
        read.emplace_back(name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry)));
    }
    g_object_unref(list);
    ASSERT_GE(read.size(), 4u) << joined;
    read.resize(4);
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"Doe, Jane", "jane@doe.test"},
                                                                       {"L\"a\" Martin", "lea@martin.test"},
                                                                       {"Émile Zola", "emile@zola.test"},
                                                                       {"", "max@example.test"}}))
        << joined;
    EXPECT_TRUE(c.Draft().To.endsWith(", pas une adresse")) << "text that is no address stays as it is";
}

const AccountSecret& Password() {
    static const AccountSecret secret(nullptr, nullptr, "secret", "secret");
    return secret;
}

TEST(RecipientInput, TheBookIsTheWindowsPersonList) {
    TempDirectory data;
    {
        Profile account;
        account.Address = "moi@example.test";
        account.Pop = true;
        account.Incoming = Endpoint{"localhost", 1, false, account.Address};
        account.Outgoing = Endpoint{"localhost", 1, false, account.Address};
        account.Label = "Test";
        account.Color = "#0E7490";
        AccountCache store(data.path() / "mail");
        store.Save(account, &Password());
        store.SaveLocalContact("a", ContactCard({{"FN", "Rémi Local"}, {"EMAIL", "remi@local.test"}}), false);
        const auto entry = [](const char* name, const char* mail, const char* url) {
            return DavEntry{name, mail, std::nullopt, std::nullopt, false,
                            ContactCard({{"FN", name}, {"EMAIL", mail}}, std::string(url), "\"1\""), std::nullopt};
        };
        store.SetDav(0, 0, true, std::vector<DavEntry>{entry("Remo Serveur", "remo@server.test", "/1.vcf"),
                                                       entry("Rita Étoile", "rita@server.test", "/2.vcf"),
                                                       entry("Sans Adresse", "Sans <remx@server.test>", "/3.vcf")});
        store.SetFavoriteContact(0, "/2.vcf", true);
    }
    ConnectionPool::ClearAll();
    App();
    auto inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
    inbox->setMinimumSize(1, 1);
    inbox->resize(1360, 900);
    inbox->StartFeature().startHooks.Receive = [] {};
    inbox->show();
    ASSERT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished() && inbox->StoreBound(); }));
    inbox->Composer().Edit(nullptr, "Nouveau message");
    ASSERT_TRUE(WaitUntil([&] {
        return inbox->Page() == pages::kCompose && inbox->ScreenContent()->findChild<QLineEdit*>("MessageTo");
    }));
    auto* to = inbox->ScreenContent()->findChild<QLineEdit*>("MessageTo");
    RecipientInput* field = FieldOf(to);
    // The window's person list holds the local rows and, once the cached book is loaded, its cards.
    ASSERT_TRUE(WaitUntil([&] { return inbox->Services().People.size() == 5; }));
    to->setFocus();
    QTest::keyClicks(to, "REM");
    EXPECT_EQ(Offered(*field), (std::vector<std::string>{"Remo Serveur", "Rémi Local"}))
        << "the sending account's card first; a card address with a name around it is never offered";
    to->clear();
    QTest::keyClicks(to, "etoile");
    EXPECT_EQ(Offered(*field), std::vector<std::string>{"Rita Étoile"});
    ASSERT_TRUE(field->Suggestions()[0].Star);
    QTest::keyClick(to, Qt::Key_Tab);
    ASSERT_EQ(field->Chips().size(), 1u);
    EXPECT_EQ(inbox->Composer().CurrentDraft()->To, "rita@server.test");
    QTest::keyClicks(to, "moi");
    EXPECT_EQ(Offered(*field), std::vector<std::string>{"Moi"}) << "the user's own row";
    inbox.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ConnectionPool::ClearAll();
}

}  // namespace
}  // namespace tarnwick
