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
#include <QTextDocument>
#include <QTextEdit>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>

#include "shell/ListView.h"
#include "reader/InboxFind.h"
#include "reader/InboxReader.h"
#include "list/tests/ListWindow.h"
#include "reader/FlowView.h"
#include "reader/TableReader.h"
#include "reader/tests/ReaderFixtures.h"
#include "reader/tests/window/FrameScript.h"
#include "support/KeyringPeer.h"

// Drives the inbox through its own controls and compares the counter with totals worked out from
// the sample mails. FindWindow holds the mails and makes searching and opening two blocking steps;
// a test calls Search, then Open, then waits for the counter before it looks at marks, badges or
// scroll positions. Two counts meet in the counter: the window's own, for subject and plain text,
// and that of the web frame or native view, whose numbers go on after it. The tests differ mainly
// in the view that draws the message, which depends on the mail and on how often the term occurs
// in it.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kFindUser = "find@example.test";

// The id makes the Message-ID, so two mails need two ids. The date is the same for all, so tests
// pick a message by its subject and not by its place in the list.
std::string Mail(const std::string& id, const std::string& subject, const std::string& type, const std::string& body) {
    return "From: Zoé Château <zoe@example.test>\r\nTo: <find@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 10:00:00 +0000\r\nMessage-ID: <" + id +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Holds "lac" three times, all below 91 lines without it, so the first is reached by scrolling;
// with the subject "Le lac bleu" that makes 4. The 40 lines that follow the second leave room to
// bring the first up to a third of the view. "gelé" stands here once and not in the subject, which
// the repeated search relies on.
std::string LongText() {
    std::string text = "Bonjour,\r\n";
    for (int i = 0; i < 90; ++i) text += "Ligne de remplissage numéro " + std::to_string(i) + " sans le mot.\r\n";
    text += "Au bord du lac.\r\nLe lac est gelé.\r\n";
    for (int i = 0; i < 40; ++i) text += "Suite " + std::to_string(i) + ".\r\n";
    text += "Dernier lac.\r\n";
    return text;
}

std::string Repeat(const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
}

// A letter drawn natively: one occurrence split by bold type near the top, one far below.
std::string NativeLetter() {
    // The filler has no "lac", so the letter has three: one whole, one split, one after 60
    // paragraphs. The filler comes again at the end because, without text below it, the last one
    // could not be scrolled up to a third of the view.
    const std::string filler = Repeat("<p>Une ligne de remplissage sans le mot.</p>", 60);
    return "<p>Bonjour, le lac est calme et le la<b>c</b> aussi.</p>" + filler + "<p>Le dernier lac.</p>" + filler;
}

// The expected totals follow from these texts. For "lac" the frame mail gives 4: the subject's,
// the bold one, the one split by bold and the one after the line break; "la" and "c" in two
// paragraphs and the two hidden words do not count. The "trop" mail gives 301, its subject and 300
// in the body.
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
                     Mail("natif", "Le lac natif", "text/html", NativeLetter()),
                     Mail("jardin", "Lettre du jardin", "text/html", testing::ReaderFixture("html/table-newsletter.html")),
                     Mail("trop", "Trop de lac", "text/html", "<p>" + Repeat("Un lac. ", 300) + "</p>"),
                 }) {}
    // A failed assertion leaves just this helper, as in Open, and the test goes on to its next
    // check.
    void Search(const QString& term) {
        auto* query = Part<QLineEdit>("Query");
        query->setText(term);
        // Read before Return is pressed, so the wait has a mark from before the load that the key
        // starts.
        const int typed = inbox->List().LoadGeneration();
        QTest::keyClick(query, Qt::Key_Return);
        ASSERT_TRUE(Settled(typed));
    }
    void Open(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        // The position in Shown() is used as the row of the list's model. A subject that the
        // filter left out stops here, before end() could be turned into a row number.
        ASSERT_NE(found, rows.end()) << subject;
        Rows()->setCurrentIndex(Rows()->model()->index(static_cast<int>(found - rows.begin()), 0));
        // A long page in the web view can take its time on a loaded machine.
        ASSERT_TRUE(WaitUntil([&] { return !inbox->Reader().ReaderLoading(); }, 60'000));
    }
    QString Count() const { return Part<QLabel>("MatchCount")->text(); }
    QScrollBar* Scroll() const { return Part<QScrollArea>("Plain")->verticalScrollBar(); }
};

// Number n of the counter has index n - 1 in Find() and n - 2 among the body's badges, because the
// subject's occurrence has no badge there: "2 / 4" is MatchTop(1) and badges[0].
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
    // Find() counts head and plain text itself; with a web frame or a native view this number
    // covers the head alone.
    EXPECT_EQ(w.inbox->Find().TextMatches(), 4);
    EXPECT_EQ(w.Scroll()->value(), 0) << "the subject's occurrence is active: the text at its top";
    EXPECT_TRUE(w.Part<QLabel>("Subject")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    EXPECT_TRUE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kMatch)));
    EXPECT_FALSE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    // The body's badges stand on their own layer, just above their occurrences, and its lines make room
    // for them: copying the text takes no number.
    auto* body = w.Part<QLabel>("Body");
    QWidget* numbers = w.Part("BodyNumbers");
    const auto& badges = w.inbox->Find().BodyBadges();
    ASSERT_EQ(badges.size(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return badges.back() && badges.back()->isVisible(); }));
    for (std::size_t i = 0; i < badges.size(); ++i) {
        ASSERT_TRUE(badges[i]);
        EXPECT_EQ(badges[i]->text(), QString::number(i + 2));
        EXPECT_EQ(badges[i]->parentWidget(), numbers);
        EXPECT_TRUE(badges[i]->testAttribute(Qt::WA_TransparentForMouseEvents));
        // MatchTop is measured in the body label and the badge's place in the layer, so the point
        // goes through global coordinates. For an occurrence at 100 in the layer, a badge 14 high
        // stands at 90 and ends at 104.
        const int top = numbers->mapFromGlobal(body->mapToGlobal(QPoint(0, w.inbox->Find().MatchTop(static_cast<int>(i) + 1)))).y();
        EXPECT_EQ(badges[i]->y() + badges[i]->height(), top + 4) << "badge " << i + 2;
    }
    // A number written into the label's rich text would show up here as a difference. Line ends
    // are brought to one form on both sides before the comparison.
    QTextDocument copied;
    copied.setHtml(body->text());
    EXPECT_EQ(copied.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')),
              body->property("twkFindPlain").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The normal line height is rounded up and 12 is added for the badges: 19.5 gives 20 + 12, so
    // "line-height:32px".
    const double line = w.Part("After")->property("lineHeight").toDouble();
    EXPECT_TRUE(body->text().contains(QStringLiteral("line-height:%1px").arg(static_cast<int>(std::ceil(line)) + 12)));
    w.Shot("find-head");

    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("2 / 4"));
    ASSERT_TRUE(WaitUntil([&] { return w.Scroll()->value() > 0; }));
    // The first body occurrence stands at a third of the view.
    auto* plain = w.Part<QScrollArea>("Plain");
    // The label's top in the scrolled content plus the occurrence's top in the label. Less the
    // scroll value, it is the distance from the top of the view: in a view 600 high it must lie
    // between 198 and 202.
    const int top = w.Part("Body")->mapTo(plain->widget(), QPoint(0, 0)).y() + w.inbox->Find().MatchTop(1);
    EXPECT_NEAR(top - w.Scroll()->value(), plain->viewport()->height() / 3, 2);
    EXPECT_TRUE(w.Part<QLabel>("Body")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    EXPECT_FALSE(w.Part<QLabel>("Subject")->text().contains(QLatin1String(InboxFind::kActiveMatch)));
    EXPECT_TRUE(badges[0]->styleSheet().contains(QLatin1String(InboxFind::kActiveBadge)));
    EXPECT_FALSE(badges[1]->styleSheet().contains(QLatin1String(InboxFind::kActiveBadge)));
    w.Shot("find-body");

    QTest::mouseClick(w.Part<QAbstractButton>("PreviousMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("1 / 4"));
    EXPECT_EQ(w.Scroll()->value(), 0);
    QTest::mouseClick(w.Part<QAbstractButton>("PreviousMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("4 / 4")) << "steps wrap around";

    // Accents are not folded, letter case is ignored; occurrences never overlap.
    w.Search(QStringLiteral("été"));
    w.Open("Un été");
    // One in the subject, then "ÉTÉ" and "Été"; folding accents would count "ete" as well and give
    // 4.
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 3"); })) << w.Count().toStdString();
    w.Search(QStringLiteral("aa"));
    w.Open("Cris aaaa");
    // Two in the subject and two in the text. If occurrences could overlap, "aaaa" would hold
    // three and the total would be 6.
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); })) << w.Count().toStdString();
    w.Search(QStringLiteral("Cris"));
    w.Open("Cris aaaa");
    // The term is in the subject alone, and a single occurrence leaves nowhere to step, so both
    // buttons are off.
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 1"); })) << w.Count().toStdString();
    EXPECT_FALSE(w.Part("NextMatch")->isEnabled());
    EXPECT_FALSE(w.Part("PreviousMatch")->isEnabled());
    EXPECT_FALSE(w.Part<QLabel>("Body")->text().contains(QLatin1String("span"))) << "text without an occurrence stays plain";
}

// The letter's place follows the search: at the text's first occurrence, there again (its badges
// untouched) when the same search shows the same message again, at the top once no term is searched.
TEST(FindInMessageWindow, TheSameSearchAgainKeepsTheLetterAtItsOccurrence) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    // Opened once, its whole text is stored and searched.
    w.Search(QStringLiteral("lac"));
    w.Open("Le lac bleu");
    w.Search(QStringLiteral("gelé"));
    // The word is in the text and not in the subject, so the row depends on the stored text being
    // searched; each pass searches anew, whenever that text becomes searchable. The frame mail has
    // the word too, so the row is looked for by its subject and not by a count.
    ASSERT_TRUE(WaitUntil([&] {
        w.Search(QStringLiteral("gelé"));
        const std::vector<Header> rows = w.Shown();
        return std::any_of(rows.begin(), rows.end(), [](const Header& r) { return r.Subject == "Le lac bleu"; });
    }));
    w.Open("Le lac bleu");
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 1"); })) << w.Count().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return w.Scroll()->value() > 0; })) << "the only occurrence is in the text";
    const int place = w.Scroll()->value();
    const auto& badges = w.inbox->Find().BodyBadges();
    ASSERT_EQ(badges.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return badges[0] && badges[0]->isVisible(); }));
    // A QPointer becomes null when its label is deleted, so a badge rebuilt at the same place
    // still fails the comparison; a bare pointer could match a new label at a reused address.
    const QPointer<QLabel> badge = badges[0];
    const QPoint at = badge->pos();

    w.Search(QStringLiteral("gelé"));
    // Lets the reload and its pending events run first, so that a jump to the top or a rebuilt
    // badge is seen by the checks below.
    ASSERT_TRUE(WaitUntil([&] { return !w.inbox->Reader().ReaderLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Subject, "Le lac bleu");
    EXPECT_EQ(w.Count(), QStringLiteral("1 / 1"));
    EXPECT_EQ(w.Scroll()->value(), place);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0], badge) << "the same badge";
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->pos(), at);

    w.Search(QString());
    w.Open("Le lac bleu");
    ASSERT_TRUE(WaitUntil([&] { return w.Scroll()->value() == 0; })) << "no term: the letter at its top";
    EXPECT_TRUE(w.Part("MatchTools")->isHidden());
}

TEST(FindInMessageWindow, TheFrameMarksAndCountsItsOwnOccurrences) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    w.Search("lac");
    w.Open("Rapport du lac");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    // The subject's occurrence first, then the frame's: bold inside a paragraph is crossed, two
    // paragraphs or a line break are not; hidden text is not counted.
    const bool counted = WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); });
    ASSERT_TRUE(counted) << w.Count().toStdString();
    // The subject's alone; the frame's 3 are added to it for the total of 4.
    EXPECT_EQ(w.inbox->Find().TextMatches(), 1);
    // Scripts run in the host page, which holds the message in an iframe: the marks are reached
    // through its contentDocument, while twkCount is read from the host's own window.
    const QString doc = QStringLiteral("document.querySelector('iframe').contentDocument");
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("window.twkCount")), "3");
    // querySelectorAll answers in document order, so the joined list proves the order of the
    // numbers as well as their start after the subject's 1.
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("Array.from(") + doc +
                                         QStringLiteral(".querySelectorAll('twk-hit')).map(h=>h.dataset.number).join(',')")),
              "2,3,4");
    EXPECT_EQ(FrameScript(*w.inbox, doc + QStringLiteral(".querySelectorAll('twk-hit[active]').length")), "0");
    // The numbers are drawn by the style sheet only: the message's text does not hold them.
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("/[0-9]/.test(") + doc + QStringLiteral(".body.innerText)")), "false");
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("2 / 4"));
    // The counter is checked at once, but the frame answers later, so its state is waited for. The
    // ?. avoids a script error while no hit is active.
    ASSERT_TRUE(WaitUntil([&] {
        return FrameScript(*w.inbox, doc + QStringLiteral(".querySelector('twk-hit[active]')?.dataset.number")) == "2";
    }));
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] {
        return FrameScript(*w.inbox, doc + QStringLiteral(".querySelector('twk-hit[active]')?.dataset.number")) == "3";
    }));
    // Two marks make up one hit, "la" before the bold and "c" inside it, which is why a single
    // step covers both.
    EXPECT_EQ(FrameScript(*w.inbox, doc + QStringLiteral(".querySelectorAll('twk-mark[active]').length")), "2")
        << "the occurrence split by formatting is active in both its pieces";
    EXPECT_EQ(w.inbox->Reader().Frame()->RefusedRequests(), 0);
    w.Shot("find-frame");
}

TEST(FindInMessageWindow, ANativeViewNumbersItsOccurrencesAfterTheHead) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    w.Search("lac");
    w.Open("Le lac natif");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 4"); })) << w.Count().toStdString();
    auto* view = qobject_cast<QScrollArea*>(w.inbox->Reader().NativeView());
    ASSERT_TRUE(view) << "the letter is drawn natively";
    EXPECT_FALSE(w.inbox->Reader().Frame());
    NativeMatches* native = w.inbox->Reader().ReaderMatches();
    ASSERT_TRUE(native);
    ASSERT_EQ(native->Hits().size(), 3u) << "the occurrence split by bold type counts once";
    EXPECT_EQ(w.inbox->Find().TextMatches(), 1);
    QStringList numbers;
    for (const NativeMatches::Hit& hit : native->Hits()) numbers << hit.Badge->text();
    EXPECT_EQ(numbers, (QStringList{"2", "3", "4"})) << "numbered after the subject's";
    // Active() is an index among the view's own hits, and -1 while the head has the active one.
    // With one occurrence in the head, "2 / 4" is hit 0 and "4 / 4" is hit 2.
    EXPECT_EQ(native->Active(), -1) << "the subject's occurrence is the active one";
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    // The background of an occurrence's marked text in its block.
    const auto colour = [&](std::size_t index) {
        // The mark is found by its start, which is the hit's offset in its own text block; without
        // such a mark the empty answer fails the comparison. The name is put in upper case because
        // the InboxFind constants are written that way.
        const NativeMatches::Hit& hit = native->Hits()[index];
        for (const QTextEdit::ExtraSelection& mark : hit.Text->extraSelections())
            if (mark.cursor.selectionStart() == hit.Offset) return mark.format.background().color().name(QColor::HexRgb).toUpper();
        return QString();
    };
    EXPECT_EQ(colour(0), QLatin1String(InboxFind::kMatch));
    w.Shot("find-native-head");

    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("2 / 4"));
    EXPECT_EQ(native->Active(), 0);
    EXPECT_EQ(colour(0), QLatin1String(InboxFind::kActiveMatch));
    EXPECT_EQ(colour(1), QLatin1String(InboxFind::kMatch));
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("4 / 4"));
    EXPECT_EQ(native->Active(), 2);
    // Hit 1 was active for one click on the way and must have its ordinary colour back.
    EXPECT_EQ(colour(1), QLatin1String(InboxFind::kMatch));
    ASSERT_TRUE(WaitUntil([&] { return view->verticalScrollBar()->value() > 0; }));
    // The last occurrence stands at a third of the view.
    const NativeMatches::Hit& last = native->Hits()[2];
    // The offset counts within the hit's own block, so a cursor on that block's document gives the
    // line, and mapping from the block's viewport turns it into a height in the scrolled page.
    QTextCursor at(last.Text->document());
    at.setPosition(last.Offset);
    const int y = last.Text->viewport()->mapTo(view->widget(), last.Text->cursorRect(at).topLeft()).y();
    EXPECT_NEAR(y - view->verticalScrollBar()->value(), view->viewport()->height() / 3, 2);
    w.Shot("find-native-body");

    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(w.Count(), QStringLiteral("1 / 4")) << "steps wrap around to the subject";
    EXPECT_EQ(native->Active(), -1);
    ASSERT_TRUE(WaitUntil([&] { return view->verticalScrollBar()->value() == 0; }));

    // The cells of a table newsletter are marked the same way.
    w.Search("lettre");
    w.Open("Lettre du jardin");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    ASSERT_TRUE(dynamic_cast<TableReader*>(w.inbox->Reader().NativeView()));
    // Asked for again, since the matches read before were those of the letter opened earlier.
    NativeMatches* cells = w.inbox->Reader().ReaderMatches();
    ASSERT_TRUE(cells);
    ASSERT_GE(cells->Hits().size(), 2u) << "the banner and the footer";
    // The total is made from the hits found, as the fixture may hold more than two: with 2 hits
    // and the subject's it is "1 / 3".
    const QString total = QStringLiteral("1 / %1").arg(1 + cells->Hits().size());
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == total; })) << w.Count().toStdString();
    EXPECT_EQ(cells->Hits().front().Badge->text(), QStringLiteral("2"));
    QTest::mouseClick(w.Part<QAbstractButton>("NextMatch"), Qt::LeftButton);
    EXPECT_EQ(cells->Active(), 0);
    w.Shot("find-native-table");
}

// The search decides the view here: the same mail is drawn by the web view while its 300
// occurrences are to be numbered, and natively once no term is set. The native letter above, with
// 3, stays native during its search.
TEST(FindInMessageWindow, MoreThanTheNativeCapKeepsTheWebView) {
    FindWindow w;
    ASSERT_TRUE(w.Started());
    w.Search("lac");
    w.Open("Trop de lac");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    EXPECT_FALSE(w.inbox->Reader().NativeView()) << "300 occurrences are beyond the native view";
    EXPECT_FALSE(w.inbox->Reader().ReaderMatches());
    ASSERT_TRUE(w.inbox->Reader().Frame());
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == QStringLiteral("1 / 301"); }, 30'000)) << w.Count().toStdString();
    EXPECT_EQ(FrameScript(*w.inbox, QStringLiteral("window.twkCount")), "300");

    // Without a term the same mail needs no web view.
    w.Search("");
    w.Open("Trop de lac");
    // Waits for the native view itself, because the web view had this message ready a moment ago.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().NativeView() != nullptr; }, 60'000));
}

}  // namespace
}  // namespace tarnwick
