/*
 * Creates a local calendar or edits an existing one, from the modal dialog to the updated page.
 * EditCalendar works on a copy of the calendar table, collects the names the dialog must refuse
 * and picks a starting colour. CalendarDialog keeps the chosen colour in color_, which both the
 * swatches and the caller read, and checks the name at each change of text. Once accepted, the
 * values are copied out and saved in the background; the page's table changes only after the save
 * succeeds. Every way out of EditCalendar ends in the same finish function.
 */
#include "calendar/CalendarEditor.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "calendar/CalendarSources.h"
#include "layout/EmptyLayout.h"
#include "layout/WrapPanel.h"
#include "onboarding/AccountPalette.h"
#include "shell/Background.h"
#include "shell/CalendarView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxFolderTree.h"
#include "store/AccountCache.h"

namespace tarnwick {

namespace {

constexpr int kMaxName = 64;

// Compares the texts, not parsed colours: "#2563eb" equals "#2563EB", but a short form such as
// "#abc" does not equal "#aabbcc".
bool SameColor(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

const char* Title(bool editing) { return editing ? "Modifier le calendrier local" : "Nouveau calendrier local"; }

}  // namespace

std::vector<CalendarColor> CalendarEditor::Choices(const std::string& current) {
    std::vector<CalendarColor> choices;
    for (const auto& [label, color] : InboxFolderTree::Colors())
        if (color) choices.emplace_back(label, color);
    // The colour doubles as its own label; Swatches recognises the equal pair and leaves that
    // label untranslated.
    if (std::none_of(choices.begin(), choices.end(), [&](const CalendarColor& c) { return SameColor(c.second, current); }))
        choices.emplace_back(current, current);
    return choices;
}

// Goes by the count alone, not by which colours are in use. With eight palette colours,
// Choices("") has nine entries and the divisor is 8: locals 7 gives the last colour, locals 8
// starts again at the first.
std::string CalendarEditor::NewColor(std::size_t locals) {
    const auto choices = Choices("");
    // The last choice is the empty colour Choices added for "".
    return choices[locals % (choices.size() - 1)].second;
}

CalendarDialog::CalendarDialog(WindowServices& window, bool editing, const QString& name, std::string color,
                               std::vector<QString> taken, QWidget* parent)
    : QDialog(parent), window_(window), color_(std::move(color)), taken_(std::move(taken)) {
    const auto theme = [&window](std::string_view key) { return window.ThemeColor(key).name(); };
    setWindowTitle(window.T(Title(editing)));
    setObjectName("CalendarDialog");
    setStyleSheet(QString("#CalendarDialog{background:%1;}").arg(theme("Paper")));
    setFixedWidth(410);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);
    auto* heading = new QLabel(window.T(Title(editing)));
    heading->setStyleSheet(QString("font-size:20px;color:%1;").arg(theme("Ink")));
    layout->addWidget(heading);
    layout->addWidget(window.Txt(window.T("Nom"), true, "Ink", 13));
    name_ = window.Input(name, {}, window.T("Ex. Famille"));
    name_->setObjectName("CalendarName");
    name_->setAccessibleName(window.T("Nom"));
    name_->setMaxLength(kMaxName);
    layout->addWidget(name_);
    layout->addWidget(window.Txt(window.T("Couleur"), true, "Ink", 13));
    swatches_ = new QWidget;
    swatches_->setObjectName("CalendarColors");
    // The inner width of the dialog: 410 less the two margins of 22. Swatches measures the wrapped
    // rows at this width.
    swatches_->setMaximumWidth(366);
    new WrapLayout(swatches_);
    layout->addWidget(swatches_);
    status_ = new QLabel;
    status_->setObjectName("CalendarStatus");
    status_->setWordWrap(true);
    status_->setStyleSheet(QString("font-size:13px;font-weight:400;color:%1;").arg(theme("Muted")));
    layout->addWidget(status_);

    auto* actions = new QGridLayout;
    actions->setHorizontalSpacing(10);
    QAbstractButton* cancel = window.DialogButton(window.T("Annuler"), [this] { reject(); }, {}, false);
    QAbstractButton* save = window.DialogButton(window.T(editing ? "Enregistrer" : "Créer"), [this] { accept(); }, "check", false);
    save->setObjectName("SaveCalendar");
    save_ = save;
    actions->addWidget(cancel, 0, 0);
    actions->addWidget(save, 0, 1);
    actions->setColumnStretch(0, 1);
    actions->setColumnStretch(1, 1);
    layout->addLayout(actions);
    // Connected after the field has its initial text, hence the explicit Check() below. Check uses
    // save_ and status_, so both must exist by now.
    connect(name_, &QLineEdit::textChanged, this, [this] { Check(); });
    Swatches();
    Check();
    // Comes after Swatches(), which sets the minimum height that this size hint has to include.
    setFixedHeight(sizeHint().height());
    // Runs once the event loop turns, which is after the constructor. With name_ as context, the
    // call is dropped if the field is destroyed first.
    QTimer::singleShot(0, name_, [field = name_] { field->setFocus(); });
}

// Trimmed here, so the check and the caller see the same text and a name made of spaces counts as
// empty.
QString CalendarDialog::Name() const { return name_->text().trimmed(); }

void CalendarDialog::Swatches() {
    EmptyLayout(swatches_->layout());
    for (const auto& [label, color] : CalendarEditor::Choices(color_)) {
        // A skipped colour has no swatch but stays in color_, so it is returned unchanged unless
        // another is picked.
        if (!AccountPalette::Drawable(color)) continue;
        const bool current = SameColor(color, color_);
        // The blank widget takes the place of the tick, so selected and unselected swatches have
        // the same layout.
        QWidget* mark = current ? window_.Icon("check", AccountPalette::SwatchInk(color), 18) : new QWidget;
        mark->setFixedSize(18, 18);
        QWidget* box = window_.Box(mark, color, false, 9, 18);
        box->setFixedSize(36, 36);
        box->layout()->setAlignment(mark, Qt::AlignCenter);
        QAbstractButton* tap = window_.Tap(box, [this, color] {
            color_ = color;
            // Rebuilt after the click has been handled: the clicked swatch is among those replaced.
            QTimer::singleShot(0, this, [this] { Swatches(); });
        });
        // Drops the leading "#": "#2563EB" gives "CalendarColor2563EB".
        tap->setObjectName("CalendarColor" + QString::fromStdString(color).mid(1));
        tap->setAccessibleName(label == color ? QString::fromStdString(label) : window_.T(label));
        tap->setProperty("selected", current);
        // 4 units of margin around the 36-unit round swatch.
        tap->setFixedSize(44, 44);
        tap->layout()->setAlignment(box, Qt::AlignCenter);
        swatches_->layout()->addWidget(tap);
    }
    // The dialog's height is fixed from its content: the wrapped rows must count in it.
    swatches_->setMinimumHeight(swatches_->layout()->heightForWidth(swatches_->maximumWidth()));
}

// An empty name disables saving without a message of its own. The edited calendar's names are not
// in taken_, so keeping its name is accepted.
void CalendarDialog::Check() {
    const QString name = Name();
    const bool taken = !name.isEmpty() && std::any_of(taken_.begin(), taken_.end(), [&](const QString& other) {
        return other.compare(name, Qt::CaseInsensitive) == 0;
    });
    save_->setEnabled(!name.isEmpty() && !taken);
    status_->setText(window_.T(taken ? "Ce nom est déjà utilisé." : "Ce calendrier reste sur ce PC."));
}

CalendarEditor::CalendarEditor(WindowServices& window, CalendarView& calendar) : window_(window), calendar_(calendar) {
    runDialog = [](CalendarDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

void CalendarEditor::EditCalendar(std::optional<int> id, std::function<void()> done) {
    // Holds its own copy of done, because the save callbacks run after this call has returned.
    const auto finish = [done] {
        if (done) done();
    };
    const auto store = window_.Store();
    if (!store || !window_.Surface().window()) return finish();
    const std::vector<LocalCalendar> locals = calendar_.LocalCalendarTable;
    const auto sources = calendar_.Sources();
    std::optional<LocalCalendar> seen;
    std::vector<QString> taken;
    for (const LocalCalendar& c : locals) {
        if (id && c.Id == *id) {
            seen = c;
            continue;
        }
        taken.push_back(QString::fromStdString(c.Name));
        taken.push_back(sources.CalendarName(c.Id));
    }
    // The default calendar may be missing from a table read before its row came back.
    if (id && !seen && *id == -1) seen = LocalCalendar{-1, "Sur ce PC", "#2563EB"};
    // An id that is not in the table ends here, before any dialog opens.
    if (id && !seen) return finish();
    const QString shown = id ? sources.CalendarName(*id) : QString();
    const std::string color = seen ? seen->Color : NewColor(locals.size());
    CalendarDialog dialog(window_, id.has_value(), shown, color, std::move(taken), &window_.Surface());
    if (!runDialog(dialog)) return finish();
    std::string name = dialog.Name().toStdString();
    // The default calendar keeps its language-neutral stored name while its shown name is unchanged.
    if (id == -1 && seen && dialog.Name() == shown) name = seen->Name;
    // Copied out because the dialog lives on this stack frame, while the save may outlast it.
    const std::string chosen = dialog.Color();
    const bool editing = id.has_value();
    // The worker uses only captured copies. The two callbacks use this, so the editor must still
    // exist when they run.
    RunInBackground<std::int32_t>(
        &window_.Surface(), [store, seen, name, chosen] { return store->SaveCalendar(seen, name, chosen); },
        [this, editing, name, chosen, finish](std::int32_t saved) {
            auto& table = calendar_.LocalCalendarTable;
            // Looked up again by the saved id, as the table may have changed since it was copied.
            // A known id is replaced in place; a new one, or a default calendar whose row was
            // absent, is appended.
            const auto at = std::find_if(table.begin(), table.end(), [saved](const LocalCalendar& c) { return c.Id == saved; });
            LocalCalendar entry{saved, name, chosen};
            if (at == table.end()) table.push_back(entry);
            else *at = entry;
            // Tested now, since the user may have changed page during the save. The table is
            // updated either way.
            const bool calendarPage = window_.Page() == pages::kCalendar;
            // Called before Draw, so the redraw includes what the handler changed.
            if (!editing && calendarPage && created) created(saved);
            if (calendarPage) window_.Draw();
            window_.Notify(editing ? "Calendrier modifié." : "Calendrier créé.");
            finish();
        },
        [this, finish](std::exception_ptr) {
            window_.Notify("Impossible d’enregistrer ce calendrier sur le PC.", true);
            finish();
        });
}

}  // namespace tarnwick
