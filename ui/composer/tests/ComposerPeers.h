#pragma once
// What the composer's server tests share: one user of a Dovecot (and of the SMTP sink) started for the
// test file alone, and the real window, offscreen, bound to a profile of that account whose folders
// were synchronised. The window can go without a clean exit (Drop) and start again on the same profile,
// also in a test child (support/TestChild.h), on the profile its parent made.
#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Files.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/SmtpSink.h"
#include "support/TestCa.h"
#include "support/TestChild.h"

namespace tarnwick::testing {

struct ComposerPeers {
    std::string user;
    TestCa authority;
    TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    DovecotPeer dovecot{certificate, {{user, "secret"}}};
    SmtpSink sink{certificate, user, "secret"};

    explicit ComposerPeers(std::string address) : user(std::move(address)) {
        TlsTrust::TrustForTests(authority.AuthorityPem());
    }
    Profile Account() const {
        Profile p;
        p.Address = user;
        p.Incoming = Endpoint{"localhost", dovecot.ImapsPort(), false, user};
        p.Outgoing = Endpoint{"localhost", sink.TlsPort(), false, user};
        p.Label = "Test";
        p.Color = "#0E7490";
        return p;
    }
    static const AccountSecret& Password() {
        static const AccountSecret secret(nullptr, nullptr, "secret", "secret");
        return secret;
    }
    MailTransport Transport() const { return MailTransport(Account(), Password()); }
    void Empty(const char* folder) const { dovecot.Doveadm({"expunge", "-u", user, "mailbox", folder, "all"}); }
};

struct ComposerWindow {
    TempDirectory data;
    std::optional<std::filesystem::path> shared;  // the profile of another process (a test child's parent)
    std::unique_ptr<Inbox> inbox;

    // A profile with the peers' account (or the one given), its Drafts and Sent emptied on the server
    // and, for IMAP, its folders synchronised, and the window bound to it.
    explicit ComposerWindow(const ComposerPeers& peers, std::optional<Profile> account = {}) {
        for (const char* folder : {"Drafts", "Sent"}) peers.Empty(folder);
        const Profile profile = account.value_or(peers.Account());
        {
            AccountCache store(data.path() / "mail");
            store.Save(profile, &ComposerPeers::Password());
            if (!profile.Pop) {
                AccountCacheSync sync(store);
                MailTransport(profile, ComposerPeers::Password()).SyncFolders(sync, 0, sync.Keys(0), {});
            }
        }
        Open();
    }
    // The window on a profile made elsewhere, left as it is.
    explicit ComposerWindow(std::filesystem::path profile) : shared(std::move(profile)) { Open(); }
    std::filesystem::path Root() const { return shared.value_or(data.path()); }
    void Open() {
        ConnectionPool::ClearAll();
        App();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, Root(), Root());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->StartFeature().startHooks.Receive = [] {};
        inbox->show();
        EXPECT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished() && inbox->StoreBound(); }));
    }
    // The window goes without a clean exit: nothing running comes back, and what reached the store
    // stays as it was.
    void Drop() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    ~ComposerWindow() { Drop(); }
    // The window goes (Drop) and the test child named (support/TestChild.h) runs on its profile with
    // the peers' authority ("CA"), the profile ("PROFILE") and these values; child gets its process id as
    // soon as it runs (for whatever kills it), and its exit status is returned once it ended.
    int RunChild(const ComposerPeers& peers, const std::string& test, std::map<std::string, std::string> values,
                 std::atomic<pid_t>& child) {
        Drop();
        values["PROFILE"] = Root().string();
        values["CA"] = peers.authority.AuthorityPem().string();
        const auto process = StartTestChild(test, "child", values);
        child = process->pid();
        return process->Wait();
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        QWidget* page = inbox->ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
    QStringList NoticeTexts() const {
        QStringList texts;
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices()) texts << QString::fromStdString(notice->Caption);
        return texts;
    }
};

}  // namespace tarnwick::testing
