// The details pane of one row: it only reads; every change goes through the editor, the star or the
// deletion it starts.
#include <QLabel>
#include <algorithm>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactPictures.h"
#include "contacts/InboxContacts.h"
#include "contacts/PhoneLink.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Tells an empty or whitespace-only value from real text; an empty string counts as blank because
// `all_of` over no characters is true. The parameter is `unsigned char` because `isspace` is
// undefined for negative values, which the bytes of accented UTF-8 letters can be where `char` is
// signed.
bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

// Flips the star in the store first and in the window's list second, so a store failure leaves the
// list as it was. The new state is the opposite of the given row's, which is the copy the pane was
// drawn from.
void ContactEditor::SetStar(const Person& row) {
    const bool star = !row.Star;
    const auto& store = window_.Store();
    try {
        if (store) {
            // A local contact is saved whole with its new star, while a server card's star is kept
            // under its account and URL and the card itself is not written. A row with neither a
            // local id nor a URL has nothing to file the star under, so the method leaves without
            // touching the list.
            if (!row.Account && row.LocalId) store->SaveLocalContact(*row.LocalId, row.Data(), star);
            else if (row.Account && row.Card && row.Card->Url) store->SetFavoriteContact(*row.Account, *row.Card->Url, star);
            else return;
        }
    } catch (const Exception&) {
        window_.Error(std::current_exception());
        return;
    }
    // Rows are matched by key, not by position, and the loop goes on after a match, so each row
    // standing for the same contact gets the new star.
    const PersonKey key = ContactKey(row);
    for (Person& person : page_.People())
        if (ContactKey(person) == key) person.Star = star;
    Redraw();
}

// Builds the pane from top to bottom in `rows`, then stacks it. The click handlers outlive this
// call, so they capture copies of the row, account or address and never the `row` reference.
// `index` is passed on to the portrait and is not used to find the row again.
QWidget* ContactEditor::ContactDetails(const Person& row, int index) {
    WindowServices& w = window_;
    const bool writable = CanWriteContact(row);
    // Set just for a card that is not writable now but that Microsoft Graph could change. The two
    // flags are therefore never both true, and the source line below tells three cases apart:
    // `editable`, neither flag (read-only), and `writable`.
    const bool editable = !writable && CanEditContact(row);
    const ContactCard card = row.Data();

    QString source;
    if (!row.Account) {
        source = w.T("Sur ce PC");
    } else {
        const AccountSecret* passwords = services_.Passwords(*row.Account);
        QString kind = editable    ? QString("Microsoft Graph")
                       : !writable ? "Microsoft Graph · " + w.T("Lecture seule")
                       : passwords && passwords->Google ? QString("Google Contacts")
                                                        : QString("CardDAV");
        source = kind + " · " + AccountName(*row.Account);
        if (const auto folder = ContactFolder(row)) source += " · " + Qs(folder->Name);
    }
    QLabel* sourceText = w.Txt(source, false, "Muted", 13);
    sourceText->setObjectName("ContactSourceText");
    sourceText->setWordWrap(false);
    // With no minimum width and an ignored size hint, a long account or folder name is cut off
    // instead of widening the pane or pushing the star and the buttons out.
    sourceText->setMinimumWidth(0);
    sourceText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    QLabel* starMark = w.Txt(QString::fromUtf8(row.Star ? "★" : "☆"), false, row.Star ? "#DB941C" : "Muted", 23);
    QAbstractButton* star = w.Tap(starMark, [this, row] { SetStar(row); }, {}, w.T("Favori sur ce PC"));
    star->setObjectName("ContactStar");
    std::vector<QWidget*> top{sourceText, star};
    std::string columns = "*,Auto";
    if (writable || editable) {
        QAbstractButton* edit = nullptr;
        // A server card without a URL cannot be addressed for a change, so its place is taken by a
        // button that synchronises the account's books. A local contact has no URL either and can
        // still be edited, hence the test on the account first.
        if (!row.Account || (row.Card && row.Card->Url)) {
            // Unlike the star and the trash, this handler asks the page for the selected index at
            // the moment of the click, because `EditPerson` works on a position in the current
            // list.
            edit = w.Cmd(w.T("Modifier"), [this] { EditPerson(page_.SelectedPersonIndex()); }, "secondary", "pen");
            edit->setObjectName("EditContact");
        } else {
            const int account = *row.Account;
            edit = w.Cmd(w.T("Actualiser"), [this, account] {
                services_.SyncService(account, organizer::kBooks, true, false, false);
            }, "secondary", "refresh");
            edit->setObjectName("RefreshContact");
        }
        QAbstractButton* remove = w.Symbol("trash", w.T("Supprimer le contact"), [this, row] {
            if (hooks.ConfirmContactDeletion) hooks.ConfirmContactDeletion({row});
        });
        remove->setObjectName("DeleteContact");
        remove->setToolTip(w.T("Supprimer le contact"));
        top.push_back(edit);
        top.push_back(remove);
        columns += ",Auto,Auto";
    }
    std::vector<QWidget*> rows{w.Columns(columns, top, 10)};

    QWidget* portrait = ContactPortrait(page_.Photos(), row.Card, row.Name, index, 78);
    QLabel* name = w.Heading(Qs(row.Name), 25);
    name->setObjectName("ContactName");
    QString subtitle;
    // Function and company share one line, and the separator is added only when something already
    // stands before it: a function alone gives "Comptable", both give "Comptable · Atelier".
    for (const char* key : {"TITLE", "ORG.0"}) {
        const std::string& value = card.Get(key);
        if (value.empty()) continue;
        if (!subtitle.isEmpty()) subtitle += " · ";
        subtitle += Qs(value);
    }
    QLabel* sub = w.Txt(subtitle, false, "Muted", 15);
    sub->setWordWrap(false);
    sub->setMinimumWidth(0);
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rows.push_back(w.Space(w.Columns("Auto,*", {portrait, w.Stack({name, sub}, 5)}, 20), 0, 8));

    // Counts the lines really shown. A blank value returns before the increment, so `ContactLabel`
    // and `ContactValue` names run on without gaps, and equal numbers belong to the same line.
    int lines = 0;
    const auto add = [&](const QString& label, const std::string& value, std::string_view field) {
        if (Blank(value)) return;
        QLabel* caption = w.Txt(label, false, "Muted", 14);
        caption->setWordWrap(true);
        // The grid sizes columns by content or share: the label column is held at its width here.
        caption->setFixedWidth(140);
        QLabel* text = w.Txt(Qs(value), false, "Ink", 15);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setObjectName("ContactValue" + QString::number(lines));
        caption->setObjectName("ContactLabel" + QString::number(lines));
        ++lines;
        QWidget* shown = text;
        // A value that is not a bare address is still shown as text but gets no button, as it
        // could not serve as a recipient. The row's account goes along with the address; for a
        // local contact it is empty.
        if (field == "EMAIL" && IsBareMailAddress(value)) {
            const QString address = Qs(value);
            const std::optional<int> account = row.Account;
            QAbstractButton* mail = w.Tap(w.Icon("mail", "Accent", 17), [this, address, account] {
                if (hooks.WriteMessage) hooks.WriteMessage(address, account);
            }, "contactEmail", w.T("Écrire un message") + " · " + address);
            mail->setFixedSize(26, 26);
            mail->setObjectName("WriteToContact");
            // `PhoneLink` is asked only for a telephone value and only when a call hook is set;
            // otherwise `link` is empty and the number stays plain text. The button dials the link
            // but its tooltip shows the number as stored.
            shown = w.Columns("*,Auto", {text, mail}, 6);
        } else if (const auto link = field == "TEL" && hooks.CallContact ? PhoneLink(value) : std::nullopt) {
            QAbstractButton* call = w.Tap(w.Icon("call", "Accent", 17), [this, link = Qs(*link)] {
                if (hooks.CallContact) hooks.CallContact(link);
            }, "contactCall", w.T("Appeler") + " · " + Qs(value));
            call->setFixedSize(26, 26);
            call->setObjectName("CallContact");
            shown = w.Columns("*,Auto", {text, call}, 6);
        }
        rows.push_back(w.Columns("Auto,*", {caption, shown}, 12));
    };
    const auto group = [&](const char* title) {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        line->setStyleSheet("background: " + w.Paint("Line").name() + ";");
        rows.push_back(line);
        rows.push_back(w.Heading(w.T(title), 17));
    };

    group("Coordonnées");
    static const std::pair<const char*, const char*> contact[] = {
        {"EMAIL", "E-mail"}, {"TEL", "Téléphone"}, {"URL", "Site web"}, {"IMPP", "Messagerie"}, {"ADR", "Adresse"}};
    const auto postal = PostalFields();
    for (const auto& [field, label] : contact) {
        // Entries are read by position up to the first unused one. An entry that holds just a type
        // or an empty text is counted too, and `add` then drops it as blank.
        const int count = CountFields(card, field);
        for (int i = 0; i < count; ++i) {
            const std::string key = ContactCard::Key(field, static_cast<std::size_t>(i));
            const std::string type = card.Label(key);
            const QString shownLabel = type.empty() ? w.T(label) : w.T(label) + " · " + w.T(type);
            std::string value;
            // An address has no text of its own, only numbered components. They are joined in the
            // order of `PostalFields`, not by number, and empty ones leave no comma: "2" = "Rue du
            // Lac 5", "5" = "1000" and "3" = "Lausanne" give "Rue du Lac 5, 1000, Lausanne".
            if (std::string_view(field) == "ADR") {
                for (const ContactFieldLabel& part : postal) {
                    const std::string& component = card.Get(key + "." + part.Key);
                    if (component.empty()) continue;
                    if (!value.empty()) value += ", ";
                    value += component;
                }
            } else {
                value = card.Get(key);
            }
            add(shownLabel, value, field);
        }
    }
    const auto identity = IdentityFields();
    const auto work = WorkFields();
    // The heading is drawn only if a field below it has content. The loops start at 1 because
    // entry 0 is the displayed name, already at the top; company and function stand in the
    // subtitle, which leaves `work[1]` and `work[3]` for this group.
    bool informations = !(card.Get("NOTE") + card.Get("ROLE") + card.Get("ORG.1")).empty();
    for (std::size_t i = 1; i < identity.size(); ++i) informations = informations || !card.Get(identity[i].Key).empty();
    if (informations) group("Informations");
    for (std::size_t i = 1; i < identity.size(); ++i) add(identity[i].Label, card.Get(identity[i].Key), {});
    add(work[1].Label, card.Get(work[1].Key), {});
    add(work[3].Label, card.Get(work[3].Key), {});
    add(w.T("Notes"), card.Get("NOTE"), {});
    rows.push_back(new QWidget);
    QWidget* pane = w.Stack(rows, 16);
    pane->setObjectName("ContactDetails");
    return pane;
}

}  // namespace tarnwick
