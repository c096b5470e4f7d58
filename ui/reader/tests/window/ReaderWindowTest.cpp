// The reading pane of the real window, offscreen, against Dovecot: a row's known text shows at once,
// then the document fetched from the server, which is stored so that opening the message again asks
// the server nothing; a message left while its body loads never reaches the pane.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <algorithm>

#include "list/tests/ListWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kUser = "reader@example.test";

std::string Message(const std::string& subject, const std::string& date, const std::string& mime) {
    return "From: Zoé Château <zoe@example.test>\r\nTo: <reader@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 " + date + " +0000\r\nMessage-ID: <" + subject +
           "@example.test>\r\nMIME-Version: 1.0\r\n" + mime;
}

struct ReaderWindow : Window {
    ReaderWindow()
        : Window(kUser, std::vector<std::string>{
                            Message("Texte", "08:00:00",
                                    "Content-Type: text/plain; charset=utf-8\r\n\r\nBonjour,\r\n\r\nLe budget est validé."
                                    "\r\nÀ jeudi.\r\n"),
                            Message("Lettre", "09:00:00",
                                    "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html;"
                                    " charset=utf-8\r\n\r\n<p>Chère Alice, <b>voici</b> la lettre.</p>"
                                    "<img src=\"https://tracker.invalid/open.gif\">\r\n--r--\r\n"),
                        }) {}
    QString BodyText() const { return Part<QLabel>("Body")->text(); }
    // Selects the row with this subject as a click would.
    Header Open(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        EXPECT_NE(found, rows.end()) << subject;
        const int index = static_cast<int>(found - rows.begin());
        Rows()->setCurrentIndex(Rows()->model()->index(index, 0));
        return *found;
    }
    bool Loaded() {
        return WaitUntil([&] { return !inbox->ReaderLoading(); });
    }
};

TEST(ReaderWindow, ShowsTheKnownTextAtOnceThenTheDocumentStoredOnce) {
    ReaderWindow w;
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Shown().size(), 2u);
    Peers::Get().dovecot.RecordClientLines(kUser);

    // Neither is stored yet: the first load goes to the server and is overtaken at once.
    w.Open("Lettre");
    const Header text = w.Open("Texte");
    ASSERT_TRUE(text.Real);
    EXPECT_EQ(w.BodyText(), text.Real->Body ? QString::fromStdString(*text.Real->Body)
                                            : QStringLiteral("Lecture en cours…"))
        << "the list's text shows before any answer";
    ASSERT_TRUE(w.Loaded());
    QTest::qWait(300);  // room for a late answer of the first load
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("Le budget est validé.")));
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("À jeudi.")));
    EXPECT_FALSE(w.BodyText().contains(QStringLiteral("lettre"))) << "the message left behind";
    EXPECT_EQ(w.inbox->ReaderMessage()->Subject, "Texte");
    EXPECT_EQ(w.inbox->ReaderText(), w.BodyText()) << "what a forward quotes";
    EXPECT_TRUE(w.Part("Forward")->isEnabled());
    w.Shot("reader-text");

    const Header letter = w.Open("Lettre");
    ASSERT_TRUE(w.Loaded());
    ASSERT_TRUE(w.inbox->ReaderSource());
    ASSERT_TRUE(w.inbox->ReaderSource()->Html);
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("voici la lettre"))) << w.BodyText().toStdString();
    EXPECT_TRUE(w.inbox->Store()->GetDocument(letter)) << "the fetched document is stored";

    // Again: from the store, not the server.
    const auto fetches = [] {
        const std::vector<std::string> lines = Peers::Get().dovecot.ClientLines(kUser);
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("BODY.PEEK[") != std::string::npos; });
    };
    const auto before = fetches();
    EXPECT_GE(before, 2);
    w.Open("Texte");
    ASSERT_TRUE(w.Loaded());
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("À jeudi.")));
    w.Open("Lettre");
    ASSERT_TRUE(w.Loaded());
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("voici la lettre")));
    EXPECT_EQ(fetches(), before);
}

}  // namespace
}  // namespace tarnwick
