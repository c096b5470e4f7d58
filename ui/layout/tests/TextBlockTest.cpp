// The wrapped text block's kept sizes: after each change a label can go through, they are the sizes a
// plain QLabel set up the same way measures, never those of what it showed before.
#include <QImage>
#include <QLabel>
#include <QString>

#include <functional>
#include <memory>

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

// A selectable plain text is laid out by the block itself: at every width a layout asks, and drawn, it
// is what QLabel's own text document gives.
TEST(TextBlock, ShapedPlainTextMeasuresAndDrawsAsTheLabel) {
    const QString url = QStringLiteral("https://example.test/a/very/long/path/without/any/break");
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"one word", QStringLiteral("Bonjour")},
        {"a long letter", Paragraphs(320, QStringLiteral("réunion"))},
        {"blank lines and a last line end", QStringLiteral("Bonjour,\n\n\nÀ demain.\n")},
        {"runs of spaces", QStringLiteral("a     b  \n   indented   line   ") + Paragraphs(30, QStringLiteral("mot"))},
        {"a word wider than the block", url + QStringLiteral(" suite ") + url},
        {"accents, symbols and emoji", QStringLiteral("Ça coûte 12 € — déjà payé ✓ 😀 ") + Paragraphs(40, QStringLiteral("œuvre"))},
        {"non-breaking spaces and a soft hyphen", QStringLiteral("12\u00A0000\u00A0€ anti\u00ADconstitutionnellement ") + Paragraphs(20, QStringLiteral("x"))},
    };
    // The reader's body has a frame of its style sheet's margin.
    for (const char* sheet : {"", "margin:0 0 0 54px;"})
    for (const Case& c : cases) {
        TextBlock block;
        QLabel reference;
        for (QLabel* label : {static_cast<QLabel*>(&block), &reference}) {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            label->setStyleSheet(QStringLiteral("QLabel{font-size:16px;color:#202124;background:#FFFFFF;%1}").arg(QLatin1String(sheet)));
            if (!*sheet) label->setContentsMargins(3, 2, 5, 1);
            label->setText(c.text);
            // The style sheet's font: QLabel measures with the font it has when asked.
            label->ensurePolished();
        }
        ExpectSameSizes(block, reference, c.name);
        EXPECT_EQ(block.frameWidth(), reference.frameWidth());
        if (*sheet) EXPECT_GT(block.frameWidth(), 0) << "the margin makes a frame";
        for (int width : {0, 37, 401}) {
            EXPECT_EQ(block.heightForWidth(width), reference.heightForWidth(width)) << c.name << ", width " << width << sheet;
        }
        for (int width : {90, 420}) {
            const QSize size(width, reference.heightForWidth(width) + 7);
            QImage drawn[2];
            int i = 0;
            for (QLabel* label : {static_cast<QLabel*>(&block), &reference}) {
                label->resize(size);
                drawn[i] = QImage(size, QImage::Format_ARGB32_Premultiplied);
                drawn[i].fill(Qt::white);
                label->render(&drawn[i++]);
            }
            EXPECT_TRUE(drawn[0] == drawn[1]) << c.name << ", drawn at width " << width << sheet;
        }
    }
}

// A one-line block that ends a cut text with an ellipsis draws highlighted (rich) text as the label
// does while it fits, and its plain words with the ellipsis once cut: never the markup itself.
TEST(TextBlock, RichTextInAnEllipsisBlockDrawsItsTextNotItsMarkup) {
    const QString rich = QStringLiteral("<span style=\"white-space:pre-wrap\"><span style=\"background-color:#FFD700;"
                                        "color:#000000\">Personne 123</span>4 &amp; Cie</span>");
    const QString plain = QStringLiteral("Personne 1234 & Cie");
    auto draw = [&plain](QLabel& label, const QString& text, int width) {
        label.setStyleSheet(QStringLiteral("QLabel{font-size:14px;color:#202124;background:#FFFFFF;}"));
        // As the find and the list's highlighting set them: markup only where asked for.
        label.setTextFormat(text == plain ? Qt::PlainText : Qt::RichText);
        label.setText(text);
        label.ensurePolished();
        label.resize(width, label.sizeHint().height());
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        label.render(&image);
        return image;
    };
    auto ellipsis = [] {
        auto block = std::make_unique<TextBlock>();
        block->SetEllipsis(true);
        return block;
    };
    auto golden = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(0xFF, 0xD7, 0x00);
        return count;
    };
    QLabel reference;
    const QImage wide = draw(*ellipsis(), rich, 400);
    EXPECT_TRUE(wide == draw(reference, rich, 400)) << "fits: drawn as the label draws it";
    EXPECT_GT(golden(wide), 100) << "fits: the highlight is drawn";
    // Cut, it is the label's drawing of its first characters and the ellipsis, the highlight kept.
    const QImage cut = draw(*ellipsis(), rich, 100);
    EXPECT_GT(golden(cut), 100) << "cut: the highlight is drawn";
    bool ended = false;
    for (qsizetype n = 1; n < plain.size() && !ended; ++n) {
        const QString marked = plain.left(std::min<qsizetype>(n, 12)), rest = plain.mid(12, std::max<qsizetype>(n - 12, 0));
        QLabel shorter;
        ended = cut == draw(shorter, QStringLiteral("<span style=\"white-space:pre-wrap\"><span style=\"background-color:#FFD700;"
                                                    "color:#000000\">%1</span>%2\u2026</span>")
                                         .arg(marked.toHtmlEscaped(), rest.toHtmlEscaped()), 100);
    }
    EXPECT_TRUE(ended) << "cut: drawn as its first characters and the ellipsis";
}

}  // namespace
}  // namespace tarnwick
