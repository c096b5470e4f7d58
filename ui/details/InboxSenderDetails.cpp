/*
 * Shows the header facts of the open message in a popup under a button. Opening first fills the
 * popup with what the list row holds, then starts one background read, from the local store or the
 * server, and Finish replaces the content when the answer comes back. The shared Fetch object is
 * both the cancel switch and the identity of a read: only the one still held in running_ may
 * change the panel. A successful result is kept with its row, so opening that row again skips the
 * read. Closing, hiding or reopening for another row drops a read in progress.
 */
#include "details/InboxSenderDetails.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <stop_token>

#include "base/StopAfter.h"
#include "diagnostics/DiagnosticLog.h"
#include "layout/EmptyLayout.h"
#include "layout/Skeleton.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/ListView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

// One header read. Finish compares its address with running_, so each opening needs a new object
// even for the same message.
struct InboxSenderDetails::Fetch {
    std::stop_source Cancel;
};

namespace {

// An empty string counts as blank too, since the search then finds nothing.
bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

bool SentOrDraft(const Header& row) { return row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts; }

// Without a name the address stands alone, with no angle brackets.
std::string FullForm(const ListedAddress& address) {
    return address.Name.empty() ? address.Address : address.Name + " <" + address.Address + ">";
}

// The popup that holds the panel; its hiding (a click elsewhere, Escape, another message) ends the read.
class Flyout : public QFrame {
public:
    Flyout(QWidget* parent, std::function<void()> closed)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), closed_(std::move(closed)) {
        // The style sheet built in SetContent selects this object name, so the two must stay
        // equal.
        setObjectName("SenderDetailsFlyout");
        setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (closed_) closed_();
    }

private:
    std::function<void()> closed_;
};

}  // namespace

// The stop is requested, not awaited: the read sees it through the token it took from this source.
InboxSenderDetails::~InboxSenderDetails() {
    if (running_) running_->Cancel.request_stop();
}

// The window's surface owns the flyout. flyout_ is a guarded pointer that turns null when the
// surface deletes it, which is why the other methods test it before use.
InboxSenderDetails::InboxSenderDetails(WindowServices& window, ListView& list) : window_(window), list_(list) {
    WindowServices& w = window_;
    flyout_ = new Flyout(&w.Surface(), [this] {
        // Closing cancels the read; its answer is dropped.
        if (running_) running_->Cancel.request_stop();
        // With running_ empty, a late answer no longer matches it and Finish returns at once.
        running_.reset();
    });
    flyout_->hide();
    // The flyout is the context object of the connection, so the click handler goes away with it.
    if (auto* button = w.Layout().Part<QAbstractButton>("SenderDetails"))
        QObject::connect(button, &QAbstractButton::clicked, flyout_, [this] { OpenSenderDetails(); });
}

// A null sender, a missing address, no open message or no contact handler all lead to the sender
// details. The contact is opened with the sender flag false, as these buttons stand for
// recipients.
void InboxSenderDetails::OpenAudience(QObject* sender) {
    const std::optional<Header> open = list_.ReaderMessage();
    const QString address = sender ? sender->property("address").toString() : QString();
    if (open && !address.isEmpty() && openMailContact)
        openMailContact(*open, address.toStdString(), sender->property("name").toString().toStdString(), false,
                        qobject_cast<QWidget*>(sender));
    else
        OpenSenderDetails();
}

// The flyout stays open only if the row equals the one whose read last finished; no row at all
// closes it.
void InboxSenderDetails::MessageShown(const std::optional<Header>& row) {
    if (SenderDetailsOpen() && !(row && lastRow_ && *row == *lastRow_)) CloseSenderDetails();
}

bool InboxSenderDetails::SenderDetailsOpen() const { return flyout_ && flyout_->isVisible(); }

// Hiding a visible flyout already cancels through its hide handler. The two lines after it cover a
// flyout that is hidden or gone, and do nothing the second time.
void InboxSenderDetails::CloseSenderDetails() {
    if (flyout_) flyout_->hide();
    if (running_) running_->Cancel.request_stop();
    running_.reset();
}

void InboxSenderDetails::SetContent(QWidget* content) {
    if (!flyout_) return;
    QLayout* layout = flyout_->layout();
    EmptyLayout(layout);
    WindowServices& w = window_;
    // Built again for each content, so the colours are those in force now. The name in the
    // selector keeps the border off the frames inside, such as the scroll area.
    flyout_->setStyleSheet("QFrame#SenderDetailsFlyout { background: " + w.Paint("Paper").name(QColor::HexArgb) +
                           "; border: 1px solid " + w.Paint("Line").name(QColor::HexArgb) + "; border-radius: 8px; }");
    layout->addWidget(content);
    // A popup that is already visible does not shrink to new content by itself.
    flyout_->adjustSize();
}

// Needs an open message with stored details and a mailbox; otherwise nothing opens. Calling it
// while a read runs cancels that read and starts another.
void InboxSenderDetails::OpenSenderDetails() {
    WindowServices& w = window_;
    const std::optional<Header> open = list_.ReaderMessage();
    if (!open || !open->Real || !open->Mailbox || !flyout_) return;
    const Header row = *open;
    if (QWidget* button = w.Layout().Part("SenderDetails")) {
        // A popup is placed in screen coordinates: the point is the button's lower left corner.
        flyout_->move(button->mapToGlobal(QPoint(0, button->height())));
    }
    // lastHeaders_ is empty after a failed read, so that message is asked for again instead of
    // showing the failure once more.
    const bool reuse = lastRow_ && *lastRow_ == row && lastHeaders_;
    if (reuse) {
        SetContent(HeaderPanel(row, lastHeaders_, {}));
        flyout_->show();
        return;
    }
    if (running_) running_->Cancel.request_stop();
    auto fetch = std::make_shared<Fetch>();
    // Set before the read starts, since Finish accepts only the read it finds here.
    running_ = fetch;
    SetContent(HeaderPanel(row, std::nullopt, w.T("Chargement…")));
    flyout_->show();

    const bool local = row.Mailbox->Pop || !MessageKey::Server(row.Real->Key);
    std::function<std::optional<MessageHeaders>()> read;
    if (local) {
        // The job works on copies taken on the UI thread and touches no member. The stop is looked
        // at once, before the store is read.
        read = [store = w.Store(), row, stop = fetch->Cancel.get_token()]() -> std::optional<MessageHeaders> {
            if (!store || stop.stop_requested()) return std::nullopt;
            return store->LocalHeaders(row);
        };
    } else if (const auto secret = w.Unlocked().find(row.Account); secret != w.Unlocked().end() && w.CanOpenTransport()) {
        // The transport is opened here, on the UI thread, and only used in the job. std::function
        // needs a closure that can be copied, which the shared pointer allows.
        read = [transport = std::shared_ptr<MailTransport>(w.OpenTransport(*row.Mailbox, secret->second)),
                key = row.Real->Key, stop = fetch->Cancel.get_token()]() -> std::optional<MessageHeaders> {
            // The limit is made when the job runs, and its token, not the bare stop token, is the
            // one the transport watches.
            StopAfter limit(stop, std::chrono::milliseconds(kHeaderLimitMs));
            return transport->ReadHeaders(key, limit.Token());
        };
    } else {
        // No unlocked credential: nothing is asked of the server.
        read = [] { return std::optional<MessageHeaders>(); };
    }
    // Success, failure and the branch that asks nothing all end in Finish, so the loading state is
    // cleared on each path.
    RunInBackground<std::optional<MessageHeaders>>(
        &w.Surface(), std::move(read),
        [this, fetch, row](std::optional<MessageHeaders> headers) { Finish(fetch, row, std::move(headers)); },
        [this, fetch, row](std::exception_ptr failure) {
            // Logged even for a read that was overtaken, because Finish checks that only
            // afterwards.
            window_.Log().Diagnostic("headers", failure);
            Finish(fetch, row, std::nullopt);
        });
}

void InboxSenderDetails::Finish(const std::shared_ptr<Fetch>& fetch, const Header& row,
                                std::optional<MessageHeaders> headers) {
    // A read overtaken by another opening, or cancelled by the flyout's closing, is dropped.
    if (fetch != running_) return;
    // Cleared before the row is compared, so loading ends even when the reader has moved to
    // another message.
    running_.reset();
    WindowServices& w = window_;
    const std::optional<Header>& open = list_.ReaderMessage();
    if (!open || !(*open == row)) return;
    lastRow_ = row;
    // An empty result is stored as well, which keeps headers of an earlier row from being paired
    // with this one.
    lastHeaders_ = headers;
    SetContent(HeaderPanel(row, headers, headers ? QString() : w.T("En-têtes complets indisponibles.")));
}

// Gives null for a blank value, and the panel then leaves the line out. With addresses set, each
// person found becomes a link; if none can be read from the text, it is shown as plain text.
QWidget* InboxSenderDetails::Row(const Header& row, const char* label, const std::string& value, bool addresses,
                                 const QString& note) {
    if (Blank(value)) return nullptr;
    WindowServices& w = window_;
    QLabel* caption = w.Txt(w.T(label), false, "Ink", 13);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* faded = new QGraphicsOpacityEffect(caption);
    faded->setOpacity(0.76);
    caption->setGraphicsEffect(faded);

    std::vector<QWidget*> cells;
    const std::vector<ListedAddress> people = addresses ? AddressesOf(value) : std::vector<ListedAddress>{};
    if (!people.empty()) {
        // The view compares characters; two char pointers would be compared by address.
        const bool fromRow = std::string_view(label) == "De";
        for (const ListedAddress& person : people) {
            QLabel* text = w.Txt(QString::fromStdString(FullForm(person)), false, "Accent", 13);
            // Only a link in the "De" line can count as the sender. The same address under "Cc"
            // passes false.
            const bool sender = fromRow && EqualsAsciiIgnoreCase(person.Address, row.Real->From);
            QAbstractButton* link = w.Tap(
                text,
                [this, person, sender] {
                    // The handler and the open message are looked up at the click, so a handler
                    // set after the panel was built still works.
                    WindowServices& window = window_;
                    const std::optional<Header>& open = list_.ReaderMessage();
                    if (openMailContact && open)
                        openMailContact(*open, person.Address, person.Name, sender,
                                        window.Layout().Part("SenderDetails"));
                },
                "mailPerson", w.T("Voir ou créer le contact"));
            link->setObjectName("MailPerson");
            // A link reads from the left like the other values, on one line (a button gives a wrapping
            // text no height for its width).
            text->setWordWrap(false);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (QLayout* inside = link->layout()) {
                inside->setAlignment(text, Qt::AlignLeft | Qt::AlignTop);
                inside->setContentsMargins(0, 0, 0, 0);
            }
            link->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            cells.push_back(link);
        }
    } else {
        QLabel* text = w.Txt(QString::fromStdString(value), false, "Ink", 13);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setObjectName("HeaderValue");
        cells.push_back(text);
    }
    if (!note.isEmpty()) {
        QLabel* remark = w.Txt(note, false, "Muted", 12);
        remark->setObjectName("HeaderNote");
        cells.push_back(remark);
    }
    QWidget* values = w.Stack(cells, 4);
    QWidget* line = w.Columns("1*,3*", {caption, values}, 14);
    line->setObjectName("HeaderRow");
    // The untranslated label, by which a line can be found whatever the language of the caption.
    line->setProperty("twkLabel", QString::fromUtf8(label));
    return line;
}

// The panel is returned without an owner: SetContent hands it to the flyout's layout, and any
// other caller must delete it. Header values win over the list's; which gaps the list may fill
// differs from line to line.
QScrollArea* InboxSenderDetails::HeaderPanel(const Header& row, const std::optional<MessageHeaders>& headers,
                                             const QString& note) {
    WindowServices& w = window_;
    const MessageInfo info = row.Real.value_or(MessageInfo{});
    const bool sent = SentOrDraft(row);
    std::vector<QWidget*> rows;
    const auto add = [&](QWidget* line) {
        if (line) rows.push_back(line);
    };

    std::string from;
    if (headers && headers->From) {
        from = *headers->From;
    } else {
        const std::vector<ListedAddress> stored = AddressesOf(info.From);
        // True only for a single bare address. The row's sender name may then be put in front; a
        // text that already has angle brackets is kept as it is.
        const bool mailbox =
            stored.size() == 1 && !stored.front().Address.empty() && info.From.find('<') == std::string::npos;
        if (!mailbox || row.Sender == info.From || sent) from = info.From;
        else from = FullForm({row.Sender, info.From});
    }
    add(Row(row, "De", from, true));

    std::string replyTo;
    if (headers && headers->ReplyTo) replyTo = *headers->ReplyTo;
    else if (!headers && !sent && info.ReplyTo != info.From) replyTo = info.ReplyTo;
    add(Row(row, "Répondre à", replyTo, false));

    std::string to;
    if (headers && headers->To) to = *headers->To;
    else if (info.Recipients && !Blank(*info.Recipients)) to = *info.Recipients;
    else if (!headers && sent) to = info.ReplyTo;
    add(Row(row, "À", to, true));

    add(Row(row, "Cc", headers ? headers->Cc.value_or("") : info.Cc.value_or(""), true));

    const std::int64_t seconds = headers && headers->Date ? headers->Date->UnixSeconds : info.Date;
    // A zero from the list means no date, whereas a zero the headers really carry is shown.
    if (seconds != 0 || (headers && headers->Date)) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
        // The formatter gets wall-clock milliseconds, so the offset valid at that moment is added
        // first. With an offset of 3600, 1798704000 s becomes 1798707600000 ms, and 08:00 UTC
        // reads 09:00.
        const LocalTime wall{std::chrono::milliseconds((seconds + local.offsetFromUtc()) * 1000)};
        add(Row(row, "Date", FormatArg(wall).Format("d MMM yyyy, HH:mm", w.Language()), false));
    }
    add(Row(row, "Objet", headers && headers->Subject ? *headers->Subject : row.Subject, false));
    if (headers) {
        add(Row(row, "Envoyé par", headers->EnvelopeDomain.value_or(""), false));
        // What the signature headers claim; no signature is checked here.
        add(Row(row, "Signature DKIM", headers->SigningDomains.value_or(""), false,
                w.T("Domaine annoncé par le message ; la signature n'est pas vérifiée.")));
        // Shown only when TLS was found; its absence is not stated.
        if (headers->RelayTls) add(Row(row, "Transport indiqué", w.T("TLS sur le relais entrant").toStdString(), false));
        if (headers->Important) {
            QLabel* important = w.Txt(w.T("Classé important par Gmail"), false, "Ink", 13);
            important->setObjectName("HeaderImportant");
            rows.push_back(important);
        }
    }
    if (!note.isEmpty()) {
        QLabel* line = w.Txt(note, false, "Ink", 12);
        line->setObjectName("HeaderPanelNote");
        auto* faded = new QGraphicsOpacityEffect(line);
        faded->setOpacity(0.76);
        line->setGraphicsEffect(faded);
        rows.push_back(line);
    }
    QWidget* stack = w.Stack(rows, 8);
    // A surface 400 wide gives 328, one 1000 wide stops at 450, one 260 wide is raised to 220.
    stack->setFixedWidth(std::clamp(w.Surface().width() - 72, 220, 450));
    QScrollArea* scroller = w.Scroll(stack);
    scroller->setObjectName("SenderDetailsPanel");
    scroller->setMaximumHeight(std::clamp(w.Surface().height() - 90, 140, 420));
    // Short content is shown without scrolling, long content up to the maximum. The width must be
    // fixed before the height is asked for, as wrapped text grows taller when narrower.
    scroller->setMinimumHeight(std::min(stack->sizeHint().height(), scroller->maximumHeight()));
    scroller->setFixedWidth(stack->width() + 2);
    return scroller;
}

}  // namespace tarnwick
