// The styles applied to the built widgets: class switches, states and theme changes re-dress the right
// parts, and the reader header follows its row and the language.
#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

#include "layout/SenderBadge.h"
#include "layout/Theme.h"
#include "layout/TipPlacement.h"
#include "layout/Skeleton.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"

namespace tarnwick {
namespace {

// Spells a theme colour the way the style sheets do, so that a test can search a sheet for it:
// four decimal channels, alpha last on the 0 to 255 scale, no spaces. Light Paper, 0xFFFFFFFF,
// gives rgba(255,255,255,255). The match is on text, so one added space on either side fails the
// checks.
QString Rgba(const char* key, ThemeVariant v) {
    QColor c = Theme::Color(key, v);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

class WidgetStylerTest : public ::testing::Test {
protected:
    // The builder hands back the window, which window_ owns, and reports the skeleton through the
    // second argument; the fixture borrows that pointer and does not delete it.
    void SetUp() override { window_.reset(BuildSkeletonWindow(ThemeVariant::Light, &skeleton_)); }
    QWidget* P(const char* name) const { return skeleton_->Part(name); }
    std::unique_ptr<QMainWindow> window_;
    Skeleton* skeleton_ = nullptr;
};

TEST_F(WidgetStylerTest, ClassSwitchesRedressTheSubtree) {
    auto* glyph = qobject_cast<VectorIcon*>(P("NavIcon2"));
    EXPECT_EQ(glyph->Stroke(), Theme::Color("Muted", ThemeVariant::Light));
    // The class goes on the button but the stroke is read from the icon, so the switch has to
    // restyle more than the widget it is called on.
    WidgetStyler::SetClass(P("Nav2"), "active", true);
    EXPECT_EQ(glyph->Stroke(), Theme::Color("Accent", ThemeVariant::Light));
    EXPECT_TRUE(P("Nav2")->styleSheet().contains(QStringLiteral("border-color: ") + Rgba("Accent", ThemeVariant::Light)));
    WidgetStyler::SetClass(P("Nav2"), "active", false);
    EXPECT_EQ(glyph->Stroke(), Theme::Color("Muted", ThemeVariant::Light));

    // The module switcher moves "active" from one button to the next.
    auto* contacts = P("ContactsModule")->findChild<VectorIcon*>();
    WidgetStyler::SetClass(P("MailModule"), "active", false);
    WidgetStyler::SetClass(P("ContactsModule"), "active", true);
    EXPECT_EQ(contacts->Stroke(), Theme::Color("Accent", ThemeVariant::Light));
    EXPECT_EQ(P("MailModule")->findChild<VectorIcon*>()->Stroke(), Theme::Color("Muted", ThemeVariant::Light));
}

TEST_F(WidgetStylerTest, DisabledButtonsFadeAndFocusColoursTheSearchBar) {
    P("Archive")->setEnabled(false);
    QApplication::processEvents();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(P("Archive")->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // 0.38 is the opacity the window styles give a disabled button. It is carried by a graphics
    // effect, which goes away again on enabling instead of staying at 1, hence the null check
    // below.
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.38);
    P("Archive")->setEnabled(true);
    QApplication::processEvents();
    EXPECT_EQ(P("Archive")->graphicsEffect(), nullptr);

    window_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
    P("Rows")->setFocus();
    QApplication::processEvents();
    // Values returns what the styles say before the theme is applied: a literal such as #00FFFFFF,
    // alpha first and so transparent, or a key such as @Accent. The style sheet checked further
    // down holds the resolved rgba text.
    EXPECT_EQ(skeleton_->Styles().Values(P("SearchBox")).at(StyleProperty::BorderBrush), "#00FFFFFF");
    P("Query")->setFocus();
    QApplication::processEvents();
    if (QApplication::focusWidget() != P("Query")) GTEST_SKIP() << "no keyboard focus on this platform";
    EXPECT_EQ(skeleton_->Styles().Values(P("SearchBox")).at(StyleProperty::BorderBrush), "@Accent");
    EXPECT_TRUE(P("SearchBox")->styleSheet().contains(Rgba("Accent", ThemeVariant::Light)));
}

TEST_F(WidgetStylerTest, ThePointerOverAButtonColoursItsSurfaceAndIcon) {
    window_->resize(1360, 900);
    window_->show();
    QApplication::processEvents();
    QWidget* module = P("ContactsModule");
    auto* icon = module->findChild<VectorIcon*>();
    QTest::mouseMove(module, module->rect().center());
    // The enter event may take several turns of the event loop, so up to five are allowed; the
    // loop stops early once the pointer is noticed and cannot hang where there is none.
    for (int i = 0; i < 5 && !module->underMouse(); ++i) QApplication::processEvents();
    if (!module->underMouse()) GTEST_SKIP() << "no pointer on this platform";
    QApplication::processEvents();
    EXPECT_EQ(icon->Stroke(), Theme::Color("Accent", ThemeVariant::Light));
    EXPECT_TRUE(module->styleSheet().contains(QStringLiteral("background: ") + Rgba("Active", ThemeVariant::Light)));
    QTest::mouseMove(P("Left"), P("Left")->rect().center());
    for (int i = 0; i < 5 && module->underMouse(); ++i) QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(icon->Stroke(), Theme::Color("Muted", ThemeVariant::Light));
}

TEST_F(WidgetStylerTest, TheWindowOpensAsDrawnAtRest) {
    window_->resize(1360, 900);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    QApplication::processEvents();
    QApplication::processEvents();
    // No part holds the focus, so the search bar shows no focus outline.
    QWidget* focus = QApplication::focusWidget();
    EXPECT_FALSE(focus && P("SearchBox")->isAncestorOf(focus)) << focus->objectName().toStdString();
    EXPECT_EQ(skeleton_->Styles().Values(P("SearchBox")).at(StyleProperty::BorderBrush), "#00FFFFFF");
    // The account chip's radius 19 is more than half its height: it shrinks to fit and stays a pill.
    QWidget* chip = P("TopAccount");
    // 38 is twice the radius of 19. From that height on the full radius would fit and the next
    // check would look for the wrong number; below it, a height of 33 gives 33 / 2 = 16, so 16px.
    ASSERT_LT(chip->height(), 38);
    EXPECT_TRUE(chip->styleSheet().contains(QStringLiteral("border-top-left-radius: %1px").arg(chip->height() / 2)))
        << chip->styleSheet().toStdString();
    // Buttons whose icons code supplies later are only as large as their padding meanwhile.
    EXPECT_EQ(P("Reply")->size(), QSize(16, 16));
    // The empty query shows its whole placeholder.
    auto* query = qobject_cast<QLineEdit*>(P("Query"));
    EXPECT_GE(query->width(), query->fontMetrics().horizontalAdvance(query->placeholderText()));
}

TEST_F(WidgetStylerTest, AMenuTakesTheThemeOfThePlaceItOpensFrom) {
    skeleton_->SetVariant(ThemeVariant::Dark);
    const auto opened = [](QWidget* from) {
        auto menu = std::make_unique<QMenu>(from);
        menu->addAction(QStringLiteral("Ouvrir"));
        // A menu is normally polished when first shown. Asking for it here dresses the palette
        // without opening a popup that grabs the input.
        menu->ensurePolished();
        return menu;
    };
    const auto side = opened(P("SideBar"));
    EXPECT_EQ(side->palette().color(QPalette::Window), Theme::Color("Paper", ThemeVariant::Dark));
    EXPECT_EQ(side->palette().color(QPalette::Active, QPalette::Text), Theme::Color("Ink", ThemeVariant::Dark));
    EXPECT_EQ(side->palette().color(QPalette::Disabled, QPalette::Text), Theme::Color("Muted", ThemeVariant::Dark));
    // A menu without a parent takes the window's theme.
    EXPECT_EQ(opened(nullptr)->palette().color(QPalette::Window), Theme::Color("Paper", ThemeVariant::Dark));
}

TEST_F(WidgetStylerTest, TheLetterStaysLightInTheDarkTheme) {
    skeleton_->SetVariant(ThemeVariant::Dark);
    EXPECT_TRUE(P("SideBar")->styleSheet().contains(Rgba("Side", ThemeVariant::Dark)));
    EXPECT_TRUE(P("Bar")->parentWidget()->styleSheet().contains(Rgba("Line", ThemeVariant::Dark)));
    // The variant is settled per place, not per window: the skeleton is dark while the subject
    // still resolves its keys in Light.
    EXPECT_EQ(skeleton_->Styles().VariantAt(P("Subject")), ThemeVariant::Light);
    EXPECT_TRUE(P("Subject")->styleSheet().contains(Rgba("Ink", ThemeVariant::Light)));
    EXPECT_TRUE(P("ReaderAddress")->styleSheet().contains(Rgba("Muted", ThemeVariant::Light)));
    // White is Paper's light value; had the dark variant reached the grid, Paper 0xFF172239 would
    // read rgba(23,34,57,255).
    EXPECT_TRUE(P("ReadingGrid")->styleSheet().contains(QStringLiteral("rgba(255,255,255,255)")));
    skeleton_->SetVariant(ThemeVariant::Light);
    EXPECT_TRUE(P("SideBar")->styleSheet().contains(Rgba("Side", ThemeVariant::Light)));
}

TEST_F(WidgetStylerTest, ALabelsMarginCountsOnceWhenItsSheetIsNew) {
    // The letter's subject and body move in by their margin alone, however the sheet came to change.
    for (const char* name : {"Subject", "Body"}) {
        QWidget* label = P(name);
        // The first of the four numbers is the left margin. It is set to 54, back to 0 and to 54
        // again, so the sheet changes in both directions; a margin counted twice would read 108.
        WidgetStyler::SetLocal(label, "Margin", QStringLiteral("54,0,0,0"));
        EXPECT_EQ(label->contentsMargins().left(), 54) << name;
        WidgetStyler::SetLocal(label, "Margin", QStringLiteral("0,0,0,0"));
        EXPECT_EQ(label->contentsMargins().left(), 0) << name;
        WidgetStyler::SetLocal(label, "Margin", QStringLiteral("54,0,0,0"));
        EXPECT_EQ(label->contentsMargins().left(), 54) << name;
    }
}

TEST_F(WidgetStylerTest, ReaderHeaderFollowsItsRowAndTheLanguage) {
    EXPECT_EQ(qobject_cast<QLabel*>(P("ReaderDate"))->text(), QString());
    Header row;
    row.Account = 0;
    row.Id = 9990;  // shown as yesterday's
    row.Sender = "Jean Dupont";
    row.Favorite = true;
    skeleton_->SetReaderRow(row);
    EXPECT_EQ(qobject_cast<QLabel*>(P("ReaderDate"))->text(), QStringLiteral("Hier"));
    // No row is handed over again here: the skeleton must keep the last one and write its date
    // anew, so Hier turns into Gestern.
    skeleton_->SetLanguage(3);
    EXPECT_EQ(qobject_cast<QLabel*>(P("ReaderDate"))->text(), QStringLiteral("Gestern"));
    EXPECT_EQ(window_->property("UiLanguage").toInt(), 3);
    auto* star = P("Star")->findChild<VectorIcon*>();
    // rgba() packs the colour as 0xAARRGGBB, the same order as the #FFFFD21F and #FFAC7400 that
    // the window styles give a favourite star.
    EXPECT_EQ(star->Fill().rgba(), 0xFFFFD21Fu);
    EXPECT_EQ(star->Stroke().rgba(), 0xFFAC7400u);
    auto* badge = P("SenderContact")->findChild<SenderBadge*>();
    EXPECT_EQ(badge->text(), QString::fromStdString(row.Initials()));
    // Without this line the check above would also pass if both the badge and the row gave an
    // empty text.
    EXPECT_FALSE(badge->text().isEmpty());
    EXPECT_EQ(badge->Background(), QColor::fromString(QString::fromStdString(row.Avatar())));

    row.Favorite = false;
    skeleton_->SetReaderRow(row);
    // The icon pointer fetched earlier is used again, so the star must be recoloured in place, not
    // replaced. With alpha 0 the fill's other channels make no difference.
    EXPECT_EQ(star->Fill().alpha(), 0);
    EXPECT_EQ(star->Stroke(), Theme::Color("Muted", ThemeVariant::Light));
}

TEST_F(WidgetStylerTest, TheComposerBodyWrapsAndScrollsOnlyDown) {
    // A page put into the page screen brings its body editor; the class gives it the template.
    auto* body = new QTextEdit(P("Screen"));
    P("Screen")->layout()->addWidget(body);
    WidgetStyler::SetClass(body, "composeBody", true);
    EXPECT_EQ(WidgetStyler::KindOf(body), StyleKind::TextBox);
    EXPECT_EQ(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(body->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(body->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_TRUE(body->styleSheet().contains(QStringLiteral("padding: 8px 10px 8px 10px")));
    EXPECT_TRUE(body->styleSheet().contains(QStringLiteral("selection-background-color: rgba(93,158,250,119)")));
}

TEST_F(WidgetStylerTest, TheStarsTipOpensToItsLeft) {
    window_->resize(1360, 900);
    window_->show();
    QApplication::processEvents();
    QWidget* star = P("Star");
    // The tip's right edge 6 left of the star, its middle level with the star's.
    QPoint starLeft = star->mapToGlobal(QPoint(0, star->height() / 2));
    // Worked through: the tip is 80 by 24, so its left edge lies 6 + 80 = 86 left of the star's,
    // and its top 12, half its height, above the star's middle.
    EXPECT_EQ(TipPlacement::LeftOf(star, QSize(80, 24), QPoint(-6, 0)), starLeft + QPoint(-6 - 80, -12));
    QHelpEvent hover(QEvent::ToolTip, star->rect().center(), star->mapToGlobal(star->rect().center()));
    // The help event is sent directly, so the test does not wait for the hover delay; sendEvent
    // returns once it is handled, which lets the event live on the stack.
    QApplication::sendEvent(star, &hover);
    if (!QToolTip::isVisible()) GTEST_SKIP() << "no tips on this platform";
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Favori"));
    // The tip belongs to the application and not to this window, so it is taken down before the
    // next test.
    QToolTip::hideText();
}

TEST_F(WidgetStylerTest, TheMarkupsOwnClicksReachTheWindow) {
    // A spy records from its construction on, so all four must exist before the first click.
    QSignalSpy step(skeleton_, &Skeleton::StepMatch);
    QSignalSpy toggle(skeleton_, &Skeleton::ToggleConversation);
    QSignalSpy contact(skeleton_, &Skeleton::OpenSenderContact);
    QSignalSpy sender(skeleton_, &Skeleton::OpenReaderSender);
    qobject_cast<QAbstractButton*>(P("PreviousMatch"))->click();
    qobject_cast<QAbstractButton*>(P("NextMatch"))->click();
    qobject_cast<QAbstractButton*>(P("ThreadToggle"))->click();
    qobject_cast<QAbstractButton*>(P("SenderContact"))->click();
    qobject_cast<QAbstractButton*>(P("SenderNameLink"))->click();
    qobject_cast<QAbstractButton*>(P("SenderAddressLink"))->click();
    ASSERT_EQ(step.size(), 2);
    EXPECT_EQ(step[0][0].value<QObject*>(), P("PreviousMatch"));
    EXPECT_EQ(step[1][0].value<QObject*>(), P("NextMatch"));
    EXPECT_EQ(toggle.size(), 1);
    EXPECT_EQ(contact.size(), 1);
    ASSERT_EQ(sender.size(), 2);
    // Name and address links raise the same signal; the sender argument is what tells them apart,
    // and the address comes second because it was clicked second.
    EXPECT_EQ(sender[1][0].value<QObject*>(), P("SenderAddressLink"));
}

}  // namespace
}  // namespace tarnwick
