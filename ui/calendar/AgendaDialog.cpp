/*
 * Turns a list of remote calendars into one check box each and gives the choice back as a set of
 * ids. The constructor copies the list behind a main entry with an empty id and adds the boxes in
 * that same order, so index i means the same calendar in agendas_ and boxes_. Each box that
 * changes, by a click or through the two bulk buttons, makes Count refresh the counter. Nothing is
 * stored here: saving only accepts the dialog, and Chosen reads the boxes as they stand.
 */
#include "calendar/AgendaDialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/WindowServices.h"

namespace tarnwick {

AgendaDialog::AgendaDialog(WindowServices& window, const std::string& address, const std::string& color,
                           const std::vector<RemoteAgenda>& agendas, const std::optional<std::set<std::string>>& chosen,
                           bool microsoft, QWidget* parent)
    : QDialog(parent) {
    const auto theme = [&window](std::string_view key) { return window.ThemeColor(key).name(); };
    setWindowTitle(window.T(Title(microsoft)));
    setObjectName("AgendaDialog");
    // The object name in the selector keeps this background on the dialog itself; a bare rule
    // would cascade to the child widgets.
    setStyleSheet(QString("#AgendaDialog{background:%1;}").arg(theme("Paper")));
    setFixedWidth(510);
    // The main entry must stay at index 0: the row loop sets that index in bold, and its empty id
    // is what the default for Microsoft looks for.
    agendas_.push_back(RemoteAgenda{"", window.T("Agenda principal").toStdString(), color, true});
    agendas_.insert(agendas_.end(), agendas.begin(), agendas.end());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(window.T(Title(microsoft)));
    title->setStyleSheet(QString("font-size:19px;color:%1;").arg(theme("Ink")));
    // Left empty until Count runs at the end, when the number of boxes is known.
    counter_ = new QLabel;
    counter_->setObjectName("AgendaCounter");
    counter_->setStyleSheet(QString("font-size:13px;font-weight:600;color:%1;").arg(theme("Accent")));
    head->addWidget(title, 1);
    head->addWidget(counter_);
    layout->addLayout(head);
    auto* mail = new QLabel(QString::fromStdString(address));
    mail->setStyleSheet(QString("font-size:14px;font-weight:600;color:%1;").arg(theme("Accent")));
    layout->addWidget(mail);
    auto* explanation = new QLabel(window.T(
        microsoft ? "Seuls les agendas cochés sont synchronisés sur cet appareil. Vos événements restent chez Microsoft."
                  : "Seuls les agendas cochés apparaissent et se synchronisent sur cet appareil. Vos événements restent chez Google."));
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QString("font-size:13px;font-weight:400;color:%1;").arg(theme("Muted")));
    layout->addWidget(explanation);
    auto* bulk = new QHBoxLayout;
    auto* all = new QPushButton(window.T("Tout sélectionner"));
    auto* none = new QPushButton(window.T("Désélectionner tout"));
    bulk->addWidget(all);
    bulk->addWidget(none);
    layout->addLayout(bulk);

    auto* box = new QFrame;
    box->setObjectName("AgendaList");
    box->setStyleSheet(QString("#AgendaList{background:%1;border:1px solid %2;border-radius:10px;}")
                           .arg(theme("Side"), theme("Line")));
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(10, 10, 10, 10);
    list->setSpacing(5);
    for (std::size_t i = 0; i < agendas_.size(); ++i) {
        const RemoteAgenda& agenda = agendas_[i];
        auto* check = new QCheckBox;
        check->setObjectName(QString("AgendaChoice%1").arg(i));
        // The box has no text of its own, as the name sits in a child label, so assistive tools
        // need it here.
        check->setAccessibleName(QString::fromStdString(agenda.Name));
        check->setMinimumHeight(38);
        auto* row = new QHBoxLayout(check);
        // The left margin leaves room for the check indicator, which the box still draws itself.
        row->setContentsMargins(24, 0, 0, 0);
        row->setSpacing(10);
        auto* swatch = new QLabel;
        swatch->setFixedSize(11, 11);
        swatch->setStyleSheet(QString("background:%1;border-radius:5px;").arg(QString::fromStdString(agenda.Color)));
        auto* name = new QLabel(QString::fromStdString(agenda.Name));
        name->setStyleSheet(QString("font-size:14px;color:%1;%2").arg(theme("Ink"), i == 0 ? "font-weight:700;" : ""));
        row->addWidget(swatch);
        row->addWidget(name, 1);
        if (!agenda.Writable) {
            auto* readOnly = new QLabel(window.T("Lecture seule"));
            readOnly->setStyleSheet(QString("font-size:12px;font-weight:400;color:%1;").arg(theme("Muted")));
            row->addWidget(readOnly);
        }
        // A stored choice wins, even an empty one, which leaves every box off. Without one, three
        // rows with the ids "", "a" and "b" start as 3 / 3 for Google and 1 / 3 for Microsoft.
        const bool on = chosen ? chosen->contains(agenda.Id) : (!microsoft || agenda.Id.empty());
        // Set before the signal is connected, so building the rows does not run Count against a
        // half-filled list.
        check->setChecked(on);
        connect(check, &QCheckBox::toggled, this, [this] { Count(); });
        list->addWidget(check);
        boxes_.push_back(check);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(box);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A long list scrolls inside this height instead of stretching the dialog.
    scroll->setMaximumHeight(320);
    layout->addWidget(scroll);

    auto* actions = new QHBoxLayout;
    auto* cancel = new QPushButton(window.T("Annuler"));
    auto* save = new QPushButton(window.T("Enregistrer"));
    save->setObjectName("SaveAgendaChoices");
    save->setProperty("class", "primary");
    save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);
    // setChecked emits toggled only for a box that changes, so boxes already on cost no recount.
    connect(all, &QPushButton::clicked, this, [this] {
        for (QCheckBox* check : boxes_) check->setChecked(true);
    });
    connect(none, &QPushButton::clicked, this, [this] {
        for (QCheckBox* check : boxes_) check->setChecked(false);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    Count();
    // Comes last, because the size hint depends on every row and on the counter's text.
    setFixedHeight(sizeHint().height());
}

// The set is ordered by id, not by row. A stored id with no matching row has no box and so drops
// out of the result.
std::set<std::string> AgendaDialog::Chosen() const {
    std::set<std::string> chosen;
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i]->isChecked()) chosen.insert(agendas_[i].Id);
    return chosen;
}

// Recounts from the boxes each time, so the figure cannot drift from what is ticked.
void AgendaDialog::Count() {
    int on = 0;
    for (const QCheckBox* check : boxes_) on += check->isChecked() ? 1 : 0;
    counter_->setText(QString::number(on) + " / " + QString::number(static_cast<int>(boxes_.size())));
}

}  // namespace tarnwick
