/*
 * Checks how a notice's kind decides its look and its buttons, first through the plain functions
 * NoticeColors and NoticeGlyph, then on a NoticeCard built without a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "shell/NoticeCard.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {


TEST(NoticeCard, PaletteAndGlyphByKind) {
    struct Case {
        int kind;
        bool dark;
        const char* background;
        const char* accent;
    };
    // Kind 1 is the only one checked in both themes. Kinds 0 and 3 expect the same light pair.
    const Case cases[] = {{1, false, "#FFF0F1", "#B42335"}, {1, true, "#502330", "#FF9DA7"},
                          {2, false, "#EDF4FF", "#245DAB"}, {4, true, "#202F4B", "#9DC2FF"},
                          {0, false, "#E6F8F0", "#087354"}, {5, true, "#103B35", "#70E7B9"},
                          {3, false, "#E6F8F0", "#087354"}};
    for (const auto& c : cases) {
        auto p = NoticeColors(c.kind, c.dark);
        EXPECT_STREQ(p.Background, c.background) << c.kind << c.dark;
        EXPECT_STREQ(p.Accent, c.accent) << c.kind << c.dark;
    }
    // Compares only the end of the path, where the glyphs of the three kinds differ.
    EXPECT_TRUE(NoticeGlyph(1).ends_with("M12 6v8M12 16v2"));
    EXPECT_TRUE(NoticeGlyph(4).ends_with("M12 5v7l5 3"));
    EXPECT_TRUE(NoticeGlyph(3).ends_with("M7 12l3 3 7-7"));
}

TEST(NoticeCard, ButtonsFollowTheKind) {
    App();
    // The translator returns its input unchanged, so "Undo" must come from the flag that follows
    // it, while the accessible name shows the source text.
    NoticeCard::Texts texts{[](const char* s) { return QString::fromUtf8(s); }, true};
    auto send = std::make_shared<Notice>();
    send->Kind = kNoticeSendUndo;
    send->Caption = "Envoi dans 10 s\nsuite";
    NoticeCard card(send, texts, false);
    card.resize(400, 40);
    auto buttons = card.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    int visible = 0;
    // The card is never shown, so isVisible would be false for both buttons; isHidden singles out
    // the one hidden on purpose.
    for (auto* b : buttons)
        if (!b->isHidden()) {
            ++visible;
            EXPECT_EQ(b->text(), "Undo") << "English windows say Undo";
            EXPECT_EQ(b->accessibleName(), "Annuler l’envoi");
        }
    EXPECT_EQ(visible, 1) << "the send card has no close button";
    auto* caption = card.findChild<QLabel*>();
    EXPECT_FALSE(caption->text().contains('\n'));
    EXPECT_EQ(caption->toolTip(), "Envoi dans 10 s\nsuite");
}

}  // namespace
}  // namespace tarnwick
