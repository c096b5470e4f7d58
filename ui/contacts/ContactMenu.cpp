/*
 * Builds the context menu and the side summary for the selected contact rows, and carries out the
 * favourites and call commands itself. Both views work out from the rows, the writable books and
 * the job state which commands apply, then hand the chosen one to a function held in the features
 * bundle. Menu actions keep their own copy of the rows and check, when clicked, that those rows
 * are still listed. Star changes go to the store first, then into the shared person list, and end
 * with a redraw of the page.
 */
#include "contacts/ContactMenu.h"

#include <QAction>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <map>
#include <source_location>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "calendar/CalendarSources.h"
#include "contacts/ContactEditor.h"
#include "contacts/InboxContacts.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "shell/Symbols.h"
#include "shell/WindowServices.h"
#include "sidebar/FolderRowsView.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

constexpr const char* kChanged = "La sélection a changé. Sélectionnez de nouveau les fiches.";
constexpr const char* kStarsFailed = "Impossible de mémoriser les favoris.";
constexpr const char* kCallFailed = "Impossible de lancer l’appel. Vérifiez l’application par défaut pour les liens tel:.";
constexpr int kIconSize = 17;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The symbol's path comes as a view, so its length is passed along with the pointer; nothing here
// relies on a terminating null.
QIcon MenuIcon(std::string_view name, const QColor& color) {
    const std::string_view path = Symbols::Path(name);
    return QIcon(FolderRowsView::Glyph(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), color,
                                       kIconSize, 2));
}

}  // namespace

// Functions in the bundle may be unset. For history, merging and following, the item is then left
// out; for writing a message, moving, copying, exporting and deleting, the item still appears but
// choosing it does nothing.
ContactMenu::ContactMenu(Features features) : f_(std::move(features)) {}

// Both hooks capture this object, so it must live as long as the contacts page can call them.
void ContactMenu::AttachContactMenu() {
    f_.contacts.hooks.ContactOptions = [this](QMenu& menu, const std::vector<Person>& rows) {
        const QColor muted = f_.window.Paint("Muted");
        // The options are taken by non-const reference from a temporary list that lives until the
        // loop ends, which lets each action be moved into its connection below.
        for (ContactOption& option : ContactOptions(rows)) {
            if (option.Separator()) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(MenuIcon(option.Icon, muted), option.Label);
            action->setEnabled(option.Enabled);
            // The menu is the connection's context, so the action can no longer fire once the menu
            // is destroyed.
            QObject::connect(action, &QAction::triggered, &menu, std::move(option.Action));
        }
    };
    f_.contacts.hooks.SelectionSummary = [this](const std::vector<Person>& chosen) { return SelectionSummary(chosen); };
}

// Gate for the commands that change data: a bound and present store, no running job and no contact
// being saved. It is evaluated when the menu is built, not again on the click.
bool ContactMenu::CanAct() const {
    return f_.window.StoreBound() && f_.window.Store() && !f_.jobs.ActiveJob() && !f_.jobs.SavingContact;
}

std::vector<int> ContactMenu::WritableSources() const {
    const WindowServices& w = f_.window;
    const CalendarSources sources(f_.services.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    return f_.services.Sources().WritableSources(sources.Shown(), w.Accounts());
}

// True as soon as one row can go to a writable book other than its own. With all rows in book 3,
// writable books {3} give false and {3, 5} give true; rows from 3 and 5 with only {3} writable
// also give true, because of the row from 5.
bool ContactMenu::CanCopy(const std::vector<Person>& rows, const std::vector<int>& writable) const {
    return std::any_of(writable.begin(), writable.end(), [&](int source) {
        return std::any_of(rows.begin(), rows.end(), [source](const Person& row) { return ContactKey(row).second != source; });
    });
}

std::vector<ContactOption> ContactMenu::ContactOptions(const std::vector<Person>& rows) {
    WindowServices& w = f_.window;
    ContactEditor& editor = f_.contacts.Editor();
    // The rows may leave the person list while the menu is open (a sync rebuilt it): an item acts only
    // on rows that are still there.
    const std::source_location here = std::source_location::current();
    // Wraps an action so that a single missing row cancels it for the whole selection with a
    // notice. The rows are captured by value because the closure outlives the caller's list, and
    // the source location is taken once outside so that every such notice reports the same place.
    const auto guarded = [this, rows, here](std::function<void()> action) {
        return [this, rows, here, action = std::move(action)] {
            if (!std::all_of(rows.begin(), rows.end(), [this](const Person& row) { return f_.services.Listed(row); }))
                return f_.window.Notify(kChanged, true, here);
            action();
        };
    };
    const bool can = CanAct();
    const bool one = rows.size() == 1, two = rows.size() == 2;
    std::vector<ContactOption> items;
    const auto add = [&](const char* label, const char* icon, bool enabled, std::function<void()> action) {
        items.push_back(ContactOption{w.T(label), icon, enabled, guarded(std::move(action))});
    };

    // Only a local row, one without an account but with a local id, can offer its history.
    if (one && !rows[0].Account && rows[0].LocalId && f_.hasHistory && f_.hasHistory() && f_.showHistory) {
        const Person row = rows[0];
        add("Historique Cloud…", "clock", can,
            [this, row] { f_.showHistory(*row.LocalId, Qs(row.Data().Display())); });
    }
    if (one) {
        const Person row = rows[0];
        // A row of an account also needs a card with a URL to be editable; a local row has no such
        // condition.
        add("Modifier", "pen", editor.CanEditContact(row) && (!row.Account || (row.Card && row.Card->Url)),
            [this, row] {
                // The editor takes a position in the person list, so it is looked up at the click:
                // the list may have been rebuilt since the menu opened, and an earlier index could
                // point at another person.
                const std::vector<Person>& people = f_.contacts.People();
                f_.contacts.Editor().EditPerson(static_cast<int>(std::find(people.begin(), people.end(), row) - people.begin()));
            });
        const std::string address = row.Data().Get("EMAIL");
        add("Écrire un message", "mail", IsBareMailAddress(address), [this, address, account = row.Account] {
            if (f_.writeMessage) f_.writeMessage(Qs(address), account);
        });
    }
    // With two rows the merge item stays visible but disabled when either cannot be merged,
    // whereas the following item below appears only if the two rows really form a pair.
    if (two && f_.canMerge && f_.reviewContacts)
        add("Fusionner…", "user", can && f_.canMerge(rows[0]) && f_.canMerge(rows[1]), [this, rows] { f_.reviewContacts(rows); });
    if (two && can && f_.contactPair && f_.confirmReplication && f_.contactPair(rows[0], rows[1]))
        add("Suivre les coordonnées…", "folder", true, [this, rows] { f_.confirmReplication(rows); });
    // One item per followed pair, so a card that takes part in two pairs gets two items with the
    // same label, each ending its own pair.
    if (one && can && rows[0].Account && f_.followRules && f_.endReplication)
        for (const ContactReplication& rule : f_.followRules(rows[0]))
            add("Arrêter le suivi", "folder", true, [this, rule] { f_.endReplication(rule); });
    // The command removes stars only when every row has one. With two of three rows starred it
    // reads "Ajouter aux favoris" and only the third row is changed.
    const bool starred = std::all_of(rows.begin(), rows.end(), [](const Person& row) { return row.Star; });
    add(starred ? "Retirer des favoris" : "Ajouter aux favoris", "star", can,
        [this, rows, starred] { SetContactStars(rows, !starred); });
    items.push_back({});

    const std::vector<int> writable = WritableSources();
    const bool writes = std::all_of(rows.begin(), rows.end(), [&](const Person& row) { return editor.CanWriteContact(row); });
    // Moving requires write access to every row and a second writable book to go to. Copying,
    // below, leaves the rows in place and so does not ask for write access to them. The flag given
    // to confirmMove tells the two apart: false moves, true copies.
    add("Déplacer vers…", "folder", can && writes && writable.size() > 1, [this, rows] {
        if (f_.confirmMove) f_.confirmMove(rows, false);
    });
    add("Copier les coordonnées…", "folder", can && CanCopy(rows, writable), [this, rows] {
        if (f_.confirmMove) f_.confirmMove(rows, true);
    });
    // Exporting stays enabled even while a job is running or a contact is being saved.
    add("Exporter en vCard…", "download", true, [this, rows] {
        if (f_.exportCards) f_.exportCards(rows);
    });
    items.push_back({});

    // Built without the add helper because the label may carry a count, so the guard has to be
    // applied explicitly here.
    items.push_back(ContactOption{
        one ? w.T("Supprimer…") : Qs(FormatText(w.Language(), "Supprimer les {0} contacts…", static_cast<int>(rows.size()))),
        "trash", can && writes, guarded([this, rows] {
            if (f_.confirmDeletion) f_.confirmDeletion(rows);
        })});
    return items;
}

QWidget* ContactMenu::SelectionSummary(const std::vector<Person>& chosen) {
    WindowServices& w = f_.window;
    if (chosen.empty()) {
        // The empty state carries the same object name as the filled summary, so a lookup by name
        // finds either one.
        QLabel* empty = w.Txt(w.T("Sélectionnez les contacts à traiter."), false, "Muted", 15);
        empty->setObjectName("ContactSelectionSummary");
        empty->setAlignment(Qt::AlignCenter);
        return w.Mid(empty);
    }
    const CalendarSources sources(f_.services.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    std::vector<QWidget*> parts;
    const int count = static_cast<int>(chosen.size());
    QLabel* heading = w.Heading(count == 1 ? w.T("1 contact sélectionné")
                                           : Qs(FormatText(w.Language(), "{0} contacts sélectionnés", count)),
                                21);
    heading->setObjectName("SummaryHeading");
    parts.push_back(heading);

    // The books in the order they first come among the chosen rows.
    std::vector<std::pair<int, int>> books;
    // Counts the rows per book: rows from books 4, 2, 4 give (4, 2) and (2, 1).
    for (const Person& row : chosen) {
        const auto at = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b.first == row.Source(); });
        if (at == books.end()) books.emplace_back(row.Source(), 1);
        else ++at->second;
    }
    for (const auto& [source, rows] : books) {
        QLabel* name = w.Txt(sources.SourceName(source), false, "Ink", 14);
        QLabel* number = w.Txt(QString::number(rows), true, "Ink", 15);
        // Only the vertical part of the alignment is replaced; the horizontal part each label
        // already had is kept.
        for (QLabel* text : {name, number}) text->setAlignment((text->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
        number->setObjectName("SummaryCount");
        QWidget* line = w.Columns("Auto,*,Auto", {f_.contacts.SourceDot(sources.Tint(source)), name, number}, 10);
        line->setObjectName("SummarySource" + QString::number(source));
        parts.push_back(line);
    }

    ContactEditor& editor = f_.contacts.Editor();
    const std::vector<int> writable = WritableSources();
    const bool writes = std::all_of(chosen.begin(), chosen.end(), [&](const Person& row) { return editor.CanWriteContact(row); });
    // Unlike in the menu, a command that does not apply is left out here rather than shown
    // disabled.
    const auto command = [&](const char* text, const char* icon, const char* name, std::function<void()> action) {
        QAbstractButton* button = w.Cmd(w.T(text), std::move(action), "secondary", icon);
        button->setObjectName(name);
        parts.push_back(button);
    };
    if (count == 2 && f_.canMerge && f_.reviewContacts && f_.canMerge(chosen[0]) && f_.canMerge(chosen[1]))
        command("Fusionner…", "user", "SummaryMerge", [this, chosen] { f_.reviewContacts(chosen); });
    if (writable.size() > 1 && writes)
        command("Déplacer vers…", "folder", "SummaryMove", [this, chosen] {
            if (f_.confirmMove) f_.confirmMove(chosen, false);
        });
    if (CanCopy(chosen, writable))
        command("Copier les coordonnées…", "folder", "SummaryCopy", [this, chosen] {
            if (f_.confirmMove) f_.confirmMove(chosen, true);
        });
    if (writes)
        command("Supprimer la sélection", "trash", "SummaryDelete", [this, chosen] {
            if (f_.confirmDeletion) f_.confirmDeletion(chosen);
        });
    parts.push_back(w.Txt(w.T("Ctrl + clic pour choisir plusieurs fiches, Maj + clic pour une plage."), false, "Muted", 13));

    QWidget* summary = w.Stack(parts, 16);
    summary->setObjectName("ContactSelectionSummary");
    // Kept at the top of the pane at its own height.
    return w.Scroll(w.Bands("Auto,*", {w.Space(summary, 24, 26), new QWidget}));
}

// If the book of any row is busy, nothing is changed for any of them.
void ContactMenu::SetContactStars(const std::vector<Person>& rows, bool value) {
    for (const Person& row : rows)
        if (f_.jobs.BusySource(row.Source(), organizer::kBooks)) return;
    const auto& store = f_.window.Store();
    std::vector<Person>& people = f_.contacts.People();
    try {
        for (const Person& row : rows) {
            if (row.Star == value) continue;
            // The rows passed in are copies, so the matching entry of the page's own list has to
            // be found and updated; a row that has left the list is skipped.
            const auto at = std::find(people.begin(), people.end(), row);
            if (at == people.end()) continue;
            if (!store) continue;
            // The star of an account's card is stored under its account and URL, while a local
            // contact is saved again whole with the new star.
            if (row.Account && row.Card && row.Card->Url) store->SetFavoriteContact(*row.Account, *row.Card->Url, value);
            else if (f_.window.StoreBound() && row.LocalId) store->SaveLocalContact(*row.LocalId, row.Data(), value);
            else continue;
            // Set only after the store call has returned, so a throw leaves the list showing the
            // old star for that row.
            at->Star = value;
        }
    } catch (const Exception&) {
        // A failure stops the loop, but rows handled before it keep their new star; the redraw
        // below runs in both cases and shows them.
        f_.window.Notify(kStarsFailed, true);
    }
    Redraw();
}

void ContactMenu::CallContact(const QString& link) {
    const std::source_location here = std::source_location::current();
    QWidget& surface = f_.window.Surface();
    // After the event that asked for it: the menu or the button is done by then.
    QTimer::singleShot(0, &surface, [this, link, here, &surface] {
        bool opened = false;
        try {
            // When openLink is set it takes the place of the desktop's link handler.
            if (openLink) opened = openLink(link);
            else opened = surface.window() && QDesktopServices::openUrl(QUrl(link));
        } catch (const std::exception&) {
            // An exception counts as a link that did not open, so both kinds of failure end in the
            // same notice.
            opened = false;
        }
        if (!opened) f_.window.Notify(kCallFailed, true, here);
    });
}

void ContactMenu::Redraw() {
    // The page is filtered again rather than rebuilt, so that a multiple selection stays chosen.
    f_.contacts.Refilter();
    f_.contacts.RebuildNavigation();
}

}  // namespace tarnwick
