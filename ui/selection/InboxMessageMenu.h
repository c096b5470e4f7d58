#pragma once
// The context menu of every message row (edit a draft, reply, forward, read state, favourite, not junk,
// move to a folder, archive, trash or restore) and the reader's folder buttons `NotJunk` and `MoveMail`,
// with the side bar's `LocalDrafts`. A row's menu first selects, and so opens, its row: every action then
// changes the open message through `Inbox::Change`, and does nothing once another message is open. While
// messages are marked, a marked row's menu is the marked-messages menu and an unmarked row has none.
// Menus are worked out when they open, so they follow the row's current state. UI thread only.
#include <functional>
#include <optional>
#include <vector>

#include "selection/MessageMenuEntry.h"
#include "store/Header.h"

namespace tarnwick {

class InboxFolderTree;
class ListView;
class InboxReader;
class InboxReaderKeys;
class InboxSelection;
class InboxSetup;
class WindowServices;

// The features the message menus work with: the open message and its loading (list, reader), the
// change of a row and the reply, forward and resume commands (setup), the folders (folder tree), the
// marks (selection) and the marked rows' menu (reader keys).
struct MessageMenuFeatures {
    ListView& list;
    InboxReader& reader;
    InboxSetup& setup;
    InboxFolderTree& folders;
    InboxSelection& selection;
    InboxReaderKeys& readerKeys;
};

class InboxMessageMenu {
public:
    InboxMessageMenu(WindowServices& window, MessageMenuFeatures features);
    InboxMessageMenu(const InboxMessageMenu&) = delete;
    InboxMessageMenu& operator=(const InboxMessageMenu&) = delete;
    ~InboxMessageMenu();

    // The entries of the row's menu once the row is the open message; none when the menu does not open
    // (marks exist and the row is not marked). Opens the row first unless it already is open.
    std::optional<std::vector<MessageMenuEntry>> RowOptions(const Header& row);
    // The folders the reader's `MoveMail` offers for the open message: the system folders by slot, then
    // the user folders in folder-list order.
    std::vector<MessageMenuEntry> MoveMailOptions();

    // The local archive's copy item for a selection (set by the window; none leaves it out).
    std::function<MessageMenuEntry(std::vector<Header>)> localArchiveOption;

    // The rows' context menu; called once by the window's constructor.
    void SetupMessageActions();
    // `NotJunk`, `MoveMail` and `LocalDrafts`; called once by the window's constructor.
    void SetupFolderActions();

private:
    WindowServices& window_;
    MessageMenuFeatures features_;
    // An entry whose action runs only while row is, by record value, the open message.
    MessageMenuEntry ItemFor(const Header& row, const QString& label, std::string icon, std::function<void()> action);
    void ForwardRow(const Header& row, int waitedMs = 0);
};

}  // namespace tarnwick
