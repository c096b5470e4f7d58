/*
 * Holds a single running job and the card that shows it. StartJob stores the status and puts a
 * card built by ImportProgress into the slot; the starter's updates reach the card through the
 * status's Changed callback, and FinishJob cuts that link before the card goes. The job is owned
 * through activeJob_, while the card and its callbacks hold weak or guarded pointers. The two
 * guards read the same state, so clearing activeJob_ and JobSources is what lets the next job or
 * sync in.
 */
#include "calendar/InboxJobs.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "layout/Skeleton.h"
#include "shell/WindowServices.h"

namespace tarnwick {

InboxJobs::InboxJobs(WindowServices& window) : window_(window) {
    // With two accounts, 0 and 1 give the label, or the address when the label is empty, while -1
    // and 2 both fall through to the local name.
    sourceName = [this](int source) -> QString {
        const auto& accounts = window_.Accounts();
        if (source >= 0 && static_cast<std::size_t>(source) < accounts.size()) {
            const Profile& account = accounts[static_cast<std::size_t>(source)];
            return QString::fromStdString(account.Label.empty() ? account.Address : account.Label);
        }
        return window_.T("Sur ce PC");
    };
}

// A kind other than 0 or 1 can be busy only through an exact pair in JobSources.
bool InboxJobs::BusySource(int source, int kind) const {
    if (JobSources.contains({source, kind})) return true;
    if (kind == 0) return FollowingBooks.contains(source);
    if (kind == 1) return FollowingCalendars.contains(source);
    return false;
}

// A running job or a save in progress blocks whatever the sources are, even an empty span; the
// sources are tested for kind 0 alone. The user is told only on refusal.
bool InboxJobs::ContactJobBlocked(std::span<const int> sources, std::source_location caller) {
    bool busy = activeJob_ || SavingEvent || SavingContact;
    for (const int source : sources) busy = busy || BusySource(source, 0);
    if (!busy) return false;
    window_.Notify("Attendez la fin de l’opération en cours.", true, caller);
    return true;
}

void InboxJobs::StartJob(std::shared_ptr<ImportStatus> status, bool contacts, int destination) {
    // Set before the slot is looked up, so the guard closes even when the layout has no slot and
    // the job runs without a card.
    activeJob_ = status;
    QWidget* slot = window_.Layout().Part("JobSlot");
    if (!slot) return;
    if (!slot->layout()) {
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The pointer turns null when Qt has already destroyed the card with its parent, so it is not
    // deleted twice. The old card goes first, which keeps at most one in the slot.
    if (card_) delete card_.data();
    card_ = ImportProgress(status, contacts, destination);
    slot->layout()->addWidget(card_);
    slot->setVisible(true);
}

void InboxJobs::FinishJob(const std::optional<std::string>& message, bool error, std::source_location caller) {
    JobSources.clear();
    // The starter may still hold the status after this, so its callback is dropped before our
    // reference; later updates then no longer run the card's refresh.
    if (activeJob_) activeJob_->Changed = nullptr;
    activeJob_.reset();
    if (QWidget* slot = window_.Layout().Part("JobSlot")) slot->setVisible(false);
    if (card_) delete card_.data();
    if (message) window_.Notify(*message, error, caller);
}

QWidget* InboxJobs::ImportProgress(const std::shared_ptr<ImportStatus>& status, bool contacts, int destination) {
    auto* card = new QFrame;
    card->setObjectName("JobCard");
    const auto color = [this](std::string_view key) { return window_.ThemeColor(key).name(); };
    card->setStyleSheet(QString("#JobCard{background:%1;border-radius:8px;}").arg(color("Paper")));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* head = new QGridLayout;
    auto* counts = new QLabel;
    counts->setObjectName("JobCounts");
    counts->setStyleSheet(QString("font-size:12px;font-weight:600;color:%1;").arg(color("Ink")));
    auto* percent = new QLabel;
    percent->setObjectName("JobPercent");
    percent->setStyleSheet(QString("font-size:13px;font-weight:600;color:%1;").arg(color("Accent")));
    head->addWidget(counts, 0, 0);
    head->addWidget(percent, 0, 1, Qt::AlignRight);
    head->setColumnStretch(0, 1);
    layout->addLayout(head);
    auto* bar = new QProgressBar;
    bar->setObjectName("ImportProgress");
    bar->setTextVisible(false);
    bar->setStyleSheet(QString("QProgressBar{background:%1;border:none;height:6px;}QProgressBar::chunk{background:%2;}")
                           .arg(color("Line"), color("Accent")));
    layout->addWidget(bar);
    auto* line = new QLabel;
    line->setObjectName("JobStatus");
    line->setStyleSheet(QString("font-size:12px;font-weight:400;color:%1;").arg(color("Muted")));
    layout->addWidget(line);
    const bool shortStop = status->Deleting || status->Moving || status->Restoring;
    auto* stop = new QPushButton(window_.T(shortStop ? "Arrêter" : "Arrêter l’import"));
    stop->setObjectName("StopJob");
    layout->addWidget(stop);
    // The status owns the refresh closure through Changed. A strong pointer inside that closure
    // would make a cycle and keep the status alive for good.
    std::weak_ptr<ImportStatus> weak = status;
    // The card is the connection's context, so the click handler goes away with it.
    QObject::connect(stop, &QPushButton::clicked, card, [weak] {
        if (auto held = weak.lock()) held->Stop();
    });

    // Reading mode is fixed when the card is built: a file still being read shows as such to the end.
    const bool reading = status->Total == 0;
    QPointer<QFrame> alive(card);
    const auto refresh = [this, alive, weak, reading, contacts, destination, counts, percent, bar, line, stop] {
        const auto s = weak.lock();
        if (!alive || !s) return;
        const bool finished = !reading && s->Done == s->Total;
        QString text;
        // The first match wins, so the order matters: merging hides the other states, and a
        // finished job with a server destination shows the check even after a stop was requested.
        if (s->Merging) text = window_.T("Fusion des contacts…");
        else if (reading) text = window_.T("Lecture du fichier…");
        else if (finished && destination >= 0) text = window_.T("Vérification sur le serveur…");
        else if (s->StopRequested) text = window_.T("Arrêt en cours…");
        else if (s->Restoring) text = window_.T("Restauration en cours…");
        else if (s->Deleting) text = window_.T(contacts ? "Mise à la corbeille…" : "Suppression…");
        else if (!s->Moving) text = window_.T("Import ·") + " " + sourceName(destination);
        else if (contacts && s->Done == 0) text = window_.T("Vérification des carnets…");
        else text = window_.T("Déplacement ·") + " " + sourceName(destination);
        line->setText(text);
        // A range of 0 to 0 is Qt's busy animation. A move stays in it until its first entry is
        // done.
        const bool indeterminate = reading || (s->Moving && s->Done == 0);
        bar->setRange(0, indeterminate ? 0 : std::max(s->Total, 1));
        // QProgressBar ignores a value outside its range, so Done is capped at the maximum rather
        // than leaving the bar where it was.
        if (!indeterminate) bar->setValue(std::min(s->Done, std::max(s->Total, 1)));
        // Widened to 64 bits because Done times 100 would overflow an int above 21,474,836. The
        // division truncates: 7 of 9 gives 77 %.
        percent->setText(reading ? QString()
                                 : QString::number(static_cast<std::int64_t>(s->Done) * 100 / std::max(s->Total, 1)) + " %");
        counts->setText(reading ? window_.T("Import")
                                : QString::number(s->Done) + " / " + QString::number(s->Total) + " " +
                                      window_.T(contacts ? "contacts" : "événements"));
        stop->setVisible(!s->Merging && !reading && !finished && !s->StopRequested);
    };
    status->Changed = refresh;
    // Fills the labels now; otherwise the card would stay blank until the job's first change.
    refresh();
    return card;
}

}  // namespace tarnwick
