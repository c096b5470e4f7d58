#pragma once
// The window as the program makes it for the account form's tests: the main window around the Inbox
// over a private data folder, so it can be as narrow as a phone; and the ways the tests find, read and
// drive the controls of the page shown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QThreadPool>

#include "base/Files.h"
#include "mail/tests/MailPeers.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxDiscovery.h"
#include "onboarding/InboxSignIn.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/TestApp.h"
#include "store/ConnectionPool.h"

namespace tarnwick::testing {

struct FormWindow {
    TempDirectory data;
    std::unique_ptr<QMainWindow> main;
    Inbox* inbox = nullptr;

    explicit FormWindow(std::vector<std::string> args = {}, QSize size = {1360, 900}) {
        MailPeers::Get();
        App();
        main = std::make_unique<QMainWindow>();
        inbox = new Inbox(std::move(args), data.path(), data.path(), main.get());
        main->setCentralWidget(inbox);
        main->setMinimumSize(355, 500);
        main->resize(size);
    }
    FormWindow(const FormWindow&) = delete;
    ~FormWindow() {
        main.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }

    QWidget* Content() const { return inbox->ScreenContent(); }
    template <class T = QWidget>
    T* Named(const QString& name) const {
        // Widgets added to a shown page become visible once the loop has run.
        QCoreApplication::processEvents();
        if (!Content()) return nullptr;
        for (T* found : Content()->findChildren<T*>())
            if ((found->objectName() == name || found->accessibleName() == name) && found->isVisibleTo(inbox))
                return found;
        return nullptr;
    }
    QStringList Texts() const {
        QCoreApplication::processEvents();
        QStringList texts;
        for (auto* label : Content()->findChildren<QLabel*>())
            if (label->isVisibleTo(inbox)) texts << label->text();
        return texts;
    }
    void Click(const QString& name) const {
        auto* button = Named<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString() << " on page " << inbox->Page();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void Type(const QString& name, const QString& text) const {
        auto* edit = Named<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    bool Noticed(const std::string& caption) const {
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices())
            if (notice->Caption == caption) return true;
        return false;
    }
};

}  // namespace tarnwick::testing
