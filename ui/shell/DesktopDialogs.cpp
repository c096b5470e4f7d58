/*
 * Keeps two things in step with the window language: the translators that word Qt's own texts, and
 * the choice between the desktop's file picker and Qt's. The translators live in a function-local
 * static list that each language change empties and refills. Each picker starts in the same folder
 * and asks again, at every call, whether the session speaks the window language, so a language
 * change needs no picker state to be updated.
 */
#include "shell/DesktopDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>
#include <array>
#include <memory>
#include <vector>

namespace tarnwick::DesktopDialogs {
namespace {

// The translation files of each window language, the first one's texts winning. Qt 6.4 ships no
// European Portuguese "qtbase" file: its older "qt" file (with part of the texts) goes over the
// Brazilian one.
const std::array<QStringList, 6>& Files() {
    static const std::array<QStringList, 6> files{
        QStringList{"qtbase_fr"}, QStringList{},  QStringList{"qtbase_it"},
        QStringList{"qtbase_de"}, QStringList{"qtbase_es"}, QStringList{"qt_pt_PT", "qtbase_pt_BR"}};
    return files;
}

// Owns the translators in use: QCoreApplication keeps only their pointers, so they must stay alive
// here while installed.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

}  // namespace

bool UseToolkitLanguage(int language) {
    // An unknown index returns before anything is removed, so the previous language's texts stay
    // in use.
    if (language < 0 || language >= static_cast<int>(Files().size())) return false;
    std::vector<std::unique_ptr<QTranslator>>& installed = Installed();
    // This comes before the English case below, which installs nothing and relies on the old
    // translators being gone.
    for (const auto& translator : installed) QCoreApplication::removeTranslator(translator.get());
    installed.clear();
    const QStringList& names = Files()[static_cast<std::size_t>(language)];
    if (names.isEmpty()) return true;  // Qt's own texts are English
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The translator installed last is asked first.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        // For Portuguese (5) the reverse walk installs "qtbase_pt_BR" first and "qt_pt_PT" second,
        // so the European texts win and the Brazilian ones fill the gaps.
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(*name, folder)) continue;
        QCoreApplication::installTranslator(translator.get());
        installed.push_back(std::move(translator));
    }
    // One loaded file is enough for true, so Portuguese counts as in use with either of its two.
    return !installed.empty();
}

QString StartFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform can name a documents folder that was never created, hence the check on disk.
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

bool DesktopSpeaks(int language, const QLocale& session) {
    static constexpr QLocale::Language kLanguages[] = {QLocale::French,  QLocale::English, QLocale::Italian,
                                                       QLocale::German,  QLocale::Spanish, QLocale::Portuguese};
    // The "C" locale's programs speak English.
    const QLocale::Language spoken = session.language() == QLocale::C ? QLocale::English : session.language();
    // Only the language is compared, not the country: a Canadian French session matches 0 and a
    // Brazilian one matches 5.
    return language >= 0 && language < 6 && spoken == kLanguages[language];
}

namespace {

QFileDialog::Options PickerOptions(int language) {
    return DesktopSpeaks(language) ? QFileDialog::Options() : QFileDialog::DontUseNativeDialog;
}

}  // namespace

QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter, int language) {
    return QFileDialog::getOpenFileNames(parent, title, StartFolder(), filter, nullptr, PickerOptions(language));
}

QString OpenFile(QWidget* parent, const QString& title, const QString& filter, int language) {
    return QFileDialog::getOpenFileName(parent, title, StartFolder(), filter, nullptr, PickerOptions(language));
}

QString ChooseFolder(QWidget* parent, const QString& title, int language) {
    return QFileDialog::getExistingDirectory(parent, title, StartFolder(),
                                             QFileDialog::ShowDirsOnly | PickerOptions(language));
}

QString SaveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& extension,
                 int language) {
    // The overwrite question is off because the extension is added after the dialog closes, so the
    // final path may be one the dialog never checked.
    QString chosen = QFileDialog::getSaveFileName(parent, title, QDir(StartFolder()).filePath(suggested), {},
                                                  nullptr, PickerOptions(language) | QFileDialog::DontConfirmOverwrite);
    // Any suffix counts as an extension: with "csv", "report" becomes "report.csv" while
    // "report.txt" stays. A cancelled picker's empty path must stay empty, as callers read it as
    // no choice.
    if (!chosen.isEmpty() && !extension.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += "." + extension;
    return chosen;
}

QString ReplaceableFile(QWidget* parent, const QString& title, const QString& suggested, int language) {
    // Nothing is appended to this result, since a changed name could point at a file the user
    // never agreed to replace.
    return QFileDialog::getSaveFileName(parent, title, QDir(StartFolder()).filePath(suggested), {}, nullptr,
                                        PickerOptions(language));
}

}  // namespace tarnwick::DesktopDialogs
