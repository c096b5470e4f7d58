/*
 * Builds the panel that settles synchronisation conflicts, one at a time out of the list it is
 * given, with the device's version beside the cloud's. Grouped deletions can be reviewed together,
 * and a contact can be settled property by property. Each answer becomes a ProfileChoice that goes
 * through Submit to the next synchronisation. ConflictIndex outlives a redraw, while open reviews
 * and unfinished picks live in the widgets and their handlers and end with them. Handlers keep
 * their own shared copies of the conflicts, since the caller's list may be gone when a button is
 * pressed.
 */
#include "cloud/ConflictPanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "cloud/DevicePanel.h"
#include "cloud/InboxCloud.h"
#include "contacts/ContactEditor.h"
#include "diagnostics/DiagnosticLog.h"
#include "replication/ContactFamilies.h"
#include "shell/WindowServices.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr int kCloudRoute = 28;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* Wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

// A scroll area over `content` that grows with it up to `most` pixels.
QWidget* Capped(const WindowServices& w, QWidget* content, int most) {
    QScrollArea* area = w.Scroll(content);
    // The minimum height follows the content's size hint at the time of building. With a limit of
    // 148, content of 90 pixels gets a minimum of 90, while content of 400 is held at 148 and
    // scrolls.
    area->setMaximumHeight(most);
    area->setMinimumHeight(std::min(most, content->sizeHint().height()));
    return area;
}

// Text without a line break comes back whole, because find then returns npos and substr takes
// everything.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// Window and cloud are held by reference and must outlive the panel. The contact tables come
// through a function, so the editor is looked up when a card is described and may be absent.
InboxConflictPanel::InboxConflictPanel(WindowServices& window, InboxCloud& cloud,
                                       std::function<const ContactEditor*()> tables)
    : window_(window), cloud_(cloud), tables_(std::move(tables)) {}

void InboxConflictPanel::Redraw() {
    // Navigation runs from a timer, so the user may have left the cloud page by then; another page
    // is not redrawn for it.
    if (window_.Page() == kCloudRoute) window_.Draw();
}

QWidget* InboxConflictPanel::Sides(QWidget* local, QWidget* cloud, int spacing) const {
    // On a phone the two versions stand one above the other with a fixed gap of 8, and the spacing
    // argument applies only to the side-by-side layout.
    return window_.phone() ? window_.Stack({local, cloud}, 8) : window_.Columns("*,*", {local, cloud}, spacing);
}

// The choice is built inside the cloud task and not at the click, so an exception from building it
// is reported through done like any other failure of that task. Every path must call done or hand
// it on, as that is how the task ends.
void InboxConflictPanel::Submit(std::function<ProfileChoice()> build) {
    cloud_.RunCloud(
        [this, build = std::move(build)](CloudDone done) {
            std::optional<ProfileChoice> choice;
            try {
                choice = build();
            } catch (...) {
                return done(std::current_exception());
            }
            // The device may have been removed between the click and this point. The choice then
            // has nothing to apply to and the task ends without an error.
            if (!cloud_.CurrentDevice) return done(nullptr);
            cloud_.SyncCloud(std::nullopt, std::move(choice), std::move(done));
        },
        false);
}

// Returns null for an empty list, so a caller must be ready to get no widget.
QWidget* InboxConflictPanel::ConflictPanel(const std::vector<ProfileConflict>& conflicts) {
    if (conflicts.empty()) return nullptr;
    WindowServices& w = window_;
    const auto later = [&w](std::function<void()> action) {
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto count = static_cast<std::int32_t>(conflicts.size());
    // The list can shrink between two draws as conflicts are settled. With the index at 4 and
    // three conflicts left, it becomes 2, the last one.
    ConflictIndex = std::clamp(ConflictIndex, 0, count - 1);
    const ProfileConflict& conflict = conflicts[static_cast<std::size_t>(ConflictIndex)];
    std::string culture = CultureOf(w.Language());
    // Changes the separator only: a culture written fr_FR reaches Preview as fr-FR.
    std::replace(culture.begin(), culture.end(), '_', '-');
    const ConflictPreview preview =
        conflict.Preview([&w](std::string_view french) { return w.T(french).toStdString(); }, culture);

    std::vector<QWidget*> items;
    // The index counts from zero and the heading from one, so index 1 of 5 reads "Conflit 2 sur
    // 5". A single conflict gets a heading without numbers.
    items.push_back(w.Heading(count == 1 ? w.T("Un conflit à régler")
                                         : Qs(FormatText(w.Language(), "Conflit {0} sur {1}", ConflictIndex + 1, count)),
                              19));
    items.back()->setObjectName(QStringLiteral("ConflictHeading"));
    items.push_back(Wrapped(w.Txt(w.T("Choisissez la version à conserver sur tous vos appareils. Les autres éléments "
                                      "restent synchronisés."),
                                  false, "Muted", 13)));
    items.push_back(Wrapped(w.Heading(Qs(preview.Title), 16)));
    if (conflict.DeletionKind) {
        // Collects the deletions of the same kind that were made on the same side. Deletions in
        // the cloud and on this device stay apart, because one answer for the group must mean the
        // same thing for each member. The current conflict matches itself, so the group is never
        // empty.
        std::vector<ProfileConflict> group;
        for (const ProfileConflict& other : conflicts)
            if (other.DeletionKind == conflict.DeletionKind && other.Local.has_value() == conflict.Local.has_value())
                group.push_back(other);
        items.push_back(DeletionReview(group));
    }
    if (conflict.Combined())
        items.push_back(Wrapped(w.Txt(w.T("Les deux choix conservent les modifications compatibles. Seuls les champs en "
                                          "conflit diffèrent."),
                                      false, "Muted", 13)));
    // Compares the displayed texts, not the data. Two versions can differ in something the preview
    // leaves out, and the user is then told why both cards look the same.
    if (preview.LocalText == preview.RemoteText)
        items.push_back(Wrapped(w.Txt(w.T("Les aperçus sont identiques. Des données non affichées diffèrent. Vous pouvez "
                                          "laisser ce choix en attente."),
                                      false, "Muted", 13)));
    items.push_back(Sides(VersionCard(conflict, true, preview.LocalText), VersionCard(conflict, false, preview.RemoteText),
                          10));
    items.push_back(ContactFieldReview(conflict));
    if (count > 1) {
        QAbstractButton* previous = w.Cmd(w.T("Précédent"), later([this] {
                                              --ConflictIndex;
                                              Redraw();
                                          }),
                                          QStringLiteral("secondary"));
        previous->setObjectName(QStringLiteral("ConflictPrevious"));
        // With three conflicts, index 0 disables this button and index 2 disables the next one. A
        // second click queued before the redraw can still step past an end; the clamp at the top
        // of this method brings the index back.
        previous->setEnabled(ConflictIndex > 0);
        QAbstractButton* next = w.Cmd(w.T("Suivant"), later([this] {
                                          ++ConflictIndex;
                                          Redraw();
                                      }),
                                      QStringLiteral("secondary"));
        next->setObjectName(QStringLiteral("ConflictNext"));
        next->setEnabled(ConflictIndex < count - 1);
        items.push_back(w.Columns("*,*", {InboxDevicePanel::OneLine(previous), InboxDevicePanel::OneLine(next)}, 10));
    }
    QWidget* panel = w.Stack(std::move(items), 10);
    panel->setObjectName(QStringLiteral("CloudConflicts"));
    return panel;
}

// Shows one side of the conflict with the button that keeps it. When the conflict does not allow
// keeping this side, an explanation takes the button's place.
QWidget* InboxConflictPanel::VersionCard(const ProfileConflict& conflict, bool local, const std::string& text) {
    WindowServices& w = window_;
    std::vector<QWidget*> rows{w.Txt(w.T(local ? "Sur cet appareil" : "Dans le Cloud"), true, "Ink", 14)};
    rows.push_back(Capped(w, Wrapped(w.Txt(Qs(text), false, "Ink", 13)), 200));
    const bool allowed = local ? conflict.CanKeepLocal : conflict.CanKeepRemote;
    if (allowed) {
        // A side without a value is the one where the item was deleted, so keeping it means
        // deleting the item everywhere. If Local is empty, the device card asks to confirm the
        // deletion while the cloud card offers to keep the cloud version.
        const bool deleted = !(local ? conflict.Local : conflict.Remote).has_value();
        const QString label = deleted ? w.T("Confirmer la suppression")
                              : local ? InboxDevicePanel::KeepDeviceLabel(w)
                                      : w.T("Garder le Cloud");
        // The argument refers to an element of the caller's list, so the click handler holds a
        // copy that lives as long as the handler or the choice made from it.
        auto item = std::make_shared<const ProfileConflict>(conflict);
        QAbstractButton* keep = w.Cmd(label, [this, &w, item, local] {
            QTimer::singleShot(0, &w.Surface(), [this, item, local] {
                Submit([item, local] { return ProfileChoice{item, local, nullptr, nullptr}; });
            });
        }, QStringLiteral("secondary"));
        keep->setObjectName(local ? QStringLiteral("ConflictKeepLocal") : QStringLiteral("ConflictKeepCloud"));
        rows.push_back(InboxDevicePanel::OneLine(keep));
    } else {
        rows.push_back(Wrapped(w.Txt(w.T("Ce choix risquerait de supprimer un compte, ses accès ou un calendrier."), false,
                                     "Muted", 13)));
    }
    QWidget* card = w.Card({w.Space(w.Stack(std::move(rows), 10), 12, 12)});
    card->setObjectName(local ? QStringLiteral("ConflictLocal") : QStringLiteral("ConflictCloud"));
    return card;
}

// Gives the notice for pending deletions and, from two items on, a review that answers for all of
// them at once. The review has three parts, the list and two questions, of which one is shown at a
// time.
QWidget* InboxConflictPanel::DeletionReview(const std::vector<ProfileConflict>& group) {
    WindowServices& w = window_;
    if (group.empty()) return nullptr;
    // The first member speaks for all, which holds because the caller groups conflicts by the side
    // that still has the item.
    const bool localHeld = group.front().Local.has_value();
    std::vector<QWidget*> items{Wrapped(w.Txt(
        w.T(localHeld ? "Suppressions dans le Cloud en attente de confirmation. Cet appareil conserve les originaux."
                      : "Suppressions sur cet appareil en attente de confirmation. Le Cloud conserve les originaux."),
        true, "Ink", 14))};
    // A single deletion needs only the notice, since the two version cards already offer both
    // answers.
    if (group.size() < 2) return w.Stack(std::move(items), 8);

    const auto size = static_cast<std::int64_t>(group.size());
    auto refs = std::make_shared<std::vector<ConflictRef>>();
    std::string lines;
    for (const ProfileConflict& c : group) {
        refs->push_back(std::make_shared<const ProfileConflict>(c));
        const ConflictPreview p = c.Preview([&w](std::string_view french) { return w.T(french).toStdString(); });
        if (!lines.empty()) lines += '\n';
        // The title line is taken from the side that still holds the item, as the other side has
        // nothing to name. Three deletions give three lines.
        lines += FirstLine(c.Local ? p.LocalText : p.RemoteText);
    }
    // The list with its two actions and the two questions are all made with the page, so the page's
    // styling reaches them; opening the review or answering only changes which part shows.
    QLabel* list = Wrapped(w.Txt(Qs(lines), false, "Ink", 13));
    list->setObjectName(QStringLiteral("DeletionItems"));
    QWidget* listPart = w.Stack({Capped(w, list, 148)}, 8);
    QWidget* restoreQuestion = nullptr;
    QWidget* dropQuestion = nullptr;
    QWidget* hidden = w.Stack({}, 8);
    hidden->setObjectName(QStringLiteral("DeletionList"));
    hidden->hide();
    // Guarded pointers turn null when the page is rebuilt and its widgets are deleted. The
    // handlers below test them before use.
    QPointer<QWidget> stack(hidden), shownList(listPart);
    auto questions = std::make_shared<std::pair<QPointer<QWidget>, QPointer<QWidget>>>();
    // Builds one of the two questions, hidden at first. Confirming sends the whole group as one
    // choice, so the items are restored or deleted in a single synchronisation.
    const auto question = [this, &w, stack, refs, size](bool restore) {
        QLabel* text = Wrapped(w.Txt(Qs(FormatText(w.Language(),
                                                   restore ? "Restaurer ces {0} éléments sur tous les appareils ?"
                                                           : "Propager ces {0} suppressions à tous les appareils ?",
                                                   size)),
                                     true, "Ink", 14));
        text->setObjectName(QStringLiteral("DeletionQuestion"));
        // Hides the whole review and not just the question; the next opening starts from the list
        // again.
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [stack] { if (stack) stack->hide(); }, QStringLiteral("secondary"));
        cancel->setObjectName(QStringLiteral("CancelDeletions"));
        QAbstractButton* confirm = w.Cmd(w.T(restore ? "Restaurer" : "Supprimer"), [this, &w, refs, restore] {
            QTimer::singleShot(0, &w.Surface(), [this, refs, restore] {
                Submit([refs, restore] { return ProfileChoice::ForDeletions(*refs, restore); });
            });
        }, QStringLiteral("secondary"));
        confirm->setObjectName(restore ? QStringLiteral("ConfirmRestore") : QStringLiteral("ConfirmDeletions"));
        QWidget* part = w.Stack({text, w.Columns("*,*", {InboxDevicePanel::OneLine(cancel), InboxDevicePanel::OneLine(confirm)}, 8)}, 8);
        part->hide();
        return part;
    };
    restoreQuestion = question(true);
    dropQuestion = question(false);
    questions->first = restoreQuestion;
    questions->second = dropQuestion;
    // Swaps the list for one question. Passing true shows the restore question and hides the
    // deletion one, and false does the reverse.
    const auto ask = [shownList, questions](bool restore) {
        if (shownList) shownList->hide();
        if (questions->first) questions->first->setVisible(restore);
        if (questions->second) questions->second->setVisible(!restore);
    };
    QAbstractButton* restore = w.Cmd(w.T("Restaurer"), [ask] { ask(true); }, QStringLiteral("secondary"));
    restore->setObjectName(QStringLiteral("RestoreDeletions"));
    QAbstractButton* drop = w.Cmd(w.T("Supprimer…"), [ask] { ask(false); }, QStringLiteral("secondary"));
    drop->setObjectName(QStringLiteral("DropDeletions"));
    listPart->layout()->addWidget(w.Columns("*,*", {InboxDevicePanel::OneLine(restore), InboxDevicePanel::OneLine(drop)}, 8));
    for (QWidget* part : {listPart, restoreQuestion, dropQuestion}) hidden->layout()->addWidget(part);
    // Puts the list back and hides both questions, so a review closed in the middle of a question
    // does not open on it later.
    const auto open = [shownList, questions] {
        if (shownList) shownList->show();
        if (questions->first) questions->first->hide();
        if (questions->second) questions->second->hide();
    };
    // Only the kind "event" gets the wording for events; a group of any other kind is described as
    // contacts.
    const bool events = group.front().DeletionKind == "event";
    QAbstractButton* review = w.Cmd(
        Qs(FormatText(w.Language(), events ? "Examiner les {0} événements" : "Examiner les {0} contacts", size)),
        [stack, open] {
            // The same button opens and closes the review. The parts are reset before the
            // container is shown, so no stale question appears for a moment.
            if (!stack) return;
            if (stack->isVisible()) return stack->hide();
            open();
            stack->show();
        },
        QStringLiteral("secondary"));
    review->setObjectName(QStringLiteral("ReviewDeletions"));
    items.push_back(InboxDevicePanel::OneLine(review));
    items.push_back(hidden);
    return w.Stack(std::move(items), 8);
}

// The table keeps the French texts and translates at each call, so a change of language takes
// effect at the next draw. A family that is not listed is shown under its own name.
QString InboxConflictPanel::PropertyLabel(const std::string& family) const {
    static const std::vector<std::pair<const char*, const char*>> kLabels{
        {"N", "Nom"},           {"ADR", "Adresse"},    {"ORG", "Entreprise"}, {"TEL", "Téléphone"},
        {"URL", "Site web"},    {"BDAY", "Anniversaire"}, {"IMPP", "Messagerie"}, {"NOTE", "Notes"},
        {"ROLE", "Rôle"},       {"EMAIL", "Adresse e-mail"}, {"TITLE", "Fonction"}, {"NICKNAME", "Surnom"}};
    for (const auto& [name, label] : kLabels)
        if (family == name) return window_.T(label);
    return Qs(family);
}

// Writes a card as one line per filled field, in the form "type · label · value", leaving out the
// type or the label when there is none. ContactFieldReview also compares these texts to see
// whether the user could tell two versions apart.
QString InboxConflictPanel::DescribeCard(const ContactCard& card) const {
    // Without an editor both tables stay empty and the lines lose their field labels, but the
    // values are still shown.
    const ContactEditor* editor = tables_ ? tables_() : nullptr;
    std::vector<ContactFieldLabel> named, postal;
    if (editor) {
        named = editor->IdentityFields();
        for (ContactFieldLabel& entry : editor->WorkFields()) named.push_back(std::move(entry));
        postal = editor->PostalFields();
    }
    // The result points into the table that was searched. It stays valid because neither table is
    // changed after this point.
    const auto find = [](const std::vector<ContactFieldLabel>& table, std::string_view key) -> const QString* {
        for (const ContactFieldLabel& entry : table)
            if (entry.Key == key) return &entry.Label;
        return nullptr;
    };
    QStringList lines;
    for (const auto& [key, value] : *card.Fields) {
        // Keys containing a colon and fields without a value give no line. A card made up only of
        // these is reported as deleted by the fallback at the end.
        if (key.find(':') != std::string::npos || value.empty()) continue;
        const QString* label = find(named, key);
        const std::size_t dot = key.rfind('.');
        // An address part that has no label under its full key is looked up by its component, the
        // text after the last dot: a key shaped a.b.c is searched as "c", while its type below
        // comes from "a".
        if (!label && dot != std::string::npos && ContactFamilies::Family(key) == "ADR")
            label = find(postal, std::string_view(key).substr(dot + 1));
        QString line;
        // The type ("Mobile", "Personnel" ...) belongs to the property instance, the key before any component.
        const std::string type = card.Label(std::string_view(key).substr(0, key.find('.')));
        if (!type.empty()) line += window_.T(type) + QStringLiteral(" · ");
        if (label) line += *label + QStringLiteral(" · ");
        lines.push_back(line + Qs(value));
    }
    return lines.isEmpty() ? window_.T("Supprimé sur cette version") : lines.join(QLatin1Char('\n'));
}

// Offers a choice for each property of a contact that exists on both sides. It returns null
// whenever such a choice would be impossible or add nothing, and the version cards remain the way
// to answer.
QWidget* InboxConflictPanel::ContactFieldReview(const ProfileConflict& conflict) {
    if (!conflict.IsContact || !conflict.Local || !conflict.Remote) return nullptr;
    WindowServices& w = window_;
    std::vector<ContactDifference> differences;
    try {
        differences = conflict.ContactDifferences();
    } catch (...) {
        // An unreadable card can only be taken whole, from the version cards.
        w.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        return nullptr;
    }
    // With a single difference, choosing by property would give the same two answers as the
    // version cards.
    if (differences.size() < 2) return nullptr;
    std::vector<std::pair<QString, QString>> described;
    for (const ContactDifference& d : differences) {
        described.emplace_back(DescribeCard(d.Local), DescribeCard(d.Cloud));
        // One pair that reads the same is enough to give up the whole review: the user could not
        // choose between the two texts, yet saving requires an answer for each property.
        if (described.back().first == described.back().second) return nullptr;
    }

    // Maps each property family to true for the device and false for the cloud. The handlers share
    // it and use its size as the count of answers, which relies on each difference having a family
    // of its own.
    auto choices = std::make_shared<FamilySelection>();
    const std::size_t needed = differences.size();
    QWidget* review = w.Stack({}, 12);
    review->setObjectName(QStringLiteral("ContactFieldReview"));
    review->hide();
    QAbstractButton* save = nullptr;
    std::vector<QComboBox*> picks;
    const auto side = [&w](const char* caption, const QString& text) {
        return w.Stack({Wrapped(w.Txt(w.T(caption), true, "Muted", 13)),
                        Capped(w, Wrapped(w.Txt(text, false, "Ink", 14)), 112)},
                       4);
    };
    for (std::size_t i = 0; i < differences.size(); ++i) {
        const std::string family = differences[i].Family;
        const QString label = PropertyLabel(family);
        // Entry 0 is a prompt and not an answer, so neither side is preselected and the user has
        // to decide each property.
        QComboBox* pick = w.Pick({w.T("Sélectionner"), w.T("Sur cet appareil"), w.T("Dans le Cloud")}, 0, {});
        pick->setObjectName(QStringLiteral("ContactChoice") + Qs(family));
        pick->setAccessibleName(label);
        picks.push_back(pick);
        QWidget* body = w.Stack({w.Heading(label, 15),
                                 Sides(side("Sur cet appareil", described[i].first), side("Dans le Cloud", described[i].second),
                                       12),
                                 pick},
                                9);
        review->layout()->addWidget(w.Box(body, "Side", true, 12, 13));
    }
    save = w.Cmd(w.T("Enregistrer mes choix"), {}, QStringLiteral("primary"));
    save->setObjectName(QStringLiteral("ApplyContactChoices"));
    // Stays disabled until every property has an answer. The click handler is connected further
    // down, once the shared choices and the conflict copy exist.
    save->setEnabled(false);
    review->layout()->addWidget(InboxDevicePanel::OneLine(save));
    QPointer<QAbstractButton> saving(save);
    for (std::size_t i = 0; i < picks.size(); ++i)
        QObject::connect(picks[i], &QComboBox::currentIndexChanged, picks[i],
                         [choices, saving, needed, family = differences[i].Family](int index) {
                             // Entry 1 stores true and entry 2 stores false; going back to the
                             // prompt removes the answer. With three differences, two answers
                             // leave the button disabled, the third enables it, and resetting any
                             // of them disables it again.
                             if (index == 1 || index == 2)
                                 (*choices)[family] = index == 1;
                             else
                                 choices->erase(family);
                             if (saving) saving->setEnabled(choices->size() == needed);
                         });
    auto item = std::make_shared<const ProfileConflict>(conflict);
    QObject::connect(save, &QAbstractButton::clicked, save, [this, &w, choices, needed, item] {
        // The count is tested again at the click, so an incomplete selection is not submitted
        // whatever state the button is in.
        if (choices->size() != needed) return;
        // A copy is taken at the click, so a pick changed before the timer fires does not alter
        // what is sent.
        const FamilySelection chosen = *choices;
        QTimer::singleShot(0, &w.Surface(), [this, item, chosen] {
            Submit([item, chosen] { return ProfileChoice::ForContact(item, chosen); });
        });
    });
    QPointer<QWidget> shown(review);
    // Hiding the review keeps its widgets and the picks made so far, so opening it again continues
    // where the user stopped.
    QAbstractButton* toggle = w.Cmd(w.T("Choisir champ par champ"), [shown] {
        if (shown) shown->setVisible(!shown->isVisible());
    }, QStringLiteral("secondary"));
    toggle->setObjectName(QStringLiteral("ChooseContactFields"));
    return w.Stack({InboxDevicePanel::OneLine(toggle), review}, 10);
}

}  // namespace tarnwick
