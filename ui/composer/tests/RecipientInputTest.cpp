// The recipient fields on the real window (demonstration profile, offscreen): typed addresses become
// chips at a separator, Backspace takes the last chip back, and the drop-down offers at most five
// unique addresses in the field's order, wraps with Up and Down and chips both neighbours on accepting.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "composer/RecipientInput.h"
#include "composer/tests/DemoComposer.h"

namespace tarnwick {
namespace {

using testing::Composer;

std::vector<Recipient> Book() {
    return {
        {"Zoé Martin", "zoe@martin.test", false, false, "Zoé Martin"},
        {"Léa Marchand", "lea@marchand.test", false, false, "Léa Marchand"},
        {"Ana Mar", "ana@example.test", true, false, "Ana Mar Acme"},
        {"Bob Amar", "bob@amar.test", false, true, "Bob Amar"},
        {"Carl Omar", "carl@omar.test", true, false, "Carl Omar"},
        {"Dan Demar", "dan@demar.test", false, false, "Dan Demar"},
        {"Dan Demar", "DAN@demar.test", false, false, "Dan Demar"},
        {"Eve Lamar", "eve@lamar.test", false, false, "Eve Lamar"},
        {"Marc", "marc@example.test", false, false, "Marc"},
    };
}

TEST(RecipientInput, SuggestionsRankPrefixThenFavouritesThenTheAccountThenName) {
    const std::vector<Recipient> book = Book();
    std::vector<QString> names;
    for (const Recipient& r : RankSuggestions(book, "mar", {})) names.push_back(r.Name);
    // The prefix match first, then favourites, then the account's, then the rest by name.
    EXPECT_EQ(names, (std::vector<QString>{"Marc", "Ana Mar", "Carl Omar", "Bob Amar", "Dan Demar"}));
    names.clear();
    for (const Recipient& r : RankSuggestions(book, "mar", {"marc@example.test", "ana@example.test", "carl@omar.test"}))
        names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<QString>{"Bob Amar", "Dan Demar", "Eve Lamar", "Léa Marchand", "Zoé Martin"}));
    EXPECT_EQ(RankSuggestions(book, "zoe", {}).size(), 1u) << "accents are ignored";
    EXPECT_TRUE(RankSuggestions(book, "ZOE@martin.test", {}).empty()) << "the query itself is not offered";
    EXPECT_EQ(RankSuggestions(book, "acme", {}).size(), 1u) << "the organisation is searched";
    const auto dan = RankSuggestions(book, "demar", {});
    EXPECT_EQ(dan.size(), 1u) << "each address once";
}

TEST(RecipientInput, ChipsBackspaceAndTheDropDownOnTheWindow) {
    Composer c([](Inbox& w) { w.recipientBook = [](int) { return Book(); }; });
    auto* to = c.Find<QLineEdit>("MessageTo");
    ASSERT_NE(to, nullptr);
    auto* field = qobject_cast<RecipientInput*>(to->parentWidget()->parentWidget());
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

    // The drop-down: five rows at most, Up from the first goes to the last, Down from the last to the first.
    QTest::keyClicks(to, "mar");
    ASSERT_NE(field->DropDown(), nullptr);
    EXPECT_TRUE(field->DropDown()->isVisible());
    EXPECT_EQ(field->Suggestions().size(), 5u);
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

}  // namespace
}  // namespace tarnwick
