#pragma once
// The window of the folder tests: a profile whose accounts are Dovecot users with folders the test made
// on the server, synchronised into the store before the window opens, shown offscreen; and helpers to
// look at the side bar and ask the server what it holds.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Files.h"
#include "layout/Skeleton.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "setup/InboxChanges.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/DovecotPeers.h"
#include "sidebar/FolderRowsView.h"
#include "sidebar/InboxFolderActions.h"
#include "sidebar/InboxFolderTree.h"
#include "shell/tests/TestApp.h"
#include "shell/tests/WindowWaits.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick::testing_folders {

using testing::ListGeneration;
using testing::ListLoading;
using testing::Receiving;
using testing::StartFinished;

inline const std::vector<testing::DovecotPeer::User> kUsers = {
    {"tree@example.test", "secret"},  {"ops@example.test", "secret"},   {"empty@example.test", "secret"},
    {"late@example.test", "secret"},  {"junk@example.test", "secret"},  {"one@example.test", "secret"},
    {"two@example.test", "secret"},   {"marks@example.test", "secret"}, {"look@example.test", "secret"}};

using Peers = testing::DovecotPeers<kUsers>;

inline Profile Account(const std::string& user) {
    return testing::LoopbackAccount(user, Peers::Get().dovecot.ImapsPort(), user.substr(0, user.find('@')));
}

inline std::string Message(const std::string& subject, int n = 0) {
    return "From: Zoé <zoe@example.test>\r\nTo: <alice@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 08:00:00 +0000\r\nMessage-ID: <" + subject + std::to_string(n) +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBonjour.\r\n";
}

inline testing::DovecotPeer& Server() { return Peers::Get().dovecot; }
inline void Create(const std::string& user, const std::string& folder) {
    Server().Doveadm({"mailbox", "create", "-u", user, folder});
}
inline void Deliver(const std::string& user, const std::string& folder, const std::string& subject, int count = 1) {
    for (int i = 0; i < count; ++i) Server().Deliver(user, folder, Message(subject, i));
}
// The user's folders as the server lists them, sorted.
inline std::vector<std::string> ServerFolders(const std::string& user) { return Server().Mailboxes(user); }
// How many messages of the folder match the search ("all", "unseen", "seen").
inline int ServerCount(const std::string& user, const std::string& folder, const std::string& what = "all") {
    std::string out;
    std::vector<std::string> args{"search", "-u", user, "mailbox", folder};
    if (what != "all") args.push_back(what);
    else args.push_back("all");
    Server().Doveadm(args, &out);
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}
inline bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct Window {
    static std::vector<tarnwick::Profile> AccountsOf(const std::vector<std::string>& users) {
        std::vector<tarnwick::Profile> accounts;
        for (const std::string& user : users) accounts.push_back(Account(user));
        return accounts;
    }

    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    std::filesystem::path Profile() const { return data.path() / "mail"; }

    // One account per user, in order; prepare runs on the store before the window opens.
    explicit Window(const std::vector<std::string>& users,
                    const std::function<void(AccountCache&)>& prepare = {})
        : Window(AccountsOf(users), prepare) {}
    // The same with accounts of any server (a scripted one), each with the password "secret".
    Window(const std::vector<tarnwick::Profile>& accounts, const std::function<void(AccountCache&)>& prepare) {
        App();
        {
            AccountCache store(Profile());
            const AccountSecret secret(nullptr, nullptr, "secret", "secret");
            for (const tarnwick::Profile& account : accounts) {
                store.Save(account, nullptr);
                store.Save(account, &secret);
            }
            AccountCacheSync sync(store);
            for (std::size_t i = 0; i < accounts.size(); ++i) {
                MailTransport transport(accounts[i], secret);
                transport.SyncFolders(sync, static_cast<int>(i), {}, {});
            }
            if (prepare) prepare(store);
        }
        Open();
    }
    // A window over a store the test filled itself (no server).
    explicit Window(const std::function<void(AccountCache&)>& fill, bool) {
        App();
        {
            AccountCache store(Profile());
            fill(store);
        }
        Open();
    }
    void Open() {
        ConnectionPool::ClearAll();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->show();
    }
    ~Window() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    template <class T = QWidget>
    T* Part(std::string_view name) const {
        return inbox->Layout().Part<T>(name);
    }
    bool Started() {
        return WaitUntil([&] {
            return StartFinished(*inbox) && ListGeneration(*inbox) > 0 && !ListLoading(*inbox) &&
                   !inbox->FolderTree().FolderList().empty() && !Receiving(*inbox);
        });
    }
    // Every server job has ended: no check, no folder operation, no emptying, nothing waits for the lock,
    // no progress card is left (the refreshes after a job show one until they end).
    bool Idle() {
        return WaitUntil([&] {
            const std::vector<NoticeRef> cards = inbox->NoticesFeature().Notices();
            return !Receiving(*inbox) && !inbox->Changes().folderOperation && inbox->Changes().runningEmptying.empty() &&
                   inbox->mailLock.Available() == 1 && !ListLoading(*inbox) && !inbox->FolderActions().FolderDialog() &&
                   std::none_of(cards.begin(), cards.end(),
                                [](const NoticeRef& card) { return card->Kind == kNoticeProgress; });
        }, 60'000);
    }
    // The texts of the notices shown.
    std::vector<std::string> Notices() const {
        std::vector<std::string> texts;
        for (const auto& card : inbox->NoticesFeature().Notices()) texts.push_back(card->Caption);
        return texts;
    }
    bool Notice(const std::string& text) {
        return WaitUntil([&] {
            const auto shown = Notices();
            return std::find(shown.begin(), shown.end(), text) != shown.end();
        }, 60'000);
    }
    // The folder of the window's list with that account and path.
    std::optional<MailFolder> Folder(int account, const std::string& path) const {
        for (const MailFolder& f : inbox->FolderTree().FolderList())
            if (f.Account == account && f.Path == path) return f;
        return std::nullopt;
    }
    QDialog* Dialog() {
        WaitUntil([&] { return inbox->FolderActions().FolderDialog() != nullptr; });
        return inbox->FolderActions().FolderDialog();
    }
    // Confirms the open dialog.
    void Confirm() {
        QDialog* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        auto* ok = dialog->findChild<QAbstractButton*>("DialogConfirm");
        ASSERT_TRUE(ok && ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    // Saves the window (or one of its dialogs) as a PNG under $TARNWICK_SHOTS, when that is set.
    void Shot(const std::string& name, QWidget* what = nullptr) const {
        const char* dir = std::getenv("TARNWICK_SHOTS");
        if (!dir) return;
        if (!what) what = inbox.get();
        QCoreApplication::processEvents();
        QImage picture(what->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        what->render(&picture);
        picture.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
};

// The texts of a side-bar row: its name and its counter.
inline std::pair<QString, QString> RowTexts(const FolderRowRef& row) {
    return row.View ? std::pair{row.Row().Name, row.Row().Count} : std::pair<QString, QString>{};
}
// Clicks a side-bar row where it is painted.
inline void ClickRow(const FolderRowRef& row) {
    QTest::mouseClick(row.View, Qt::LeftButton, {}, row.Rect().center());
}

}  // namespace tarnwick::testing_folders
