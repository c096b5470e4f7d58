/*
 * Opens a contact from the message in the reader. OpenSenderContact and OpenReaderSender pick an
 * address for OpenMailContact, which looks it up in the books: a single match goes straight to
 * Open, while none or several go through ShowFlyout, whose buttons lead to Open directly or by way
 * of Suggest's background work. flyout_ tracks the popup in use, and Suggest compares against it
 * to drop a late result. Open repeats the lookup and hands the request back to OpenMailContact
 * when the books no longer agree with the choice.
 */
#include "contacts/MailContacts.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/Profile.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactText.h"
#include "contacts/InboxContacts.h"
#include "contacts/SuggestedContact.h"
#include "shell/JobsView.h"
#include "shell/PageRouter.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"

namespace tarnwick {

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

bool SentOrDraft(const Header& row) { return row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts; }

// The address must arrive trimmed, because only the card's side is trimmed here; FindByAddress
// sees to that.
bool HoldsAddress(const Person& person, const std::string& address) {
    const ContactCard card = person.Data();
    return std::any_of(card.Fields->begin(), card.Fields->end(), [&](const auto& field) {
        return EmailFieldKey(field.first) && ContactText::EqualsIgnoreCase(ContactText::Trim(field.second), address);
    });
}

// The flyout's popup: it closes on a click elsewhere or Escape, and is gone once hidden.
class ContactPopup : public QFrame {
public:
    explicit ContactPopup(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
        setObjectName("ContactFlyout");
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        // WA_DeleteOnClose covers close() but not a plain hide(), so hiding schedules the deletion
        // itself. It is deferred because the hide can come from a click handler of one of the
        // popup's own buttons.
        deleteLater();
    }
};

}  // namespace

bool EmailFieldKey(std::string_view key) {
    // "EMAIL" and "EMAIL#2" pass; "EMAIL#2:type" fails on the colon.
    return (key == "EMAIL" || key.starts_with("EMAIL#")) && key.find(':') == std::string_view::npos;
}

std::vector<int> FindByAddress(const std::vector<Person>& people, const std::string& address, int account) {
    const std::string wanted(ContactText::Trim(address));
    std::vector<int> found;
    for (std::size_t i = 0; i < people.size(); ++i)
        if (HoldsAddress(people[i], wanted)) found.push_back(static_cast<int>(i));
    // For account 1, a match named "Zed" in that account comes before "Abe" in another book; names
    // decide only within each group. A row without an account never equals the number, so it sorts
    // with the others.
    std::stable_sort(found.begin(), found.end(), [&](int a, int b) {
        const Person& left = people[static_cast<std::size_t>(a)];
        const Person& right = people[static_cast<std::size_t>(b)];
        const bool leftOwn = left.Account == account, rightOwn = right.Account == account;
        if (leftOwn != rightOwn) return leftOwn;
        return left.Name < right.Name;
    });
    return found;
}

MailContacts::MailContacts(WindowServices& window, MailContactsFeatures features)
    : window_(window), features_(std::move(features)) {}

MailContacts::~MailContacts() { CloseContactFlyout(); }

std::vector<int> MailContacts::FindByAddress(const std::string& address, int account) const {
    return tarnwick::FindByAddress(features_.contacts.People(), address, account);
}

// A hidden popup lives on until its deferred deletion runs, so visibility is tested as well as the
// pointer.
QFrame* MailContacts::ContactFlyout() const { return flyout_ && flyout_->isVisible() ? flyout_.data() : nullptr; }

void MailContacts::CloseContactFlyout() {
    if (flyout_) flyout_->hide();
    // Clearing at once, without waiting for the deletion, makes a suggestion still running for
    // this popup fail its comparison with flyout_.
    flyout_.clear();
}

bool MailContacts::Saving() const {
    return features_.jobs.SavingContact || features_.jobs.SavingEvent || features_.contacts.Editor().Saving();
}

void MailContacts::OpenSenderContact(QWidget* anchor) {
    const std::optional<Header> open = features_.readerHeader();
    if (!open) return;
    const std::optional<std::string> address = ContactAddress(*open);
    if (!address) return;
    // For sent mail and drafts the address is a recipient's, who did not write the text, so the
    // body is not offered as a source for the card.
    OpenMailContact(*open, *address, open->Sender, !SentOrDraft(*open), anchor);
}

void MailContacts::OpenReaderSender(QWidget* anchor) {
    const std::optional<Header> open = features_.readerHeader();
    if (!open || !open->Real) return;
    // Here the address is the message's own From, so the body may be used even for sent mail; only
    // the row's Sender is withheld as a name in that case.
    OpenMailContact(*open, open->Real->From, SentOrDraft(*open) ? std::string() : open->Sender, true, anchor);
}

void MailContacts::OpenMailContact(const Header& header, const std::string& address, const std::string& name,
                                   bool useBody, QWidget* anchor) {
    const std::optional<Header> open = features_.readerHeader();
    // A request for a message that has left the reader, or for an address that is not plain, ends
    // silently.
    if (!open || !(*open == header) || !PlainAddress(address)) return;
    if (features_.closeSenderDetails) features_.closeSenderDetails();
    if (Saving()) {
        window_.Notify(window_.T("Une opération est en cours sur ce carnet. Réessayez à la fin.").toStdString(), true);
        return;
    }
    CloseContactFlyout();
    const Request request{header, address, name, useBody, anchor};
    const std::vector<int> matches = FindByAddress(address, header.Account);
    // One match needs no choice. With none the flyout offers to create a card, with two or more it
    // lists them.
    if (matches.size() == 1) {
        Open(request, features_.contacts.People()[static_cast<std::size_t>(matches.front())], std::nullopt);
        return;
    }
    ShowFlyout(request, matches);
}

void MailContacts::ShowFlyout(const Request& request, const std::vector<int>& matches) {
    WindowServices& w = window_;
    auto* flyout = new ContactPopup(&w.Surface());
    flyout_ = flyout;
    flyout->setStyleSheet("QFrame#ContactFlyout { background: " + w.Paint("Paper").name(QColor::HexArgb) +
                          "; border: 1px solid " + w.Paint("Line").name(QColor::HexArgb) + "; border-radius: 8px; }");
    auto* outer = new QVBoxLayout(flyout);
    outer->setContentsMargins(14, 12, 14, 12);

    std::vector<QWidget*> parts;
    parts.push_back(w.Heading(w.T(matches.empty() ? "Nouveau contact" : "Choisir une fiche"), 18));
    QLabel* address = w.Txt(Qs(request.Address), false, "Muted", 14);
    address->setWordWrap(true);
    parts.push_back(address);
    const std::vector<Person>& people = features_.contacts.People();
    for (const int index : matches) {
        // The row is copied and the button captures that copy, not the index: the list may be
        // reordered before the click, and Open finds the row again by value.
        const Person row = people[static_cast<std::size_t>(index)];
        QLabel* name = w.Txt(Qs(row.Name), true, "Ink", 15);
        name->setWordWrap(true);
        QString book = w.T("Sur ce PC");
        // The account number is checked against the current profiles before it is used as an
        // index; a row without a valid one keeps the device label.
        if (row.Account && *row.Account >= 0 && static_cast<std::size_t>(*row.Account) < w.Accounts().size()) {
            const Profile& account = w.Accounts()[static_cast<std::size_t>(*row.Account)];
            book = Qs(account.Label.empty() ? account.Address : account.Label);
        }
        QAbstractButton* block = w.Tap(w.Stack({name, w.Txt(book, false, "Muted", 13)}, 2),
                                       [this, request, row] { Open(request, row, std::nullopt); });
        block->setObjectName("ContactChoice");
        block->setCursor(Qt::PointingHandCursor);
        block->layout()->setContentsMargins(0, 2, 0, 2);
        parts.push_back(block);
    }
    if (matches.empty()) {
        QLabel* none = w.Txt(w.T("Cette adresse ne figure dans aucun carnet."), false, "Ink", 14);
        none->setWordWrap(true);
        parts.push_back(none);
        QAbstractButton* create = w.Cmd(w.T("Créer un contact"), {}, "primary", "plus");
        create->setObjectName("CreateSenderContact");
        QObject::connect(create, &QAbstractButton::clicked, flyout, [this, request, flyout, create] {
            // Disabled on the first click, so a second click cannot start another suggestion for
            // the same flyout.
            create->setEnabled(false);
            Suggest(request, flyout);
        });
        parts.push_back(create);
    }
    QWidget* stack = w.Stack(parts, 10);
    w.DressPage(stack);
    // At most 340 wide and 400 high; wrapped texts take the height they need at that width.
    const int width = std::clamp(stack->sizeHint().width(), 240, 340);
    stack->setFixedWidth(width);
    // The width has to be fixed first, since wrapped labels only know their height for a given
    // width.
    const int height = stack->hasHeightForWidth() ? stack->heightForWidth(width) : stack->sizeHint().height();
    QScrollArea* scroll = w.Scroll(stack);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Content 520 high gets a view of 400, widened by the scroll bar so that the bar does not
    // cover the column; content 300 high gets exactly 300 and no extra width.
    scroll->setFixedSize(width + (height > 400 ? scroll->verticalScrollBar()->sizeHint().width() : 0),
                         std::min(400, height));
    outer->addWidget(scroll);
    flyout->adjustSize();
    if (request.Anchor) flyout->move(request.Anchor->mapToGlobal(QPoint(0, request.Anchor->height())));
    flyout->show();
}

void MailContacts::Suggest(const Request& request, QFrame* flyout) {
    // The reader text is taken here on the UI thread; the background work receives copies only and
    // never touches the reader or the request.
    const QString text = request.UseBody && features_.readerText ? features_.readerText() : QString();
    Header message = request.Message;
    message.Sender = request.Name;
    // A guarded pointer, because the popup may be deleted before the suggestion returns.
    QPointer<QFrame> asked(flyout);
    RunInBackground<ContactCard>(
        this,
        [message, address = request.Address, body = text.toStdString()] {
            return SuggestedContact(message, address, body);
        },
        [this, request, asked](ContactCard card) {
            // The flyout was closed (or replaced) while the suggestion ran: the user has moved on.
            if (!asked || asked != flyout_ || !asked->isVisible()) return;
            Open(request, std::nullopt, std::move(card));
        },
        [this](std::exception_ptr failure) { window_.Error(failure); });
}

void MailContacts::Open(const Request& request, std::optional<Person> row, std::optional<ContactCard> suggested) {
    CloseContactFlyout();
    const std::optional<Header> open = features_.readerHeader();
    // Closing the flyout comes first, so it disappears even when one of these checks ends the
    // request.
    if (!open || !(*open == request.Message) || !PageRouter::ListPage(window_.Page()) || Saving()) return;

    // The lookup is repeated and the chosen row matched by value; index stays -1 when the row has
    // changed or gone, or when a new contact is wanted.
    const std::vector<int> matches = FindByAddress(request.Address, request.Message.Account);
    const std::vector<Person>& people = features_.contacts.People();
    int index = -1;
    if (row) {
        for (const int match : matches)
            if (people[static_cast<std::size_t>(match)] == *row) index = match;
    }
    // The books changed since the flyout was built: the chosen row is gone, or a card now holds an
    // address that had none. The request starts over; if exactly one card matches by then, it
    // comes back here with that row and passes.
    if ((!row && !matches.empty()) || (row && index < 0)) {
        OpenMailContact(request.Message, request.Address, request.Name, request.UseBody, request.Anchor);
        return;
    }

    InboxContacts& page = features_.contacts;
    // Search, filter and source are reset before the selection, so settings left from an earlier
    // visit do not narrow the list around the card. For a new contact the index is -1.
    page.ContactQuery.clear();
    page.Filter = ContactFilter::All;
    page.DirectoryAccount.reset();
    page.ContactSource = -2;
    page.SetSelectedPersonIndex(index);
    if (row) {
        // The card shows instead of an editor left open earlier.
        page.EditingIndex = -2;
    } else {
        // Without a suggestion the new card starts with the address as both e-mail and display
        // name.
        page.Editor().EditSuggested(suggested.value_or(ContactCard(ContactFields{{"EMAIL", request.Address},
                                                                                 {"FN", request.Address}})),
                                    request.Message.Account);
    }
    window_.Go(pages::kContacts);
}

}  // namespace tarnwick
