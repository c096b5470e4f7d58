/*
 * Builds the card for this device's cloud pairing and runs its buttons. A device with an identity
 * gets the registered view, with status, switches, one-time code, job rows and device list;
 * without one, a create-or-join form is shown. The widgets keep no state of their own: drawing
 * reads the cloud controller's fields, and handlers change those fields, then ask for a redraw.
 * Work with the service goes through RunCloud, whose `done` callback must be passed on or called.
 * Deferred actions read the controller afresh, because the state seen while drawing may have
 * changed by then.
 */
#include "cloud/DevicePanel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <ctime>
#include <memory>
#include <utility>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/InboxCloud.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// Redraw compares the window's current page with this value and draws nothing on any other page.
constexpr int kCloudRoute = 28;
// A one-time code stays valid this long at the service.
constexpr auto kCodeLife = std::chrono::minutes(5);

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// A wall-clock moment as the user's local time, for the culture's formatting.
LocalTime Local(std::chrono::system_clock::time_point at) {
    // The result is UTC seconds shifted by the zone's offset, so formatting needs no zone. For
    // example, second 1000 at UTC+1 gives (1000 + 3600) * 1000 = 4,600,000 ms. Fractions of a
    // second are dropped, and the 64-bit cast comes before the multiplication so that it cannot
    // overflow a 32-bit type.
    const auto stamp = static_cast<time_t>(std::chrono::system_clock::to_time_t(at));
    tm when{};
    // A moment that cannot be converted yields a default LocalTime rather than an exception, so
    // drawing goes on.
    if (::localtime_r(&stamp, &when) == nullptr) return LocalTime{};
    return LocalTime{std::chrono::milliseconds((static_cast<std::int64_t>(stamp) + when.tm_gmtoff) * 1000)};
}

}  // namespace

// `spacing` counts only for the two columns; the narrow stack has a fixed gap of 8. Only the
// stacked form turns wrapping off, through OneLine.
QWidget* InboxDevicePanel::Pair(QAbstractButton* first, QAbstractButton* second, int spacing) {
    WindowServices& w = window_;
    // Side by side while both texts fit on one line; one above the other in a narrow window.
    if (w.Narrow()) return w.Stack({OneLine(first), OneLine(second)}, 8);
    return w.Columns("*,*", {first, second}, spacing);
}

InboxDevicePanel::InboxDevicePanel(WindowServices& window, InboxCloud& cloud) : window_(window), cloud_(cloud) {}

QString InboxDevicePanel::KeepDeviceLabel(const WindowServices& window) { return window.T("Garder la version locale"); }

// Actions can finish after the user has moved to another page, so the page is checked first and a
// late result does not redraw an unrelated one. The changed state is still in the controller for
// the next draw.
void InboxDevicePanel::Redraw() {
    if (window_.Page() == kCloudRoute) window_.Draw();
}

// The first matching state wins, so the order is the priority. A stored failure hides everything
// else, and a revoked device whose automatic sync is off reads "Accès révoqué", not "En pause".
std::string InboxDevicePanel::CloudStatus() const {
    const InboxCloud& c = cloud_;
    const int language = window_.Language();
    if (const std::optional<std::string> failure = c.cloudFailure()) return *failure;
    if (c.DeviceRevoked) return T(language, "Accès révoqué");
    if (c.VersionChoicePending) return T(language, "Choix de version requis");
    // A missing device, automatic sync switched off and an empty choice of parts all read as
    // paused.
    if (!c.CurrentDevice || !c.CurrentDevice->Automatic || c.CurrentDevice->Parts == SyncParts::None)
        return T(language, "En pause");
    // The smallest time point marks that no sync has finished yet. It has to be caught here,
    // before Local would try to turn it into a clock time.
    if (c.LastSync == InboxCloud::Clock::time_point::min()) return T(language, "En attente de synchronisation");
    // The time is formatted first and then placed into the translated sentence: 14:05:09 becomes
    // "Dernière synchronisation à 14:05:09".
    return FormatText(language, "Dernière synchronisation à {0}",
                      Compose("{0:HH:mm:ss}", std::array<FormatArg, 1>{FormatArg(Local(c.LastSync))}, language));
}

// Changes the first label found inside the button and returns the same button, so the call can
// wrap an argument. A button without a label comes back unchanged.
QAbstractButton* InboxDevicePanel::OneLine(QAbstractButton* button) {
    if (auto* label = button->findChild<QLabel*>()) label->setWordWrap(false);
    return button;
}

// Returns the new path, or nothing when there was no file to move, which is not an error. Every
// failure to look or to move is thrown as IOException.
std::optional<std::filesystem::path> InboxDevicePanel::SetAside(const std::filesystem::path& state) {
    std::error_code missing;
    if (!std::filesystem::exists(state, missing)) {
        // `exists` also returns false when the path could not be examined, for instance for lack
        // of permission. The error code tells that case from a file that is simply absent; without
        // this test the caller would go on as if there were nothing to keep.
        if (missing) throw IOException();
        return std::nullopt;
    }
    // The new name stays in the same folder: "state" becomes "state.<hex>.bak". A fresh identifier
    // for each call keeps earlier set-aside copies from sharing a name.
    const std::filesystem::path aside = state.string() + "." + NewGuidHex() + ".bak";
    if (!MoveNoReplace(state, aside)) throw IOException();
    return aside;
}

// This test is the precondition of RegisteredPanel, which dereferences both the device and its
// identity without checking again.
QWidget* InboxDevicePanel::DevicePanel() {
    WindowServices& w = window_;
    QWidget* stack = cloud_.CurrentDevice && cloud_.CurrentDevice->Identity ? RegisteredPanel() : DevelopmentForm();
    return w.Card({w.Space(stack, 16, 14)});
}

// `state` and `identity` refer into the controller's current device and serve only while the card
// is built. The handlers capture `this` or copies instead, since an action may replace or drop
// that device.
QWidget* InboxDevicePanel::RegisteredPanel() {
    WindowServices& w = window_;
    InboxCloud& c = cloud_;
    const DeviceState& state = *c.CurrentDevice;
    const DeviceIdentity& identity = *state.Identity;
    // The actions run once the click has returned: each of them draws the page again.
    const auto later = [&w](std::function<void()> action) {
        // The timer holds its own copy of the action, so the action outlives the button that a
        // redraw removes. The surface is the timer's context: if it is destroyed first, Qt drops
        // the call. `w` refers to the panel's window, not to a local, so it remains valid after
        // this method returns.
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };

    std::vector<QWidget*> items;
    items.push_back(w.Heading(Qs(identity.Name), 19));
    QLabel* status = w.Txt(Qs(CloudStatus()), false, "Muted", 13);
    status->setObjectName(QStringLiteral("CloudStatus"));
    status->setWordWrap(true);
    // Each draw creates a new label, so the controller's pointer is replaced here with the current
    // one.
    c.StatusLine = status;
    items.push_back(status);

    // A revoked device gets only its name, the status and the way out; returning here leaves out
    // sync, codes and the device list.
    if (c.DeviceRevoked) {
        QAbstractButton* unpair =
            w.Cmd(w.T("Dissocier et recommencer"), later([this] { UnpairRevoked(); }), QStringLiteral("secondary"));
        unpair->setObjectName(QStringLiteral("CloudUnpairRevoked"));
        items.push_back(OneLine(unpair));
        return w.Stack(std::move(items), 10);
    }

    QWidget* automatic = w.Switch(
        w.T("Synchronisation automatique"),
        w.T(state.CompleteBackup ? "Appliquer les changements en temps réel sur cet appareil"
                                 : "Préférences de lecture en temps réel"),
        state.Automatic, [this](bool on) { SwitchAutomatic(on); });
    automatic->setObjectName(QStringLiteral("CloudAutomatic"));
    items.push_back(automatic);

    // StopAccountBackup clears Publish, so the redraw that follows it no longer shows this button.
    if (state.Publish && !state.CompleteBackup) {
        QAbstractButton* stop = w.Cmd(w.T("Arrêter la sauvegarde des comptes"), later([this] { StopAccountBackup(); }),
                                      QStringLiteral("secondary"));
        stop->setObjectName(QStringLiteral("CloudStopBackup"));
        items.push_back(OneLine(stop));
    }

    if (c.VersionChoicePending) {
        const QString local = c.ChoiceAppearance ? Qs(c.AppearanceSummary(*c.ChoiceAppearance)) : QString();
        // Both the vault settings and their appearance may be absent; the line then shows its
        // heading with an empty summary.
        const QString vault = c.VaultSettings && c.VaultSettings->Appearance
                                  ? Qs(c.AppearanceSummary(*c.VaultSettings->Appearance))
                                  : QString();
        QLabel* here = w.Txt(w.T("Sur cet appareil") + " · " + local, false, "Ink", 13);
        QLabel* there = w.Txt(w.T("Coffre ·") + " " + vault, false, "Ink", 13);
        here->setWordWrap(true);
        there->setWordWrap(true);
        items.push_back(here);
        items.push_back(there);
        // Builds one action per answer with `choice` copied into it: 1 keeps this device's
        // version, 2 takes the vault's. The ordinary sync button below passes no choice at all.
        const auto sync = [this](int choice) {
            return [this, choice] {
                cloud_.RunCloud([this, choice](CloudDone done) { cloud_.SyncCloud(choice, std::nullopt, std::move(done)); },
                                false);
            };
        };
        QAbstractButton* keep = w.Cmd(KeepDeviceLabel(w), later(sync(1)), QStringLiteral("secondary"));
        keep->setObjectName(QStringLiteral("CloudKeepDevice"));
        QAbstractButton* take = w.Cmd(w.T("Utiliser le coffre"), later(sync(2)), QStringLiteral("secondary"));
        take->setObjectName(QStringLiteral("CloudUseVault"));
        items.push_back(Pair(keep, take, 8));
    }

    QAbstractButton* syncNow = w.Cmd(
        w.T("Synchroniser"), later([this] {
            cloud_.RunCloud([this](CloudDone done) { cloud_.SyncCloud(std::nullopt, std::nullopt, std::move(done)); },
                            false);
        }),
        QStringLiteral("secondary"), "refresh");
    syncNow->setObjectName(QStringLiteral("CloudSyncNow"));
    QAbstractButton* code = w.Cmd(w.T("Créer un code"), later([this] { CreateCode(); }), QStringLiteral("secondary"));
    code->setObjectName(QStringLiteral("CloudCreateCode"));
    items.push_back(Pair(syncNow, code, 8));

    // An expired code stays stored but is not shown: the next drawing drops it.
    if (c.OneTimeCode && c.now() < c.CodeExpiry) {
        const std::string expiry =
            FormatText(w.Language(), "Code confidentiel à usage unique · expire à {0:HH:mm:ss}", Local(c.CodeExpiry));
        QLabel* line = w.Txt(Qs(expiry), true, "Ink", 13);
        line->setWordWrap(true);
        items.push_back(line);
        QLineEdit* box = w.Input(Qs(*c.OneTimeCode), {}, {});
        box->setReadOnly(true);
        // Puts the cursor at the start, so a code wider than the box shows its beginning rather
        // than its end.
        box->setCursorPosition(0);
        box->setObjectName(QStringLiteral("CloudInvite"));
        box->setAccessibleName(w.T("Code confidentiel à usage unique"));
        items.push_back(box);
    }

    // JobRows uses the store without testing it, so it is called only when there is one.
    if (w.Store())
        for (QWidget* row : JobRows(identity.Space)) items.push_back(row);

    for (const DeviceInfo& device : c.DeviceList) {
        if (device.Id == identity.Id) {
            items.push_back(w.Txt(Qs(device.Name) + " " + w.T("· Cet appareil"), true, "Ink", 14));
            continue;
        }
        // Removal takes two clicks. The first stores the id and redraws, which turns this row's
        // button into the confirmation. Only one id is held: asking for A and then for B puts A's
        // button back to "Révoquer".
        const bool pending = c.PendingRemoval == device.Id;
        // The id is copied because `device` refers into DeviceList, which ConfirmRevoke replaces
        // while the handler's action may still need it.
        const std::string id = device.Id;
        QAbstractButton* revoke =
            w.Cmd(w.T(pending ? "Confirmer le retrait" : "Révoquer"), later([this, id, pending] {
                      if (pending) ConfirmRevoke(id);
                      else AskRevoke(id);
                  }),
                  QStringLiteral("secondary"));
        revoke->setObjectName(QStringLiteral("CloudRevoke"));
        // The row's device, for the assistive name and for finding the row again.
        revoke->setProperty("device", Qs(device.Id));
        items.push_back(w.Columns("*,Auto", {w.Txt(Qs(device.Name), false, "Ink", 14), revoke}, 10));
    }
    return w.Stack(std::move(items), 10);
}

// Collects the rows of the optional slots around the contact-addition rules, in a fixed order. An
// unset slot adds nothing, and null rows are skipped.
std::vector<QWidget*> InboxDevicePanel::JobRows(const std::string& space) {
    WindowServices& w = window_;
    std::vector<QWidget*> rows;
    const auto add = [&rows, &space](const std::function<std::vector<QWidget*>(const std::string&)>& slot) {
        if (!slot) return;
        for (QWidget* row : slot(space))
            if (row) rows.push_back(row);
    };
    // An index outside the account list gives an empty address: with two accounts, 0 and 1 resolve
    // while -1 and 2 do not. A rule naming an account that is gone can therefore still be listed
    // and stopped.
    const auto address = [&w](int account) {
        const auto& accounts = w.Accounts();
        return account >= 0 && account < static_cast<int>(accounts.size())
                   ? Qs(accounts[static_cast<std::size_t>(account)].Address)
                   : QString();
    };

    add(jobs.bookFollow);
    std::vector<BookAdditions> additions;
    try {
        additions = w.Store()->AdditionRules(space);
    } catch (...) {
        // A store that cannot list its rules shows none; the rest of the card stays usable.
        w.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
    }
    for (const BookAdditions& rule : additions) {
        QLabel* text = w.Txt(w.T("Nouvelles fiches CardDAV") + "\n" + address(rule.Source) + " → " + address(rule.Target),
                             false, "Ink", 14);
        text->setWordWrap(true);
        // The background job gets its own copies of the store handle and the rule, so it does not
        // touch the panel. Its `true` only fills the result type. The row goes away through the
        // redraw on success; a failure is reported and leaves the row in place.
        QAbstractButton* stop = w.Cmd(
            w.T("Arrêter le suivi"),
            [this, rule] {
                RunInBackground<bool>(
                    &window_.Surface(),
                    [store = window_.Store(), rule] {
                        store->StopAdditions(rule);
                        return true;
                    },
                    [this](bool) { Redraw(); },
                    [this](std::exception_ptr failure) { window_.Error(std::move(failure)); });
            },
            QStringLiteral("secondary"));
        stop->setObjectName(QStringLiteral("CloudStopAdditions"));
        rows.push_back(w.Columns("*,Auto", {text, stop}, 8));
    }
    add(jobs.availability);
    add(jobs.replications);
    return rows;
}

// JoinMode selects the texts and which controller string the first box edits, so the account name
// and the pairing code are kept apart when the user flips between the two forms. Typing writes
// straight to the controller, and the connect action passes no text itself.
QWidget* InboxDevicePanel::DevelopmentForm() {
    WindowServices& w = window_;
    InboxCloud& c = cloud_;
    const bool join = c.JoinMode;
    QLabel* intro = w.Txt(w.T(join ? "Saisissez le code généré sur un appareil connecté au même serveur."
                                   : "Ce compte de développement reste sur ce PC."),
                          false, "Muted", 13);
    intro->setWordWrap(true);

    QLineEdit* account = w.Input(
        Qs(join ? c.PairingCodeInput : c.AccountNameInput),
        [this, join](const QString& text) { (join ? cloud_.PairingCodeInput : cloud_.AccountNameInput) = text.toStdString(); },
        w.T(join ? "Code d’association" : "Nom du compte Cloud"));
    // The limit counts UTF-16 units, while the stored string is UTF-8 and can be longer: 64 times
    // "é" takes 128 bytes.
    account->setMaxLength(64);
    account->setObjectName(QStringLiteral("CloudAccountInput"));
    QLineEdit* device = w.Input(
        Qs(c.deviceName()),
        [this](const QString& text) {
            // The default name stays a default: it follows the language until the user names the device.
            const std::string typed = text.toStdString();
            if (typed != cloud_.deviceName()) cloud_.DeviceNameChoice = typed;
        },
        w.T("Nom de cet appareil"));
    device->setMaxLength(64);
    device->setObjectName(QStringLiteral("CloudDeviceName"));

    const auto later = [&w](std::function<void()> action) {
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    QAbstractButton* connect = w.Cmd(w.T(join ? "Associer" : "Créer et synchroniser"), later([this] {
                                         cloud_.RunCloud([this](CloudDone done) { cloud_.ConnectDevice(std::move(done)); },
                                                         false);
                                     }),
                                     QStringLiteral("primary"));
    connect->setObjectName(QStringLiteral("CloudConnect"));
    QAbstractButton* flip = w.Cmd(w.T(join ? "Retour" : "J’ai un code"), later([this] {
                                      cloud_.JoinMode = !cloud_.JoinMode;
                                      Redraw();
                                  }),
                                  QStringLiteral("secondary"));
    flip->setObjectName(QStringLiteral("CloudJoinMode"));
    QLabel* foot = w.Txt(w.T("Les changements sont signalés en temps réel tant que l’application est ouverte."), false,
                         "Muted", 13);
    foot->setWordWrap(true);
    return w.Stack({w.Heading(w.T(join ? "Associer cet appareil" : "Créer un compte Cloud"), 18), intro,
                    w.Narrow() ? w.Stack({account, device}, 10) : w.Columns("*,*", {account, device}, 10),
                    Pair(connect, flip, 10), foot},
                   10);
}

// ---- Actions

void InboxDevicePanel::SwitchAutomatic(bool on) {
    InboxCloud& c = cloud_;
    if (c.CloudBusy || !c.CurrentDevice) return;
    try {
        // The change is made on a copy and handed to SaveDevice, so this method leaves the current
        // device untouched when saving throws.
        DeviceState copy = *c.CurrentDevice;
        copy.Automatic = on;
        c.SaveDevice(std::move(copy));
    } catch (...) {
        window_.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        window_.Notify(window_.T("Impossible d’enregistrer le réglage Cloud.").toStdString(), true);
        // Drawing again rebuilds the switch from the stored setting; otherwise it would stay where
        // the user moved it although nothing was saved.
        return Redraw();
    }
    // Switching on starts a sync at once instead of waiting for the next change; switching off
    // only saves the setting.
    if (on) c.RunCloud([this](CloudDone done) { cloud_.SyncCloud(std::nullopt, std::nullopt, std::move(done)); }, false);
    Redraw();
}

void InboxDevicePanel::StopAccountBackup() {
    InboxCloud& c = cloud_;
    if (c.CloudBusy || !c.CurrentDevice) return;
    try {
        DeviceState copy = *c.CurrentDevice;
        copy.Publish = false;
        c.SaveDevice(std::move(copy));
    } catch (...) {
        window_.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        window_.Notify(window_.T("Impossible de modifier la sauvegarde.").toStdString(), true);
        // No redraw is needed here: the button that was clicked still matches the unchanged
        // setting.
        return;
    }
    Redraw();
    window_.Notify(window_.T("Sauvegarde arrêtée. La dernière copie reste dans le coffre.").toStdString(), false);
}

// Nothing is sent yet; the id only marks the row whose next click confirms.
void InboxDevicePanel::AskRevoke(const std::string& id) {
    cloud_.PendingRemoval = id;
    Redraw();
}

void InboxDevicePanel::ConfirmRevoke(const std::string& id) {
    cloud_.RunCloud(
        [this, id](CloudDone done) {
            // The device is tested when the run starts, since it may have gone after the click.
            // The error goes to `done`, so the run still ends and can report it.
            if (!cloud_.CurrentDevice) return done(std::make_exception_ptr(InvalidOperationException()));
            cloud_.Service<std::vector<DeviceInfo>>(
                [id](CloudDevice& client) {
                    // The members are read after the removal and through the same client, so the
                    // list that comes back reflects it. If Revoke throws, the list is not
                    // requested.
                    client.Revoke(id);
                    return client.Membership();
                },
                [this](std::vector<DeviceInfo> devices) {
                    // Runs with the fresh list: the confirmation is withdrawn, a code still on
                    // display is dropped, and the rows are replaced together.
                    cloud_.PendingRemoval.reset();
                    cloud_.OneTimeCode.reset();
                    cloud_.DeviceList = std::move(devices);
                    window_.Notify(window_.T("Appareil révoqué. Ses copies locales sont conservées.").toStdString(), false);
                },
                std::move(done), cloud_.CurrentDevice->Identity);
        },
        false);
}

void InboxDevicePanel::CreateCode() {
    cloud_.RunCloud(
        [this](CloudDone done) {
            if (!cloud_.CurrentDevice) return done(std::make_exception_ptr(InvalidOperationException()));
            cloud_.Service<std::string>([](CloudDevice& client) { return client.Invite(std::nullopt); },
                                        [this](std::string code) {
                                            cloud_.OneTimeCode = std::move(code);
                                            // The five minutes run from the arrival of the answer
                                            // by the controller's clock. A code received at
                                            // 14:00:00 is shown until just before 14:05:00,
                                            // because the panel requires the time to be strictly
                                            // earlier. A newer code replaces the previous one and
                                            // its expiry.
                                            cloud_.CodeExpiry = cloud_.now() + kCodeLife;
                                        },
                                        std::move(done), cloud_.CurrentDevice->Identity);
        },
        false);
}

// The file is moved before any memory is cleared, so a failed move leaves the pairing as it was
// and the user can try again. A file that is already absent does not stop the reset.
void InboxDevicePanel::UnpairRevoked() {
    InboxCloud& c = cloud_;
    try {
        // Set aside, never deleted: the file may hold the only copy of this device's vault key.
        SetAside(c.DevicePath());
    } catch (...) {
        window_.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        window_.Notify(window_.T("Impossible de retirer les clés locales.").toStdString(), true);
        return;
    }
    if (c.Window().resetFiles) c.Window().resetFiles();
    // Without a current device, the next draw shows the create-or-join form. The fields below
    // belong to the old pairing and are cleared with it, so that its conflicts, code, failure and
    // device list do not appear under a new one.
    c.CurrentDevice.reset();
    c.PendingConflicts.clear();
    c.DeviceRevoked = c.VersionChoicePending = false;
    c.VaultSettings.reset();
    c.OneTimeCode.reset();
    c.FailureText.reset();
    c.FailureArgument.reset();
    c.ThrottleWait.reset();
    c.DeviceList.clear();
    Redraw();
}

}  // namespace tarnwick
