// The highlighted text block: which runs it shows for a text and a term, that a text is never read as
// markup, and that a new term re-highlights the same value at once.
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include "layout/MailMatchText.h"

namespace tarnwick {
namespace {

struct Piece {
    QString text;
    bool gold = false;
    bool operator==(const Piece&) const = default;
};

// The runs a label shows, as its rich text lays them out (plain text: one plain run).
std::vector<Piece> Runs(const QLabel& label) {
    if (label.textFormat() != Qt::RichText) return {{label.text(), false}};
    QTextDocument document;
    document.setHtml(label.text());
    std::vector<Piece> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool gold = format.background().color() == QColor(0xFF, 0xD7, 0x00) &&
                              format.foreground().color() == QColor(Qt::black);
            if (!runs.empty() && runs.back().gold == gold)
                runs.back().text += fragment.text();
            else
                runs.push_back({fragment.text(), gold});
        }
    return runs;
}

TEST(MailMatchText, HighlightsEveryOccurrenceWithoutFoldingAccents) {
    struct Case {
        const char* text;
        const char* term;
        int first;
        std::vector<Piece> runs;
    } cases[] = {
        {"Réunion d'été", "", -1, {{"Réunion d'été", false}}},
        {"Réunion d'été", "hiver", -1, {{"Réunion d'été", false}}},
        {"été", "ete", -1, {{"été", false}}},
        {"Fête, ETE et Ete", "ete", 6, {{"Fête, ", false}, {"ETE", true}, {" et ", false}, {"Ete", true}}},
        {"aaaa", "aa", 0, {{"aaaa", true}}},
        {"ÉLODIE", "élodie", 0, {{"ÉLODIE", true}}},
        {"<b>x</b> & y", "<b>", 0, {{"<b>", true}, {"x</b> & y", false}}},
        {"a  b", "b", 3, {{"a  ", false}, {"b", true}}},
    };
    for (const Case& c : cases) {
        QLabel label;
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(MailMatchText::Highlight(&label, text, QString::fromUtf8(c.term)), c.first) << c.text;
        EXPECT_EQ(Runs(label), c.runs) << c.text << " / " << c.term;
    }
    // "aaaa" with "aa": two runs that touch, never three that overlap.
    QLabel label;
    MailMatchText::Highlight(&label, "aaaa", "aa");
    EXPECT_EQ(label.text().count("#FFD700"), 2);
}

TEST(MailMatchText, ANewTermReHighlightsTheSameValue) {
    MailMatchText block;
    block.setProperty("Value", QStringLiteral("Rapport trimestriel"));
    EXPECT_EQ(Runs(block), (std::vector<Piece>{{"Rapport trimestriel", false}}));
    block.setProperty("Term", QStringLiteral("TRIM"));
    EXPECT_EQ(Runs(block), (std::vector<Piece>{{"Rapport ", false}, {"trim", true}, {"estriel", false}}));
    block.SetTerm({});
    EXPECT_EQ(block.textFormat(), Qt::PlainText);
    EXPECT_EQ(block.text(), "Rapport trimestriel");
}

}  // namespace
}  // namespace tarnwick
