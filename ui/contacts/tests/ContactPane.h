#pragma once
// What the contact pane's window tests do to the real window: open the contacts page, sync an account's
// book, find a row, type into an editor input, save and wait for the save to end, read the notices.
// What reaches the contacts and organizer features is compiled once (ContactPane.cpp,
// `tarnwick_contact_pane`), so this header includes no feature header.
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/ContactCard.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"

namespace tarnwick::testing {

// A vCard 3.0 of that UID and name ("N" holds the name too), with further lines before its end.
inline std::string SimpleCard(const std::string& uid, const std::string& name, const std::string& extra = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name + ";;;;\r\n" + extra +
           "END:VCARD\r\n";
}

// The lines of a vCard with folded lines joined again (as a server may fold what it stores).
inline std::vector<std::string> Unfolded(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) lines.back() += line.substr(1);
        else if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The profile of the contacts jobs' window tests: the account "alice" with its password and its address
// book switched on, and two local contacts, "Locale ada" and "Locale bob" (starred); `more` adds to it.
inline void SeedContacts(const LiveWindow& live, const std::function<void(AccountCache&)>& more = {}) {
    live.Seed({{Account("alice"), "secret"}}, {{"me_removed", 1}});
    {
        AccountCache store(live.Profile());
        store.SaveLocalContact("ada", ContactCard::Parse(SimpleCard("ada", "Locale ada")), false);
        store.SaveLocalContact("bob", ContactCard::Parse(SimpleCard("bob", "Locale bob")), true);
        store.SetDav(0, 0, true, std::nullopt);
        if (more) more(store);
    }
    ConnectionPool::ClearAll();
}

// The profile of the two-account tests: "alice" and "bob" with their passwords and both address books
// switched on; `more` adds to it.
inline void SeedTwoBooks(const LiveWindow& live, const std::function<void(AccountCache&)>& more = {}) {
    live.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}}, {{"me_removed", 1}});
    {
        AccountCache store(live.Profile());
        store.SetDav(0, 0, true, std::nullopt);
        store.SetDav(1, 0, true, std::nullopt);
        if (more) more(store);
    }
    ConnectionPool::ClearAll();
}

// Makes and starts the window of the seeded profile, on the contacts page.
inline Inbox* OpenContacts(LiveWindow& live, bool checks = false) {
    Inbox& inbox = live.Make();
    if (!live.Start(checks)) return nullptr;
    inbox.Go(pages::kContacts);
    return ShownChild<QListView>(inbox, "ContactList", 5'000) ? &inbox : nullptr;
}

// The window put into a main window, as the program holds it, and shown at the tests' size.
inline std::unique_ptr<QMainWindow> HostInMainWindow(Inbox& inbox) {
    auto host = std::make_unique<QMainWindow>();
    host->setCentralWidget(&inbox);
    host->resize(1360, 900);
    host->show();
    return host;
}

// The window leaves its main window before either goes: the test's LiveWindow owns it.
inline void ReleaseHost(LiveWindow& live, std::unique_ptr<QMainWindow>& host) {
    if (live.inbox && host) {
        host->takeCentralWidget();
        live.inbox->setParent(nullptr);
    }
    live.Close();
    host.reset();
}

// One sync of the account's book of its own, after any the window runs meanwhile; whether it ended.
bool SyncBooks(Inbox& inbox, int account);

// The index in the person list of the first row of that name (and book, when given), or -1.
int FindPerson(Inbox& inbox, const std::string& name, std::optional<int> account = std::nullopt);

inline bool Absent(Inbox& inbox, const QString& name) {
    const auto found = inbox.findChildren<QWidget*>(name);
    return std::none_of(found.begin(), found.end(), [&](QWidget* w) { return w->isVisibleTo(&inbox); });
}

inline bool TypeInto(Inbox& inbox, const QString& input, const QString& text) {
    auto* box = ShownChild<QLineEdit>(inbox, input, 3'000);
    if (box) box->setText(text);
    return box != nullptr;
}

// Clicks the save command and waits for the save to end.
bool SaveContact(Inbox& inbox);

inline bool Noticed(const LiveWindow& live, const std::string& text) {
    const auto captions = live.Captions();
    return std::find(captions.begin(), captions.end(), text) != captions.end();
}

}  // namespace tarnwick::testing
