// The composer on the real window, offscreen, bound to a profile whose INBOX was synchronised from a
// Dovecot of its own: the ways page 13 opens (new message, reply, a reply-all request, forward), the
// sender row and its signature, the body editor's formatting keys, tools and lists, and the closing guard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>

#include "reader/InboxReader.h"
#include "base/Files.h"
#include "composer/DraftSaving.h"
#include "composer/MessageEditor.h"
#include "composer/RecipientInput.h"
#include "mail/LocalDrafts.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "composer/InboxComposer.h"
#include "shell/ListView.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/tests/TestApp.h"
#include "sidebar/InboxFolderTree.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/TestCa.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;
using F = MessageFormatting;

struct Peers {
    testing::TestCa authority;
    testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    testing::DovecotPeer dovecot{certificate, {{"alice@example.test", "secret"}}};
    Peers() {
        TlsTrust::TrustForTests(authority.AuthorityPem());
        dovecot.Deliver("alice@example.test", "INBOX",
                        "From: Bob <bob@example.test>\r\nReply-To: Carol <carol@example.test>, dan@example.test\r\n"
                        "To: alice@example.test\r\nCc: erin@example.test\r\nSubject: Re : Déjeuner\r\n"
                        "Message-ID: <lunch@example.test>\r\nDate: Tue, 01 Dec 2026 10:00:00 +0100\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nOn se voit à midi ?\r\n");
        dovecot.Deliver("alice@example.test", "INBOX",
                        "From: Dan <dan@example.test>\r\nTo: alice@example.test\r\nSubject: Plans\r\n"
                        "Message-ID: <plans@example.test>\r\nDate: Wed, 02 Dec 2026 10:00:00 +0100\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nVoici les plans.\r\n");
    }
    static Peers& Get() {
        static Peers peers;
        return peers;
    }
};

Profile Account(const std::string& address, const std::string& label) {
    Profile p;
    p.Address = address;
    p.Incoming = Endpoint{"localhost", Peers::Get().dovecot.ImapsPort(), false, "alice@example.test"};
    p.Outgoing = Endpoint{"localhost", 465, false, address};
    p.Label = label;
    p.Color = "#0E7490";
    return p;
}

const AccountSecret& Password() {
    static const AccountSecret secret(nullptr, nullptr, "secret", "secret");
    return secret;
}

struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    std::vector<Header> rows;
    fs::path Profile() const { return data.path() / "mail"; }

    // A profile with Alice (and a second account when asked), its INBOX synchronised, and the window
    // bound to it.
    explicit Window(bool twoAccounts = false) {
        {
            AccountCache store(Profile());
            store.Save(Account("alice@example.test", "Alice"), &Password());
            if (twoAccounts) store.Save(Account("alice.work@example.test", "Travail"), &Password());
            AccountCacheSync sync(store);
            MailTransport(store.Accounts().at(0), Password()).SyncFolders(sync, 0, sync.Keys(0), {});
            rows = store.Search(0, "", ListCursor::First(), FolderSlot::Inbox, ListTab::All, "", false, 0);
        }
        ConnectionPool::ClearAll();
        App();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->StartFeature().startHooks.Receive = [] {};
        inbox->show();
        EXPECT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished() && inbox->StoreBound(); }));
        // The first page opens its first row in the reader; its body is in before a test sets the
        // reader's text.
        EXPECT_TRUE(WaitUntil([&] { return inbox->List().LoadGeneration() > 0 && !inbox->List().Loading() && !inbox->Reader().ReaderLoading(); }));
    }
    ~Window() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    const Header& Row(const std::string& subject) const {
        for (const Header& row : rows)
            if (row.Subject == subject) return row;
        throw std::runtime_error("no row " + subject);
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        // The page drawn last; the one it replaced may still wait for its deletion.
        QWidget* page = inbox->ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
    void Settle() const {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    ComposeTextBox* Body() const { return Find<ComposeTextBox>("MessageBody"); }
    MessageEditor* Editor() const { return Find<MessageEditor>("MessageEditor"); }
    QStringList NoticeTexts() const {
        QStringList texts;
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices()) texts << QString::fromStdString(notice->Caption);
        return texts;
    }
};

TEST(ComposerWindow, NewReplyAndForwardOpenPage13WithTheirSubjectRecipientsAndBody) {
    Window w(true);
    ASSERT_EQ(w.rows.size(), 2u);
    Inbox& inbox = *w.inbox;
    const Header& lunch = w.Row("Re : Déjeuner");
    const Header& plans = w.Row("Plans");
    ASSERT_TRUE(lunch.Real);
    EXPECT_EQ(lunch.Real->ReplyTo, "carol@example.test") << "the first Reply-To mailbox";

    struct Case {
        const char* name;
        const Header* parent;
        std::string_view mode;
        QString subject, to, body;
        std::optional<std::string> parentId;
        bool standalone;
    } cases[] = {
        {"new message", nullptr, "Nouveau message", "", "", "", std::nullopt, true},
        {"reply keeps the prefix it already has", &lunch, "Répondre", "Re : Re : Déjeuner", "carol@example.test", "",
         "<lunch@example.test>", false},
        // There is no reply to all: the request replies to the one reply address.
        {"reply to all", &lunch, "Répondre à tous", "Re : Re : Déjeuner", "carol@example.test", "",
         "<lunch@example.test>", false},
        {"forward", &plans, "Transférer", "Tr. : Plans", "",
         QStringLiteral("\n\n\u2014\u2014 Message transféré \u2014\u2014\nVoici les plans."), std::nullopt, false},
    };
    inbox.Composer().SetReaderText(QStringLiteral("Voici les plans."));
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.parent) {
            inbox.Composer().Edit(c.parent, c.mode);
        } else {
            auto* compose = inbox.Layout().Part<QAbstractButton>("Compose");
            ASSERT_NE(compose, nullptr);
            compose->click();
        }
        w.Settle();
        EXPECT_EQ(inbox.Page(), kCompose);
        EXPECT_EQ(inbox.Composer().CurrentDraftNumber(), ++number);
        const auto& draft = inbox.Composer().CurrentDraft();
        ASSERT_NE(draft, nullptr);
        EXPECT_EQ(draft->Parent, c.parentId);
        EXPECT_EQ(draft->IsReply, c.parent != nullptr);
        EXPECT_EQ(inbox.Composer().StandaloneCompose(), c.standalone);
        EXPECT_EQ(inbox.Composer().InlineCompose(), !c.standalone) << "beside the list in a wide window";
        if (!c.standalone) {
            // The composer takes the reader's column right beside the list: the search box of the header
            // above the list (620 wide while it spanned both columns) leaves no empty strip between them.
            QWidget* left = inbox.Layout().Part("Left");
            EXPECT_LE(inbox.Layout().Part("Screen")->x() - left->geometry().right(), 4);
        }
        ASSERT_NE(w.Find<QLineEdit>("MessageSubject"), nullptr);
        EXPECT_EQ(w.Find<QLineEdit>("MessageSubject")->text(), c.subject);
        ASSERT_NE(w.Find<RecipientInput>("RecipientFieldTo"), nullptr);
        EXPECT_EQ(w.Find<RecipientInput>("RecipientFieldTo")->Combined(), c.to) << "shown as chips";
        EXPECT_EQ(w.Body()->Text(), c.body);
        // Two accounts: the sender row shows, set to the parent's account.
        auto* sender = w.Find<QComboBox>("SenderPicker");
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(sender->count(), 2);
        EXPECT_EQ(sender->currentIndex(), 0);
        EXPECT_TRUE(sender->isEnabled());
        EXPECT_TRUE(w.Find<QLabel>("DraftStatus"));
        EXPECT_TRUE(inbox.Composer().pendingDrafts.empty()) << "nothing is kept before the first edit";
        // The typing starts in the To field while it is empty, else in the body (by name: the page drawn
        // before waits hidden for its deletion).
        const QString typing = c.to.isEmpty() ? "MessageTo" : "MessageBody";
        EXPECT_TRUE(WaitUntil([&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->objectName() == typing;
        }, 5'000)) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    }

    // Typing in the fields edits the draft; "Cc  Cci" shows the two rows without an edit.
    const auto draft = inbox.Composer().CurrentDraft();
    draft->Dirty = false;
    w.Find<QAbstractButton>("ShowCopies")->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Find<QLineEdit>("MessageCc") != nullptr; }));
    EXPECT_TRUE(w.Find<QLineEdit>("MessageBcc")->text().isEmpty());
    EXPECT_FALSE(draft->Dirty) << "showing the copies is no edit";
    QTest::keyClicks(w.Find<QLineEdit>("MessageCc"), "erin@example.test");
    EXPECT_EQ(draft->Cc, "erin@example.test");
    EXPECT_TRUE(draft->Dirty);

    // Below the narrow width the composer leaves the list's side for the whole content column, and comes
    // back beside the list when the window widens again, without a change of the phone state.
    const auto screenColumn = [&] {
        QWidget* screen = inbox.Layout().Part("Screen");
        auto* grid = qobject_cast<QGridLayout*>(inbox.Layout().Part("Panels")->layout());
        int row = 0, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(screen), &row, &column, &rows, &columns);
        return column;
    };
    // The drafts queued by the openings above are saved (uploaded) first: their answers redraw the side bar.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& [number, pending] : inbox.Composer().pendingDrafts)
            if (pending->Uploading || !pending->Saving->Finished()) return false;
        return true;
    }, 60'000));
    w.Settle();
    for (const auto& [width, inlineCompose] : {std::pair{900, true}, {800, false}, {900, true}}) {
        SCOPED_TRACE(width);
        inbox.resize(width, 900);
        w.Settle();
        EXPECT_EQ(inbox.Composer().InlineCompose(), inlineCompose);
        EXPECT_EQ(screenColumn(), inlineCompose ? 2 : 1);
    }
    inbox.resize(1360, 900);
    w.Settle();
    // The close symbol leaves for the list.
    w.Find<QAbstractButton>("CloseDraft")->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kList; }));
}

TEST(ComposerWindow, TheSenderRowSwapsTheSignatureUntilTheDraftHasAServerCopy) {
    {
        Window single;
        single.inbox->Composer().Edit(nullptr, "Nouveau message");
        single.Settle();
        EXPECT_EQ(single.Find<QComboBox>("SenderPicker"), nullptr) << "one account: no sender row";
    }
    Window w(true);
    Inbox& inbox = *w.inbox;
    inbox.Composer().signatureFor = [](int account, bool reply) -> std::optional<SignatureBlock> {
        if (reply) return std::nullopt;
        return SignatureBlock{account == 0 ? "\n\n-- \nAlice" : "\n\n-- \nAlice, Travail", std::nullopt};
    };
    inbox.Composer().Edit(nullptr, "Nouveau message");
    w.Settle();
    EXPECT_EQ(w.Body()->Text(), "\n\n-- \nAlice");
    QTest::keyClicks(w.Body(), "Bonjour");
    EXPECT_EQ(inbox.Composer().CurrentDraft()->Body, "Bonjour\n\n-- \nAlice") << "typing stays above the signature";

    w.Find<QComboBox>("SenderPicker")->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return w.Body() && w.Body()->Text() == "Bonjour\n\n-- \nAlice, Travail"; }));
    EXPECT_EQ(inbox.Composer().CurrentDraft()->Account, 1);

    // The user changed the signature: a new sender leaves the body and drops the block.
    auto draft = inbox.Composer().CurrentDraft();
    w.Body()->Select(20, 20);
    QTest::keyClicks(w.Body(), "!");
    w.Find<QComboBox>("SenderPicker")->setCurrentIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return draft->Account == 0; }));
    EXPECT_EQ(draft->Body, "Bonjour\n\n-- \nAlice, !Travail");
    EXPECT_FALSE(draft->Signature);

    // A draft with a copy in the Drafts folder keeps its account.
    draft->RemoteKey = "1:5:Drafts";
    inbox.Draw();
    auto* picker = w.Find<QComboBox>("SenderPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->isEnabled());
    picker->setCurrentIndex(1);
    w.Settle();
    EXPECT_EQ(draft->Account, 0);
    ASSERT_TRUE(WaitUntil([&] { return w.Find<QComboBox>("SenderPicker") && w.Find<QComboBox>("SenderPicker")->currentIndex() == 0; }));
}

TEST(ComposerWindow, FormattingKeysAndToolsToggleTheStyleBytes) {
    Window w;
    Inbox& inbox = *w.inbox;
    inbox.Composer().Edit(&w.Row("Plans"), "Répondre");
    w.Settle();
    ComposeTextBox* box = w.Body();
    MessageEditor* editor = w.Editor();
    ASSERT_TRUE(box && editor);
    box->setFocus();
    QTest::keyClicks(box, "Gras et rien");
    const auto draft = inbox.Composer().CurrentDraft();
    EXPECT_TRUE(draft->Styles.Empty()) << "plain typing stores no byte";
    int edits = 0;
    inbox.Composer().draftChanged = [&](LetterDraft&) { ++edits; };

    // Control+B on a selection, twice: on, then off (the first selected byte has it).
    box->Select(0, 4);
    QTest::keyClick(box, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(draft->Styles.Styles(), (Bytes{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(WidgetStyler::Classes(editor->Tool(F::Bold)).contains("active"));
    EXPECT_EQ(edits, 1);
    QTest::keyClick(box, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(draft->Styles.At(0), 0);
    EXPECT_FALSE(WidgetStyler::Classes(editor->Tool(F::Bold)).contains("active"));
    // The presenter draws the bytes as overrides of the block, not as formats of the document.
    QTest::keyClick(box, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(draft->Styles.At(3), F::Italic | F::Underline);
    const QList<QTextLayout::FormatRange> drawn = box->document()->firstBlock().layout()->formats();
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0].start, 0);
    EXPECT_EQ(drawn[0].length, 4);
    EXPECT_TRUE(drawn[0].format.fontItalic());
    EXPECT_TRUE(drawn[0].format.fontUnderline());
    EXPECT_FALSE(box->document()->firstBlock().charFormat().fontItalic());

    // Control+Shift+B is not the bold key.
    box->Select(5, 7);
    QTest::keyClick(box, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(draft->Styles.At(5), 0);
    EXPECT_EQ(box->Text(), "Gras et rien");

    // The toolbar: strike-through and highlight on "et", then "T×" clears the selection.
    editor->Tool(F::Strikethrough)->click();
    editor->Tool(F::Highlight)->click();
    EXPECT_EQ(draft->Styles.At(5), F::Strikethrough | F::Highlight);
    EXPECT_EQ(box, QApplication::focusWidget()) << "the tools leave the focus in the body";
    w.Find<QAbstractButton>("FormatClear")->click();
    EXPECT_EQ(draft->Styles.At(5), 0);

    // An empty selection: the style waits for the next typed text, which the following letters continue.
    QTextCursor end = box->textCursor();
    end.movePosition(QTextCursor::End);
    box->setTextCursor(end);
    w.Find<QAbstractButton>("FormatLarge")->click();
    ASSERT_EQ(editor->PendingStyle(), F::Large);
    QTest::keyClicks(box, " fin");
    EXPECT_EQ(draft->Styles.Styles().size(), 16u);
    EXPECT_EQ(draft->Styles.At(12), F::Large);
    EXPECT_EQ(draft->Styles.At(15), F::Large);
    // Moving the caret drops a pending style.
    QTest::keyClick(box, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(editor->PendingStyle());
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_FALSE(editor->PendingStyle());

    // A typed letter equal to the one after the caret is inserted where it was typed.
    box->Select(1, 1);
    draft->Styles.Apply(16, 1, 2, F::Bold, true);
    QTest::keyClicks(box, "r");
    EXPECT_EQ(box->Text().left(5), "Grras");
    EXPECT_EQ(draft->Styles.At(1), draft->Styles.At(0)) << "the new r continues the G before it";
    EXPECT_EQ(draft->Styles.At(2), draft->Styles.At(0) | F::Bold);

    // Return and Shift+Return both give a line feed; the bytes stay one per unit.
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(box->Text().left(4), "Gr\nr");
    EXPECT_EQ(draft->Body, box->Text());
    EXPECT_EQ(draft->Styles.Styles().size(), static_cast<std::size_t>(draft->Body.size()));
    // The snapshot written for the draft gives the same bytes back.
    const auto html = F::Render(draft->Body.toStdString(), draft->Styles.Styles(), std::nullopt, true, std::nullopt);
    F back;
    ASSERT_TRUE(back.Restore(std::u16string(reinterpret_cast<const char16_t*>(draft->Body.utf16()), draft->Body.size()), html));
    EXPECT_EQ(back.Styles(), draft->Styles.Styles());
}

TEST(ComposerWindow, ListsPrefixTheSelectedLines) {
    Window w;
    Inbox& inbox = *w.inbox;
    inbox.Composer().Edit(nullptr, "Nouveau message");
    w.Settle();
    ComposeTextBox* box = w.Body();
    box->setFocus();
    QTest::keyClicks(box, "un");
    for (const char* line : {"deux", "trois", "quatre"}) {
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, line);
    }
    // From inside "un" to the very start of "quatre": that line is left alone.
    box->Select(1, 14);
    w.Find<QAbstractButton>("FormatNumbers")->click();
    EXPECT_EQ(box->Text(), "1. un\n2. deux\n3. trois\nquatre");
    EXPECT_EQ(box->textCursor().position(), 14 + 9) << "the caret after the selection as it grew";
    box->Select(23, 23);
    w.Find<QAbstractButton>("FormatBullets")->click();
    EXPECT_EQ(inbox.Composer().CurrentDraft()->Body, "1. un\n2. deux\n3. trois\n• quatre");
    // One undo step takes the whole list back.
    box->undo();
    EXPECT_EQ(box->Text(), "1. un\n2. deux\n3. trois\nquatre");

    // The emoji picker inserts at the caret and closes.
    box->Select(static_cast<int>(box->Text().size()), static_cast<int>(box->Text().size()));
    w.Find<QAbstractButton>("EmojiPicker")->click();
    QWidget* flyout = w.Editor()->findChild<QWidget*>("EmojiFlyout");
    ASSERT_NE(flyout, nullptr);
    const auto buttons = flyout->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 48);
    buttons[1]->click();
    EXPECT_TRUE(box->Text().endsWith(QStringLiteral("quatre😊")));
    EXPECT_EQ(inbox.Composer().CurrentDraft()->Styles.Styles().size(), 0u);
}

TEST(ComposerWindow, TheClosingGuardWaitsForDraftsAndRefusesWhileFilesAreAdded) {
    Window w;
    Inbox& inbox = *w.inbox;
    inbox.Composer().ProtectDrafts(&inbox);
    inbox.Composer().Edit(nullptr, "Nouveau message");
    w.Settle();
    const auto draft = inbox.Composer().CurrentDraft();

    draft->AddingFiles = true;
    EXPECT_FALSE(inbox.close());
    EXPECT_TRUE(inbox.isVisible());
    EXPECT_TRUE(w.NoticeTexts().contains("Opération en cours. Attendez la fin ou arrêtez-la avant de quitter."));
    draft->AddingFiles = false;

    // A pending draft still saving: the window waits, disabled, then asks because its local copy failed.
    int queued = 0;
    inbox.Composer().queueSave = [&](LetterDraft&) { ++queued; };
    draft->Saving = std::make_shared<DraftTask>();
    draft->LocalSave = std::make_shared<DraftTask>();
    inbox.Composer().pendingDrafts[1] = draft;
    EXPECT_FALSE(inbox.close());
    EXPECT_EQ(queued, 1) << "the shown draft is queued first";
    w.Settle();
    EXPECT_FALSE(inbox.isEnabled());
    EXPECT_FALSE(inbox.close()) << "a second request during the wait is refused";
    draft->Saving->Finish(true);
    draft->LocalSave->Finish(false);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = inbox.findChild<QDialog*>("DraftExitDialog")) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowTitle(), "Brouillons non synchronisés");
    dialog->findChild<QAbstractButton*>("StayOpen")->click();
    w.Settle();
    EXPECT_TRUE(inbox.isVisible()) << "Rester";
    EXPECT_TRUE(inbox.isEnabled());

    // Once every pending draft has its local copy the window closes after the wait, without asking.
    draft->LocalSave = DraftTask::Done(true);
    EXPECT_FALSE(inbox.close());
    ASSERT_TRUE(WaitUntil([&] { return !inbox.isVisible(); }));
    EXPECT_EQ(inbox.findChild<QDialog*>("DraftExitDialog"), nullptr);
}

// Typing, then the pause: the draft becomes pending and its local copy is in the encrypted profile
// before anything else; the closing guard then lets the window go without asking. A later start (the
// process gone without a clean exit) lists the copy again as a header-only pending draft, once.
TEST(ComposerWindow, ATypedDraftIsKeptOnThisDeviceAndComesBackAtTheNextStart) {
    std::string id;
    TempDirectory kept{"Tarnwick-drafts-"};
    {
        Window w;
        Inbox& inbox = *w.inbox;
        // A window that cannot reach the server keeps the draft on this device.
        inbox.transportFactory = nullptr;
        inbox.Composer().Edit(nullptr, "Nouveau message");
        w.Settle();
        EXPECT_TRUE(inbox.Composer().pendingDrafts.empty()) << "an empty composition is never stored";
        inbox.Composer().SaveDraft();
        EXPECT_TRUE(inbox.Composer().pendingDrafts.empty());

        QTest::keyClicks(w.Find<QLineEdit>("MessageSubject"), "Devis");
        QTest::keyClicks(w.Body(), "Bonjour");
        const auto draft = inbox.Composer().CurrentDraft();
        id = draft->Id;
        EXPECT_TRUE(inbox.Composer().pendingDrafts.empty()) << "the pause is still running";
        ASSERT_TRUE(WaitUntil([&] { return draft->LocalSave->Finished() && draft->LocalSave->Result(); }));
        EXPECT_EQ(inbox.Composer().pendingDrafts.size(), 1u);
        // The side bar counts the draft kept on this device while the composer is still shown.
        EXPECT_EQ(inbox.Page(), kCompose);
        auto* local = inbox.Layout().Part<QAbstractButton>("LocalDrafts");
        ASSERT_NE(local, nullptr);
        EXPECT_FALSE(local->isHidden());
        EXPECT_EQ(local->accessibleName(), "Brouillons locaux · 1");
        // A theme switch on the composer page draws the tree again in the new theme's colours.
        ASSERT_TRUE(inbox.FolderTree().FolderRows().contains(FolderSlot::Junk));
        inbox.SetVariant(ThemeVariant::Dark);
        ASSERT_TRUE(WaitUntil([&] { return inbox.FolderTree().FolderRows().at(FolderSlot::Junk).Row().Icon == inbox.Paint("Muted"); }));
        EXPECT_EQ(inbox.Page(), kCompose);
        inbox.SetVariant(ThemeVariant::Light);
        ASSERT_TRUE(WaitUntil([&] { return draft->Status == "Brouillon enregistré sur cet appareil"; }));
        EXPECT_EQ(w.Find<QLabel>("DraftStatus")->text(), "Brouillon enregistré sur cet appareil");
        const DraftContent stored = LocalDrafts(*inbox.Store()).Read(id, draft->Account);
        EXPECT_EQ(stored.Body, "Bonjour");

        // A draft without changes since its good copy writes nothing more.
        const auto last = draft->LocalSave;
        EXPECT_EQ(inbox.Composer().Saving().Checkpoint(*draft), last);

        inbox.Composer().ProtectDrafts(&inbox);
        EXPECT_FALSE(inbox.close());
        ASSERT_TRUE(WaitUntil([&] { return !inbox.isVisible(); }));
        EXPECT_EQ(inbox.findChild<QDialog*>("DraftExitDialog"), nullptr);
        fs::copy(w.data.path(), kept.path(), fs::copy_options::recursive);
    }
    ConnectionPool::ClearAll();
    App();
    Inbox again(std::vector<std::string>{}, kept.path(), kept.path());
    again.StartFeature().startHooks.Receive = [] {};
    again.show();
    ASSERT_TRUE(WaitUntil([&] { return again.StartFeature().StartFinished() && again.StoreBound(); }));
    ASSERT_EQ(again.Composer().pendingDrafts.size(), 1u);
    EXPECT_EQ(again.Layout().Part<QAbstractButton>("LocalDrafts")->accessibleName(), "Brouillons locaux · 1");
    const auto& back = again.Composer().pendingDrafts.begin()->second;
    EXPECT_EQ(back->Id, id);
    EXPECT_EQ(back->Subject, "Devis");
    EXPECT_TRUE(back->HeaderOnly);
    EXPECT_FALSE(back->Dirty);
    EXPECT_EQ(back->Status, "Brouillon enregistré sur cet appareil");
    again.Composer().Saving().RestoreDraftHeaders();
    EXPECT_EQ(again.Composer().pendingDrafts.size(), 1u) << "an id already pending is not added twice";
    EXPECT_EQ(again.Composer().Saving().Checkpoint(*back), back->LocalSave) << "nothing to write before an edit";

    // Opening it loads the content from the local copy.
    again.Composer().Saving().Reopen(again.Composer().pendingDrafts.begin()->first);
    ASSERT_TRUE(WaitUntil([&] { return !back->HeaderOnly && again.Page() == kCompose; }));
    EXPECT_EQ(back->Body, "Bonjour");
    EXPECT_EQ(again.Composer().CurrentDraft(), back);
    EXPECT_FALSE(back->Busy);
}

// Without a profile store nothing is sent: the Send button explains it; the sender row always shows, and
// the window closes at once when nothing runs.
TEST(ComposerWindow, TheDemonstrationSendsNothingAndShowsTheDraftsState) {
    App();
    TempDirectory data;
    auto inbox = std::make_unique<Inbox>(std::vector<std::string>{"--view", "11"}, data.path(), data.path());
    inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
    inbox->resize(1360, 900);
    inbox->show();
    ASSERT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished(); }, 120'000));
    ASSERT_FALSE(inbox->StoreBound());
    // The start reports finished before "--view 11" has gone to its page: the composer opens after it.
    ASSERT_TRUE(WaitUntil([&] { return inbox->Page() == kList; }));
    inbox->Composer().ProtectDrafts(inbox.get());
    inbox->Composer().Edit(nullptr, "Nouveau message");
    const auto find = [&](const char* name) -> QWidget* {
        QWidget* content = inbox->ScreenContent();
        return content ? content->findChild<QWidget*>(name) : nullptr;
    };
    ASSERT_TRUE(WaitUntil([&] { return inbox->Page() == kCompose && find("SenderPicker") != nullptr; }));
    ASSERT_NE(find("SendMessage"), nullptr);
    EXPECT_EQ(static_cast<QComboBox*>(find("SenderPicker"))->count(), 5) << "the five sample mailboxes";
    const auto notices = [&] {
        QStringList texts;
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices()) texts << QString::fromStdString(notice->Caption);
        return texts;
    };
    static_cast<QAbstractButton*>(find("SendMessage"))->click();
    EXPECT_TRUE(notices().contains("Ajoutez un destinataire."));
    QTest::keyClicks(static_cast<QLineEdit*>(find("MessageTo")), "lea@exemple.ch");
    static_cast<QAbstractButton*>(find("SendMessage"))->click();
    EXPECT_TRUE(notices().contains("Simulation · Aucun envoi. Brouillon conservé."));

    // A draft with a server copy is edited, not new; its unconfirmed upload, restored or uncertain state
    // each says so.
    const auto draft = inbox->Composer().CurrentDraft();
    draft->RemoteKey = "1:4:Drafts";
    draft->Upload = DraftUpload{"Drafts", 1, "<d@x>", std::string(64, 'A')};
    draft->Restored = draft->Uncertain = true;
    inbox->Draw();
    QStringList shown;
    for (QLabel* label : inbox->ScreenContent()->findChildren<QLabel*>())
        if (!label->isHidden()) shown << label->text();
    for (const char* text : {"Modifier le brouillon",
                             "Enregistrement IMAP non confirmé. Copie locale conservée pour éviter un doublon.",
                             "Brouillon restauré. Les modifications restent sur cet appareil.",
                             "Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer."})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(find("SenderPicker")->isEnabled());

    EXPECT_TRUE(inbox->close());
    inbox.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

Bytes Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#3A7D44"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

// The presenter on its own: a photo in the body is drawn in place of its marker, scaled to the line,
// with its handle; deleting the marker releases its bitmap; an open composition shows no photo.
TEST(ComposePresenter, PhotosAreDrawnAtTheLineWidthWithTheirHandle) {
    App();
    ComposeTextBox box;
    box.document()->setDocumentMargin(0);
    box.setFrameShape(QFrame::NoFrame);
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = box.font();
    font.setPixelSize(16);
    box.document()->setDefaultFont(font);
    std::map<char16_t, InlinePhoto> photos{{u'\uE001', InlinePhoto{u'\uE001', Upload{"lac.png", Png(960, 640)}, 480}}};
    MessageFormatting styles;
    auto* presenter = new ComposePresenter(box.document());
    box.presenter = presenter;
    presenter->maxWidth = [&box] { return box.viewport()->width(); };
    box.setPlainText(QStringLiteral("Vue :\n\uE001 fin"));
    presenter->SetDraft(&photos, &styles);

    for (const auto& [width, shown] : {std::pair{300, 300.0}, {1000, 480.0}}) {
        box.resize(width, 700);
        box.show();
        presenter->Relayout();
        (void)box.grab();
        ASSERT_EQ(presenter->photoRects.count(6), 1u) << width;
        const QRectF rect = presenter->photoRects[6];
        EXPECT_DOUBLE_EQ(rect.width(), shown) << width;
        EXPECT_DOUBLE_EQ(rect.height(), shown * 2 / 3) << "the aspect ratio stays";
        EXPECT_EQ(presenter->Image(photos.at(u'\uE001')).width(), 960) << "decoded at twice its width at most";
        // The text after the photo starts past it.
        const QTextBlock second = box.document()->findBlockByNumber(1);
        EXPECT_GE(second.layout()->lineAt(0).cursorToX(2), shown) << width;
        EXPECT_GE(second.layout()->lineAt(0).ascent(), rect.height() - 0.5);
    }
    EXPECT_EQ(ComposePresenter::Handle(QRectF(0, 0, 300, 200)), QRectF(285, 185, 14, 14));

    presenter->ReleaseUnusedImages(box.Text());
    EXPECT_EQ(presenter->CachedImages(), 1u);
    presenter->ReleaseUnusedImages(QStringLiteral("Vue :\n fin"));
    EXPECT_EQ(presenter->CachedImages(), 0u);

    // While an input method composes in a block, that block shows neither styles nor photos.
    styles.Apply(static_cast<std::size_t>(box.Text().size()), 0, 3, F::Bold, true);
    presenter->Relayout();
    ASSERT_EQ(box.document()->firstBlock().layout()->formats().size(), 1);
    QTextCursor second(box.document()->findBlockByNumber(1));
    box.setTextCursor(second);
    box.setFocus();
    QInputMethodEvent compose(QStringLiteral("é"), {});
    QCoreApplication::sendEvent(&box, &compose);
    for (const QTextLayout::FormatRange& range : box.document()->findBlockByNumber(1).layout()->formats())
        EXPECT_FALSE(range.format.hasProperty(QTextFormat::FontLetterSpacing)) << "the input method's own marks only";
    (void)box.grab();
    EXPECT_EQ(presenter->photoRects.count(6), 0u);
    EXPECT_EQ(box.document()->firstBlock().layout()->formats().size(), 1) << "the other blocks keep theirs";
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QString());
    QCoreApplication::sendEvent(&box, &commit);
    (void)box.grab();
    EXPECT_EQ(presenter->photoRects.count(6), 1u);

    // An undecodable photo keeps a place and breaks nothing.
    photos[u'\uE001'].File.Data = Bytes{1, 2, 3};
    presenter->Relayout();
    (void)box.grab();
    ASSERT_EQ(presenter->photoRects.count(6), 1u);
    EXPECT_GT(presenter->photoRects[6].height(), 0);
}

}  // namespace
}  // namespace tarnwick
