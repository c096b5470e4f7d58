// Looks at the composer page of the demonstration mailbox, offscreen:
//   tarnwick_composer_preview empty|reply|review|discard OUT.png [--dark] [--width N] [--height N] [--data DIR]
// DIR keeps the sample mailboxes between runs (the first run creates them, which takes a while).
// "empty" is a new message; "reply" a reply to the first sample row whose body was typed and formatted
// through the editor itself (bold, italic, underline, highlight, enlarged text and a numbered list).
// "review" shows the send review panel with all four findings over a new message; "discard" the
// question asked before only the local copy of a draft goes.
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "composer/MessageEditor.h"
#include "composer/SendDelivery.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "store/MailStore.h"

namespace {

using namespace tarnwick;

int Option(const std::vector<std::string>& args, const std::string& name, int fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return std::stoi(args[i + 1]);
    return fallback;
}

void FormattedReply(Inbox& inbox) {
    const std::vector<Header> rows = inbox.Mail().Search(0, "", ListCursor::First(), FolderSlot::Inbox, ListTab::All, "", false, 0);
    if (rows.empty()) return;
    inbox.Edit(&rows.front(), "Répondre");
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
    QImage lake(640, 360, QImage::Format_RGB32);
    QPainter paint(&lake);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor("#8EC5FC"));
    sky.setColorAt(1, QColor("#1F6F8B"));
    paint.fillRect(lake.rect(), sky);
    paint.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    lake.save(&buffer, "PNG");
    const char16_t marker = u'\uE000';
    inbox.CurrentDraft()->Photos[marker] = InlinePhoto{marker, Upload{"lac.png", Bytes(png.begin(), png.end())}, 320};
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> modes{"empty", "reply", "review", "discard"};
    if (args.size() < 2 || std::find(modes.begin(), modes.end(), args[0]) == modes.end()) {
        std::fprintf(stderr, "usage: %s empty|reply|review|discard OUT.png [--dark] [--width N] [--height N]\n", argv[0]);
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
    // The gallery mode serves the sample mailboxes without a key store and leaves the pictures to us.
    std::vector<std::string> options{"--gallery", dark ? "--dark" : "--light", out};
    auto* inbox = new Inbox(options, data, data);
    QMainWindow window;
    window.setCentralWidget(inbox);
    inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
    window.setMinimumSize(0, 0);
    window.resize(Option(args, "--width", 1360), Option(args, "--height", 900));
    window.show();
    int code = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!inbox->StartFinished()) return;
        poll.stop();
        // The start screens may have widened the window; the page is looked at in the size asked for.
        window.resize(Option(args, "--width", 1360), Option(args, "--height", 900));
        if (args[0] == "reply") FormattedReply(*inbox);
        else inbox->Edit(nullptr, "Nouveau message");
        if (args[0] == "review") inbox->Delivery().OpenReview(SendReview::kUncertain | SendReview::kBccVisible |
                                                              SendReview::kAttachmentMissing | SendReview::kNoSubject);
        if (args[0] == "discard") inbox->Delivery().AskLocalDiscard();
        QTimer::singleShot(800, [&] {

            QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(1);
            window.render(&picture);
            code = picture.save(QString::fromStdString(out), "PNG") ? 0 : 1;
            std::printf("%s %dx%d\n", out.c_str(), picture.width(), picture.height());
            QApplication::quit();
        });
    });
    poll.start(50);
    QApplication::exec();
    return code;
}
