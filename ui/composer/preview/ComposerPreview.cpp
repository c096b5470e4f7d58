// Looks at the composer page of the demonstration mailbox, offscreen:
//   tarnwick_composer_preview empty|reply|review|discard|files OUT.png [--dark] [--width N] [--height N] [--data DIR]
// DIR keeps the sample mailboxes between runs (the first run creates them, which takes a while).
// "empty" is a new message; "reply" a reply to the first sample row whose body was typed and formatted
// through the editor itself (bold, italic, underline, highlight, enlarged text and a numbered list).
// "review" shows the send review panel with all four findings over a new message; "discard" the
// question asked before only the local copy of a draft goes. "files" a message with recipient chips, open
// suggestions, a pasted photo and three attachments.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "composer/ComposerFiles.h"
#include "composer/MessageEditor.h"
#include "composer/RecipientInput.h"
#include "composer/SendDelivery.h"
#include "shell/App.h"
#include "composer/InboxComposer.h"
#include "shell/Inbox.h"
#include "shell/preview/PagePicture.h"
#include "shell/StartView.h"
#include "store/MailStore.h"

namespace {

using namespace tarnwick;
using preview::Option;

// A picture of a lake: a sky gradient.
QImage Lake(int width, int height) {
    QImage lake(width, height, QImage::Format_RGB32);
    QPainter paint(&lake);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor("#8EC5FC"));
    sky.setColorAt(1, QColor("#1F6F8B"));
    paint.fillRect(lake.rect(), sky);
    paint.end();
    return lake;
}

void FormattedReply(Inbox& inbox) {
    const std::vector<Header> rows = inbox.StartFeature().Mail().Search(0, "", ListCursor::First(), FolderSlot::Inbox, ListTab::All, "", false, 0);
    if (rows.empty()) return;
    inbox.Composer().Edit(&rows.front(), "Répondre");
    QCoreApplication::processEvents();
    auto* editor = inbox.ScreenContent()->findChild<MessageEditor*>("MessageEditor");
    if (!editor) return;
    ComposeTextBox* box = editor->TextBox();
    box->setFocus();
    QTest::keyClicks(box, "Bonjour Camille,");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Return);
    const QString text = QStringLiteral("Merci pour l’invitation, je viens avec plaisir. Voici ce que j’apporte :");
    editor->Insert(text);  // keyClicks takes ASCII only
    QTest::keyClick(box, Qt::Key_Return);
    const int list = static_cast<int>(box->Text().size());
    QTest::keyClicks(box, "le pain");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "une salade");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "le dessert");
    box->Select(list, static_cast<int>(box->Text().size()));
    editor->ListLines(true);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Return);
    editor->ApplyStyle(MessageFormatting::Large);
    editor->Insert(QStringLiteral("À samedi !"));
    // A photo of 320 pixels after the greeting, as the photos feature places one.
    const QImage lake = Lake(640, 360);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    lake.save(&buffer, "PNG");
    const char16_t marker = u'\uE000';
    inbox.Composer().CurrentDraft()->Photos[marker] = InlinePhoto{marker, Upload{"lac.png", Bytes(png.begin(), png.end())}, 320};
    QTest::keyClick(box, Qt::Key_Return);
    editor->Insert(QString(QChar(marker)));
    // "avec plaisir" bold, "l’invitation" italic and underlined, "j’apporte" highlighted.
    const QString body = box->Text();
    const auto mark = [&](const QString& words, std::uint8_t flag) {
        const int at = static_cast<int>(body.indexOf(words));
        if (at < 0) return;
        box->Select(at, at + static_cast<int>(words.size()));
        editor->ApplyStyle(flag);
    };
    mark(QStringLiteral("avec plaisir"), MessageFormatting::Bold);
    mark(QStringLiteral("l’invitation"), MessageFormatting::Italic);
    mark(QStringLiteral("l’invitation"), MessageFormatting::Underline);
    mark(QStringLiteral("j’apporte"), MessageFormatting::Highlight);
    mark(QStringLiteral("une salade"), MessageFormatting::Strikethrough);
    box->Select(static_cast<int>(body.indexOf(QStringLiteral("plaisir"))) + 3,
           static_cast<int>(body.indexOf(QStringLiteral("plaisir"))) + 3);
}

// A new message with two recipients as chips, one being typed with its suggestions open, a pasted
// photo in the body and three attached files.
void FilesAndRecipients(Inbox& inbox, const QString& folder) {
    inbox.Composer().recipientBook = [](int) {
        return std::vector<Recipient>{{"Camille Durand", "camille@durand.test", true, true, "Camille Durand"},
                                      {"Camille Roux", "c.roux@example.test", false, false, "Camille Roux Atelier"},
                                      {"Marc Camus", "marc@camus.test", false, true, "Marc Camus"}};
    };
    inbox.Composer().Edit(nullptr, "Nouveau message");
    QCoreApplication::processEvents();
    auto* body = inbox.ScreenContent()->findChild<ComposeTextBox*>("MessageBody");
    auto* to = inbox.ScreenContent()->findChild<QLineEdit*>("MessageTo");
    if (!body || !to) return;
    body->setFocus();
    QTest::keyClicks(body, "Bonjour, voici les photos du week-end.");
    const QImage lake = Lake(900, 500);
    QApplication::clipboard()->setImage(lake);
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    // The clipboard is read on a later turn and the bitmap encoded on the thread pool.
    for (int i = 0; i < 1000 && inbox.Composer().CurrentDraft() && inbox.Composer().CurrentDraft()->PasteToken; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // The page may have been drawn again meanwhile.
    body = inbox.ScreenContent()->findChild<ComposeTextBox*>("MessageBody");
    to = inbox.ScreenContent()->findChild<QLineEdit*>("MessageTo");
    if (!body || !to) return;
    QTest::keyClicks(body, "A bientot");
    QStringList files;
    for (const auto& [name, size] : {std::pair{"programme.pdf", 1536}, {"budget-2027.xlsx", 1'258'291}, {"lac.png", 0}}) {
        const QString path = folder + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        if (size > 0) file.write(QByteArray(size, 'x'));
        else lake.save(&file, "PNG");
        files << path;
    }
    inbox.Composer().Files().AttachFiles(inbox.Composer().CurrentDraft(), inbox.ScreenContent()->findChild<QWidget*>("FilesPanel"), files,
                              nullptr, 0);
    to->setFocus();
    QTest::keyClicks(to, "lea@exemple.ch, max@exemple.ch, cam");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> modes{"empty", "reply", "review", "discard", "files"};
    if (args.size() < 2 || std::find(modes.begin(), modes.end(), args[0]) == modes.end()) {
        std::fprintf(stderr, "usage: %s empty|reply|review|discard|files OUT.png [--dark] [--width N] [--height N]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string out = args[1];
    const bool dark = std::find(args.begin(), args.end(), "--dark") != args.end();
    App::ApplyApplicationStyles(dark ? ThemeVariant::Dark : ThemeVariant::Light);
    QTemporaryDir temporary;
    std::string data = temporary.path().toStdString();
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--data") data = args[i + 1];
    QMainWindow window;
    Inbox* inbox = preview::GalleryWindow(window, dark, data, out, Option(args, "--width", 1360), Option(args, "--height", 900));
    int code = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!inbox->StartFeature().StartFinished()) return;
        poll.stop();
        // The start screens may have widened the window; the page is looked at in the size asked for.
        window.resize(Option(args, "--width", 1360), Option(args, "--height", 900));
        if (args[0] == "reply") FormattedReply(*inbox);
        else if (args[0] == "files") FilesAndRecipients(*inbox, temporary.path());
        else inbox->Composer().Edit(nullptr, "Nouveau message");
        if (args[0] == "review") inbox->Composer().Delivery().OpenReview(SendReview::kUncertain | SendReview::kBccVisible |
                                                              SendReview::kAttachmentMissing | SendReview::kNoSubject);
        if (args[0] == "discard") inbox->Composer().Delivery().AskLocalDiscard();
        QTimer::singleShot(800, [&] {

            code = preview::Save(window, out);
            QApplication::quit();
        });
    });
    poll.start(50);
    QApplication::exec();
    return code;
}
