// The file pickers' folder and the toolkit's own texts in the window's language: Qt's fallback dialog
// and the buttons Qt gives the desktop's dialog read as the window does, not in Qt's English.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMainWindow>
#include <tuple>

#include "base/Files.h"
#include "shell/App.h"
#include "shell/DesktopDialogs.h"
#include "shell/Inbox.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

QString Cancel() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }

TEST(DesktopDialogs, QtsOwnTextsFollowTheWindowLanguage) {
    App();
    const char* expected[] = {"Annuler", "Cancel", "Annulla", "Abbrechen", "Cancelar", "Cancelar"};
    for (int language = 0; language < 6; ++language) {
        EXPECT_TRUE(DesktopDialogs::UseToolkitLanguage(language)) << language;
        EXPECT_EQ(Cancel(), QString::fromUtf8(expected[language])) << language;
    }
    EXPECT_FALSE(DesktopDialogs::UseToolkitLanguage(6));

    // The window puts them in place at its start and with every change of its language.
    TempDirectory data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> main(App::CreateMainWindow({}, &inbox));
    EXPECT_EQ(Cancel(), "Annuler");
    inbox->ApplyLanguage(3);
    EXPECT_EQ(Cancel(), "Abbrechen");
    inbox->ApplyLanguage(1);
    EXPECT_EQ(Cancel(), "Cancel");
    inbox->ApplyLanguage(0);
}

TEST(DesktopDialogs, TheDesktopsDialogOnlyWhereItSpeaksTheWindowLanguage) {
    for (const auto& [language, session, speaks] :
         {std::tuple{0, "fr_CH", true}, {0, "en_GB", false}, {1, "en_US", true}, {2, "it_IT", true},
          {3, "de_AT", true}, {4, "es_ES", true}, {5, "pt_PT", true}, {5, "pt_BR", true}, {3, "fr_FR", false},
          {1, "C", true}, {6, "en_US", false}})
        EXPECT_EQ(DesktopDialogs::DesktopSpeaks(language, QLocale(QString::fromLatin1(session))), speaks)
            << language << " " << session;
}

TEST(DesktopDialogs, ThePickersOpenInTheDocumentsFolder) {
    TempDirectory home;
    const QByteArray before = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qunsetenv("XDG_CONFIG_HOME");  // no user-dirs file: the documents are ~/Documents
    EXPECT_EQ(QDir(DesktopDialogs::StartFolder()), QDir(QString::fromStdString(home.path().string())))
        << "without a documents folder, the home folder";
    std::filesystem::create_directories(home.path() / "Documents");
    EXPECT_EQ(QDir(DesktopDialogs::StartFolder()), QDir(QString::fromStdString((home.path() / "Documents").string())));
    qputenv("HOME", before);
    if (!config.isEmpty()) qputenv("XDG_CONFIG_HOME", config);
}

}  // namespace
}  // namespace tarnwick
