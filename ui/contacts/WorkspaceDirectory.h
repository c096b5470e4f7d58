#pragma once
// The Workspace directory page of a Google account: the contacts page shows it in place of the list while
// the side menu's directory row stands and the account's Google session may read the directory. It
// searches as the user types (350 ms after the last keystroke, the first page only), lists up to 30
// colleagues a page with "Afficher la suite" for the next, shows one in the details and offers to write to
// them. Nothing is stored.
//
// One search is current at a time: a keystroke cancels the one before, its wait included, and a late
// answer is dropped because the page checks that its search is still the current one before it adds a
// row. Each search also stops after 20 s. The waits run on `clock` (tests move it by hand). The request
// itself runs on the thread pool with the search's token and always comes back, so a time limit ends as a
// failure with its status line; removing the page cancels the search and drops what comes back. Status
// lines are fixed sentences, never the server's text. An owned feature: the window hands it out as
// `Directory()`. UI thread only.
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "files/WaitClock.h"

class QWidget;

namespace tarnwick {

class WindowServices;

class WorkspaceDirectory {
public:
    explicit WorkspaceDirectory(WindowServices& window);
    WorkspaceDirectory(const WorkspaceDirectory&) = delete;
    WorkspaceDirectory& operator=(const WorkspaceDirectory&) = delete;

    // The page of the account's directory; none when the account has no Google session.
    QWidget* DirectoryPage(int account);
    // The page's query box while it shows (the window's Ctrl+K focuses it).
    QLineEdit* SearchBox() const { return query_; }

    std::shared_ptr<WaitClock> clock = WaitClock::System();
    // "Écrire": a new message to the address from the account (set by the window to the composer).
    std::function<void(const QString& address, int account)> writeMessage;

private:
    WindowServices& window_;
    QPointer<QLineEdit> query_;
};

}  // namespace tarnwick
