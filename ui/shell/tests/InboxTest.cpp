#include <gtest/gtest.h>

#include <QComboBox>
#include <QMainWindow>

#include "base/Files.h"
#include "layout/Skeleton.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/NoticeCard.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

TEST(Inbox, MainWindowFollowsTheCommandLine) {
    App();
    TempDirectory data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> window(App::CreateMainWindow({"--mobile", "--dark", "--light"}, &inbox));
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_EQ(window->size(), QSize(390, 844));
    EXPECT_EQ(window->minimumSize(), QSize(355, 500));
    EXPECT_TRUE(inbox->dark()) << "dark wins over light";
    EXPECT_EQ(inbox->ProfileDirectory(), data.path() / "Tarnwick" / "mail");
    EXPECT_FALSE(inbox->Layout().Part("Left")->isEnabled()) << "the left pane waits for the start";
    EXPECT_EQ(inbox->Layout().Part<QComboBox>("Account")->itemText(0), "Toutes les boîtes");

    std::unique_ptr<QMainWindow> test(App::CreateMainWindow({"--onboarding-test", "--second-device"}, &inbox));
    EXPECT_EQ(test->windowTitle(), "Tarnwick · Test local · Appareil B");
    EXPECT_EQ(test->size(), QSize(1360, 900));
}

TEST(Inbox, NoticesBecomeCardsInTheNoticeStack) {
    App();
    TempDirectory data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> window(App::CreateMainWindow({}, &inbox));
    window->show();
    inbox->Notify("Compte enregistré.");
    inbox->Tell("Serveur injoignable.");
    inbox->Tell("Serveur injoignable.");
    QWidget* stack = inbox->Layout().Part("NoticeStack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->findChildren<NoticeCard*>().size(), 2);
    EXPECT_TRUE(inbox->Layout().Part("NoticeArea")->isVisible());
    EXPECT_TRUE(inbox->noticeTimer.isActive());
    EXPECT_EQ(inbox->NoticeLimit(), 5);
    {
        Inbox::MailActivityScope job(*inbox, "Relève du courrier");
        EXPECT_EQ(inbox->Notices().size(), 3u);
    }
    EXPECT_EQ(inbox->Notices().size(), 2u) << "a finished job dismisses its card";
}

}  // namespace
}  // namespace tarnwick
