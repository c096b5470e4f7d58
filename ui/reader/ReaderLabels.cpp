// The reader's head for the open row: the archive action's label, the conversation bar, the subject,
// the position in the list, the sender line, the date's long form and the recipient line.
#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QLocale>

#include "accounts/GoogleMail.h"
#include "layout/ContentButton.h"
#include "layout/MailMatchText.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "layout/TextBlock.h"
#include "reader/InboxReader.h"
#include "shell/Culture.h"
#include "shell/WindowServices.h"
#include "store/MailTexts.h"
#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// A part the layout does not have is passed over, so callers need no check of their own.
void Visible(Skeleton& ui, std::string_view name, bool on) {
    if (QWidget* part = ui.Part(name)) part->setVisible(on);
}

// The same text serves as tooltip and as the name a screen reader reads out.
void Tip(QWidget* part, const QString& text) {
    if (!part) return;
    part->setToolTip(text);
    part->setAccessibleName(text);
}

// An empty text counts as blank too, since the search then finds nothing either.
bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A text block inside a content button of a wrapping panel: the panel lays its buttons out at their
// wished widths, so the block (which may be cut short with an ellipsis) asks for its text's width, and
// the button and the panel measure it again.
void Remeasure(QWidget* text, const QWidget* stop) {
    // A null text passes through harmlessly: the cast gives null and the loop below does not
    // start.
    if (auto* block = qobject_cast<TextBlock*>(text)) {
        if (!block->Ellipsis()) block->SetEllipsis(true);  // a narrow reader cuts the text short, not wider
        if (block->sizePolicy().horizontalPolicy() != QSizePolicy::Preferred)
            block->setSizePolicy(QSizePolicy::Preferred, block->sizePolicy().verticalPolicy());
    }
    // Climbs from the text to stop, which is itself left out. Each layout on the way caches its
    // size hints, so each has to be invalidated for the new text's width to reach the panel.
    for (QWidget* p = text; p && p != stop; p = p->parentWidget()) {
        // A button around the text (the sender's link) would keep the whole text's width as its least.
        if (qobject_cast<QAbstractButton*>(p) && !(p->sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag))
            p->setSizePolicy(QSizePolicy::Preferred, p->sizePolicy().verticalPolicy());
        if (QLayout* layout = p->layout()) layout->invalidate();
        p->updateGeometry();
    }
}

// Drafts count as sent mail because the account's owner is the sender in both.
bool Sent(const Header& row) { return row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts; }

}  // namespace

// The archive folder qualifies because the same button takes a message back out of it. In other
// folders a row without a mailbox can be archived as well; just a Gmail mailbox rules it out.
bool InboxReader::CanArchive(const Header& row) {
    if (row.Folder == FolderSlot::Inbox || row.Folder == FolderSlot::Archive) return true;
    // Gmail archives by taking the inbox label away: elsewhere there is nothing to archive.
    return !(row.Mailbox && GoogleMail::Matches(*row.Mailbox));
}

// Works with no row too: the parts tied to a row are then hidden and the archive button is
// disabled. The flags build on each other, so row and row->Real are read only after they have been
// tested.
void InboxReader::ShowReaderButtons(const std::optional<Header>& row) {
    Skeleton& ui = window_.Layout();
    if (QWidget* archive = ui.Part("Archive")) archive->setEnabled(row && CanArchive(*row));
    const bool stored = row && row->Real;
    const bool server = stored && row->Mailbox && !row->Mailbox->Pop;
    Visible(ui, "SenderDetails", stored);
    Visible(ui, "NotJunk", row && row->Folder == FolderSlot::Junk);
    // server already implies a stored message, which makes reading its key valid here.
    const bool movable = server && MessageKey::Server(row->Real->Key);
    Visible(ui, "MoveMail", movable);
    if (auto* move = ui.Part<ContentButton>("MoveMail"); move && movable) {
        // The icon is made on the first showing and kept from then on.
        if (!move->TemplateContent()) move->SetTemplateContent(window_.SkeletonIcon("folder", "Muted", 20));
        move->setToolTip(window_.T("Déplacer vers"));
    }
    Visible(ui, "Star", row.has_value());
    Visible(ui, "From", row.has_value());
    // A draft on a server mailbox offers resuming in place of replying and forwarding.
    const bool draft = server && row->Folder == FolderSlot::Drafts;
    Visible(ui, "ResumeDraft", draft);
    Visible(ui, "Reply", row && !draft);
    Visible(ui, "Forward", row && !draft);
    Visible(ui, "Scenery", row && row->Lake());
    ScrollLetterTop();
}

// Counts of 0 and 1 give the singular. The number goes in after translation, so each language can
// put {0} where it needs it: 3 gives "Archiver les 3 messages".
QString InboxReader::ArchiveLabel(int count) {
    WindowServices& w = window_;
    if (count < 2) return w.T("Archiver");
    return QString::fromStdString(FormatText(w.Language(), w.T("Archiver les {0} messages").toStdString(), count));
}

// Everything down to the early return also handles an empty row and then resets the texts; below
// it the row is read freely. The texts have to be in place before the remeasuring at the end,
// which works from their widths.
void InboxReader::UpdateReaderLabels(const std::optional<Header>& row) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    // A window without this property gives an empty term.
    const QString term = w.Surface().window()->property("SearchHighlight").toString();
    const int language = w.Language();

    Tip(ui.Part("Archive"), row && row->Folder == FolderSlot::Archive ? w.T("Désarchiver")
                                                                      : ArchiveLabel(row ? row->ArchiveCount() : 1));
    // The conversation bar.
    const bool thread = row && row->ConversationSize > 1;
    Visible(ui, "ThreadBar", thread);
    auto* rows = ui.Part<QListView>("Rows");
    if (thread) {
        if (auto* toggle = ui.Part<QAbstractButton>("ThreadToggle"))
            toggle->setText(row->Expanded ? w.T("⌃  Replier")
                                          : QString::fromStdString(FormatText(
                                                language, w.T("⌄  Afficher les {0} messages").toStdString(),
                                                row->ConversationSize)));
        for (const char* part : {"ThreadOlder", "ThreadPosition", "ThreadNewer"}) Visible(ui, part, row->Expanded);
        if (row->Expanded && rows && rows->model()) {
            // Without a current row this is -1: the walk below does not start and both neighbour
            // buttons end up disabled.
            const int m = rows->currentIndex().row();
            auto at = [&](int i) {
                return rows->model()->index(i, 0).data(MessageRowDelegate::HeaderRole).value<Header>();
            };
            // Walks up to the conversation's first row, relying on its rows lying next to each
            // other in the list. With 4 messages in rows 5 to 8 and row 6 open, o stops at 5 and
            // the position is 4 + 5 - 6 = 3, shown as "3 / 4". The top row counts highest, so
            // moving up leads to the newer message.
            int o = m;
            while (o > 0 && at(o - 1).ConversationHead == row->ConversationHead) --o;
            if (auto* position = ui.Part<QLabel>("ThreadPosition"))
                position->setText(QString::number(row->ConversationSize + o - m) + QStringLiteral(" / ") +
                                  QString::number(row->ConversationSize));
            if (QWidget* newer = ui.Part("ThreadNewer")) newer->setEnabled(o < m);
            // The row count is checked before the next row is read, and a next row with another
            // head belongs to a different conversation.
            if (QWidget* older = ui.Part("ThreadOlder"))
                older->setEnabled(m >= 0 && m + 1 < rows->model()->rowCount() &&
                                  at(m + 1).ConversationHead == row->ConversationHead);
        }
    }
    Tip(ui.Part("SenderDetails"), w.T("Détails du message"));
    if (auto* subject = ui.Part<QLabel>("Subject")) {
        if (row)
            MailMatchText::Highlight(subject, QString::fromStdString(MailField(*row, language, "Subject")), term);
        else
            subject->setText(w.T("Aucun message"));
    }
    if (auto* position = ui.Part<QLabel>("Position")) {
        const int count = rows && rows->model() ? rows->model()->rowCount() : 0;
        // Rows count from 0 and the label from 1, so row 4 of 120 reads "5 sur 120".
        position->setText(row && rows ? QString::number(rows->currentIndex().row() + 1) + QLatin1Char(' ') + w.T("sur") +
                                            QLatin1Char(' ') + QString::number(count)
                                      : QString());
    }
    Visible(ui, "MailDetails", row && row->Real && row->Real->Attached && row->Folder != FolderSlot::Trash &&
                                   row->Folder != FolderSlot::Junk);
    // The sender, date and recipient parts keep their previous content here; ShowReaderButtons
    // hides "From" when no row is open.
    if (!row) return;

    // The sender line: in the sent mail and the drafts the address written as sender.
    const std::string from = row->Real ? row->Real->From : std::string();
    // A sent row with a blank stored sender falls back on the same field as received mail.
    const std::string sender = Sent(*row) && !Blank(from) ? from : MailField(*row, language, "Sender");
    if (auto* name = ui.Part<QLabel>("ReaderSender")) {
        MailMatchText::Highlight(name, QString::fromStdString(sender), term);
        // The tooltip holds the stored sender even when the line shows another text.
        name->setToolTip(QString::fromStdString(from));
    }
    // The demonstration's rows have no stored sender address; their sender line stays live.
    const bool known = !Blank(from) || !row->Real;
    if (QWidget* link = ui.Part("SenderNameLink")) link->setEnabled(known);
    // The separate address appears when it adds something: not for sent mail, and not when the
    // sender text already contains it in whatever letter case. A blank address has to be ruled out
    // first, because an empty text is found in every string.
    const bool address = !Blank(from) && !Sent(*row) &&
                         AsciiLower(row->Sender).find(AsciiLower(from)) == std::string::npos;
    Visible(ui, "SenderAddressLink", address);
    // Emptied when not wanted, so that no address of the previous message stays in the label.
    if (auto* text = ui.Part<QLabel>("ReaderAddress"))
        MailMatchText::Highlight(text, address ? QString::fromStdString(from) : QString(), term);
    if (QWidget* contact = ui.Part("SenderContact")) {
        contact->setEnabled(known);
        Tip(contact, w.T("Voir ou créer le contact"));
    }
    // The stored date is in seconds since the epoch and is shown in local time; a demonstration
    // row clears the tooltip left by the row before.
    if (QWidget* date = ui.Part("ReaderDate"))
        date->setToolTip(row->Real ? Culture(language).toString(QDateTime::fromSecsSinceEpoch(row->Real->Date).toLocalTime(),
                                                                QLocale::LongFormat)
                                   : QString());
    std::string recipients = row->Real ? row->Real->Recipients.value_or("") : std::string();
    if (recipients.empty() && Sent(*row) && row->Real) recipients = row->Real->ReplyTo;
    ShowAudience(*row, recipients);
    // Must follow ShowAudience, which sets the last of these three texts.
    for (const char* part : {"ReaderSender", "ReaderAddress", "Audience"}) Remeasure(ui.Part(part), ui.Part("From"));
    Remeasure(ui.Part("Position"), ui.Part("Reader"));
}

// Builds one line from the two groups, such as "À a, b, c…   Cc d", and puts it into the label
// with the search term marked.
void InboxReader::ShowAudience(const Header& row, const std::string& recipients) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    // Stays empty without a mailbox, and the test below then keeps an entry with an empty address
    // from being taken for the account itself.
    const std::string account = row.Mailbox ? AsciiLower(row.Mailbox->Address) : std::string();
    QString line;
    // Adds up to limit names. Five recipients with a limit of 3 give three names, commas between
    // them and an ellipsis after the last. An empty list adds nothing, not even its label.
    auto group = [&](const char* label, const std::vector<ListedAddress>& addresses, std::size_t limit) {
        const std::size_t shown = std::min(addresses.size(), limit);
        for (std::size_t i = 0; i < shown; ++i) {
            const ListedAddress& a = addresses[i];
            // The account's own address becomes "moi", then the written name is preferred, then
            // the part before the @. An address without @ is shown whole, as substr runs to the
            // end when find has no match.
            QString name = !account.empty() && AsciiLower(a.Address) == account ? w.T("moi")
                           : !Blank(a.Name)                                         ? QString::fromStdString(a.Name)
                                            : QString::fromStdString(a.Address.substr(0, a.Address.find('@')));
            // The gap is put in only after an earlier group, so a line with Cc alone starts
            // without spaces.
            if (i == 0) line += (line.isEmpty() ? QString() : QStringLiteral("   ")) + w.T(label) + QLatin1Char(' ');
            line += name;
            if (i + 1 < shown) line += QStringLiteral(", ");
            else if (addresses.size() > shown) line += QStringLiteral("…");
        }
    };
    group("À", AddressesOf(recipients), 3);
    group("Cc", AddressesOf(row.Real ? row.Real->Cc.value_or("") : std::string()), 2);
    auto* audience = ui.Part<QLabel>("Audience");
    if (!audience) return;
    const QString term = w.Surface().window()->property("SearchHighlight").toString();
    // With no recipients at all the label shows the details text instead of being left empty.
    MailMatchText::Highlight(audience, line.isEmpty() ? w.T("Détails du message") : line, term);
    // The tooltip gives the recipient text in full, including those beyond the three names in the
    // line.
    if (QWidget* first = ui.Part("FirstAudience")) first->setToolTip(line.isEmpty() ? QString() : QString::fromStdString(recipients));
}

}  // namespace tarnwick
