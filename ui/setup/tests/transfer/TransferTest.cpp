// The transfer between accounts on the real window, offscreen, against Dovecot: the dialog's choices,
// the copy's progress to the end, a move that trashes the originals only after the copies, a POP3
// destination, and the sentence of each phase that fails.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <algorithm>

#include "shell/ListView.h"
#include "mail/MailTransport.h"
#include "setup/InboxChanges.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

const std::string kAlice = "alice@example.test", kBob = "bob@example.test";

// A window on alice (0) and bob (1), both IMAP, and carol's POP3 account (2), every caption of a
// transfer's notice kept.
struct Fixture {
    LiveWindow w;
    Inbox* inbox = nullptr;
    std::vector<std::string> steps;

    explicit Fixture(const std::vector<std::string>& subjects) {
        MailPeers& peers = MailPeers::Get();
        for (const char* folder : {"Trash", "Projets"}) {
            peers.dovecot.Doveadm({"mailbox", "create", "-u", kAlice, folder});
            peers.dovecot.Doveadm({"mailbox", "create", "-u", kBob, folder});
        }
        for (const std::string& subject : subjects) peers.Deliver(kAlice, subject);
        w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol", true), "secret"}});
        inbox = &w.Make();
        inbox->Changes().transferCaption = [this](const std::string& caption) { steps.push_back(caption); };
    }
    bool Start() {
        if (!w.Start()) return false;
        bool shown = false;
        inbox->List().Navigate(FolderSlot::Inbox, ListTab::All, 1, [&] { shown = true; });
        return WaitUntil([&] { return shown; });
    }
    std::vector<Header> Rows(const std::vector<std::string>& subjects) const {
        std::vector<Header> rows;
        for (const Header& row : inbox->List().ShownRows())
            if (std::find(subjects.begin(), subjects.end(), row.Subject) != subjects.end()) rows.push_back(row);
        return rows;
    }
    // Opens the dialog for the rows and waits for it.
    QDialog* Offer(const std::vector<Header>& rows, int target, bool preferCopy, bool& ended) {
        ended = false;
        inbox->Changes().OfferTransfer(rows, target, preferCopy, [&ended] { ended = true; });
        QDialog* dialog = nullptr;
        WaitUntil([&] { return (dialog = inbox->findChild<QDialog*>("TransferDialog")) != nullptr && dialog->isVisible(); });
        return dialog;
    }
    // Opens the dialog, picks the folder and the button, and waits for the transfer's end.
    bool Transfer(const std::vector<Header>& rows, int target, const QString& folder, const char* button) {
        bool ended = false;
        QDialog* dialog = Offer(rows, target, false, ended);
        if (dialog == nullptr) return false;
        auto* choice = dialog->findChild<QComboBox*>("TransferFolder");
        if (!folder.isEmpty()) choice->setCurrentIndex(choice->findText(folder));
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
        return WaitUntil([&] { return ended && inbox->Changes().ChangingKeys().empty() && inbox->mailLock.Available() == 1; },
                         30'000);
    }
    bool Said(const std::string& text) const {
        const auto captions = w.Captions();
        return std::any_of(captions.begin(), captions.end(),
                           [&](const std::string& c) { return c.find(text) != std::string::npos; });
    }
};

TEST(Transfer, CopiesWithProgressAndMovesTheOriginalsToTheTrash) {
    const std::vector<std::string> five = {"tr-1", "tr-2", "tr-3", "tr-4", "tr-5"};
    Fixture f({"tr-1", "tr-2", "tr-3", "tr-4", "tr-5", "mv-1", "mv-2"});
    ASSERT_TRUE(f.Start());
    MailPeers& peers = MailPeers::Get();

    // The dialog with the prefer-copy flag: three buttons, "Copier" the default with its check icon,
    // the note on moving, and the destination's folders without its trash and junk.
    bool ended = false;
    QDialog* dialog = f.Offer(f.Rows({"tr-1", "tr-2"}), 1, true, ended);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "2 message(s) vers un autre compte");
    EXPECT_EQ(dialog->width(), 526);
    EXPECT_TRUE(dialog->findChild<QAbstractButton*>("TransferCopy")->property("defaultChoice").toBool());
    EXPECT_NE(dialog->findChild<QAbstractButton*>("TransferMove"), nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>("TransferMoveNote"), nullptr);
    auto* folders = dialog->findChild<QComboBox*>("TransferFolder");
    EXPECT_EQ(folders->itemText(0).toStdString(), "Réception");
    EXPECT_EQ(folders->findText("Corbeille"), -1);
    EXPECT_NE(folders->findText("Projets"), -1);
    // Closing it changes nothing and says nothing.
    const auto before = f.w.Captions().size();
    dialog->reject();
    ASSERT_TRUE(WaitUntil([&] { return ended; }));
    EXPECT_EQ(f.w.Captions().size(), before);

    // Five copied: the caption counts each one, the copies are on bob's server, the originals stay.
    const int bobInbox = peers.Count(kBob, "INBOX"), aliceInbox = peers.Count(kAlice, "INBOX");
    // While it runs, a change of one of its messages collides.
    const std::vector<Header> copied = f.Rows(five);
    bool collided = false;
    f.inbox->Changes().transferCaption = [&](const std::string& caption) {
        f.steps.push_back(caption);
        if (collided || !caption.ends_with("1 / 5")) return;
        Header read = copied.front();
        read.Unread = !read.Unread;
        f.inbox->Changes().ApplyMailChanges({{copied.front(), read}});
        collided = f.Said("Modification déjà en cours pour ce message.");
    };
    ASSERT_TRUE(f.Transfer(copied, 1, {}, "TransferCopy"));
    EXPECT_TRUE(collided);
    std::vector<std::string> counts;
    for (const auto& s : f.steps)
        if (s.starts_with("Copie et vérification… ")) counts.push_back(s.substr(s.rfind(' ', s.size() - 5) + 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"1 / 5", "2 / 5", "3 / 5", "4 / 5", "5 / 5"}));
    EXPECT_EQ(f.steps.back(), "Actualisation des messages…");
    EXPECT_TRUE(f.Said("Copie terminée"));
    EXPECT_EQ(peers.Count(kBob, "INBOX"), bobInbox + 5);
    EXPECT_EQ(peers.Count(kAlice, "INBOX"), aliceInbox);

    // Two moved into bob's Projets: copies there, originals in alice's trash.
    f.steps.clear();
    const int trash = peers.Count(kAlice, "Trash"), projets = peers.Count(kBob, "Projets");
    ASSERT_TRUE(f.Transfer(f.Rows({"mv-1", "mv-2"}), 1, "Projets", "TransferMove"));
    EXPECT_NE(std::find(f.steps.begin(), f.steps.end(), "Déplacement en cours…"), f.steps.end());
    EXPECT_TRUE(f.Said("Déplacement terminé"));
    EXPECT_EQ(peers.Count(kBob, "Projets"), projets + 2);
    EXPECT_EQ(peers.Count(kAlice, "Trash"), trash + 2);
    EXPECT_EQ(peers.Count(kAlice, "INBOX"), aliceInbox - 2);

    // From the trash the originals cannot go to the trash: only "Annuler" and "Copier", no note on moving.
    bool listed = false;
    f.inbox->List().Navigate(FolderSlot::Trash, ListTab::All, 1, [&] { listed = true; });
    ASSERT_TRUE(WaitUntil([&] { return listed; }));
    const auto binned = f.Rows({"mv-1", "mv-2"});
    ASSERT_EQ(binned.size(), 2u);
    dialog = f.Offer(binned, 1, false, ended);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("TransferMove"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("TransferMoveNote"), nullptr);
    EXPECT_TRUE(dialog->findChild<QAbstractButton*>("TransferCopy")->property("defaultChoice").toBool());
    dialog->reject();
    ASSERT_TRUE(WaitUntil([&] { return ended; }));
}

TEST(Transfer, PopDestinationOffersItsInboxAndSkipsTheResync) {
    Fixture f({"pop-1"});
    ASSERT_TRUE(f.Start());
    bool ended = false;
    QDialog* dialog = f.Offer(f.Rows({"pop-1"}), 2, false, ended);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QComboBox*>("TransferFolder")->count(), 1);
    EXPECT_NE(dialog->findChild<QLabel*>("TransferLocalNote"), nullptr);
    dialog->reject();
    ASSERT_TRUE(WaitUntil([&] { return ended; }));

    ASSERT_TRUE(f.Transfer(f.Rows({"pop-1"}), 2, {}, "TransferCopy"));
    EXPECT_EQ(std::count(f.steps.begin(), f.steps.end(), "Actualisation des messages…"), 0);
    EXPECT_TRUE(f.Said("Copie terminée"));
    const auto stored = f.inbox->Store()->Search(2, "", ListCursor{}, FolderSlot::Inbox, ListTab::All, "", false, 0);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const Header& h) {
        return h.Subject == "pop-1" && h.Real->Key.starts_with("copy:");
    }));
}

// Each phase that fails has its own sentence; a failed copy leaves the originals where they were.
TEST(Transfer, EachFailingPhaseSaysHowFarItGot) {
    MailPeers& peers = MailPeers::Get();
    peers.dovecot.Doveadm({"mailbox", "create", "-u", kBob, "Disparu"});
    Fixture f({"fail-copy", "fail-move", "fail-sync"});
    ASSERT_TRUE(f.Start());
    const auto offered = f.inbox->Changes().TransferFolders(1);
    ASSERT_TRUE(std::any_of(offered.begin(), offered.end(), [](const MailFolder& m) { return m.Path == "Disparu"; }));

    // The copy: bob's folder is gone from the server since the window listed it.
    peers.dovecot.Doveadm({"mailbox", "delete", "-u", kBob, "Disparu"});
    const int aliceInbox = peers.Count(kAlice, "INBOX"), trash = peers.Count(kAlice, "Trash");
    ASSERT_TRUE(f.Transfer(f.Rows({"fail-copy"}), 1, "Disparu", "TransferMove"));
    EXPECT_TRUE(f.Said("Copie non confirmée. Originaux conservés. Vérifiez la destination avant de réessayer."));
    EXPECT_EQ(peers.Count(kAlice, "INBOX"), aliceInbox);
    EXPECT_EQ(peers.Count(kAlice, "Trash"), trash);
    EXPECT_TRUE(f.Rows({"fail-copy"}).size() == 1);

    // The move: alice's server refuses the login of the commit that trashes the originals.
    auto made = f.inbox->transportFactory;
    int calls = 0;
    f.inbox->transportFactory = [&](const Profile& p, const AccountSecret& s) {
        if (++calls == 3) return made(p, AccountSecret(nullptr, nullptr, "wrong", "wrong"));
        return made(p, s);
    };
    ASSERT_TRUE(f.Transfer(f.Rows({"fail-move"}), 1, {}, "TransferMove"));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(f.Said("Copies vérifiées. Déplacement incomplet, vérifiez les originaux."));
    f.inbox->transportFactory = made;

    // The re-synchronisation: it runs out of time at once.
    f.inbox->Changes().transferResyncLimitMs = 0;
    ASSERT_TRUE(f.Transfer(f.Rows({"fail-sync"}), 1, {}, "TransferCopy"));
    EXPECT_TRUE(f.Said("Transfert terminé. Actualisez le compte de destination."));
}

}  // namespace
}  // namespace tarnwick
