// The wrapped text block's kept sizes: after each change a label can go through, they are the sizes a
// plain QLabel set up the same way measures, never those of what it showed before.
#include <QLabel>
#include <QString>

#include <functional>

#include <gtest/gtest.h>

#include "layout/TextBlock.h"

namespace tarnwick {
namespace {

QString Paragraphs(int count, const QString& word) {
    QString text;
    for (int i = 0; i < count; ++i) text += word + (i % 12 == 11 ? QStringLiteral("\n") : QStringLiteral(" "));
    return text;
}

// Both labels get the same change; the block has kept its sizes of before it.
void ExpectSameSizes(TextBlock& block, QLabel& reference, const char* change) {
    for (int width : {120, 333, 640}) {
        EXPECT_EQ(block.heightForWidth(width), reference.heightForWidth(width)) << change << ", width " << width;
        EXPECT_EQ(block.heightForWidth(width), reference.heightForWidth(width)) << change << ", asked again";
    }
    EXPECT_EQ(block.sizeHint(), reference.sizeHint()) << change;
    EXPECT_EQ(block.minimumSizeHint(), reference.minimumSizeHint()) << change;
}

TEST(TextBlock, KeptSizesFollowEveryChangeOfAWrappedText) {
    TextBlock block;
    QLabel reference;
    for (QLabel* label : {static_cast<QLabel*>(&block), &reference}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setText(Paragraphs(300, QStringLiteral("réunion")));
    }
    ExpectSameSizes(block, reference, "first text");

    struct Change {
        const char* name;
        std::function<void(QLabel&)> apply;
    } changes[] = {
        {"another text of the same length", [](QLabel& l) { l.setText(Paragraphs(300, QStringLiteral("budgets"))); }},
        {"the first text again", [](QLabel& l) { l.setText(Paragraphs(300, QStringLiteral("réunion"))); }},
        {"a longer word", [](QLabel& l) { l.setText(Paragraphs(40, QStringLiteral("https://example.test/a/very/long/path"))); }},
        {"rich text", [](QLabel& l) {
             l.setTextFormat(Qt::RichText);
             l.setText(QStringLiteral("<span style=\"font-size:30px\">grand</span> ") + Paragraphs(50, QStringLiteral("mot")));
         }},
        {"plain format of the same text", [](QLabel& l) { l.setTextFormat(Qt::PlainText); }},
        {"a larger font", [](QLabel& l) {
             QFont font = l.font();
             font.setPointSize(font.pointSize() + 6);
             l.setFont(font);
         }},
        {"a style sheet's font and padding", [](QLabel& l) { l.setStyleSheet(QStringLiteral("QLabel{font-size:9px;padding:7px}")); }},
        {"a margin", [](QLabel& l) { l.setMargin(11); }},
        {"an indent", [](QLabel& l) { l.setIndent(23); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(5, 0, 17, 3); }},
        {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignHCenter | Qt::AlignTop); }},
        {"a maximum width", [](QLabel& l) { l.setMaximumWidth(200); }},
        {"not selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::NoTextInteraction); }},
        // Last: QLabel's own hint of a text wrapped again after it was not depends on what it measured
        // in between, which a window never does (its styles set the wrapping once).
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
        {"another text, not wrapped", [](QLabel& l) { l.setText(Paragraphs(30, QStringLiteral("suivi"))); }},
    };
    for (const Change& change : changes) {
        change.apply(block);
        change.apply(reference);
        ExpectSameSizes(block, reference, change.name);
    }
}

}  // namespace
}  // namespace tarnwick
