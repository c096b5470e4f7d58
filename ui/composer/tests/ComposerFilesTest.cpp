// Files and photos on the composer page of the real window (the demonstration profile, offscreen):
// pasting a bitmap puts a photo line into the body, its handle resizes it within the text box, files
// dropped on the text become photos and elsewhere attachments, the rows show their sizes and remove one
// file at a time, and the per-message limit refuses a whole run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QThread>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include "base/Files.h"
#include "composer/ComposerFiles.h"
#include "composer/MessageEditor.h"
#include "composer/InboxComposer.h"
#include "shell/Inbox.h"
#include "composer/tests/DemoComposer.h"
#include "shell/PageNumbers.h"

namespace tarnwick {
namespace {

using namespace pages;

using testing::Composer;

QImage Picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#3A7D44"));
    return image;
}

TEST(ComposerFiles, SizesAndInsertWidths) {
    EXPECT_EQ(ComposerFiles::SizeText(1023), "1023 B");
    EXPECT_EQ(ComposerFiles::SizeText(1536), "1.5 KB");
    EXPECT_EQ(ComposerFiles::SizeText(1'048'576), "1.0 MB");
    for (const auto& [w, h, shown] : {std::tuple{1000, 500, 480}, {200, 800, 80}, {30, 30, 48}, {400, 300, 400}})
        EXPECT_EQ(ComposerFiles::InsertWidth(w, h), shown) << w << "x" << h;
}

TEST(ComposerFiles, APastedBitmapIsAPhotoLineDrawnWithItsHandleAndResizedWithinTheBox) {
    Composer c;
    ComposeTextBox* body = c.Body();
    body->setFocus();
    QTest::keyClicks(body, "Bonjour");
    QApplication::clipboard()->setImage(Picture(1000, 500));
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    ASSERT_EQ(c.Draft().Photos.size(), 1u);
    const InlinePhoto& photo = c.Draft().Photos.begin()->second;
    EXPECT_EQ(photo.Marker, u'\uE000');
    EXPECT_EQ(photo.Width, 480);
    EXPECT_EQ(photo.File.Name, "photo.png");
    EXPECT_EQ(c.Draft().Body, QStringLiteral("Bonjour\n\uE000\n")) << "the photo stands on its own line";
    (void)body->grab();
    ASSERT_EQ(body->presenter->photoRects.count(8), 1u);
    const QRectF rect = body->presenter->photoRects[8];
    EXPECT_DOUBLE_EQ(rect.width(), 480);

    // The handle: dragged 100 to the right the photo is 580 wide; far beyond, the box's width - 36.
    const QPoint handle = (rect.bottomRight() - QPointF(5, 5)).toPoint();
    QTest::mousePress(body->viewport(), Qt::LeftButton, {}, handle);
    QMouseEvent move(QEvent::MouseMove, QPointF(handle + QPoint(100, 0)), body->viewport()->mapToGlobal(QPointF(handle + QPoint(100, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(body->viewport(), &move);
    EXPECT_EQ(c.Draft().Photos.begin()->second.Width, 580);
    QMouseEvent far(QEvent::MouseMove, QPointF(handle + QPoint(5000, 0)), body->viewport()->mapToGlobal(QPointF(handle + QPoint(5000, 0))),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(body->viewport(), &far);
    EXPECT_EQ(c.Draft().Photos.begin()->second.Width, std::min(1200, body->width() - 36));
    QTest::mouseRelease(body->viewport(), Qt::LeftButton, {}, handle + QPoint(5000, 0));

    // A press on the photo away from its handle selects its marker.
    QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, (rect.topLeft() + QPointF(10, 10)).toPoint());
    EXPECT_EQ(body->textCursor().selectionStart(), 8);
    EXPECT_EQ(body->textCursor().selectionEnd(), 9);
    // A deleted photo keeps its marker reserved.
    QTest::keyClick(body, Qt::Key_Delete);
    QApplication::clipboard()->setImage(Picture(200, 800));
    QTest::keyClick(body, Qt::Key_Insert, Qt::ShiftModifier);
    c.Pasted();
    ASSERT_EQ(c.Draft().Photos.size(), 2u);
    EXPECT_EQ(c.Draft().Photos.rbegin()->first, u'\uE001');
    EXPECT_EQ(c.Draft().Photos.rbegin()->second.Width, 80);
    EXPECT_EQ(c.Draft().ActivePhotos().size(), 1u);

    // Files and a bitmap on the clipboard: the files win, the image file going into the text.
    auto* both = new QMimeData;
    both->setUrls({QUrl::fromLocalFile(c.File("plan.png", Picture(60, 60))), QUrl::fromLocalFile(c.File("a.txt", QByteArray("abc")))});
    both->setImageData(Picture(10, 10));
    QApplication::clipboard()->setMimeData(both);
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    EXPECT_EQ(c.Draft().Photos.size(), 3u);
    EXPECT_EQ(c.Draft().Photos.rbegin()->second.File.Name, "plan.png");
    ASSERT_EQ(c.Draft().Files.size(), 1u);
    EXPECT_EQ(c.Draft().Files[0].Name, "a.txt");
    // A link with its text pastes the text, line endings as line feeds.
    auto* link = new QMimeData;
    link->setUrls({QUrl("https://example.test/a")});
    link->setText("https://example.test/a\r\nfin");
    QApplication::clipboard()->setMimeData(link);
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    EXPECT_TRUE(c.Draft().Body.contains("https://example.test/a\nfin")) << c.Draft().Body.toStdString();
}

TEST(ComposerFiles, DroppedFilesArePhotosOnTheTextAndAttachmentsElsewhereWithinTheLimit) {
    Composer c;
    const QString photo = c.File("lac.png", Picture(300, 200));
    const QString notes = c.File("notes.txt", QByteArray(1536, 'n'));
    c.Drop(c.Body()->viewport(), {20, 10}, {photo, notes});
    EXPECT_EQ(c.Draft().Photos.size(), 1u) << "the image went into the text";
    ASSERT_EQ(c.Draft().Files.size(), 1u);
    EXPECT_EQ(c.Draft().Files[0].Name, "notes.txt");
    // A WebP photo reads like the others (the image formats plugins).
    QByteArray webp;
    QBuffer webpBuffer(&webp);
    webpBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Picture(64, 32).save(&webpBuffer, "WEBP"));
    c.Drop(c.Body()->viewport(), {20, 10}, {c.File("pont.webp", webp)});
    ASSERT_EQ(c.Draft().Photos.size(), 2u);
    EXPECT_EQ(c.Draft().Photos.rbegin()->second.Width, 64);
    c.Drop(c.Find("MessageSubject"), {5, 5}, {photo});
    ASSERT_EQ(c.Draft().Files.size(), 2u) << "on the subject the image attaches";
    EXPECT_EQ(c.Draft().Files[1].Name, "lac.png");
    EXPECT_EQ(c.Draft().Photos.size(), 2u);
    EXPECT_EQ(c.Sizes().size(), 2);
    EXPECT_EQ(c.Sizes()[0], "1.5 KB");

    // Two rows show whole, also where the editor above would squeeze them; a third scrolls below two
    // whole rows, never a row cut in half.
    const auto files = [&] {
        auto* panel = c.Find("FilesPanel");
        QScrollArea* area = nullptr;
        for (QWidget* up = panel->parentWidget(); up && !area; up = up->parentWidget())
            area = qobject_cast<QScrollArea*>(up);
        return std::pair{panel, area};
    };
    const auto twoRows = [&] {
        QScrollArea* area = files().second;
        EXPECT_EQ(area->minimumHeight(), area->maximumHeight()) << "the editor cannot squeeze it";
        const auto rows = files().first->findChildren<QWidget*>("FileRow");
        return rows.size() >= 2 && area->minimumHeight() == rows[0]->sizeHint().height() +
                                                               rows[1]->sizeHint().height() + 2 * area->frameWidth();
    };
    QThreadPool::globalInstance()->waitForDone();  // the photo's thumbnail
    QCoreApplication::processEvents();
    EXPECT_TRUE(twoRows());

    // The same file twice is two rows: removing the second leaves the first.
    c.Drop(c.Find("MessageSubject"), {5, 5}, {notes});
    ASSERT_EQ(c.Draft().Files.size(), 3u);
    QThreadPool::globalInstance()->waitForDone();  // the photo's thumbnail
    QCoreApplication::processEvents();
    EXPECT_TRUE(twoRows());
    EXPECT_LE(files().second->maximumHeight(), ComposerFiles::kFilesHeight);
    const auto removes = c.inbox->ScreenContent()->findChildren<QAbstractButton*>("RemoveAttachment");
    ASSERT_EQ(removes.size(), 3);
    const Bytes* first = &c.Draft().Files[0].Data;
    removes[2]->click();
    ASSERT_EQ(c.Draft().Files.size(), 2u);
    EXPECT_EQ(&c.Draft().Files[0].Data, first);
    EXPECT_EQ(c.Draft().Files[1].Name, "lac.png");

    // Up to the limit exactly a file goes in; one byte more refuses the whole run.
    const std::int64_t free = kMessageUploadLimit - c.Draft().UploadSize();
    const QString fits = c.File("fits.bin", QByteArray(static_cast<qsizetype>(free), 'x'));
    const QString over = c.File("over.bin", QByteArray(static_cast<qsizetype>(free + 1), 'x'));
    c.Drop(c.Find("MessageSubject"), {5, 5}, {notes, over});
    EXPECT_EQ(c.Draft().Files.size(), 2u) << "nothing of the refused run";
    EXPECT_TRUE(c.Notices().contains("Limite de 15 Mo par message."));
    c.Drop(c.Find("MessageSubject"), {5, 5}, {fits});
    EXPECT_EQ(c.Draft().Files.size(), 3u);
    EXPECT_EQ(c.Draft().UploadSize(), kMessageUploadLimit);
    EXPECT_FALSE(c.Draft().AddingFiles);

    // The picker buttons attach what is chosen, photos included.
    c.inbox->Composer().Files().chooseFiles = [&](const QString& title, bool photosOnly) {
        EXPECT_TRUE(photosOnly);
        EXPECT_EQ(title, "Joindre une photo");
        return QStringList{};
    };
    ASSERT_TRUE(c.Find<QAbstractButton>("AttachPhoto")->isEnabled());
    c.Find<QAbstractButton>("AttachPhoto")->click();
    c.FilesAdded();
    EXPECT_EQ(c.Draft().Files.size(), 3u);
}

TEST(ComposerFiles, WithoutADialogToShowThePickerSaysSo) {
    Composer c;
    // The window's own picker: on the offscreen platform no dialog can be answered.
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    c.Find<QAbstractButton>("AttachFile")->click();
    EXPECT_TRUE(c.Notices().contains("Sélecteur de fichiers indisponible."));
    EXPECT_FALSE(c.Draft().AddingFiles);
    EXPECT_TRUE(c.Draft().Files.empty());
}

TEST(ComposerFiles, APasteIsOneAtATimeWithinItsTimeAndALateClipboardAddsNothing) {
    Composer c;
    ComposeTextBox* body = c.Body();
    body->setFocus();
    ComposerFiles& files = c.inbox->Composer().Files();
    std::vector<std::function<void(ClipboardContent)>> waiting;
    files.readClipboard = [&](std::function<void(ClipboardContent)> done) { waiting.push_back(std::move(done)); };
    files.pasteLimitMs = 50;
    ClipboardContent bitmap;
    bitmap.Bitmap = Picture(100, 100);

    // A clipboard that does not answer: the paste ends with its notice, and the late answer does nothing.
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(c.Draft().PasteToken);
    QTest::keyClick(body, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(waiting.size(), 1u) << "one paste at a time";
    c.Pasted();
    EXPECT_EQ(c.Notices().count("Collage impossible. Réessayez."), 1);
    waiting[0](bitmap);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.Draft().Photos.empty());
    EXPECT_TRUE(c.Draft().Body.isEmpty());

    // A read that holds the UI thread past the limit is as late, though the timer could not fire.
    files.readClipboard = [&](std::function<void(ClipboardContent)> done) {
        QThread::msleep(120);
        done(bitmap);
    };
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    EXPECT_TRUE(c.Draft().Photos.empty());
    EXPECT_FALSE(c.Draft().PasteToken);

    // With its time, the menu's paste command takes the same way.
    files.pasteLimitMs = 30'000;
    files.readClipboard = [&](std::function<void(ClipboardContent)> done) { done(bitmap); };
    std::unique_ptr<QMenu> menu(body->ContextMenu());
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == "edit-paste") paste = action;
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled()) << "an image alone on the clipboard can be pasted";
    paste->trigger();
    c.Pasted();
    ASSERT_EQ(c.Draft().Photos.size(), 1u);
    EXPECT_EQ(c.Draft().Body, QStringLiteral("\uE000\n")) << "at the start: the marker and a line feed";

    // A bitmap that would cross the per-message limit is refused.
    c.Draft().Files.push_back(tarnwick::Upload{"big.bin", Bytes(static_cast<std::size_t>(kMessageUploadLimit - c.Draft().UploadSize() - 100))});
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    EXPECT_EQ(c.Draft().Photos.size(), 1u);
    EXPECT_TRUE(c.Notices().contains("Limite de 15 Mo par message."));
    c.Draft().Files.clear();

    // While files are added a paste only says so.
    c.Draft().AddingFiles = true;
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(c.Draft().PasteToken);
    EXPECT_TRUE(c.Notices().contains("Ajout des fichiers…"));
    c.Draft().AddingFiles = false;
    // Files on the clipboard without a storage file among them.
    files.readClipboard = [&](std::function<void(ClipboardContent)> done) {
        ClipboardContent remote;
        remote.OffersFiles = true;
        done(remote);
    };
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    c.Pasted();
    EXPECT_TRUE(c.Notices().contains("Sélectionnez des fichiers."));
}

TEST(ComposerFiles, ARunPastItsTimeLimitIsInterruptedAndAddsNothing) {
    Composer c;
    // No time at all: the limit ends the run before its read of a large file comes back.
    c.inbox->Composer().Files().addFilesLimitMs = 0;
    const QString large = c.File("large.bin", QByteArray(14'000'000, 'x'));
    const std::shared_ptr<LetterDraft> draft = c.inbox->Composer().CurrentDraft();
    c.Drop(c.Find("MessageSubject"), {5, 5}, {large}, false);
    EXPECT_TRUE(WaitUntil([&] { return !draft->AddingFiles; }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(draft->Files.empty()) << "nothing of the interrupted run";
    EXPECT_EQ(c.Notices().count("Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer."), 1);
    // With its time the same file goes in.
    c.inbox->Composer().Files().addFilesLimitMs = 120'000;
    c.Drop(c.Find("MessageSubject"), {5, 5}, {large});
    ASSERT_EQ(draft->Files.size(), 1u);
    EXPECT_EQ(draft->Files[0].Data.size(), 14'000'000u);
}

TEST(ComposerFiles, LeavingTheComposerWhileFilesAreReadInterruptsTheRun) {
    Composer c;
    const QString large = c.File("large.bin", QByteArray(14'000'000, 'x'));
    const std::shared_ptr<LetterDraft> draft = c.inbox->Composer().CurrentDraft();
    c.Drop(c.Find("MessageSubject"), {5, 5}, {large}, false);
    ASSERT_TRUE(draft->AddingFiles);
    // Whichever comes first, the answer of the read or the end of the files panel.
    c.inbox->Go(pages::kList);
    EXPECT_TRUE(WaitUntil([&] { return !draft->AddingFiles; }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(draft->Files.empty());
    EXPECT_EQ(c.Notices().count("Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer."), 1);
}

}  // namespace
}  // namespace tarnwick
