// The recovery key and the first restore: the key made and shown once (pages 3 and 4), the unlocking
// by the key (page 7), the finishing step, the new device state of a registered identity, and the choice
// of what a new device takes from the vault (page 11) before its first synchronisation (page 12).
//
// The key lives only in the wizard's state and is written to disk only when the user saves it, as a new
// file (an existing one is never replaced) moved into place once complete, so a crash leaves no
// truncated copy of the only key. A new device state waits for the choice of page 11 (AwaitingSelection),
// so a restart before the confirmation opens that page again.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>

#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudWizard.h"
#include "cloud/InboxCloud.h"
#include "onboarding/InboxWelcome.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "text/Case.h"

namespace tarnwick {

namespace {

constexpr const char* kBusy = "Synchronisation en cours. Réessayez dans un instant.";
// Accounts; the mail-related parts (rules and folder look, notifications, check frequency, signatures).
constexpr std::int32_t kAccountsBit = 4, kMailBits = 8 | 64 | 128 | 512;

// Wraps a click action so that it runs from the event loop, after the click handler has returned.
// An action that changes the page therefore does not do so while the button is still delivering
// its signal. The surface is the timer's context object: if it is destroyed first, Qt drops the
// call. The window is captured by reference and must outlive the returned function.
std::function<void()> Later(WindowServices& w, std::function<void()> action) {
    return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
}

}  // namespace

// Two lines, the product name with the address and then the key alone, so the key can be copied
// from the file as a whole line.
std::string CloudWizard::RecoveryFileText(const std::string& address, const std::string& key) {
    return "Tarnwick · " + address + "\n" + key + "\n";
}

// Returns the sentences as separate French texts because RestorePage translates each one by itself
// before joining them. The order of the tests matters: a set of 12 (4 and 8) stops at the accounts
// sentence, while 8 alone gives the "no account" sentence followed by the one about mail settings.
std::vector<std::string> CloudWizard::RestoreNote(SyncParts set) {
    const std::int32_t bits = Bits(set);
    if (bits == 0) return {"Cet appareil restera associé sans échanger de données."};
    if (bits & kAccountsBit)
        return {"Les mots de passe classiques sont inclus. Vous devez autoriser à nouveau Google et Microsoft sur chaque appareil."};
    // Reached only for a non-empty set without accounts, so the mail sentence is added to this one
    // and never appears alone.
    std::vector<std::string> note{"Aucun compte ni mot de passe ne sera restauré."};
    if (bits & kMailBits) note.push_back("Les réglages de courrier nécessitent une boîte correspondante.");
    return note;
}

// ---- Steps

void CloudWizard::ExportRecovery(bool copy, CloudDone done) {
    if (copy) {
        if (copyText) copyText(QString::fromStdString(RecoveryKey));
        Inform(window_.T("Clé copiée. Conservez-la dans un endroit sûr.").toStdString());
        return done(nullptr);
    }
    const QString chosen = saveFile ? saveFile(window_.T("Conserver la clé de récupération"), QStringLiteral("Tarnwick-cle.txt"))
                                    : QString();
    // An empty path means that the picker was cancelled or that no picker is set. Neither is a
    // failure, so the step ends without a message and the user stays on the key page.
    if (chosen.isEmpty()) return done(nullptr);
    // The picker asked before an existing file was chosen; the key replaces it in one step, so a crash
    // never leaves a cut copy of the only key.
    const std::filesystem::path target = chosen.toStdU16String();
    // The path and the finished text are captured by value, so the write does not read the
    // wizard's fields, which may change while it runs. An exception from WriteAtomic skips the
    // success message and reaches done through the last callback.
    RunInBackground<bool>(
        &window_.Surface(),
        [target, text = RecoveryFileText(Trimmed(WizardAddress), RecoveryKey)] {
            WriteAtomic(target, text);
            return true;
        },
        [this, done](bool) {
            Inform(window_.T("Clé enregistrée. Gardez cette copie en lieu sûr.").toStdString());
            done(nullptr);
        },
        [done](std::exception_ptr failure) { done(std::move(failure)); });
}

// Shared by the key page and the unlock page; RecoverMode decides between them. It is read once
// and captured, so the value that governs the check below also decides whether Attach marks the
// device as publishing.
void CloudWizard::FinishCloud(CloudDone done) {
    const bool recover = RecoverMode;
    if (!recover) {
        const std::string typed = Trimmed(RecoveryKeyCheck);
        // A key shorter than four characters gives an empty string, which the next test refuses;
        // otherwise an empty entry would match it. For a key ending in 7KQX, typing "7kqx" with
        // spaces around it passes, since the entry is trimmed and case is ignored.
        const std::string last = RecoveryKey.size() >= 4 ? RecoveryKey.substr(RecoveryKey.size() - 4) : std::string();
        if (last.empty() || !EqualsIgnoreCase(typed, last)) {
            Error("Recopiez les quatre derniers caractères de votre clé.");
            // A wrong entry has already been shown through Error, so done gets no exception and
            // the page stays open for another try.
            return done(nullptr);
        }
    }
    // Refused before the service makes a device (and, for a new vault, the vault) that nothing would keep.
    if (HasDevice() || !WizardVerification) return done(std::make_exception_ptr(InvalidOperationException()));
    // Everything the service call needs is copied into the lambda here, so it depends on no wizard
    // field once started. Only a successful answer reaches Attach; done is handed over for the
    // outcome of the whole step.
    features_.cloud.Service<DeviceIdentity>(
        [mail = *WizardVerification, address = Trimmed(WizardAddress), password = WizardPassword, key = RecoveryKey,
         device = PairingDeviceName(), reset = ResetPassword](CloudDevice& client) {
            return client.FinishVerification(mail, address, password, key, device, reset);
        },
        [this, recover](DeviceIdentity identity) { Attach(std::move(identity), !recover); }, done);
}

// Turns the identity returned by the service into the stored state of this device. The state is
// saved before the wizard is cancelled and the choice page opened, so an exception from saving
// leaves the wizard as it was. Publish is true for the device that created the vault and false for
// one that unlocked it with the key.
void CloudWizard::Attach(DeviceIdentity identity, bool publish) {
    if (HasDevice()) throw InvalidOperationException();
    DeviceState state;
    state.Identity = std::move(identity);
    // Stays off until ConfirmRestore turns it on together with clearing AwaitingSelection, so the
    // saved state does not ask for automatic synchronisation before the user has chosen the parts.
    state.Automatic = false;
    state.Revision = 0;
    state.Publish = publish;
    state.Signatures = true;
    state.AwaitingSelection = true;
    state.Parts = SyncParts::Default;
    state.SelectionVersion = 0;
    state.CompleteBackup = true;
    features_.cloud.SaveDevice(std::move(state));
    CancelWizard();
    ChooseRestore();
}

// Opens page 11 with the parts stored for the device, which are the default set just after Attach.
// While a synchronisation or a history restore is running, it shows the busy message and leaves
// the current page and selection alone.
void CloudWizard::ChooseRestore() {
    InboxCloud& c = features_.cloud;
    if (c.CloudBusy || c.HistoryRestoring) return Error(kBusy);
    RestoreSelection = c.CurrentDevice ? c.CurrentDevice->Parts : SyncParts::None;
    WizardPage(11);
}

// Called for each change of a switch. During the first choice the new set is also written to the
// device state, so a restart finds the switches as they were left. Once the choice has been
// confirmed, a change stays in RestoreSelection until ConfirmRestore saves it.
void CloudWizard::SelectRestoreParts(SyncParts set) {
    InboxCloud& c = features_.cloud;
    if (c.CurrentDevice && c.CurrentDevice->AwaitingSelection) {
        DeviceState state = *c.CurrentDevice;
        state.Parts = set;
        try {
            c.SaveDevice(std::move(state));
        } catch (const std::exception&) {
            if (c.Window().diagnostic)
                c.Window().diagnostic("cloud.selection", std::current_exception(), std::source_location::current());
            Error("Impossible d’enregistrer la sélection sur cet appareil.");
        }
    }
    // Set even when saving failed: the page keeps showing what the user picked, and ConfirmRestore
    // tries to save that same set again.
    RestoreSelection = set;
}

// Makes the selection final and starts the first exchange. The changes are made on a copy, so the
// current device is replaced through SaveDevice and not edited in place.
void CloudWizard::ConfirmRestore(CloudDone done) {
    InboxCloud& c = features_.cloud;
    if (!c.CurrentDevice) return done(std::make_exception_ptr(InvalidOperationException()));
    DeviceState state = *c.CurrentDevice;
    state.Parts = RestoreSelection;
    // Automatic synchronisation is switched on only by the first confirmation. A device that comes
    // back to this page later keeps its own setting.
    if (state.AwaitingSelection) state.Automatic = true;
    state.AwaitingSelection = false;
    // Must come before RestoreCloud, which sends a device that is still awaiting its selection
    // back to page 11 instead of synchronising.
    c.SaveDevice(std::move(state));
    if (RestoreSelection == SyncParts::None) {
        WizardPage(10);
        return done(nullptr);
    }
    WizardPage(12);
    RestoreCloud(std::move(done));
}

// Also run by the retry button of page 12, so it checks the device state again and does not rely
// on ConfirmRestore having just run.
void CloudWizard::RestoreCloud(CloudDone done) {
    InboxCloud& c = features_.cloud;
    if (!c.CurrentDevice) return done(std::make_exception_ptr(InvalidOperationException()));
    if (c.CurrentDevice->AwaitingSelection) {
        ChooseRestore();
        return done(nullptr);
    }
    // The creating device without accounts has nothing to send or fetch.
    if (!HasAccounts() && c.CurrentDevice->Publish) {
        WizardPage(10);
        return done(nullptr);
    }
    c.SyncCloud(std::nullopt, std::nullopt, [this, done](std::exception_ptr failure) {
        // On failure the wizard stays on page 12, where the retry button can start the same call
        // again. Page 10 is reached only after success.
        if (failure) return done(std::move(failure));
        WizardPage(10);
        done(nullptr);
    });
}

// ---- Pages

QWidget* CloudWizard::ProtectPage() {
    WindowServices& w = window_;
    QWidget* rows = w.Card({w.Item(w.T("Cet appareil"), QString::fromStdString(PairingDeviceName()), w.Icon("pc", "Accent", 18)),
                            w.Item(w.T("Clé de récupération"),
                                   w.T("Elle permet de retrouver vos données si vous perdez vos appareils."),
                                   w.Icon("lock", "Accent", 18))});
    // Each press makes a new key and clears the four characters typed for an earlier one, so the
    // check on the next page concerns the key that is shown there.
    QAbstractButton* create = w.Cmd(w.T("Créer ma clé sur cet appareil"), Later(w, [this] {
        RecoveryKey = CloudDevice::NewRecovery();
        RecoveryKeyCheck.clear();
        WizardPage(4);
    }), "primary", "shield");
    create->setObjectName(QStringLiteral("WizardCreateKey"));
    return Page(3, w.T("Protégez vos données"), w.T("Votre appareil va créer une clé personnelle pour protéger votre coffre."),
                {rows, create});
}

QWidget* CloudWizard::KeyPage() {
    WindowServices& w = window_;
    // Four groups a line: the hyphen between the halves becomes the line break.
    const QString key = QString::fromStdString(RecoveryKey);
    // A key of 39 characters is cut into 19 and 19, dropping the one at position 19. A key of any
    // other length is shown whole on one line. Only the label changes; copying and saving use
    // RecoveryKey itself.
    QLabel* shown = w.Txt(key.size() == 39 ? key.left(19) + "\n" + key.right(19) : key, true, "Ink", 19);
    shown->setAlignment(Qt::AlignHCenter);
    shown->setObjectName(QStringLiteral("WizardRecoveryKey"));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QAbstractButton* copy = StepButton(w.T("Copier"), QStringLiteral("secondary"),
                                       [this](CloudDone done) { ExportRecovery(true, done); }, false);
    copy->setObjectName(QStringLiteral("WizardCopyKey"));
    QAbstractButton* save = StepButton(w.T("Enregistrer"), QStringLiteral("secondary"),
                                       [this](CloudDone done) { ExportRecovery(false, done); }, false);
    save->setObjectName(QStringLiteral("WizardSaveKey"));
    QLabel* warning = w.Txt(w.T("Sans cette clé ni appareil autorisé, vous perdrez l’accès à vos données."), false, "Muted", 13);
    warning->setWordWrap(true);
    // The field starts from the stored entry, so text already typed survives a rebuild of the
    // page. It is compared with the key only when FinishCloud runs.
    QWidget* check = w.Field(w.T("Recopiez les quatre derniers caractères"), QString::fromStdString(RecoveryKeyCheck),
                             [this](const QString& text) { RecoveryKeyCheck = text.toStdString(); });
    QAbstractButton* finish = StepButton(w.T("Sauvegarder et continuer"), QStringLiteral("primary"),
                                         [this](CloudDone done) { FinishCloud(done); }, true);
    finish->setObjectName(QStringLiteral("WizardFinish"));
    return Page(4, w.T("Votre clé de récupération"),
                w.T("Conservez-la dans un endroit sûr, par exemple dans votre gestionnaire de mots de passe."),
                {w.Box(shown, "Side", true, 18, 13), w.Columns("*,*", {copy, save}, 10), warning, check, finish});
}

QWidget* CloudWizard::UnlockPage() {
    WindowServices& w = window_;
    // Runs the same FinishCloud as the key page. In recover mode the four-character check is
    // skipped, as the user has entered the whole key here.
    QAbstractButton* unlock = StepButton(w.T("Déverrouiller le coffre"), QStringLiteral("primary"),
                                         [this](CloudDone done) { FinishCloud(done); }, true);
    unlock->setObjectName(QStringLiteral("WizardUnlock"));
    return Page(7, w.T("Déverrouillez votre coffre"), w.T("Votre clé de récupération reste sur cet appareil."),
                {Secret(w.T("Clé de récupération"), RecoveryKey, [this](const QString& text) { RecoveryKey = text.toStdString(); }),
                 unlock});
}

// The page is rebuilt after each switch change, because both the note and the button label depend
// on the selected set.
QWidget* CloudWizard::RestorePage() {
    WindowServices& w = window_;
    const SyncParts set = RestoreSelection;
    QWidget* switches = nullptr;
    const auto changed = [this](SyncParts parts) {
        SelectRestoreParts(parts);
        Redraw();
    };
    if (features_.restoreSwitches) switches = features_.restoreSwitches(set, changed);
    // An empty widget stands in when no switches can be built, so the naming below and the page
    // layout have a valid widget.
    if (!switches) switches = new QWidget;
    switches->setObjectName(QStringLiteral("WizardRestoreSwitches"));
    QString note;
    for (const std::string& sentence : RestoreNote(set)) note += (note.isEmpty() ? QString() : QStringLiteral(" ")) + w.T(sentence);
    QLabel* explain = w.Txt(note, false, "Muted", 13);
    explain->setWordWrap(true);
    explain->setObjectName(QStringLiteral("WizardRestoreNote"));
    const InboxCloud& c = features_.cloud;
    const bool publish = c.CurrentDevice && c.CurrentDevice->Publish;
    // An empty selection takes precedence over the device's role. Otherwise the creating device
    // "synchronises", as it sends its data, and a device that joined an existing vault "restores".
    const char* label = set == SyncParts::None ? "Continuer sans synchroniser"
                        : publish              ? "Synchroniser ma sélection"
                                               : "Restaurer ma sélection";
    QAbstractButton* confirm = StepButton(w.T(label), QStringLiteral("primary"),
                                          [this](CloudDone done) { ConfirmRestore(done); }, false);
    confirm->setObjectName(QStringLiteral("WizardConfirmRestore"));
    return Page(11, w.T("Que synchroniser ?"),
                w.T("Choisissez ce que vous souhaitez retrouver sur cet appareil. Vous pourrez modifier ces choix dans "
                    "les paramètres Cloud."),
                {switches, explain, confirm});
}

QWidget* CloudWizard::SyncingPage() {
    WindowServices& w = window_;
    QWidget* item = nullptr;
    // While the step runs, the page shows progress and offers no second start. Once it is idle and
    // still on this page, the retry button takes that place.
    if (WizardBusy) {
        item = w.Indeterminate();
    } else {
        QAbstractButton* retry = StepButton(w.T("Réessayer"), QStringLiteral("primary"),
                                            [this](CloudDone done) { RestoreCloud(done); }, false);
        retry->setObjectName(QStringLiteral("WizardRetryRestore"));
        item = retry;
    }
    return Page(12, w.T("Synchronisation du coffre"), w.T("Votre appareil est associé."), {item});
}

}  // namespace tarnwick
