// Find in message in the real window, offscreen, against Dovecot: while the list is filtered by a term,
// the open message numbers every occurrence across its head, its text and its web frame; the counter
// steps through them and the active one is brought to a third of the view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QWebEngineView>
#include <algorithm>

#include "list/tests/ListWindow.h"
#include "reader/tests/window/FrameScript.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kFindUser = "find@example.test";

std::string Mail(const std::string& id, const std::string& subject, const std::string& type, const std::string& body) {
    return "From: Zoé Château <zoe@example.test>\r\nTo: <find@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 10:00:00 +0000\r\nMessage-ID: <" + id +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n" + body + "\r\n";
}

std::string LongText() {
    std::string text = "Bonjour,\r\n";
    for (int i = 0; i < 90; ++i) text += "Ligne de remplissage numéro " + std::to_string(i) + " sans le mot.\r\n";
    text += "Au bord du lac.\r\nLe lac est gelé.\r\n";
    for (int i = 0; i < 40; ++i) text += "Suite " + std::to_string(i) + ".\r\n";
    text += "Dernier lac.\r\n";
    return text;
}

struct FindWindow : Window {
    FindWindow()
        : Window(kFindUser,
                 std::vector<std::string>{
                     Mail("lac", "Le lac bleu", "text/plain", LongText()),
                     Mail("ete", "Un été", "text/plain", "ÉTÉ ou ete, puis Été."),
                     Mail("cris", "Cris aaaa", "text/plain", "aaaa"),
                     Mail("frame", "Rapport du lac", "text/html",
                          "<p>Le <b>lac</b> gelé, un la<b>c</b> coupé.</p><p>la</p><p>c</p>"
                          "<div style=\"visibility:hidden\">lac caché</div><p style=\"display:none\">lac</p><p>fin<br>lac</p>"),
                 }) {}
    void Search(const QString& term) {
        auto* query = Part<QLineEdit>("Query");
        query->setText(term);
        const int typed = inbox->LoadGeneration();
        QTest::keyClick(query, Qt::Key_Return);
        ASSERT_TRUE(Settled(typed));
    }
    void Open(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        ASSERT_NE(found, rows.end()) << subject;
        Rows()->setCurrentIndex(Rows()->model()->index(static_cast<int>(found - rows.begin()), 0));
        ASSERT_TRUE(WaitUntil([&] { return !inbox->ReaderLoading(); }));
    }
    QString Count() const { return Part<QLabel>("MatchCount")->text(); }
    QScrollBar* Scroll() const { return Part<QScrollArea>("Plain")->verticalScrollBar(); }
};

TEST(FindInMessageWindow, NumbersHeadAndTextStepsAndRevealsAtOneThird) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    EXPECT_TRUE(w.Part("MatchTools")->isHidden()) << "no term, no counter";
    w.Search("lac");
    w.Open("Le lac bleu");
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); })) << w.Count().toStdString();
    EXPECT_TRUE(w.Part("MatchTools")->isVisible());
    EXPECT_TRUE(w.Part("Shortcut")->isHidden());
    EXPECT_TRUE(w.Part("PreviousMatch")->isEnabled());
    EXPECT_TRUE(w.Part("NextMatch")->isEnabled());
    EXPECT_EQ(w.inbox->TextMatches(), 4);
    EXPECT_EQ(w.Scroll()->value(), 0) << "the subject's occurrence is active: the text at its top";
    EXPECT_TRUE(w.Part<QLabel>("Subject")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    EXPECT_TRUE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kMatch)));
    EXPECT_FALSE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    w.Shot("find-head");

    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("2 / 4"));
    ASSERT_TRUE(WaitUntil([&] { return w.Scroll()->value() > 0; }));
    // The first body occurrence stands at a third of the view.
    auto* plain = w.Part<QScrollArea>("Plain");
    const int top = w.Part("Body")->mapTo(plain->widget(), QPoint(0, 0)).y() + w.inbox->MatchTop(1);
    EXPECT_NEAR(top - w.Scroll()->value(), plain->viewport()->height() / 3, 2);
    EXPECT_TRUE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    EXPECT_FALSE(w.Part<QLabel>("Subject")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    w.Shot("find-body");

    QTest::mouseClick(w.Part<QAbstractButton>("PreviousMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("1 / 4"));
    EXPECT_EQ(w.Scroll()->value(), 0);
    QTest::mouseClick(w.Part<QAbstractButton>("PreviousMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("4 / 4")) << "steps wrap around";

    // Accents are not folded, letter case is ignored; occurrences never overlap.
    w.Search(QStringLiteral("été"));
    w.Open("Un été");
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 3"); })) << w.Count().toStdString();
    w.Search(QStringLiteral("aa"));
    w.Open("Cris aaaa");
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); })) << w.Count().toStdString();
    w.Search(QStringLiteral("Cris"));
    w.Open("Cris aaaa");
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 1"); })) << w.Count().toStdString();
    EXPECT_FALSE(w.Part("NextMatch")->isEnabled());
    EXPECT_FALSE(w.Part("PreviousMatch")->isEnabled());
    EXPECT_FALSE(w.Part<QLabel>("Body")->text().contains(QLatin1String("span"))) << "text without an occurrence stays plain";
}

TEST(FindInMessageWindow, TheFrameMarksAndCountsItsOwnOccurrences) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    w.Search("lac");
    w.Open("Rapport du lac");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->DocumentReady(); }, 60'000));
    // The subject's occurrence first, then the frame's: bold inside a paragraph is crossed, two
    // paragraphs or a line break are not; hidden text is not counted.
    const bool counted = WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); });
    ASSERT_TRUE(counted) << w.Count().toStdString();
    EXPECT_EQ(w.inbox->TextMatches(), 1);
    const QString doc = QStringLiteral("document.querySelector('iframe').contentDocument");
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("window.twkCount")), "3");
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("Array.from(") + doc +
                                         QStringLiteral(".querySelectorAll('twk-hit')).map(h=>h.dataset.number).join(',')")),
              "2,3,4");
    EXPECT_EQ(FrameScript(*w.inbox, doc + QStringLiteral(".querySelectorAll('twk-hit[active]').length")), "0");
    // The numbers are drawn by the style sheet only: the message's text does not hold them.
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("/[0-9]/.test(") + doc + QStringLiteral(".body.innerText)")), "false");
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("2 / 4"));
    ASSERT_TRUE(WaitUntil([&] {
        return FrameScript(*w.inbox, doc + QStringLiteral(".querySelector('twk-hit[active]')?.dataset.number")) == "2";
    }));
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] {
        return FrameScript(*w.inbox, doc + QStringLiteral(".querySelector('twk-hit[active]')?.dataset.number")) == "3";
    }));
    EXPECT_EQ(FrameScript(*w.inbox, doc + QStringLiteral(".querySelectorAll('twk-mark[active]').length")), "2")
        << "the occurrence split by formatting is active in both its pieces";
    EXPECT_EQ(w.inbox->Frame()->RefusedRequests(), 0);
    w.Shot("find-frame");
}

}  // namespace
}  // namespace tarnwick
