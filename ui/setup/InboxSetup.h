#pragma once
// The window frame's handlers: the side-bar modules and mail navigation (through the list's `Navigate`;
// the list wires its own tabs), the message action bar, the narrow window's drawer and search, the
// compose buttons, the window-wide keys (F6 and Shift+F6 between the mail panes, Escape back, Ctrl+K to
// the search) and the theme switch. Handlers that need a message act on the row selected in "Rows" and
// do nothing without one; row changes go through `Change`. Nothing here waits: asynchronous work
// starts and returns. UI thread only.
#include <QAbstractButton>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/FolderSlot.h"
#include "store/Header.h"
#include "store/ListCursor.h"

class QLineEdit;

namespace tarnwick {

class InboxAppearance;
class InboxChanges;
class InboxCheck;
class ListView;
class InboxReader;
class InboxSideBar;
class PagesView;
class WindowServices;

// What the handlers work with: the drawer and the reading state (pages), the mail scope (side bar), the
// mail check, the change pipeline, the window's own panel layout, separate reader and narrow search row,
// and the features made after the handlers (the list, the reader, the appearance), reached when a
// control is used.
struct SetupFeatures {
    PagesView& pages;
    InboxSideBar& sideBar;
    InboxCheck& check;
    InboxChanges& changes;
    std::function<void()> layoutPanels;
    std::function<bool()> separateReader;
    bool& searchOpen;
    std::function<ListView&()> list;
    std::function<InboxReader&()> reader;
    std::function<InboxAppearance&()> appearance;
};

class InboxSetup {
public:
    InboxSetup(WindowServices& window, SetupFeatures features);
    ~InboxSetup();
    // Wires the skeleton's controls and the keys, once the features they call exist.
    void Setup();

    // The six mail navigation buttons "Nav0" to "Nav5" and the three list tabs "All", "Unread", "Stars".
    std::vector<QAbstractButton*> Navigation() const;
    std::vector<QAbstractButton*> Tabs() const;
    void ToggleTheme();

    // Hands a copy of a listed row with changed fields (read, favourite or folder) to the change pipeline.
    void Change(const Header& changed);
    // The row selected in "Rows".
    std::optional<Header> SelectedRow() const;
    // The keys of the window; true when the event was handled.
    bool WindowKey(int key, Qt::KeyboardModifiers modifiers);

    // The message whose files page 33 shows.
    std::optional<Header> filesMessage;

    // What the list and the window give the handlers: the conversation step of "ThreadOlder" and
    // "ThreadNewer", the pane step of F6 and the way back of Escape. The window sets them (tests replace
    // them).
    std::function<void(int step)> stepConversation;
    std::function<bool(bool backwards)> focusMailPane;
    std::function<void()> returnToList;
    // What other features give the handlers, set by the window: the composer's resume and edit, the
    // sender details' open flyout, the search boxes of the contacts and mail files pages and the files
    // preview.
    std::function<void(const Header&)> resume;
    std::function<void(const std::optional<Header>&, const std::string& mode)> edit;
    std::function<bool()> senderDetailsOpen;
    std::function<QLineEdit*()> contactsSearch, filesSearch;
    std::function<bool()> filePreviewOpen;
    // Features made after this one, set by the window to calls on them (unset, each does nothing): the
    // reading started by the "Up" and "Down" buttons, the cloud wizard's leaving and state, the contact details' reset.
    std::function<void(const Header&)> beginReading;
    std::function<void()> leaveWizard, resetPerson;
    std::function<bool()> wizardActive;
    // The page's own use of Escape (leaving a choosing mode); true when it took the key.
    std::function<bool()> pageEscape;
    // A page's keys that come before the window's own (the calendar's selection keys); true when taken.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> pageKey;

private:
    void On(std::string_view control, std::function<void()> handler);
    void WithRow(const std::function<void(const Header&)>& handler) const;
    void FocusQuery();

    WindowServices& w_;
    SetupFeatures features_;
};

}  // namespace tarnwick
