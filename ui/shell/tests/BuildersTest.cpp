#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <functional>
#include <memory>

#include "shell/Builders.h"
#include "shell/Symbols.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {


struct Fake : Builders {
    bool isDark = false;
    bool phone() const override { return false; }
    bool dark() const override { return isDark; }
    QColor ThemeColor(std::string_view key) const override {
        if (key == "Muted") return QColor(isDark ? "#ABBBDB" : "#496780");
        if (key == "Ink" || key == "Accent" || key == "OnPrimary" || key == "Line" || key == "Paper")
            return QColor("#123456");
        return {};
    }
};

TEST(Builders, PaintResolvesLiteralsThemeKeysAndUnknownKeys) {
    Fake b;
    EXPECT_EQ(b.Paint("#BC303C"), QColor("#BC303C"));
    EXPECT_EQ(b.Paint("#30245DAB").alpha(), 0x30) << "eight digits carry the alpha first";
    EXPECT_EQ(b.Paint("Muted"), QColor("#496780"));
    b.isDark = true;
    EXPECT_EQ(b.Paint("Muted"), QColor("#ABBBDB"));
    EXPECT_EQ(b.Paint("Nothing").rgba(), 0xFF808080u);
}

TEST(Builders, GridDefinitions) {
    EXPECT_EQ(ParseGridStretches("Auto,*,Auto,Auto"), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(ParseGridStretches("2*, Auto"), (std::vector<int>{2, 0}));
}

TEST(Builders, TextShapesAndButtons) {
    App();
    Fake b;
    QLabel* heading = b.Heading("Titre", 28);
    EXPECT_NEAR(heading->font().letterSpacing(), -0.7, 1.0 / 64) << "Qt keeps spacing in 1/64 px";
    EXPECT_EQ(heading->font().weight(), QFont::Bold);
    delete heading;

    QWidget* pair = b.Pair("Titre", "");
    EXPECT_NE(qobject_cast<QLabel*>(pair), nullptr) << "an empty detail gives the title alone";
    delete pair;

    QAbstractButton* plain = b.Cmd("Ouvrir", {}, "");
    EXPECT_EQ(plain->layout()->contentsMargins(), QMargins(4, 7, 4, 7));
    EXPECT_FALSE(plain->property("class").isValid());
    EXPECT_EQ(plain->accessibleName(), "Ouvrir");
    delete plain;
    QAbstractButton* primary = b.Cmd("Envoyer", {}, "primary", "send");
    EXPECT_EQ(primary->property("class").toString(), "primary");
    EXPECT_EQ(primary->layout()->contentsMargins(), QMargins(12, 0, 12, 0));
    delete primary;

    int clicks = 0;
    QAbstractButton* tap = b.Symbol("menu", "Menu", [&] { ++clicks; });
    EXPECT_EQ(tap->accessibleName(), "Menu");
    tap->click();
    EXPECT_EQ(clicks, 1);
    delete tap;

    bool state = false;
    OptionSwitch* toggle = b.Switch("Mode compact", "", false, [&](bool s) { state = s; });
    toggle->click();
    EXPECT_TRUE(state);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), "Mode compact");
    delete toggle;
}

// A window whose "Screen" holds one page that a redraw replaces.
struct Paged : Fake {
    QWidget screen;
    QWidget* page = nullptr;
    int number = 8;
    std::function<QWidget*()> build;
    QWidget* ScreenContent() const override { return page; }
    int CurrentPage() const override { return number; }
    void Draw() {
        delete page;
        page = build();
        page->setParent(&screen);
        page->show();
    }
};

TEST(Builders, RedrawingSwitchKeepsKeyboardFocusOnItsSuccessor) {
    App();
    Paged w;
    bool compact = false;
    w.build = [&] {
        return w.Stack({w.Switch("Mode compact", "", compact, [&](bool on) { compact = on; }, [&] { w.Draw(); }),
                        w.Switch("Conversations", "", false, {}, [&] { w.Draw(); })},
                       0);
    };
    w.screen.show();
    w.screen.activateWindow();
    QApplication::setActiveWindow(&w.screen);
    w.Draw();
    auto first = [&] { return w.page->findChildren<OptionSwitch*>()[0]; };
    QPointer<QWidget> old = first();
    old->setFocus();
    ASSERT_TRUE(old->hasFocus());
    first()->click();
    EXPECT_TRUE(compact) << "the setting changes at once";
    EXPECT_EQ(first(), old.data()) << "the page is rebuilt after the click, not inside it";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The new switch may be allocated where the old one was: what shows the rebuild is that the old one is gone.
    EXPECT_TRUE(old.isNull()) << "the page was rebuilt";
    EXPECT_TRUE(first()->hasFocus());
    EXPECT_TRUE(first()->isChecked());
    // The window goes with the test; the application must not keep it as its active window.
    QApplication::setActiveWindow(nullptr);
}

TEST(Builders, EveryIconDrawsStrokesInItsColour) {
    App();
    Fake b;
    for (std::string_view name : Symbols::Names()) {
        std::unique_ptr<QWidget> icon(b.Icon(name, "#FF0000", 24));
        icon->setAttribute(Qt::WA_TranslucentBackground);
        const QImage picture = icon->grab().toImage();
        int stroke = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (const QColor c = picture.pixelColor(x, y); c.alpha() > 128 && c.red() > 200 && c.green() < 80) ++stroke;
        EXPECT_GT(stroke, 10) << name;
    }
}

TEST(Builders, LogoKeepsTheMarkProportions) {
    App();
    Fake b;
    std::unique_ptr<QWidget> logo(b.Logo(282));
    EXPECT_EQ(logo->size(), QSize(282, 218));
    const QImage mark = Builders::BrandAsset("TWK.svg");
    EXPECT_EQ(mark.width(), 192);
    EXPECT_TRUE(Builders::BrandAsset("missing.png").isNull());
}

}  // namespace
}  // namespace tarnwick
