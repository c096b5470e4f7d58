/*
 * Builds the account card and carries out its two vault operations. A click is put off to the
 * event loop, then goes through RunCloud to the read or the apply, which hand their vault work to
 * cloud_.Service and take the answer in a callback. CachedSelection decides between button and
 * card; ChosenAccounts holds the ticks, which the check boxes edit in place without a redraw. A
 * read must have filled CachedSelection before an apply goes ahead. Answers are matched against
 * the device id noted at the start, since the current device can change meanwhile.
 */
#include "cloud/AccountPicker.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "accounts/Profile.h"
#include "cloud/InboxCloud.h"
#include "cloud/CloudDevice.h"
#include "cloud/DevicePanel.h"
#include "cloud/SyncParts.h"
#include "shell/WindowServices.h"
#include "text/Case.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// Redraw and the read's answer both test the window's page against this number, so a picker that
// is off screen is neither redrawn nor filled.
constexpr int kCloudRoute = 28;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The vault's answer with the storage state its read brought along.
using SelectionRead = std::pair<CloudAccountSelection, std::optional<CloudStorage>>;

}  // namespace

InboxAccountPicker::InboxAccountPicker(WindowServices& window, InboxCloud& cloud) : window_(window), cloud_(cloud) {}

void InboxAccountPicker::Redraw() {
    if (window_.Page() == kCloudRoute) window_.Draw();
}

void InboxAccountPicker::ClearAccountSelection() {
    // Both go together: ticks left behind would belong to a read that is gone. Code that still
    // needs the ticks has to copy them first, as ApplyAccountSelection does.
    CachedSelection.reset();
    ChosenAccounts.clear();
}

bool InboxAccountPicker::Chosen(const std::string& address) const {
    return std::any_of(ChosenAccounts.begin(), ChosenAccounts.end(),
                       [&](const std::string& a) { return EqualsIgnoreCase(a, address); });
}

// Keeps one entry per address whatever its case: with INFO ticked, ticking info adds nothing and
// unticking info removes INFO.
void InboxAccountPicker::Choose(const std::string& address, bool on) {
    if (on) {
        if (!Chosen(address)) ChosenAccounts.push_back(address);
    } else {
        std::erase_if(ChosenAccounts, [&](const std::string& a) { return EqualsIgnoreCase(a, address); });
    }
}

// Only a registered device that replicates its whole profile with the accounts category has a selection.
bool InboxAccountPicker::Selecting(const std::optional<DeviceState>& device) const {
    // Callers dereference the device and its Identity straight after a true answer, so both tests
    // must stay in this condition.
    return device && device->Identity && device->CompleteBackup && Has(device->Parts, SyncParts::Accounts);
}

QWidget* InboxAccountPicker::AccountPicker(const DeviceState& device) {
    WindowServices& w = window_;
    // The action runs after the click handler has returned, so it can clear or redraw the picker
    // without removing the clicked button during its own signal. The surface is the timer's
    // context: if it is destroyed first, the action is dropped.
    const auto later = [&w](std::function<void()> action) {
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto run = [this](std::function<void(CloudDone)> operation) {
        cloud_.RunCloud(std::move(operation), false);
    };
    const auto button = [&](const char* french, const QString& kind, std::function<void()> action) {
        return InboxDevicePanel::OneLine(w.Cmd(w.T(french), later(std::move(action)), kind));
    };
    // A selection read for another Space counts as not read, so the ticks of one Space are not
    // offered under another.
    if (!CachedSelection || !device.Identity || CachedSelection->Space != device.Identity->Space) {
        QAbstractButton* open = button("Choisir les comptes synchronisés", QStringLiteral("secondary"), [this, run] {
            run([this](CloudDone done) { ReadAccountSelection(std::move(done)); });
        });
        open->setObjectName(QStringLiteral("ChooseCloudAccounts"));
        return open;
    }

    std::vector<QWidget*> rows{w.Heading(w.T("Choisir les comptes synchronisés"), 17)};
    QLabel* note = w.Txt(w.T("Ce choix concerne tous les appareils. Les autres boîtes restent locales. Leurs copies "
                             "déjà dans le coffre sont conservées en pause."),
                         false, "Muted", 13);
    note->setWordWrap(true);
    rows.push_back(note);
    // Counts when called, not when created, so one lambda serves the first text and each later
    // tick.
    const auto countText = [this] {
        return Qs(FormatText(window_.Language(), "Comptes sélectionnés · {0}", ChosenAccounts.size()));
    };
    QLabel* count = w.Txt(countText(), true, "Ink", 14);
    count->setWordWrap(true);
    count->setObjectName(QStringLiteral("CloudAccountsCount"));
    rows.push_back(count);
    QPointer<QLabel> shown(count);
    for (const std::string& address : CachedSelection->Available) {
        QCheckBox* box = w.Check(Qs(address), 14);
        box->setChecked(Chosen(address));
        // Connected after setChecked, so setting the first state does not come back through
        // Choose. The guarded pointer turns null should the label go before the box.
        QObject::connect(box, &QCheckBox::toggled, box, [this, address, shown, countText](bool on) {
            Choose(address, on);
            if (shown) shown->setText(countText());
        });
        rows.push_back(box);
    }
    // The apply buttons send the selection as read, whatever the page shows by the time they run.
    const auto applying = [&](const char* french, const QString& kind, bool all, const char* name) {
        QAbstractButton* apply = button(french, kind, [this, run, all] {
            // A cancel or an earlier apply may have cleared the selection between the click and
            // this deferred run.
            if (!CachedSelection) return;
            // The copy is needed: ApplyAccountSelection clears CachedSelection midway and still
            // uses its argument afterwards, so a reference to the member's value would dangle.
            run([this, selection = *CachedSelection, all](CloudDone done) {
                ApplyAccountSelection(selection, all, std::move(done));
            });
        });
        apply->setObjectName(QString::fromLatin1(name));
        rows.push_back(apply);
    };
    applying("Appliquer à tous les appareils", QStringLiteral("primary"), false, "ApplyCloudAccounts");
    if (CachedSelection->Active)
        applying("Toutes les boîtes actuelles et futures", QStringLiteral("secondary"), true, "CloudAllAccounts");
    QAbstractButton* cancel = button("Annuler", QStringLiteral("secondary"), [this] {
        ClearAccountSelection();
        Redraw();
    });
    cancel->setObjectName(QStringLiteral("CancelCloudAccounts"));
    rows.push_back(cancel);
    QWidget* card = w.Card({w.Space(w.Stack(std::move(rows), 10), 14, 12)});
    card->setObjectName(QStringLiteral("CloudAccountPicker"));
    return card;
}

void InboxAccountPicker::ReadAccountSelection(CloudDone done) {
    const std::optional<DeviceState> state = cloud_.CurrentDevice;
    // A device without a selection is not a failure: done gets a null pointer and nothing is read.
    if (!Selecting(state)) return done(nullptr);
    std::vector<std::string> local;
    for (const Profile& account : window_.Accounts()) local.push_back(account.Address);
    const std::string id = state->Identity->Id;
    cloud_.Service<SelectionRead>(
        [local = std::move(local)](CloudDevice& client) {
            // The selection is read first, because KnownStorage then reports the state which that
            // read brought along.
            CloudAccountSelection selection = client.AccountSelection(local);
            return SelectionRead{std::move(selection), client.KnownStorage()};
        },
        [this, id](SelectionRead read) {
            // The user may have left the page or switched devices while the vault answered.
            if (window_.Page() != kCloudRoute || !cloud_.CurrentDevice || !cloud_.CurrentDevice->Identity ||
                cloud_.CurrentDevice->Identity->Id != id)
                return;
            // The ticks are taken before read.first is moved away. With A, B and C available and
            // an Active of A and C, two are ticked; with no Active all three are; an Active
            // holding an empty list ticks none.
            ChosenAccounts.clear();
            for (const std::string& address : read.first.Active.value_or(read.first.Available)) Choose(address, true);
            CachedSelection = std::move(read.first);
            if (read.second) cloud_.StorageState = std::move(read.second);
        },
        std::move(done), state->Identity);
}

void InboxAccountPicker::ApplyAccountSelection(const CloudAccountSelection& selection, bool all, CloudDone done) {
    const std::optional<DeviceState> state = cloud_.CurrentDevice;
    // The first apply clears CachedSelection, so a second one queued from the same card ends here
    // without another write.
    if (!CachedSelection || *CachedSelection != selection || !Selecting(state) ||
        state->Identity->Space != selection.Space)
        return done(nullptr);
    std::optional<std::vector<std::string>> chosen;
    // Left empty for `all`, which is distinct from a list with no addresses in it. The ticks must
    // be copied before the next line clears them.
    if (!all) chosen = ChosenAccounts;
    ClearAccountSelection();
    const bool automatic = state->Automatic;
    const std::string id = state->Identity->Id;
    // Shared by the two callbacks below: one stores the answer, the other reads it. The failure is
    // tested first, so false there means a refusal and not a call that failed.
    auto taken = std::make_shared<bool>(false);
    cloud_.Service<bool>(
        [selection, chosen = std::move(chosen)](CloudDevice& client) { return client.ChooseAccounts(selection, chosen); },
        [taken](bool answer) { *taken = answer; },
        [this, done, automatic, taken, id](std::exception_ptr failure) {
            if (failure) return done(std::move(failure));
            // Another device was chosen meanwhile: the answer is that device's no longer.
            if (!cloud_.CurrentDevice || !cloud_.CurrentDevice->Identity || cloud_.CurrentDevice->Identity->Id != id)
                return done(nullptr);
            if (!*taken) {
                // Another device wrote a selection since the read: show the vault's current one.
                window_.Notify(window_.T("La comparaison a changé. Vérifiez les versions actuelles.").toStdString(), true);
                return ReadAccountSelection(done);
            }
            // The conflicts found under the old selection no longer describe what syncs.
            cloud_.PendingConflicts.clear();
            // The earliest time point lies before any clock reading, so a pause set earlier counts
            // as over for the sync below.
            cloud_.PausedUntil = InboxCloud::Clock::time_point::min();
            window_.Notify(window_.T("Sélection des comptes enregistrée.").toStdString(), false);
            // Uses the setting as it was when the apply began. A device that does not sync by
            // itself stops here with the selection saved; otherwise done is passed on to the sync.
            if (!automatic || !cloud_.CurrentDevice) return done(nullptr);
            cloud_.SyncCloud(std::nullopt, std::nullopt, done);
        },
        state->Identity);
}

}  // namespace tarnwick
