// The reading pane of the real window, offscreen, against Dovecot: a row's known text shows at once,
// then the document fetched from the server, which is stored so that opening the message again asks
// the server nothing; a message left while its body loads never reaches the pane.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>

#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "selection/InboxMessageMenu.h"
#include "composer/InboxComposer.h"
#include "list/tests/ListWindow.h"
#include "reader/tests/window/FrameScript.h"
#include "reader/MailHtml.h"
#include "reader/ReaderFrame.h"
#include "shell/NoticeCard.h"
#include "shell/PageRouter.h"
#include "support/KeyringPeer.h"
#include "support/ScriptedServer.h"
#include "shell/InboxNotices.h"
#include "layout/TextBlock.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kUser = "reader@example.test";

std::string Message(const std::string& subject, const std::string& date, const std::string& mime,
                    const std::string& to = "<reader@example.test>") {
    return "From: Zoé Château <zoe@example.test>\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 " + date + " +0000\r\nMessage-ID: <" + subject +
           "@example.test>\r\nMIME-Version: 1.0\r\n" + mime;
}

// The HTML of these messages is set in a serif font: none has a native form, and none is ever captured
// into the native reader, so the web frame stays for the checks below.
struct ReaderWindow : Window {
    explicit ReaderWindow(const std::vector<std::string>& messages) : Window(kUser, messages) {}
    ReaderWindow()
        : Window(kUser, std::vector<std::string>{
                            Message("Texte", "08:00:00",
                                    "Content-Type: text/plain; charset=utf-8\r\n\r\nBonjour,\r\n\r\nLe budget est validé."
                                    "\r\nÀ jeudi.\r\n"),
                            Message("Lettre", "09:00:00",
                                    "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html;"
                                    " charset=utf-8\r\n\r\n<p style=\"font-family:Georgia,serif\">Chère Alice, <b>voici</b> la lettre.</p>"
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
        return WaitUntil([&] { return !inbox->Reader().ReaderLoading(); });
    }
    // A host script's answer, as text.
    QString Script(const QString& script) { return FrameScript(*inbox, script); }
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
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Subject, "Texte");
    EXPECT_EQ(w.inbox->Composer().ReaderText(), w.BodyText()) << "what a forward quotes";
    EXPECT_TRUE(w.Part("Forward")->isEnabled());
    // The reader bar of an IMAP message in the inbox.
    EXPECT_TRUE(w.Part("Archive")->isEnabled());
    EXPECT_FALSE(w.Part("MoveMail")->isHidden());
    EXPECT_FALSE(w.Part("Reply")->isHidden());
    EXPECT_TRUE(w.Part("ResumeDraft")->isHidden());
    EXPECT_TRUE(w.Part("NotJunk")->isHidden());
    w.Shot("reader-text");
    // A language change rewrites the open message's labels as well.
    w.inbox->ApplyLanguage(1);
    EXPECT_EQ(w.Part("Archive")->toolTip(), "Archive");
    EXPECT_EQ(w.Part("SenderDetails")->toolTip(), "Message details");
    w.inbox->ApplyLanguage(0);
    EXPECT_EQ(w.Part("Archive")->toolTip(), "Archiver");

    const Header letter = w.Open("Lettre");
    ASSERT_TRUE(w.Loaded());
    ASSERT_TRUE(w.inbox->Reader().ReaderSource());
    ASSERT_TRUE(w.inbox->Reader().ReaderSource()->Html);
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("voici la lettre"))) << w.BodyText().toStdString();
    EXPECT_TRUE(w.inbox->Store()->GetDocument(letter)) << "the fetched document is stored";

    // The HTML goes into the locked-down frame; nothing leaves it, and it does not navigate.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    EXPECT_TRUE(w.Part("Web")->isVisible());
    EXPECT_FALSE(w.Part("Body")->isVisible());
    ReaderFrame* frame = w.inbox->Reader().Frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('voici')"), "true");
    EXPECT_EQ(w.Script("document.querySelector('iframe').getAttribute('sandbox')"), "");
    EXPECT_EQ(w.Script("document.querySelector('iframe').title"), "Contenu du message");
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('tracker.invalid')"), "false")
        << "the remote image waits for the reader's choice";
    const QUrl shell = frame->Page()->url();
    const int refusedBefore = frame->Page()->RefusedNavigations();
    w.Script("location.href='https://example.invalid/next';1");
    ASSERT_TRUE(WaitUntil([&] { return frame->Page()->RefusedNavigations() > refusedBefore; }));
    // What a link in the message does: the frame asked to go elsewhere.
    w.Script("document.querySelector('iframe').contentWindow.location='https://example.invalid/frame';1");
    QTest::qWait(300);
    EXPECT_EQ(frame->Page()->url(), shell) << "a redirect never navigates the view";
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('voici')"), "true");
    EXPECT_EQ(frame->RefusedRequests(), 0) << "no request even reached the interceptor";
    w.Shot("reader-html");
    EXPECT_EQ(w.Part<QLabel>("Subject")->text(), QStringLiteral("Lettre"));
    EXPECT_EQ(w.Part<QLabel>("ReaderSender")->text(), QStringLiteral("Zoé Château"));
    EXPECT_EQ(w.Part<QLabel>("Audience")->text(), QStringLiteral("À moi")) << "the account's own address";
    EXPECT_GT(w.Part("SenderNameLink")->width(), 0);

    // The caption switches to the plain text and back without a new load.
    auto* mode = w.Part<QAbstractButton>("TextMode");
    EXPECT_EQ(mode->text(), QStringLiteral("Texte brut"));
    mode->click();
    EXPECT_TRUE(w.Part("Web")->isHidden());
    EXPECT_TRUE(w.Part("Body")->isVisible());
    EXPECT_EQ(mode->text(), QStringLiteral("Voir le HTML"));
    mode->click();
    EXPECT_FALSE(w.inbox->Reader().ReaderLoading());
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }));
    EXPECT_EQ(w.inbox->Reader().Frame(), frame) << "the view is reused";

    // Another page ends the reading of the document; back on the list the message shows again.
    w.inbox->Go(pages::kAppearance);
    EXPECT_FALSE(w.inbox->Reader().DocumentReady());
    EXPECT_FALSE(w.inbox->Reader().ReaderDocument());
    w.inbox->Go(pages::kList);
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Subject, "Lettre");

    // Again: from the store, not the server.
    const auto fetches = [] {
        const std::vector<std::string> lines = Peers::Get().dovecot.ClientLines(kUser);
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("BODY.PEEK[") != std::string::npos; });
    };
    const auto before = fetches();
    EXPECT_GE(before, 1);
    w.Open("Texte");
    ASSERT_TRUE(w.Loaded());
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("À jeudi.")));
    w.Open("Lettre");
    ASSERT_TRUE(w.Loaded());
    EXPECT_TRUE(w.BodyText().contains(QStringLiteral("voici la lettre")));
    EXPECT_EQ(fetches(), before);
    EXPECT_TRUE(w.Part("Web")->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }));
    w.inbox->resize(720, 900);
    QTest::qWait(200);
    w.Shot("reader-html-narrow");
    w.Open("Texte");
    EXPECT_TRUE(w.Part("Web")->isHidden()) << "plain text is drawn natively";
}

// A page of 600,000 Base64 characters goes into the frame in three pieces; a message opened while
// they travel never shows the one before.
TEST(ReaderWindow, LongPagesGoInPiecesAndNeverOverAnotherMessage) {
    std::string long_html = "<p>Début du rapport.</p>";
    while (long_html.size() < 445'000) long_html += "<p>Ligne de rapport avec assez de texte pour remplir.</p>";
    ReaderWindow w(std::vector<std::string>{
        Message("Long", "10:00:00", "Content-Type: text/html; charset=utf-8\r\n\r\n" + long_html + "\r\n"),
        Message("Court", "11:00:00", "Content-Type: text/html; charset=utf-8\r\n\r\n<p style=\"font-family:Georgia,serif\">Court et <i>bon</i>.</p>\r\n")});
    ASSERT_TRUE(w.Started());
    w.Open("Court");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    w.Open("Long");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    const std::string page = w.inbox->Reader().ReaderDocument()->Render();
    const qsizetype base64 = (static_cast<qsizetype>(page.size()) + 2) / 3 * 4;
    ASSERT_GT(base64, 2 * ReaderFrame::kPiece);
    ASSERT_LE(base64, 3 * ReaderFrame::kPiece);
    EXPECT_EQ(w.inbox->Reader().Frame()->Pieces(), (QStringList{"=", "+=", "+="}));
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('Début du rapport')"), "true");

    // Overtaken while its pieces travel: the short one is what the frame shows.
    w.Open("Court");
    w.Open("Long");
    w.Open("Court");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().DocumentReady(); }, 60'000));
    QTest::qWait(500);  // room for a late piece of the long page
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('Court et')"), "true");
    EXPECT_EQ(w.Script("document.querySelector('iframe').srcdoc.includes('rapport')"), "false");
}

// The read mark reaches Dovecot once the message has been read for the delay, not before, and only
// while the window is the active one.
TEST(ReaderWindow, MarksReadAfterTheDelayWhileTheWindowIsActive) {
    ReaderWindow w(std::vector<std::string>{
        Message("Délai", "12:00:00", "Content-Type: text/plain; charset=utf-8\r\n\r\nÀ lire.\r\n"),
        Message("Ailleurs", "12:30:00",
                "Cc: Dan <dan@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLu ailleurs.\r\n",
                "<reader@example.test>, Bea <bea@example.test>, carl@example.test, Dora <dora@example.test>")});
    AccountCache(w.Profile()).SetReadDelaySeconds(2);
    ConnectionPool::ClearAll();
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.inbox->Reader().ReadDelay(), 2);
    const auto seen = [](const std::string& subject) {
        std::string out;
        Peers::Get().dovecot.Doveadm({"search", "-u", kUser, "mailbox", "INBOX", "SEEN", "SUBJECT", subject}, &out);
        return !out.empty();
    };

    // In the background the delay never starts.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !w.inbox->isActiveWindow(); }));
    w.Open("Délai");
    ASSERT_TRUE(w.Loaded());
    ASSERT_TRUE(w.inbox->Reader().ReadWaiting());
    QTest::qWait(2'600);
    EXPECT_FALSE(seen("Délai")) << "marked while the window was in the background";

    w.inbox->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->isActiveWindow(); }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return seen("Délai"); }, 30'000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1'900)) << "marked before the delay";
    ASSERT_TRUE(WaitUntil([&] { return !w.Shown().empty() && !w.inbox->List().ReaderMessage()->Unread; }));
    EXPECT_FALSE(w.inbox->Reader().ReadWaiting());

    // Marked unread by the user while it stays open: it stays unread on the server, past the delay.
    const auto options = w.inbox->MessageMenu().RowOptions(*w.inbox->List().ReaderMessage());
    ASSERT_TRUE(options);
    const auto unread = std::find_if(options->begin(), options->end(),
                                     [](const MessageMenuEntry& e) { return e.Label == "Marquer comme non lu"; });
    ASSERT_NE(unread, options->end());
    unread->Action();
    ASSERT_TRUE(WaitUntil([&] { return !seen("Délai"); }, 30'000));
    QTest::qWait(3'000);
    EXPECT_FALSE(seen("Délai")) << "the open reader marked it read again";
    EXPECT_TRUE(w.inbox->List().ReaderMessage()->Unread);

    // Left before the delay: stays unread.
    w.Open("Ailleurs");
    EXPECT_EQ(w.Part<QLabel>("Audience")->text(), QStringLiteral("À moi, Bea, carl…   Cc Dan"))
        << "three names of four, then the copy";
    QTest::qWait(500);
    w.Open("Délai");
    QTest::qWait(2'500);
    EXPECT_FALSE(seen("Ailleurs"));
}

// A message that left the server after the list was read: the reader shows what it knows, and no error.
TEST(ReaderWindow, AMessageThatLeftTheServerShowsNoError) {
    ReaderWindow w(std::vector<std::string>{
        Message("Parti", "13:00:00", "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Bientôt ailleurs.</p>\r\n"),
        Message("Reste", "14:00:00", "Content-Type: text/plain; charset=utf-8\r\n\r\nToujours là.\r\n")});
    ASSERT_TRUE(w.Started());
    w.Open("Reste");
    ASSERT_TRUE(w.Loaded());
    ASSERT_EQ(Peers::Get().dovecot.Doveadm({"expunge", "-u", kUser, "mailbox", "INBOX", "SUBJECT", "Parti"}), 0);
    const Header gone = w.Open("Parti");
    ASSERT_TRUE(w.Loaded());
    QCoreApplication::processEvents();
    for (const auto& notice : w.inbox->NoticesFeature().Notices())
        EXPECT_NE(notice->Kind, kNoticeError) << "an error was shown for a message that simply left: " << notice->Caption;
    EXPECT_EQ(w.BodyText(), gone.Real->Body ? QString::fromStdString(*gone.Real->Body) : QString());
    EXPECT_FALSE(w.inbox->Reader().ReaderSource());
}

// A body the connection refuses is not a message that left the server: the reader says why, with the
// failure's own sentence. The server here offers no STARTTLS, so the login is never sent in clear.
TEST(ReaderWindow, ABodyThatCannotBeFetchedSaysWhy) {
    ReaderWindow w(std::vector<std::string>{
        Message("Clair", "15:00:00", "Content-Type: text/plain; charset=utf-8\r\n\r\nPar le port en clair.\r\n")});
    ASSERT_TRUE(w.Started());
    std::optional<Header> row;
    for (const Header& shown : w.Shown())
        if (shown.Subject == "Clair") row = shown;
    ASSERT_TRUE(row && row->Mailbox);
    testing::ScriptedServer plain({.Greeting = "* OK [CAPABILITY IMAP4rev1 LOGIN] ready\r\n",
                          .Rules = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 LOGIN\r\n{tag} OK done\r\n"}},
                          .Tagged = true,
                          .Unknown = "{tag} BAD what\r\n"});
    Header clear = *row;
    clear.Mailbox->Incoming.Port = plain.Port();
    clear.Mailbox->Incoming.StartTls = true;
    // A UID the store keeps no document for (the start-up check may have kept this one's), so the
    // body is asked of the server.
    clear.Real->Key = clear.Real->Key.substr(0, clear.Real->Key.rfind(':') + 1) + "999";
    clear.Real->Body.reset();  // no known text to fall back on: the pane has only the failure to show
    ASSERT_FALSE(w.inbox->Store()->GetDocument(clear));
    for (const auto& notice : w.inbox->NoticesFeature().Notices()) w.inbox->NoticesFeature().RemoveNotice(notice);
    w.inbox->List().Show(clear);
    ASSERT_TRUE(w.Loaded());
    QCoreApplication::processEvents();
    const auto notices = w.inbox->NoticesFeature().Notices();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const NoticeRef& n) {
        return n->Kind == kNoticeError && n->Caption == "TLS requis";
    })) << "the reader stayed empty without a word";
    for (const std::string& line : plain.Lines()) EXPECT_EQ(line.find("LOGIN "), std::string::npos) << line;
}

// A notice over the list leaves every other control where it was: the reader's buttons do not move
// under the pointer while a card shows.
TEST(ReaderWindow, ANoticeMovesNoControl) {
    ReaderWindow w;
    ASSERT_TRUE(w.Started());
    w.Open("Texte");
    ASSERT_TRUE(w.Loaded());
    QCoreApplication::processEvents();
    const auto place = [&](const char* name) { return w.Part(name)->mapTo(w.inbox.get(), QPoint(0, 0)); };
    const QPoint trash = place("Delete"), archive = place("Archive");
    const int list = w.Part("Left")->width();
    w.inbox->Tell("Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, "
                  "utilisez un mot de passe d’application.");
    ASSERT_TRUE(WaitUntil([&] { return w.Part("NoticeArea")->isVisible(); }));
    QTest::qWait(100);
    EXPECT_EQ(place("Delete"), trash);
    EXPECT_EQ(place("Archive"), archive);
    EXPECT_EQ(w.Part("Left")->width(), list);
    EXPECT_LE(w.Part("NoticeArea")->width(), list);
    // The card takes the whole width the area shows (its caption is not cut short of it).
    auto* area = qobject_cast<QScrollArea*>(w.Part("NoticeArea"));
    ASSERT_NE(area, nullptr);
    int cards = 0;
    for (NoticeCard* card : w.Part("NoticeStack")->findChildren<NoticeCard*>()) {
        if (!card->isVisible()) continue;
        ++cards;
        EXPECT_EQ(card->width(), area->viewport()->width());
    }
    EXPECT_GT(cards, 0);
}

// A sender's name too long for the reader is cut short: the date stays in view beside it.
TEST(ReaderWindow, ALongSenderNameIsCutAndTheDateStaysInView) {
    std::string message = Message("Long", "16:00:00", "Content-Type: text/plain; charset=utf-8\r\n\r\nTexte.\r\n");
    message.replace(0, message.find("\r\n"),
                    "From: Personne de la Très Longue Société Anonyme Internationale des Messages et des Essais "
                    "<long@example.test>");
    ReaderWindow w(std::vector<std::string>{message});
    ASSERT_TRUE(w.Started());
    w.Open("Long");
    ASSERT_TRUE(w.Loaded());
    QCoreApplication::processEvents();
    QWidget* reader = w.Part("Reader");
    const auto left = [&](const char* part) { return w.Part(part)->mapTo(reader, QPoint(0, 0)).x(); };
    const auto right = [&](const char* part) { return left(part) + w.Part(part)->width(); };
    auto* name = qobject_cast<TextBlock*>(w.Part("ReaderSender"));
    ASSERT_NE(name, nullptr);
    EXPECT_GT(name->sizeHint().width(), reader->width() - left("ReaderSender")) << "a name longer than its room";
    EXPECT_LE(right("ReaderDate"), reader->width());
    EXPECT_LE(right("ReaderSender"), left("ReaderDate"));
    EXPECT_GT(w.Part("ReaderSender")->width(), 0);
}

}  // namespace
}  // namespace tarnwick
