#pragma once
// The real window on a profile of Dovecot accounts, for the window tests that need mail: one Dovecot
// with three users on loopback, profiles for them (IMAP or POP3), and a window that starts offscreen.
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Files.h"
#include "layout/Skeleton.h"
#include "mail/MailWire.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/TestApp.h"
#include "shell/tests/WindowWaits.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

struct MailPeers {
    TestCa authority;
    TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    DovecotPeer dovecot{certificate,
                        {{"alice@example.test", "secret"}, {"bob@example.test", "secret"}, {"carol@example.test", "secret"}}};
    MailPeers() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    static MailPeers& Get() {
        static MailPeers peers;
        return peers;
    }
    // One small message; its subject names it.
    void Deliver(const std::string& user, const std::string& subject, const std::string& folder = "INBOX") const {
        dovecot.Deliver(user, folder,
                        "From: Dana <dana@example.test>\r\nTo: " + user + "\r\nSubject: " + subject +
                            "\r\nDate: Thu, 31 Dec 2026 09:00:00 +0100\r\nMessage-ID: <" + subject + "." + user +
                            ">\r\n\r\nHello.\r\n");
    }
    // The number of messages of a user's folder on the server.
    int Count(const std::string& user, const std::string& folder) const {
        std::string out;
        dovecot.Doveadm({"search", "-u", user, "mailbox", folder, "all"}, &out);
        int lines = 0;
        for (const char c : out) lines += c == '\n';
        return lines;
    }
};

inline Profile Account(const std::string& name, bool pop = false) {
    const DovecotPeer& d = MailPeers::Get().dovecot;
    Profile p;
    p.Address = name + "@example.test";
    p.Pop = pop;
    p.Incoming = Endpoint{"localhost", pop ? d.Pop3sPort() : d.ImapsPort(), false, p.Address};
    p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
    p.Label = name;
    p.Color = "#0E7490";
    return p;
}

struct LiveWindow {
    TempDirectory data;
    std::optional<std::filesystem::path> shared;  // the profile root of another process (a test child's parent)
    std::unique_ptr<Inbox> inbox;

    LiveWindow() = default;
    // The window on a root made elsewhere, left as it is.
    explicit LiveWindow(std::filesystem::path root) : shared(std::move(root)) {}
    std::filesystem::path Root() const { return shared.value_or(data.path()); }
    std::filesystem::path Profile() const { return Root() / "mail"; }

    // Saves the accounts with their passwords (none for an empty one) and the preferences.
    void Seed(const std::vector<std::pair<tarnwick::Profile, std::string>>& accounts,
              const std::vector<std::pair<std::string, int>>& preferences = {}) const {
        // A program may start other peers with their own authority after these; the accounts are theirs.
        TlsTrust::TrustForTests(MailPeers::Get().authority.AuthorityPem());
        AccountCache store(Profile());
        for (const auto& [account, password] : accounts) {
            store.Save(account, nullptr);
            if (!password.empty()) {
                const AccountSecret secret(nullptr, nullptr, password, password);
                store.Save(account, &secret);
            }
        }
        for (const auto& [name, value] : preferences) store.SetPreference(name, value);
        ConnectionPool::ClearAll();
    }
    Inbox& Make(std::vector<std::string> args = {}) {
        App();
        inbox = std::make_unique<Inbox>(std::move(args), Root(), Root());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        return *inbox;
    }
    // Shows the window and waits for the start sequence and (unless no account is unlocked) its
    // start-up check to end.
    bool Start(bool checks = true) {
        inbox->show();
        return WaitUntil(
            // The reload a check ends with is let finish too: a page it shows later would replace what a
            // test opens meanwhile.
            [this, checks] {
                return StartFinished(*inbox) && !Receiving(*inbox) && (!checks || ChecksEnded(*inbox) > 0) &&
                       !ListLoading(*inbox);
            },
            30'000);
    }
    // Closes the window and waits for the work it started. A fixture whose members the window's hooks
    // reach (from the thread pool too) calls it first in its own destructor: its members go before this
    // base's destructor runs.
    void Close() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    ~LiveWindow() { Close(); }
    QWidget* Part(std::string_view name) const { return inbox->Layout().Part(name); }
    std::vector<std::string> Captions() const {
        std::vector<std::string> captions;
        for (const NoticeRef& n : inbox->NoticesFeature().Notices()) captions.push_back(n->Caption);
        return captions;
    }
    void ClearNotices() const {
        for (const NoticeRef& n : inbox->NoticesFeature().Notices()) inbox->NoticesFeature().RemoveNotice(n);
    }
};

}  // namespace tarnwick::testing
