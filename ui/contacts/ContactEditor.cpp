/*
 * Runs the contact form, from choosing what to edit to drawing the fields, and answers which books
 * and cards may be changed. Opening a contact copies its fields into `working_`; each input writes
 * back there as the user types, so the form can be drawn again at any time from that copy.
 * `page_.EditingIndex` says what is open: a row's position, -1 for a new contact, -2 for none.
 * Whether the target is writable directly or only through Microsoft Graph decides the tabs and
 * fields offered. While a save runs, the methods that would replace the working copy or its
 * destination return at once, and the whole editor is disabled.
 */
#include "contacts/ContactEditor.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

#include "accounts/AccountSecret.h"
#include "calendar/CalendarSources.h"
#include "contacts/InboxContacts.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// "Contact" and the key with its separators made name characters (tests find the inputs by these).
QString InputName(std::string key) {
    // The result is the same for both separators, so "ADR.2" becomes "ContactADR_2".
    std::replace(key.begin(), key.end(), '.', '_');
    std::replace(key.begin(), key.end(), '#', '_');
    return "Contact" + Qs(key);
}

}  // namespace

ContactEditor::ContactEditor(WindowServices& window, OrganizerView& services, JobsView* jobs, InboxContacts& page)
    : window_(window), services_(services), jobs_(jobs), page_(page) {
    // The default time limit hands the stop source over to the shared deadline thread. It is held
    // as a function, so the timing can be replaced without touching the code that asks for a
    // limit.
    timeLimit = [](std::chrono::seconds limit, std::stop_source source) {
        return DeadlineThread::Shared().After(limit, std::move(source));
    };
}

// The positions are relied on: `Form` picks entries 0 to 7 by number, and the details pane skips
// entry 0 as the name it already shows. A new field belongs at the end, and moving one means
// changing both users.
std::vector<ContactFieldLabel> ContactEditor::IdentityFields() const {
    return {{"FN", window_.T("Nom affiché")},     {"N.1", window_.T("Prénom")},
            {"N.0", window_.T("Nom de famille")}, {"N.2", window_.T("Autres prénoms")},
            {"N.3", window_.T("Civilité")},       {"N.4", window_.T("Suffixe")},
            {"NICKNAME", window_.T("Surnom")},    {"BDAY", window_.T("Anniversaire")}};
}

// Also read by position: the form uses all four, the details pane entries 1 and 3.
std::vector<ContactFieldLabel> ContactEditor::WorkFields() const {
    return {{"ORG.0", window_.T("Entreprise")},
            {"ORG.1", window_.T("Service")},
            {"TITLE", window_.T("Fonction")},
            {"ROLE", window_.T("Rôle")}};
}

// The order is that of display, while the keys are the component numbers of a vCard address.
// `Repeated` lays the entries out in pairs by position, and the details pane joins an address in
// this same order, so a change here shows in both.
std::vector<ContactFieldLabel> ContactEditor::PostalFields() const {
    return {{"2", window_.T("Rue et numéro")}, {"1", window_.T("Complément")},
            {"5", window_.T("Code postal")},   {"3", window_.T("Ville")},
            {"4", window_.T("Région ou canton")}, {"6", window_.T("Pays")},
            {"0", window_.T("Boîte postale")}};
}

// Counts the consecutive entries of a field from the first one and stops at the first unused
// position, so an entry after a gap is not counted. With positions 0, 1 and 3 in use the result is
// 2. It ends because a card holds finitely many entries.
int ContactEditor::CountFields(const ContactFields& fields, std::string_view name) {
    for (int i = 0;; ++i) {
        const std::string key = ContactCard::Key(name, static_cast<std::size_t>(i));
        // A position is in use if it has a value or just a type, even an empty one; that is how
        // `Repeated` makes room for an entry not yet filled in.
        if (fields.Contains(key) || fields.Contains(key + ":type")) continue;
        const std::string parts = key + ".";
        // Structured fields such as an address have no entry under the key itself, only under the
        // key, a dot and a component, so any such component marks the position as used.
        const bool component = std::any_of(fields.begin(), fields.end(),
                                           [&](const ContactFields::Entry& e) { return e.first.starts_with(parts); });
        if (!component) return i;
    }
}

// Negative sources are not accounts and always count as writable; the account list is asked only
// from 0 up.
bool ContactEditor::WritableBook(int source) const {
    return source < 0 || services_.Sources().Writable(source, window_.Accounts());
}

bool ContactEditor::CanWriteContact(const Person& row) const {
    return !row.Account || WritableBook(*row.Account);
}

// Wider than `CanWriteContact`: it also admits a Microsoft card that cannot be written now but
// could be changed through Graph. `EditPerson` accepts rows by this test, and `Limited` then
// reduces the form for those that pass only here.
bool ContactEditor::CanEditContact(const Person& row) const {
    if (CanWriteContact(row)) return true;
    if (!row.Account || !row.Card || !row.Card->Url) return false;
    const AccountSecret* passwords = services_.Passwords(*row.Account);
    const auto state = services_.Sources().State(*row.Account, organizer::kBooks);
    if (!passwords || !passwords->Microsoft || !state || !state->Enabled) return false;
    // The cached listing must still hold the card under the same URL, since the decision is made
    // on the listed entry and not on the row. A card gone from the listing is therefore not
    // editable.
    return std::any_of(state->Items.begin(), state->Items.end(), [&](const DavEntry& entry) {
        return entry.Contact && entry.Contact->Url == row.Card->Url && MicrosoftOrganizer::CanEdit(entry);
    });
}

// The books offered for a new contact, in the order of the shown sources. A Microsoft account is
// offered even when it is not writable yet, because saving there asks for the permission first.
std::vector<int> ContactEditor::CreationBooks() const {
    const CalendarSources sources(services_.Sources(), window_.Accounts(), {},
                                  [this](std::string_view t) { return window_.T(t); }, window_.Language(), true);
    std::vector<int> books;
    for (const int id : sources.Shown()) {
        // Passwords are looked up only for ids that stand for an account; for local and remote
        // sources the pointer stays null and `WritableBook` alone decides.
        const AccountSecret* passwords = id >= 0 && !organizer::RemoteSource(id) ? services_.Passwords(id) : nullptr;
        if (WritableBook(id) || (passwords && passwords->Microsoft)) books.push_back(id);
    }
    return books;
}

// Finds the folder through the cached listing, by URL. The result is empty for a card that is not
// Microsoft's, one no longer listed, or one whose entry names no folder, so callers simply leave
// the folder out of the line.
std::optional<MicrosoftContactFolder> ContactEditor::ContactFolder(const Person& row) const {
    if (!row.Account || !row.Card || !row.Card->Url) return std::nullopt;
    const AccountSecret* passwords = services_.Passwords(*row.Account);
    const auto state = services_.Sources().State(*row.Account, organizer::kBooks);
    if (!passwords || !passwords->Microsoft || !state) return std::nullopt;
    for (const DavEntry& entry : state->Items)
        if (entry.Contact && entry.Contact->Url == row.Card->Url) return entry.GraphFolder;
    return std::nullopt;
}

// An account number is a position in the window's account list; one outside it gives an empty
// text. The address stands in when the profile has no label.
QString ContactEditor::AccountName(int account) const {
    const auto& accounts = window_.Accounts();
    if (account < 0 || static_cast<std::size_t>(account) >= accounts.size()) return {};
    const Profile& profile = accounts[static_cast<std::size_t>(account)];
    return Qs(profile.Label.empty() ? profile.Address : profile.Label);
}

// True when the card can be saved only through Graph. For an existing contact its own account
// decides, for a new one the chosen book, so the answer can change with `ChooseBook` while the
// form is open.
bool ContactEditor::Limited() const {
    return edited_ ? !CanWriteContact(*edited_) : !WritableBook(CreationBook);
}

// Draws only while the contacts page is showing, so a change made from elsewhere does not redraw
// another page.
void ContactEditor::Redraw() {
    if (window_.Page() == pages::kContacts) window_.Draw();
}

// Opens the form for the row at `index`, or for a new contact at -1. Other positions outside the
// list change neither the working copy nor the open form.
void ContactEditor::EditPerson(int index) {
    if (Saving()) return;
    CreationUnconfirmed = false;
    CreationFolder.reset();
    FromMail = false;
    if (page_.ContactSource == -3) page_.ContactSource = -2;
    const std::vector<Person>& people = page_.People();
    if (index >= static_cast<int>(people.size()) || index < -1) return;
    if (index >= 0 && !CanEditContact(people[static_cast<std::size_t>(index)])) {
        window_.Notify(window_.T("Lecture seule").toStdString(), true);
        return;
    }
    // The destination follows the book being viewed. With source -2 and exactly one writable
    // account, say 3, a new contact goes to 3; with accounts 3 and 5 the choice is left open and,
    // unless the source itself is among the offered books, falls to -1, the local book.
    const std::vector<int> writable = WritableAccounts();
    const std::vector<int> books = CreationBooks();
    if (page_.ContactSource == -2 && writable.size() == 1) CreationBook = writable.front();
    else if (std::find(books.begin(), books.end(), page_.ContactSource) != books.end()) CreationBook = page_.ContactSource;
    else CreationBook = -1;

    page_.EditingIndex = index;
    if (index >= 0) {
        // The row is copied because the list may be renewed while the form is open. URL, ETag and
        // original text are kept beside the fields, so that `WorkingCard` can rebuild the card
        // with its server identity.
        edited_ = people[static_cast<std::size_t>(index)];
        const ContactCard card = edited_->Data();
        working_ = *card.Fields;
        workingUrl_ = card.Url;
        workingTag_ = card.ETag;
        workingOriginal_ = card.Original;
    } else {
        edited_.reset();
        // Everything of the previous card has to go, not just the fields: a leftover URL or ETag
        // would make `WorkingCard` describe the new contact as an existing server card.
        working_ = ContactFields();
        workingUrl_.reset();
        workingTag_.reset();
        workingOriginal_.reset();
    }
    Tab = 0;
    Redraw();
}

// Real accounts only: local books have negative ids and are left out. Unlike `CreationBooks`, it
// does not add Microsoft accounts that are not yet writable.
std::vector<int> ContactEditor::WritableAccounts() const {
    const CalendarSources sources(services_.Sources(), window_.Accounts(), {},
                                  [this](std::string_view t) { return window_.T(t); }, window_.Language(), true);
    std::vector<int> writable;
    for (const int id : services_.Sources().WritableSources(sources.Shown(), window_.Accounts()))
        if (id >= 0) writable.push_back(id);
    return writable;
}

// Fills the form with a new contact proposed from a message. The card's URL, ETag and original are
// dropped on purpose, and an account that is not writable gives way to the local book. It does not
// redraw, so the caller has to bring up the page.
void ContactEditor::EditSuggested(const ContactCard& card, int account) {
    if (Saving()) return;
    CreationUnconfirmed = false;
    CreationFolder.reset();
    const std::vector<int> writable = WritableAccounts();
    CreationBook = std::find(writable.begin(), writable.end(), account) != writable.end() ? account : -1;
    working_ = *card.Fields;
    workingUrl_.reset();
    workingTag_.reset();
    workingOriginal_.reset();
    edited_.reset();
    page_.EditingIndex = -1;
    Tab = 0;
    FromMail = true;
}

// Closes the form without saving. `working_` keeps its old fields, which does no harm as both ways
// of opening the form assign it anew.
void ContactEditor::CancelContact() {
    if (Saving()) return;
    FromMail = false;
    CreationUnconfirmed = false;
    page_.EditingIndex = -2;
    edited_.reset();
    Redraw();
}

ContactCard ContactEditor::WorkingCard() const { return ContactCard(working_, workingUrl_, workingTag_, workingOriginal_); }

// Says where the save will go. `Editor` shows this line for a new contact only when the form is
// limited, so the local text is seen just for an existing contact of this PC.
QString ContactEditor::SaveLine() const {
    QString line;
    const bool limited = Limited();
    if ((edited_ && edited_->Account) || (!edited_ && limited)) {
        const int account = edited_ && edited_->Account ? *edited_->Account : CreationBook;
        line = window_.T(limited ? "Enregistrer demande l’autorisation de modifier les contacts Microsoft ·"
                                 : "Enregistrement sur le serveur CardDAV ·") +
               " " + AccountName(account);
    } else {
        line = window_.T("Carnet local · Sur ce PC");
    }
    if (edited_)
        if (const auto folder = ContactFolder(*edited_)) line += " · " + Qs(folder->Name);
    return line;
}

// Makes one labelled input bound to a key of `working_`. Each change is stored at once, which lets
// a tab change or a redraw throw the widgets away without losing what was typed.
QWidget* ContactEditor::Field(const std::string& key, const QString& label, const QString& placeholder) {
    WindowServices& w = window_;
    QLabel* caption = w.Txt(label, true, "Ink", 13);
    // `Find` leaves a missing key missing: drawing a field shows it empty but adds no entry, so
    // `CountFields` is not affected until the user types.
    const std::string* value = working_.Find(key);
    const QString text = value ? Qs(*value) : QString();
    QWidget* input = nullptr;
    if (key == "NOTE") {
        auto* note = new QPlainTextEdit(text);
        note->setMinimumHeight(140);
        note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // The input itself is the connection's context, so the handler ends with the widget and
        // cannot run with a dangling `note`.
        QObject::connect(note, &QPlainTextEdit::textChanged, note, [this, key, note] {
            working_.Set(key, note->toPlainText().toStdString());
        });
        input = note;
    } else {
        QLineEdit* line = w.Input(text, {}, placeholder);
        QObject::connect(line, &QLineEdit::textChanged, line,
                         [this, key](const QString& now) { working_.Set(key, now.toStdString()); });
        input = line;
    }
    input->setObjectName(InputName(key));
    input->setAccessibleName(label);
    return w.Stack({caption, input}, 5);
}

QWidget* ContactEditor::Pair(QWidget* left, QWidget* right) const {
    if (window_.phone()) return window_.Stack({left, right}, 12);
    return window_.Columns("*,*", {left, right}, 12);
}

// Draws one input, or one address block, per stored entry, and a button that adds another. At
// least one is drawn, so a card without the field still offers a place to type.
QWidget* ContactEditor::Repeated(const std::string& name, const QString& label) {
    WindowServices& w = window_;
    const int count = std::max(1, CountFields(working_, name));
    const ContactCard labels = WorkingCard();
    std::vector<QWidget*> rows;
    for (int i = 0; i < count; ++i) {
        const std::string key = ContactCard::Key(name, static_cast<std::size_t>(i));
        const std::string type = labels.Label(key);
        // A typed entry is named by its type; untyped ones are numbered from the second on, so
        // position 1 reads "Téléphone 2" and position 0 just "Téléphone".
        const QString caption = !type.empty() ? label + " · " + w.T(type)
                                : i >= 1      ? label + " " + QString::number(i + 1)
                                              : label;
        if (name == "ADR") {
            const auto postal = PostalFields();
            const auto part = [&](std::size_t at) {
                return Field(key + "." + postal[at].Key, postal[at].Label);
            };
            QLabel* heading = w.Heading(caption, 16);
            heading->setObjectName(InputName(key) + "_Caption");
            rows.push_back(w.Stack({heading, Pair(part(0), part(1)), Pair(part(2), part(3)), Pair(part(4), part(5)),
                                    part(6)},
                                   10));
        } else {
            rows.push_back(Field(key, caption));
        }
    }
    // The loop fills the earlier positions too, since `CountFields` stops at a gap. On a card with
    // no telephone, `count` is 1 for the empty line shown; the click creates positions 0 and 1,
    // and the redraw shows two lines. An address is marked by its type entry because it has no
    // value of its own. This relies on `Set` keeping an entry for an empty text.
    QAbstractButton* add = w.Cmd(w.T("Ajouter ·") + " " + label, [this, name, count] {
        for (int i = 0; i <= count; ++i) {
            const std::string key = ContactCard::Key(name, static_cast<std::size_t>(i));
            const std::string target = name == "ADR" ? key + ":type" : key;
            if (!working_.Contains(target)) working_.Set(target, "");
        }
        Redraw();
    }, "ghost", "plus");
    add->setObjectName(InputName(name) + "_Add");
    rows.push_back(w.Columns("Auto,*", {add, new QWidget}, 0));
    return w.Stack(rows, 12);
}

// Builds the fields of the current tab. A limited form leaves out what it does not offer for
// Graph, such as nickname, birthday and role, and has tabs 0 and 1 only; `Editor` must bring `Tab`
// into range before calling this.
QWidget* ContactEditor::Form() {
    WindowServices& w = window_;
    const bool limited = Limited();
    const auto identity = IdentityFields();
    const auto work = WorkFields();
    const auto field = [&](const std::vector<ContactFieldLabel>& table, std::size_t at, const QString& placeholder = {}) {
        return Field(table[at].Key, table[at].Label, placeholder);
    };
    std::vector<QWidget*> rows;
    switch (Tab) {
    case 0:
        rows.push_back(field(identity, 0));
        // A contact taken from a message shows its address on the first tab, so it can be checked
        // together with the name without changing tabs.
        if (FromMail) rows.push_back(Field("EMAIL", w.T("E-mail")));
        rows.push_back(Pair(field(identity, 1), field(identity, 2)));
        if (!limited) {
            rows.push_back(Pair(field(identity, 3), field(identity, 6)));
            rows.push_back(Pair(field(identity, 4), field(identity, 5)));
            rows.push_back(field(identity, 7, w.T("AAAA-MM-JJ")));
        } else {
            rows.push_back(field(identity, 3));
        }
        rows.push_back(w.Heading(w.T("Travail"), 16));
        rows.push_back(Pair(field(work, 0), field(work, 1)));
        rows.push_back(limited ? field(work, 2) : Pair(field(work, 2), field(work, 3)));
        break;
    case 1:
        if (!limited) {
            rows.push_back(Repeated("EMAIL", w.T("E-mail")));
            rows.push_back(Repeated("TEL", w.T("Téléphone")));
            rows.push_back(Repeated("URL", w.T("Site web")));
            rows.push_back(Repeated("IMPP", w.T("Messagerie")));
        } else {
            // Graph holds three addresses; a card with more would lose some on the way, so none is offered.
            const int stored = edited_ ? std::max(1, CountFields(edited_->Data(), "EMAIL")) : 3;
            // A new contact gets three lines, an existing one as many as it has, at least one.
            // With two addresses two lines appear; with four, `stored` is 4 and the addresses are
            // left out altogether.
            if (stored <= 3)
                for (int i = 0; i < stored; ++i)
                    rows.push_back(Field(ContactCard::Key("EMAIL", static_cast<std::size_t>(i)),
                                         stored > 1 ? "E-mail " + QString::number(i + 1) : w.T("E-mail")));
            // For an existing card the key that holds the mobile number depends on the card, so it
            // is looked up; a new one starts with the plain key.
            rows.push_back(Field(edited_ ? MicrosoftOrganizer::MobileKey(edited_->Data()) : "TEL", w.T("Mobile")));
            rows.push_back(Field("URL", w.T("Site web")));
        }
        break;
    case 2:
        rows.push_back(Repeated("ADR", w.T("Adresse")));
        break;
    default:
        rows.push_back(Field("NOTE", w.T("Notes")));
        break;
    }
    QWidget* form = w.Box(w.Stack(rows, 12), "Paper", true, 16, 12);
    form->setObjectName("ContactForm");
    return form;
}

// Changes the destination of a new contact while keeping what was typed. Choosing the same book
// again does nothing, and no change is accepted during a save or while a creation awaits its
// check.
void ContactEditor::ChooseBook(int id) {
    if (id == CreationBook || Saving() || CreationUnconfirmed) return;
    const bool wasWritable = WritableBook(CreationBook);
    const bool writable = WritableBook(id);
    // Fields that Microsoft cannot take would be lost there, so the move is refused. By then the
    // picker already shows the new choice; the redraw sets it back to `CreationBook`.
    if (!writable && !MicrosoftOrganizer::SupportsCreation(WorkingCard())) {
        Redraw();
        window_.Notify(window_.T("Certains champs saisis ne sont pas pris en charge par Microsoft. Le carnet "
                                 "sélectionné reste inchangé.")
                           .toStdString(),
                       true);
        return;
    }
    CreationBook = id;
    // A folder belongs to one account and means nothing in the next book.
    CreationFolder.reset();
    // Crossing between the full and the limited form changes the tabs, so it starts again at the
    // first. Between two limited books the redraw brings the new account's folders and save line;
    // between two writable ones the form stays the same and keeps its focus.
    if (wasWritable != writable) {
        Tab = 0;
        Redraw();
    } else if (!writable) {
        Redraw();
    }
}

QWidget* ContactEditor::CreationPicker() {
    WindowServices& w = window_;
    const std::vector<int> books = CreationBooks();
    const CalendarSources sources(services_.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    QStringList names;
    int selected = -1;
    for (std::size_t i = 0; i < books.size(); ++i) {
        names << sources.SourceName(books[i]);
        if (books[i] == CreationBook) selected = static_cast<int>(i);
    }
    // The handler holds its own copy of `books`, so a position in the list still means the book it
    // was drawn for.
    QComboBox* book = w.Pick(names, selected, [this, books](int at) {
        if (at >= 0 && static_cast<std::size_t>(at) < books.size()) ChooseBook(books[static_cast<std::size_t>(at)]);
    });
    book->setObjectName("ContactDestination");
    // The check of an unconfirmed creation has to look in the book and folder the card was sent
    // to, so both pickers are locked until it is settled.
    book->setEnabled(!CreationUnconfirmed);
    const AccountSecret* passwords =
        CreationBook >= 0 && !organizer::RemoteSource(CreationBook) ? services_.Passwords(CreationBook) : nullptr;
    std::vector<MicrosoftContactFolder> folders;
    if (passwords && passwords->Microsoft && w.Store()) {
        try {
            folders = w.Store()->ContactFolders(CreationBook);
        } catch (const Exception&) {
            // Without the stored folders a new contact goes to the main book.
        }
    }
    if (folders.empty()) return book;
    QStringList folderNames{w.T("Carnet principal")};
    // Entry 0 is the main book, which moves each folder one place down: `folders[1]` is shown at
    // position 2, and picking position 2 stores `folders[1]` again. An empty `CreationFolder`
    // stands for the main book.
    int chosen = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        folderNames << Qs(folders[i].Name);
        if (CreationFolder && *CreationFolder == folders[i]) chosen = static_cast<int>(i) + 1;
    }
    QComboBox* folder = w.Pick(folderNames, chosen, [this, folders](int at) {
        if (CreationUnconfirmed || Saving() || at < 0) return;
        if (at == 0) CreationFolder.reset();
        else if (static_cast<std::size_t>(at) <= folders.size()) CreationFolder = folders[static_cast<std::size_t>(at) - 1];
    });
    folder->setObjectName("ContactFolderDestination");
    folder->setAccessibleName(w.T("Dossiers de contacts Microsoft"));
    folder->setEnabled(!CreationUnconfirmed);
    return w.Stack({book, folder}, 8);
}

// Puts the whole form together: title, destination or save line, tabs, fields and buttons. It is
// built anew at each redraw from the state held by the class.
QWidget* ContactEditor::Editor() {
    WindowServices& w = window_;
    const bool limited = Limited();
    std::vector<QWidget*> rows;
    QLabel* heading = w.Heading(w.T(edited_ ? "Modifier le contact" : "Nouveau contact"), 23);
    heading->setObjectName("ContactEditorTitle");
    rows.push_back(heading);
    if (FromMail)
        rows.push_back(w.Txt(w.T("Vérifiez les informations extraites du message avant d’enregistrer."), false, "Muted", 13));
    QLabel* saveLine = w.Txt(SaveLine(), false, "Muted", 13);
    saveLine->setObjectName("ContactSaveLine");
    if (!edited_) {
        rows.push_back(CreationPicker());
        if (limited && CreationUnconfirmed) {
            saveLine->setText(w.T("Création non confirmée. Cliquez sur « Vérifier » pour rechercher la fiche sans la "
                                  "renvoyer."));
        }
        if (limited) rows.push_back(saveLine);
    } else {
        rows.push_back(saveLine);
    }
    static const char* const tabs[] = {"Identité", "Coordonnées", "Adresses", "Notes"};
    // A limited form has two tabs, so a tab left at 2 or 3 goes back to the first before `Form`
    // reads it.
    if (Tab >= (limited ? 2 : 4)) Tab = 0;
    std::vector<QWidget*> tabRow;
    for (int i = 0; i < (limited ? 2 : 4); ++i) {
        const bool active = i == Tab;
        QWidget* face = w.Box(w.Txt(w.T(tabs[i]), active, active ? "Accent" : "Muted", 14), active ? "Active" : "Paper",
                              false, 8, 8);
        QAbstractButton* tab = w.Tap(face, [this, i] {
            Tab = i;
            Redraw();
        });
        tab->setAccessibleName(w.T(tabs[i]));
        tab->setObjectName("ContactTab" + QString::number(i));
        tabRow.push_back(tab);
    }
    // Two tabs give "Auto,Auto,*"; the last column holds the empty widget and takes up the
    // remaining width, keeping the tabs together on the left.
    std::string columns;
    for (std::size_t i = 0; i < tabRow.size(); ++i) columns += "Auto,";
    columns += "*";
    tabRow.push_back(new QWidget);
    rows.push_back(w.Columns(columns, tabRow, 4));
    QWidget* form = Form();
    // While a creation is unconfirmed the fields are locked, so the card looked for is the one
    // that was sent. Cancel and the check button stay usable.
    form->setEnabled(!(limited && !edited_ && CreationUnconfirmed));
    rows.push_back(form);
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] { CancelContact(); }, "secondary");
    cancel->setObjectName("CancelContact");
    // A running save comes first, so the button reads "Enregistrement…" even when it is checking
    // an unconfirmed creation.
    const char* saveText = Saving() ? "Enregistrement…" : CreationUnconfirmed ? "Vérifier" : "Enregistrer";
    QAbstractButton* save = w.Cmd(w.T(saveText), [this] { SaveContact(); }, "primary", "check");
    save->setObjectName("SaveContact");
    rows.push_back(w.Columns("*,*", {cancel, save}, 9));
    QWidget* editor = w.Stack(rows, 14);
    editor->setObjectName("ContactEditor");
    editor->setEnabled(!Saving());
    return editor;
}

}  // namespace tarnwick
