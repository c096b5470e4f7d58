#pragma once
// The composer on the real window with the demonstration profile (no account, offscreen): a new
// message is open on page 13 when the constructor returns.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <functional>

#include "base/Files.h"
#include "composer/MessageEditor.h"
#include "composer/InboxComposer.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"

namespace tarnwick::testing {

using namespace pages;

struct Composer {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;

    // prepare: runs on the window before the composer opens.
    explicit Composer(std::function<void(Inbox&)> prepare = {}) {
        App();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{"--view", "11"}, data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->show();
        EXPECT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished(); }, 120'000));
        EXPECT_TRUE(WaitUntil([&] { return inbox->Page() == kList; }));
        if (prepare) prepare(*inbox);
        // The demonstration's own "--view 11" may land once more after the first opening: the composer
        // opens again until it stays.
        EXPECT_TRUE(WaitUntil([&] {
            if (inbox->Page() != kCompose) inbox->Composer().Edit(nullptr, "Nouveau message");
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            return inbox->Page() == kCompose && Body() != nullptr && Find("MessageTo") != nullptr;
        }));
    }
    ~Composer() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        QWidget* page = inbox->ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
    ComposeTextBox* Body() const { return Find<ComposeTextBox>("MessageBody"); }
    LetterDraft& Draft() const { return *inbox->Composer().CurrentDraft(); }
    QStringList Notices() const {
        QStringList texts;
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices()) texts << QString::fromStdString(notice->Caption);
        return texts;
    }
    QString File(const QString& name, const QByteArray& bytes) const {
        const QString path = QString::fromStdString((data.path() / name.toStdString()).string());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    QString File(const QString& name, const QImage& image) const {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return File(name, bytes);
    }
    void Drop(QWidget* target, QPoint point, const QStringList& paths, bool wait = true) const {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        // The drop goes where the drag entered.
        QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        if (wait) FilesAdded();
    }
    // The files of a drop, a paste or a picker are read on the thread pool: waits until the run ended.
    void FilesAdded() const {
        EXPECT_TRUE(WaitUntil([this] { return !Draft().AddingFiles; }));
    }
    // A paste reads the clipboard on a later turn of the event loop (a bitmap is encoded on the thread
    // pool): waits until it and any run of files it started ended.
    void Pasted() const {
        EXPECT_TRUE(WaitUntil([this] { return !Draft().PasteToken && !Draft().AddingFiles; }));
    }
    QStringList Sizes() const {
        QStringList sizes;
        for (QLabel* label : inbox->ScreenContent()->findChildren<QLabel*>("FileSize")) sizes << label->text();
        return sizes;
    }
};

}  // namespace tarnwick::testing
