/*
 * Builds the compose page and keeps the open draft, draft_ with its number, at the centre of
 * saving, sending, attaching files and closing the window. Edits reach the draft through Changed,
 * which marks it and passes it to the draft saving; sending and discarding go through the delivery
 * and saving helpers. Opening another draft first queues the current one for saving, because the
 * queue accepts the draft only while it is still draft_. A request to close the window is refused
 * while work is running, and is repeated from the event loop once pending drafts have settled.
 */
#include "composer/InboxComposer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "composer/ComposeRules.h"
#include "composer/ComposerFiles.h"
#include "composer/RecipientInput.h"
#include "composer/DraftSaving.h"
#include "composer/MessageEditor.h"
#include "composer/SendDelivery.h"
#include "layout/Skeleton.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/Header.h"
#include "store/MailStore.h"
#include "store/SampleMail.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// Keeps a scroll area at least as high as its content at the viewport's width, within its maximum.
class HeadFit : public QObject {
public:
    // Being a child of the scroll area, the filter goes away with it, so area_ stays valid for as
    // long as events arrive.
    explicit HeadFit(QScrollArea* area) : QObject(area), area_(area) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && area_->widget() && area_->widget()->hasHeightForWidth()) {
            const int wanted = area_->widget()->heightForWidth(area_->viewport()->width());
            const int height = std::min(area_->maximumHeight(), wanted);
            // The minimum is only ever raised, never lowered. With a maximum of 400, a wanted
            // height of 450 gives 400; if the rows later need just 200, the minimum stays at 400
            // until the page is drawn again.
            if (height > area_->minimumHeight()) area_->setMinimumHeight(height);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QScrollArea* area_;
};

}  // namespace

using namespace pages;

namespace {

QWidget* Margins(QWidget* content, int left, int top, int right, int bottom) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    l->addWidget(content);
    return w;
}

// The first address of a header value: the one inside angle brackets, else the trimmed value.
QString FirstAddress(const QString& value) {
    // The closing bracket is searched for from the opening one, so a stray one earlier in the text
    // is passed over. "Ann <x>, Bob <y>" gives "x"; "x , y" has no brackets and gives "x"; an
    // empty value gives an empty string.
    const qsizetype open = value.indexOf('<');
    const qsizetype close = open >= 0 ? value.indexOf('>', open) : -1;
    if (open >= 0 && close > open) return value.mid(open + 1, close - open - 1).trimmed();
    return value.section(',', 0, 0).trimmed();
}

// A sample row's reply goes to the From address of the message the demonstration generates for it.
QString SampleSender(const Header& row) {
    const Bytes mime = MailStore::Sample(row);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(mime.data()), static_cast<qsizetype>(mime.size()));
    // Only the part before the first blank line is searched, so a body line starting with "From:"
    // cannot match. The 5 cut off below is the length of that prefix; without such a line the
    // result is a null string.
    for (const QString& line : text.section(QStringLiteral("\r\n\r\n"), 0, 0).split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("From:"), Qt::CaseInsensitive)) return FirstAddress(line.mid(5));
    return {};
}

}  // namespace

// Watches the top-level window's closing requests for the guard.
class InboxComposer::CloseGuard : public QObject {
public:
    // The filter belongs to the window and lives as long as it does, while the composer is held by
    // reference and so has to outlive the window's last close event.
    CloseGuard(QWidget* window, InboxComposer& composer) : QObject(window), composer_(composer) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close || !event->isAccepted()) return false;
        if (composer_.CloseRequested()) return false;
        // Both steps are needed: ignoring the event tells Qt that the close is refused, and
        // returning true keeps the window's own handler from seeing it and accepting it after all.
        event->ignore();
        return true;
    }

private:
    InboxComposer& composer_;
};

// Creates the helpers and connects them through callbacks. The callbacks receive a plain
// LetterDraft reference, while saving and file handling need the shared pointer; where draft_ is
// passed on, an identity check first makes sure that the reference is the open draft, and a call
// for any other draft does nothing.
InboxComposer::InboxComposer(WindowServices& window, ComposerFeatures features)
    : window_(window), features_(features) {
    saving_ = std::make_unique<DraftSaving>(window_, *this, features_);
    draftChanged = [this](LetterDraft& draft) { saving_->Changed(draft); };
    queueSave = [this](LetterDraft& draft) {
        if (draft_.get() == &draft) saving_->QueueSave(draft_, draftNumber_);
    };
    delivery_ = std::make_unique<SendDelivery>(window_, *this, features_);
    files_ = new ComposerFiles(
        window_, *this, [this](LetterDraft& draft) { Changed(draft); },
        [this](const std::shared_ptr<LetterDraft>& draft) { saving_->ProtectAttachments(draft); });
    recipientBook = [this](int account) { return people ? RecipientBook(people(), account) : std::vector<Recipient>{}; };
    showFiles = [this](LetterDraft& draft, QWidget* panel) {
        if (draft_.get() == &draft) files_->ShowFiles(draft_, panel);
    };
    deliver = [this] { delivery_->Deliver(0); };
    prepareSender = [this] { delivery_->PrepareSender(); };
    stopPreparation = [this] { delivery_->StopPreparation(); };
}

// Defined here, where the helper classes are complete types, as deleting them through their smart
// pointers requires.
InboxComposer::~InboxComposer() = default;

void InboxComposer::LeaveComposer() {
    // delivery_ is still null while the constructor is creating DraftSaving, so a call arriving
    // that early has nothing to stop.
    if (!delivery_) return;
    delivery_->StopPreparation();
    delivery_->FinishSendDelay(true);
}

std::vector<LocalDraftRow> InboxComposer::LocalDrafts() const {
    std::vector<LocalDraftRow> rows;
    const auto& accounts = window_.Accounts();
    for (const auto& [number, draft] : pendingDrafts) {
        // A negative account turns into a huge index here, so the single upper bound check below
        // covers both ends: -1 or an account past the list gives a row with an empty address.
        const auto at = static_cast<std::size_t>(draft->Account);
        rows.push_back(
            {draft->Subject, at < accounts.size() ? QString::fromStdString(accounts[at].Address) : QString(), number});
    }
    return rows;
}

void InboxComposer::Reopen(int number) { saving_->Reopen(number); }

void InboxComposer::Resume(const Header& row) { saving_->Resume(row); }

void InboxComposer::RestoreDrafts() {
    saving_->RestoreDraftHeaders();
    delivery_->FileSentCopies();
}

// True for a message written from scratch. A reply, or a draft with an OpenedKey, is not
// standalone; InlineCompose builds on this and also requires a window that is not narrow.
bool InboxComposer::StandaloneCompose() const {
    // Without a draft the page draws a new message.
    return window_.Page() == kCompose && (!draft_ || (!draft_->IsReply && !draft_->OpenedKey));
}

bool InboxComposer::InlineCompose() const {
    return window_.Page() == kCompose && !StandaloneCompose() && !window_.Narrow();
}

void InboxComposer::SaveDraft() {
    if (window_.Page() == kCompose && draft_ && queueSave) queueSave(*draft_);
}

void InboxComposer::ShowDraft(int number, std::shared_ptr<LetterDraft> draft) {
    // Saving has to come before the two assignments: SaveDraft works on draft_ and draftNumber_,
    // which must still describe the draft being left. Showing the same draft again queues nothing.
    if (window_.Page() == kCompose && draft_ != draft) SaveDraft();
    draftNumber_ = number;
    draft_ = std::move(draft);
    window_.Go(kCompose);
}

void InboxComposer::Changed(LetterDraft& draft) {
    draft.Dirty = true;
    draft.Touched = true;
    if (draftChanged) draftChanged(draft);
}

// Starts a new draft, empty or based on a parent message, and goes to the compose page. The
// current draft is queued before the counter moves on, so it is saved under its own number.
void InboxComposer::Edit(const Header* parent, std::string_view mode, std::optional<QString> address,
                         std::optional<int> account) {
    WindowServices& w = window_;
    SaveDraft();
    draftNumber_ = ++draftCounter_;
    std::optional<ComposeParent> from;
    if (parent) {
        ComposeParent p;
        p.Account = parent->Account;
        p.Subject = QString::fromStdString(parent->Subject);
        if (parent->Real) {
            p.ReplyTo = QString::fromStdString(parent->Real->ReplyTo);
            // An empty identifier leaves the optional unset, so the rules can tell "no identifier"
            // from a real one.
            if (!parent->Real->MessageId.empty()) p.MessageId = parent->Real->MessageId;
        } else {
            p.ReplyTo = SampleSender(*parent);
        }
        p.Text = readerText_;
        from = std::move(p);
    }
    int scope = 0;
    // A chooser with nothing selected reports -1, which becomes scope 0, the same as when there is
    // no chooser.
    if (auto* chooser = w.Layout().Part<QComboBox>("Account")) scope = std::max(0, chooser->currentIndex());
    auto draft = std::make_shared<LetterDraft>();
    ComposeRules::Open(*draft, from, mode, address, account, scope, [&w](std::string_view french) { return w.T(french); });
    draft_ = draft;
    // The account stays the same here; the call is made for its other effect, giving the new draft
    // that account's signature.
    SetSender(*draft, draft->Account);
    // Set before Go, so that a page drawn during that call already places the focus.
    focusOnDraw_ = true;
    w.Go(kCompose);
}

// The signature is looked up for the new account but swapped while the draft still carries the old
// one. Without a signatureFor callback the swap receives nullopt.
void InboxComposer::SetSender(LetterDraft& draft, int account) {
    ComposeRules::SwapSignature(draft, signatureFor ? signatureFor(account, draft.IsReply) : std::nullopt);
    draft.Account = account;
}

QWidget* InboxComposer::Row(const QString& label, QWidget* field) {
    WindowServices& w = window_;
    // The width 54 is repeated in the column definition below; the two must change together for
    // the fields to line up.
    QLabel* caption = w.Txt(label, false, "Muted", 14);
    caption->setFixedWidth(54);
    QWidget* row = w.Columns("54,*", {caption, field}, 9);
    return Margins(row, 0, 6, 0, 6);
}

QWidget* InboxComposer::SenderRow(LetterDraft& draft) {
    WindowServices& w = window_;
    QStringList names;
    if (w.StoreBound()) {
        for (const Profile& account : w.Accounts())
            names << QString::fromStdString(account.Label.empty() ? account.Address : account.Label);
    } else {
        for (int mailbox = 0; mailbox < SampleMail::kMailboxes; ++mailbox)
            names << QString::fromStdString(SampleMail::MailboxName(mailbox));
    }
    // Keeps the selection inside the list: account 5 with two names selects 1, and an empty list
    // gives 0. The draft's own account is left as it is.
    const int selected = std::clamp(draft.Account, 0, std::max(0, static_cast<int>(names.size()) - 1));
    // Taken from draft_ rather than from the parameter, so the caller has to pass the open draft,
    // as ComposePage does.
    std::weak_ptr<LetterDraft> weak = draft_;
    QComboBox* picker = w.Pick(names, selected, [this, weak](int chosen) {
        const auto d = weak.lock();
        if (!d) return;
        if (d->CanChangeSender() && chosen != d->Account) {
            SetSender(*d, chosen);
            if (prepareSender) prepareSender();
            Changed(*d);
        }
        // Redrawn in every case: a refused change shows as reverted.
        QTimer::singleShot(0, &window_.Surface(), [this] {
            // The redraw runs from the event loop because it replaces the page holding the picker
            // whose callback is still running. By then the user may have left the page, hence the
            // check.
            if (window_.Page() == kCompose) window_.Draw();
        });
    });
    picker->setObjectName("SenderPicker");
    picker->setEnabled(draft.CanChangeSender());
    draft.SenderPicker = picker;
    return Row(w.T("De"), w.Columns("Auto,*", {features_.pages.Dot(draft.Account), picker}, 8));
}

// Builds the whole page from the draft's current state, so changes of layout such as showing the
// copy rows are made by changing the draft and drawing again. The status label, upload notice and
// sender picker are stored in the draft and point at the latest drawing.
QWidget* InboxComposer::ComposePage() {
    WindowServices& w = window_;
    if (!draft_) {
        // Reached when the page is opened without Edit or ShowDraft; the draft gets a fresh number
        // and its signature just as in Edit.
        draftNumber_ = ++draftCounter_;
        draft_ = std::make_shared<LetterDraft>();
        SetSender(*draft_, draft_->Account);
    }
    const std::shared_ptr<LetterDraft> draft = draft_;
    // The callbacks below hold the draft weakly, so an old widget does not keep a replaced draft
    // alive; each one locks it first and does nothing once it is gone.
    std::weak_ptr<LetterDraft> weak = draft;
    const auto redraw = [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] {
            if (window_.Page() == kCompose) window_.Draw();
        });
    };

    QLabel* heading = w.Heading(w.T(draft->RemoteKey ? "Modifier le brouillon" : "Nouveau message"), w.phone() ? 17 : 20);
    QLabel* status = w.Txt(w.T(draft->Status), false, "Muted", 12);
    status->setObjectName("DraftStatus");
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    draft->StatusLabel = status;
    QAbstractButton* close = w.Symbol("close", w.T("Fermer le brouillon"), [this] {
        // While the delivery panel is shown, the button closes that panel only; a second press
        // leaves the page.
        if (delivery_->PanelShown()) return delivery_->ClosePanel();
        QTimer::singleShot(0, &window_.Surface(), [this] { window_.BackPage(); });
    });
    close->setObjectName("CloseDraft");
    std::vector<QWidget*> rows{w.Columns("*,Auto,Auto", {heading, status, close}, 9)};

    QLabel* upload = w.Txt(w.T("Enregistrement IMAP non confirmé. Copie locale conservée pour éviter un doublon."), true,
                           "Ink", 14);
    upload->setObjectName("UploadNotice");
    upload->setVisible(draft->Upload && !draft->Uploading);
    draft->UploadNotice = upload;
    rows.push_back(upload);
    if (draft->Restored)
        rows.push_back(w.Txt(w.T("Brouillon restauré. Les modifications restent sur cet appareil."), true, "Ink", 14));
    if (draft->Uncertain)
        rows.push_back(
            w.Txt(w.T("Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer."), true, "Ink", 14));
    // The sender row is left out only when a bound store has exactly one account. Without a store
    // it lists the sample mailboxes.
    if (!(w.StoreBound() && w.Accounts().size() == 1)) rows.push_back(SenderRow(*draft));

    // Makes the change handler for one text member, so To, Cc, Bcc and the subject share the same
    // code. Text equal to the stored value is dropped before Changed, so a field that merely
    // reports its initial content does not mark the draft as modified.
    const auto recipients = [this, weak](QString LetterDraft::*member) {
        return [this, weak, member](const QString& text) {
            const auto d = weak.lock();
            if (!d || (*d).*member == text) return;
            (*d).*member = text;
            Changed(*d);
        };
    };
    const auto t = [&w](std::string_view french) { return w.T(french); };
    // The account is read at each call, so suggestions follow a sender changed after the field was
    // built.
    const auto book = [this, weak] {
        const auto d = weak.lock();
        return d && recipientBook ? recipientBook(d->Account) : std::vector<Recipient>{};
    };
    // Suggestions match and sort as a reader of the window's language expects.
    const auto& languages = Languages();
    const int language = std::clamp(w.Language(), 0, static_cast<int>(languages.size()) - 1);
    const std::string culture(languages[static_cast<std::size_t>(language)].Culture);
    const auto sources = [this, weak, book, culture](QString LetterDraft::*member) {
        RecipientInput::Sources s;
        s.book = book;
        // The draft's two other recipient texts: their addresses are not suggested again.
        s.others = [weak, member] {
            std::vector<QString> texts;
            if (const auto d = weak.lock())
                for (QString LetterDraft::*m : {&LetterDraft::To, &LetterDraft::Cc, &LetterDraft::Bcc})
                    if (m != member) texts.push_back((*d).*m);
            return texts;
        };
        s.culture = culture;
        return s;
    };
    auto* to = new RecipientInput(w, t, "To", draft->To, recipients(&LetterDraft::To), w.T("Destinataires"),
                                  sources(&LetterDraft::To));
    to->Input()->setObjectName("MessageTo");
    // Flips only which rows are drawn: the Cc and Bcc texts stay in the draft, and it is not
    // marked as changed.
    QAbstractButton* copies = w.Cmd(w.T("Cc  Cci"), [weak, redraw] {
        if (const auto d = weak.lock()) {
            d->Copies = !d->Copies;
            redraw();
        }
    }, {});
    copies->setObjectName("ShowCopies");
    rows.push_back(Row(w.T("À"), w.Columns("*,Auto", {to, copies}, 6)));
    if (draft->Copies) {
        auto* cc = new RecipientInput(w, t, "Cc", draft->Cc, recipients(&LetterDraft::Cc), {},
                                      sources(&LetterDraft::Cc));
        cc->Input()->setObjectName("MessageCc");
        auto* bcc = new RecipientInput(w, t, "Bcc", draft->Bcc, recipients(&LetterDraft::Bcc), {},
                                       sources(&LetterDraft::Bcc));
        bcc->Input()->setObjectName("MessageBcc");
        rows.push_back(Row(QStringLiteral("Cc"), cc));
        rows.push_back(Row(w.T("Cci"), bcc));
    }
    QLineEdit* subject = w.Input(draft->Subject, recipients(&LetterDraft::Subject), {});
    subject->setObjectName("MessageSubject");
    subject->setAccessibleName(w.T("Objet"));
    rows.push_back(Row(w.T("Objet"), subject));

    QScrollArea* head = w.Scroll(w.Stack(std::move(rows), 3));
    head->setObjectName("ComposeHead");
    // Half the surface height, but at least 152: a surface of 800 allows 400, one of 250 still
    // allows 152. Anything beyond that scrolls, leaving room for the body.
    head->setMaximumHeight(std::max(152, w.Surface().height() / 2));
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // As high as its rows at the width it is given, within that bound: on a narrow window the recipient
    // chips wrap and the rows grow.
    head->widget()->adjustSize();
    head->setMinimumHeight(std::min(head->maximumHeight(), head->widget()->sizeHint().height()));
    // The filter sits on the viewport because its width, not that of the outer area, decides how
    // the rows wrap.
    head->viewport()->installEventFilter(new HeadFit(head));

    auto* editor = new MessageEditor(w, draft, [&w](std::string_view french) { return w.T(french); }, [this, weak] {
        if (const auto d = weak.lock()) Changed(*d);
    });
    auto* files = new QWidget;
    files->setObjectName("FilesPanel");
    new QVBoxLayout(files);
    files->layout()->setContentsMargins(0, 0, 0, 0);
    if (showFiles) showFiles(*draft, files);
    QScrollArea* filesArea = w.Scroll(files);
    ComposerFiles::FitFilesArea(filesArea);
    auto* card = new QFrame;
    card->setObjectName("MessageCard");
    card->setStyleSheet(QStringLiteral("QFrame#MessageCard { background: #FFFFFF; border: 1px solid #DADFE7; border-radius: 10px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(editor, 1);
    cardLayout->addWidget(filesArea);

    QAbstractButton* send = w.Cmd(w.T("Envoyer"), [this, weak] {
        const auto d = weak.lock();
        WindowServices& window = window_;
        // The button may outlive the state it was drawn for, so sending requires that its draft is
        // still the open one and that the compose page is showing.
        if (!d || d != draft_ || window.Page() != kCompose) return;
        if (!window.StoreBound()) {
            if (!d->To.trimmed().isEmpty()) window.Notify(window.T("Simulation · Aucun envoi. Brouillon conservé.").toStdString());
            else window.Notify(window.T("Ajoutez un destinataire.").toStdString(), true);
            return;
        }
        if (deliver) deliver();
    }, "primary", "send");
    send->setObjectName("SendMessage");
    send->setMinimumWidth(130);
    // A redraw can delete the panel while a button's callback still refers to it; the guarded
    // pointer then reads as null and no files are picked.
    QPointer<QWidget> panel = files;
    const auto pick = [this, weak, panel](bool photosOnly) {
        return [this, weak, panel, photosOnly] {
            if (const auto d = weak.lock(); d && panel) files_->PickFiles(d, panel, photosOnly);
        };
    };
    QAbstractButton* attach = w.Symbol("clip", w.T("Joindre un fichier"), pick(false));
    attach->setObjectName("AttachFile");
    attach->setToolTip(w.T("Joindre un fichier"));
    QAbstractButton* photo = w.Symbol("image", w.T("Joindre une photo"), pick(true));
    photo->setObjectName("AttachPhoto");
    photo->setToolTip(w.T("Joindre une photo"));
    QAbstractButton* trash = w.Symbol("trash", w.T("Supprimer ce brouillon"), [this, weak] {
        QTimer::singleShot(0, &window_.Surface(), [this, weak] {
            WindowServices& window = window_;
            const auto d = weak.lock();
            // All conditions are tested inside the deferred call, not at the click, since the
            // draft, the page or a running send may have changed in between.
            if (!d || d != draft_ || window.Page() != kCompose || delivery_->PanelShown() || d->Busy ||
                saving_->SendOrDiscard())
                return;
            // Only when the server copy can go too is the draft thrown away without asking.
            const bool serverReachable = !d->RemoteKey || window.Unlocked().contains(d->Account);
            if (!d->Restored && !d->Upload && !d->Conflict && serverReachable) saving_->Discard(false);
            else delivery_->AskLocalDiscard();
        });
    });
    trash->setObjectName("DeleteDraft");
    trash->setToolTip(w.T("Supprimer ce brouillon"));
    QWidget* bar = Margins(w.Columns("Auto,*,Auto", {send, w.Line({attach, photo}, 4), trash}, 10), 0, 14, 0, 14);

    QWidget* page = w.Bands("Auto,*,Auto", {head, card, bar});
    page->setObjectName("ComposePage");
    delivery_->PageDrawn(page, send, trash);
    files_->EnablePhotos(draft, editor->TextBox(), files);
    if (focusOnDraw_) {
        // A message just opened: the typing starts in the To field while it is empty, else in the body (a
        // reply has its recipient already). Later drawings of the same draft (a resize) keep the focus
        // where the user left it. The flag stays a moment after the focus is placed: the page drawn
        // again while the window settles (its first drawing deleted with the target, the focus gone to
        // the side bar) places it in turn.
        QWidget* target = draft->To.isEmpty() ? to->Input() : nullptr;
        if (!target) target = editor->TextBox();
        // The target is the timer's context: if this drawing is deleted before the timer fires,
        // nothing runs, focusOnDraw_ stays set and the next drawing tries again.
        QTimer::singleShot(0, target, [this, target] {
            target->setFocus(Qt::OtherFocusReason);
            QTimer::singleShot(1000, &window_.Surface(), [this] { focusOnDraw_ = false; });
        });
    }
    QWidget* area = files_->FileDropArea(page, draft, files, editor->TextBox());
    const int side = w.phone() ? 15 : 30;
    QWidget* framed = Margins(area, side, 16, side, 16);
    if (StandaloneCompose()) {
        framed->setMaximumWidth(1040);
        auto* centred = new QWidget;
        auto* l = new QHBoxLayout(centred);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(framed);
        return centred;
    }
    return framed;
}

void InboxComposer::ProtectDrafts(QWidget* window) { new CloseGuard(window, *this); }

// Returns true when the window may close now. A refusal means either that work is running, which
// the user is told, or that pending drafts are being waited for, in which case WaitForDrafts
// closes the window itself later.
bool InboxComposer::CloseRequested() {
    WindowServices& w = window_;
    if (closeAllowed_) return true;
    const bool shown = w.Page() == kCompose && draft_;
    const bool working = (shown && (draft_->AddingFiles || draft_->PasteToken)) || (busyFirst && busyFirst());
    // Without a bound store there are no drafts to wait for, so only running work can hold the
    // window open.
    if (!w.StoreBound() && !working) return true;
    if (working || saving_->SendOrDiscard() || (busySecond && busySecond())) {
        w.Notify(w.T("Opération en cours. Attendez la fin ou arrêtez-la avant de quitter.").toStdString(), true);
        return false;
    }
    // A wait is already under way; a second request must not start another chain of callbacks.
    if (closeWaiting_) return false;
    // Queues the open draft first, so that the look at pendingDrafts below comes after its latest
    // edits were handed over.
    SaveDraft();
    if (pendingDrafts.empty()) return true;
    closeWaiting_ = true;
    QWidget* window = w.Surface().window();
    window->setEnabled(false);
    // Continues from the event loop: the close request itself is refused now.
    QTimer::singleShot(0, &w.Surface(), [this, window] { WaitForDrafts(window); });
    return false;
}

// Runs in two stages: first every pending draft's Saving task has to end, then the LocalSave tasks
// of the drafts still pending. The window closes if all local copies succeeded; otherwise the user
// decides in a dialog. Each path ends in finish, which lifts the waiting state.
void InboxComposer::WaitForDrafts(QWidget* window) {
    QPointer<QWidget> alive = window;
    auto finish = [this, alive](bool close) {
        closeWaiting_ = false;
        if (!alive) return;
        alive->setEnabled(true);
        if (close) {
            // Has to be set before close(), which sends a new close event through the guard;
            // CloseRequested then returns true at once instead of starting the wait again.
            closeAllowed_ = true;
            alive->close();
        }
    };
    auto askLocal = [this, alive, finish] {
        if (!alive) return finish(false);
        std::vector<std::shared_ptr<DraftTask>> copies;
        // Collected only now, after the saves have ended, so drafts that left pendingDrafts
        // meanwhile are not counted.
        for (const auto& [number, draft] : pendingDrafts) copies.push_back(draft->LocalSave);
        // The full count is fixed before any callback is attached, so a task that has already
        // finished cannot bring it to zero early. With three tasks it goes 2, 1, 0, and only the
        // last one decides. The shared pointer lets all callbacks lower the same number.
        auto left = std::make_shared<std::size_t>(copies.size());
        auto decide = [this, alive, copies, finish] {
            // True for an empty list too, so when no draft is pending any more the window closes
            // without a question.
            const bool stored = std::all_of(copies.begin(), copies.end(), [](const auto& t) { return t->Result(); });
            if (stored || !alive) return finish(stored);
            QDialog* dialog = DraftExitDialog();
            QObject::connect(dialog, &QDialog::finished, &window_.Surface(), [finish](int result) {
                finish(result == QDialog::Accepted);
            });
            dialog->open();
        };
        if (copies.empty()) return decide();
        for (const auto& task : copies)
            task->Then([left, decide] {
                if (--*left == 0) decide();
            });
    };
    std::vector<std::shared_ptr<DraftTask>> saves;
    for (const auto& [number, draft] : pendingDrafts) saves.push_back(draft->Saving);
    // The same countdown as for the local copies. The outcome of these saves is not looked at:
    // what is still pending afterwards is judged by its local copy.
    auto left = std::make_shared<std::size_t>(saves.size());
    if (saves.empty()) return askLocal();
    for (const auto& task : saves)
        task->Then([left, askLocal] {
            if (--*left == 0) askLocal();
        });
}

// Returns the dialog unopened; the caller connects to finished and opens it. Accepting means
// quitting, and rejecting, which the Escape key also does, means staying. It deletes itself when
// closed, so the pointer must not be kept.
QDialog* InboxComposer::DraftExitDialog() {
    WindowServices& w = window_;
    auto* dialog = new QDialog(w.Surface().window());
    dialog->setObjectName("DraftExitDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(w.T("Brouillons non synchronisés"));
    dialog->setFixedWidth(420);
    dialog->setStyleSheet(QStringLiteral("QDialog#DraftExitDialog { background: %1; }").arg(w.Paint("Paper").name()));
    QLabel* text = w.Txt(w.T("Certains brouillons sont uniquement en mémoire. Quitter maintenant effacera les "
                             "modifications non enregistrées."),
                         false, "Ink", 14);
    QAbstractButton* stay = w.DialogButton(w.T("Rester"), [dialog] { dialog->reject(); }, "back", false);
    stay->setObjectName("StayOpen");
    QAbstractButton* quit = w.DialogButton(w.T("Quitter"), [dialog] { dialog->accept(); }, "close", true);
    quit->setObjectName("QuitAnyway");
    auto* l = new QVBoxLayout(dialog);
    l->setContentsMargins(22, 22, 22, 22);
    l->addWidget(w.Stack({text, w.Columns("*,*", {stay, quit}, 10)}, 16));
    return dialog;
}

}  // namespace tarnwick
