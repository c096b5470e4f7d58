#pragma once
// The file pickers of the window, and the toolkit's own texts in the window's language.
//
// The pickers are the desktop's own dialogs, reached through Qt's platform integration: the GTK dialog
// on GNOME and Xfce (qt6-gtk-platformtheme), the desktop portal's where the portal theme is chosen
// (qt6-xdgdesktopportal-platformtheme), KDE's with its own integration. Where the platform has none, Qt
// draws its own dialog. Either way they open in the user's documents folder (the home folder when there
// is none), and the texts Qt writes itself (its dialog, the buttons it gives the desktop's dialog, the
// text fields' menus) come from Qt's translations in the window's language (qt6-translations-l10n).
// The desktop's dialog speaks the session's language: when the window speaks another one, Qt's own
// dialog is shown instead, so the picker always reads as the window does. UI thread only.
#include <QLocale>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwick::DesktopDialogs {

// Installs Qt's translations for a window language (0 French, 1 English, 2 Italian, 3 German, 4 Spanish,
// 5 Portuguese) in place of the last ones; English needs none. A missing translation file leaves Qt's
// English texts. Answers whether the language's texts are in use.
bool UseToolkitLanguage(int language);

// The folder the pickers open in.
QString StartFolder();

// Whether the desktop's session speaks the window language.
bool DesktopSpeaks(int language, const QLocale& session = QLocale::system());

// The chosen files, or none when the user cancelled, in a picker of the window language. filter as
// QFileDialog's ("Images (*.png *.jpg)"), empty for every file.
QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter, int language);
QString OpenFile(QWidget* parent, const QString& title, const QString& filter, int language);
// An existing folder, or none when the user cancelled.
QString ChooseFolder(QWidget* parent, const QString& title, int language);
// The file to save to, or none when the user cancelled; suggested: the file name offered. The picker
// never asks about an existing file (the caller refuses to replace one itself), and a name typed
// without an extension takes extension.
QString SaveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& extension,
                 int language);
// The same for a file the caller may replace: the picker asks before an existing file is chosen, and
// the name is kept as the user confirmed it.
QString ReplaceableFile(QWidget* parent, const QString& title, const QString& suggested, int language);

}  // namespace tarnwick::DesktopDialogs
