/*
 * Builds the cloud settings page from the controller's state and runs the actions behind its
 * buttons. Cloud() checks that state from top to bottom and returns early once nothing below
 * applies; PreviewSection() adds the switches, the last verified preview and the vault summary. A
 * button posts its action to the event loop, the action changes state, and a later draw shows the
 * result. The connection test, the preview and the backup run inside the controller's RunCloud,
 * which hands them a done callback to report their end. Preview and PreviewSize belong to the
 * page, so they outlast a redraw.
 */
#include "cloud/CloudPage.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "base/ReleaseChannel.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudWizard.h"
#include "cloud/DevicePanel.h"
#include "cloud/InboxCloud.h"
#include "cloud/SyncChoices.h"
#include "cloud/SyncParts.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr int kCloudRoute = 28;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// What the preview's worker hands back: the settings read back from the sealed bytes and their length.
struct SealedPreview {
    CloudSettings Settings;
    // Length in bytes of the sealed payload, not of the settings read back from it.
    std::int32_t Size = 0;
};

}  // namespace

// The controller, wizard, choices and devices are held by reference and must outlive the page; the
// title function is owned here.
InboxCloudPage::InboxCloudPage(WindowServices& window, CloudPageFeatures features)
    : window_(window), features_(std::move(features)) {}

std::string InboxCloudPage::CloudServerDescription() { return ReleaseChannel::Host(); }

void InboxCloudPage::Redraw() {
    // An action can end after the user has gone to another router page; without this test it would
    // redraw a page that has nothing to do with it.
    if (window_.Page() == kCloudRoute) window_.Draw();
}

// Both fields go together: PreviewSection() tests Preview alone and prints PreviewSize beside it.
void InboxCloudPage::ResetPreview() {
    Preview.reset();
    PreviewSize = 0;
}

// The order of the checks is a rule: no store or account, then a device whose data choice is still
// open, then an unreadable identity, then an identity of another server. Each of them ends the
// page through finish(), so the code below may assume that none holds. StatusLine has to be
// cleared before the first return, because the early exits draw no devices card.
QWidget* InboxCloudPage::Cloud() {
    WindowServices& w = window_;
    InboxCloud& c = features_.cloud;
    // The actions run once the click has returned: most of them draw the page again.
    const auto later = [&w](std::function<void()> action) {
        // The timer gets its own copy of the action, so the action stays valid if the redraw it
        // causes deletes the button that held it. The surface is the timer's context: once it is
        // destroyed, a pending action no longer runs.
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto secondary = [&](const char* french, const char* name, std::function<void()> action) {
        QAbstractButton* button = w.Cmd(w.T(french), later(std::move(action)), QStringLiteral("secondary"));
        button->setObjectName(QString::fromLatin1(name));
        return InboxDevicePanel::OneLine(button);
    };

    // The devices card sets it again when this draw has one; until then the controller has none to refresh.
    c.StatusLine = nullptr;
    std::vector<QWidget*> items;
    const QString subtitle = w.Options().Has("--cloud-test") ? w.T("Appareil de test · Profil indépendant")
                                                             : Qs(CloudServerDescription());
    // Without a title hook the plain heading is used and the subtitle is not shown.
    items.push_back(features_.title ? features_.title(QStringLiteral("Tarnwick Cloud"), subtitle)
                                    : w.Heading(QStringLiteral("Tarnwick Cloud"), 28));
    // The whole page is one stack, which the controller disables while it works.
    const auto finish = [&]() -> QWidget* {
        // Moves the items away, so each path returns right after calling finish() and adds nothing
        // later.
        QWidget* stack = w.Stack(std::move(items), 16);
        stack->setObjectName(QStringLiteral("CloudContent"));
        // Covers a page drawn in the middle of an operation: the new stack starts out disabled as
        // well.
        stack->setEnabled(!c.CloudBusy);
        c.ContentStack = stack;
        return stack;
    };

    if (!w.Store() || w.Accounts().empty()) {
        QLabel* text = w.Txt(w.T("Ajoutez un compte pour préparer vos réglages."), false, "Ink", 14);
        text->setWordWrap(true);
        items.push_back(text);
        return finish();
    }
    const std::optional<DeviceState>& device = c.CurrentDevice;
    // SyncCloud ends without doing anything in this state, so the page offers the missing choice
    // and nothing else.
    if (device && device->AwaitingSelection) {
        QAbstractButton* choose = w.Cmd(w.T("Choisir les données à synchroniser"),
                                        later([this] { features_.wizard.ChooseRestore(); }), QStringLiteral("primary"));
        choose->setObjectName(QStringLiteral("CloudChooseRestore"));
        items.push_back(InboxDevicePanel::OneLine(choose));
        return finish();
    }
    // Splits the page in two: a full device gets conflicts, the account picker and the sync
    // options, while any other state, no device included, gets the preview section at the end.
    // Since full implies a device, the later uses of device behind this flag need no test of their
    // own.
    const bool full = device && device->CompleteBackup;
    const bool revoked = c.DeviceRevoked;
    // Both the slot and the widget it returns may be empty; a null widget must not reach the
    // stack.
    if (full && !revoked && !c.PendingConflicts.empty() && conflictPanel)
        if (QWidget* panel = conflictPanel()) items.push_back(panel);

    // Placed before the identity checks, so the connection can still be tested when the identity
    // is unreadable or belongs to another server.
    items.push_back(secondary("Tester la connexion", "CloudCheck", [this] { CheckConnection(); }));

    if (c.IdentityUnreadable) {
        QLabel* failure = w.Txt(Qs(c.cloudFailure().value_or(std::string())), true, "Ink", 14);
        failure->setWordWrap(true);
        items.push_back(failure);
        return finish();
    }
    if (c.OtherServer) {
        items.push_back(w.Hint(w.T("Serveur différent"),
                               w.T("L’identité enregistrée appartient à une autre adresse. Aucun échange effectué. La "
                                   "dissociation retire la clé de cet appareil. Gardez un autre appareil associé."),
                               "lock"));
        items.push_back(secondary("Dissocier et recommencer", "CloudUnpairServer", [this] { UnpairOtherServer(); }));
        return finish();
    }

    if (!device) {
        items.push_back(secondary("Créer mon compte Cloud", "CloudCreateAccount",
                                  [this] { features_.wizard.OpenWizard(1); }));
        items.push_back(secondary("Me connecter à mon Cloud", "CloudSignIn", [this] { features_.wizard.OpenWizard(5); }));
        // The hosted service is set up through the wizard alone; a local development server goes on to
        // the devices card, which is then its account form.
        if (c.Hosted() || w.Options().Has("--onboarding-test")) return finish();
    } else if (!revoked) {
        // A revoked device enters neither branch: it gets no account buttons and no pairing, and
        // goes on to the devices card.
        QAbstractButton* pair = w.Cmd(w.T("Associer un appareil"), later([this] { features_.wizard.OpenWizard(8); }),
                                      QStringLiteral("primary"), "pc");
        pair->setObjectName(QStringLiteral("CloudPair"));
        items.push_back(InboxDevicePanel::OneLine(pair));
        if (full && Has(device->Parts, SyncParts::Accounts))
            items.push_back(secondary("Restaurer les comptes manquants", "CloudRestoreAccounts", [this] {
                // The inner task holds the wizard itself and not the page. The wizard is moved to
                // page 12 first, then given the task, whose done callback goes on to RestoreCloud.
                CloudWizard& wizard = features_.wizard;
                wizard.WizardPage(12);
                wizard.WizardTask([&wizard](CloudDone done) { wizard.RestoreCloud(std::move(done)); }, false);
            }));
    }

    if (full && !revoked) {
        if (Has(device->Parts, SyncParts::Accounts) && accountPicker)
            if (QWidget* picker = accountPicker()) items.push_back(picker);
        items.push_back(features_.choices.SyncOptions(*device));
    }
    items.push_back(features_.devices.DevicePanel());
    // Unlike the picker and the sync options, the files need a registered, unrevoked device but
    // not a complete backup.
    if (device && !revoked && filePanel)
        if (QWidget* files = filePanel()) items.push_back(files);
    if (!full) items.push_back(PreviewSection(device.has_value()));
    return finish();
}

// Stacks the switches, the prepare button with its verified result, and then the vault's version.
// The flag tells whether a device exists; the early return that tests it is what allows
// CurrentDevice to be dereferenced further down.
QWidget* InboxCloudPage::PreviewSection(bool registered) {
    WindowServices& w = window_;
    InboxCloud& c = features_.cloud;
    const auto redraw = [this] { Redraw(); };
    std::vector<QWidget*> switches;
    OptionSwitch* preferences = w.Switch(
        w.T("Préférences"), w.T("Affichage de la liste et délai de lecture"), c.PreviewPreferences,
        [this](bool on) {
            // A verified preview describes the choices it was captured with. Flipping a switch
            // drops it, or its size and summary would stand beside switches that no longer match,
            // and the backup button would follow the old choice.
            features_.cloud.PreviewPreferences = on;
            ResetPreview();
        },
        redraw);
    preferences->setObjectName(QStringLiteral("CloudPreparePreferences"));
    switches.push_back(preferences);
    OptionSwitch* accounts = w.Switch(
        w.T("Comptes"), w.T("Tous les comptes actuels et futurs, sans mots de passe"), c.PreviewAccounts,
        [this](bool on) {
            features_.cloud.PreviewAccounts = on;
            // Signatures travel with their accounts only.
            if (!on) features_.cloud.PreviewSignatures = false;
            ResetPreview();
        },
        redraw);
    accounts->setObjectName(QStringLiteral("CloudPrepareAccounts"));
    switches.push_back(accounts);
    // The redraw after flipping the accounts switch adds or removes this one. Accounts turned off
    // and on again bring it back switched off, since the accounts callback cleared the flag.
    if (c.PreviewAccounts) {
        OptionSwitch* signatures = w.Switch(
            w.T("Signatures"), w.T("Texte et HTML de tous les comptes"), c.PreviewSignatures,
            [this](bool on) {
                features_.cloud.PreviewSignatures = on;
                ResetPreview();
            },
            redraw);
        signatures->setObjectName(QStringLiteral("CloudPrepareSignatures"));
        switches.push_back(signatures);
    }

    std::vector<QWidget*> items{w.Section(w.T("Données à préparer"), w.Card(std::move(switches)))};
    QLabel* note = w.Txt(w.T("Les mots de passe, jetons de connexion, messages, contacts et calendriers restent hors de "
                             "cet aperçu."),
                         false, "Muted", 13);
    note->setWordWrap(true);
    items.push_back(note);
    QAbstractButton* prepare =
        w.Cmd(w.T(c.CloudBusy ? "Vérification…" : "Préparer l’aperçu"),
              [this, &w] { QTimer::singleShot(0, &w.Surface(), [this] { PreparePreview(); }); },
              QStringLiteral("primary"), "lock");
    prepare->setObjectName(QStringLiteral("CloudPreview"));
    // With both off there is nothing to capture. Signatures need no test, as they depend on the
    // accounts switch.
    prepare->setEnabled(c.PreviewAccounts || c.PreviewPreferences);
    items.push_back(InboxDevicePanel::OneLine(prepare));

    if (Preview)
        items.push_back(w.Section(Qs(FormatText(w.Language(), "Aperçu vérifié · {0:N0} octets chiffrés", PreviewSize)),
                                  SettingsSummary(*Preview)));
    // The vault part needs a device that is registered and not revoked, and vault settings that
    // have been read; until then the section ends with the preview.
    if (c.DeviceRevoked || !registered || !c.VaultSettings) return w.Stack(std::move(items), 16);

    items.push_back(w.Section(Qs(FormatText(w.Language(), "Coffre · version {0}", c.KnownRevision)),
                              SettingsSummary(*c.VaultSettings)));
    const std::optional<std::string>& publisher = c.VaultSettings->Publisher;
    // The vault has one publisher at a time. The backup is offered when there is none, when the id
    // is empty or when it is this device's own; with publisher A, device B gets no button, in line
    // with CloudSync::Publish, which switches publishing off in that case.
    const bool free = !publisher || publisher->empty() || *publisher == c.CurrentDevice->Identity->Id;
    // A preview with at least one account is required, because BackupAccounts() takes the
    // signature choice from it.
    if (Preview && Preview->Accounts && !Preview->Accounts->empty() && free) {
        QAbstractButton* backup =
            w.Cmd(w.T("Sauvegarder automatiquement ces comptes"),
                  [this, &w] { QTimer::singleShot(0, &w.Surface(), [this] { BackupAccounts(); }); },
                  QStringLiteral("secondary"));
        backup->setObjectName(QStringLiteral("CloudBackupAccounts"));
        items.push_back(InboxDevicePanel::OneLine(backup));
    }
    return w.Stack(std::move(items), 16);
}

// Parts absent from the settings add no line: a preview of the preferences alone gives one line,
// and settings without appearance or accounts give an empty card.
QWidget* InboxCloudPage::SettingsSummary(const CloudSettings& settings) {
    WindowServices& w = window_;
    std::vector<QWidget*> lines;
    const auto line = [&](const QString& text) {
        QLabel* label = w.Txt(text, false, "Ink", 14);
        label->setWordWrap(true);
        lines.push_back(label);
    };
    if (settings.Appearance) line(Qs(features_.cloud.AppearanceSummary(*settings.Appearance)));
    if (settings.Accounts)
        for (const CloudAccount& account : *settings.Accounts) {
            QString text = Qs(account.Address) + " · " + Qs(account.Incoming.Host) + " / " + Qs(account.Outgoing.Host);
            if (account.Signature) text += " " + w.T("· Signature incluse");
            line(text);
        }
    return w.Card({w.Space(w.Stack(std::move(lines), 6), 14, 12)});
}

// ---- Actions

void InboxCloudPage::CheckConnection() {
    // EnsureCloud is the test itself; this method adds the success notice. A failure goes on to
    // the runner through done without a notice here, and both outcomes call done, since the
    // operation lasts until then.
    InboxCloud& c = features_.cloud;
    c.RunCloud(
        [this](CloudDone done) {
            features_.cloud.EnsureCloud([this, done](std::exception_ptr failure) {
                if (failure) return done(std::move(failure));
                WindowServices& w = window_;
                w.Notify(features_.cloud.Hosted()
                             ? FormatText(w.Language(), "{0} répond en HTTPS · API v2.", ReleaseChannel::Host())
                             : w.T("Le service local répond · API v2.").toStdString(),
                         false);
                done(nullptr);
            });
        },
        false);
}

void InboxCloudPage::UnpairOtherServer() {
    InboxCloud& c = features_.cloud;
    try {
        // The identity stays in the file set aside; nothing is sent to either server.
        InboxDevicePanel::SetAside(c.DevicePath());
    } catch (...) {
        window_.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        window_.Notify(window_.T("Dissociation impossible. Vos réglages sont conservés.").toStdString(), true);
        return;
    }
    // Reloads the same kind of server once the old state file is out of the way. If setting it
    // aside throws, the return above leaves the state in memory as it was, and the page still
    // shows the other server.
    c.LoadServer(c.ServerKind, false);
    Redraw();
}

// The choices are read on the UI thread, capture and sealing run on the pool, and the result is
// stored back on the UI thread. What is stored are the unsealed settings, not the captured ones,
// so the summary shows what came through the round trip.
void InboxCloudPage::PreparePreview() {
    InboxCloud& c = features_.cloud;
    c.RunCloud(
        [this](CloudDone done) {
            InboxCloud& c = features_.cloud;
            // Copied before the work leaves the UI thread, so the worker does not read the
            // controller's fields.
            const bool accounts = c.PreviewAccounts, signatures = c.PreviewSignatures && c.PreviewAccounts,
                       preferences = c.PreviewPreferences;
            // Dropped at the start, so a run that fails leaves no preview instead of an outdated
            // one.
            ResetPreview();
            // A store object of its own: the capture never shares the window's connection or account list.
            const auto open = [open = c.Window().openStore, directory = window_.ProfileDirectory()] {
                return open ? open(directory) : std::make_shared<AccountCache>(directory);
            };
            RunInBackground<SealedPreview>(
                &window_.Surface(),
                [open, accounts, signatures, preferences] {
                    const CloudSettings captured = open()->CaptureCloudSettings(accounts, signatures, preferences,
                                                                                std::nullopt);
                    // Wiped when it goes, whichever step fails.
                    SecretBytes key(32);
                    RandomFill(key.data(), key.size());
                    // Sealed on revision 0, the blob is bound to revision 1: reading it back there proves
                    // the whole round trip a real write would take.
                    CloudWrite sealed = CloudClient::Seal(captured, 0, key.span());
                    // A failure in any step up to here goes to the failure callback below, and
                    // Preview stays empty.
                    SealedPreview preview{CloudClient::Unseal(sealed.Payload, 1, key.span()),
                                          static_cast<std::int32_t>(sealed.Payload.size())};
                    return preview;
                },
                [this, done](SealedPreview preview) {
                    // Both fields are set before done, because the redraw that ends the operation
                    // reads them.
                    Preview = std::move(preview.Settings);
                    PreviewSize = preview.Size;
                    window_.Notify(window_.T("Chiffrement et relecture vérifiés sur cet appareil.").toStdString(), false);
                    done(nullptr);
                },
                [done](std::exception_ptr failure) { done(std::move(failure)); });
        },
        false);
}

void InboxCloudPage::BackupAccounts() {
    InboxCloud& c = features_.cloud;
    // The click is posted to the event loop, so the preview or the device may be gone by the time
    // this runs.
    if (!Preview || !c.CurrentDevice) return;
    // Taken from what the preview holds, not from the switch: three accounts of which one has a
    // signature give true; with no signature in any of them the result is false even if the switch
    // was on.
    const bool signatures = Preview->Accounts &&
                            std::any_of(Preview->Accounts->begin(), Preview->Accounts->end(),
                                        [](const CloudAccount& a) { return a.Signature.has_value(); });
    c.RunCloud(
        [this, signatures](CloudDone done) {
            InboxCloud& c = features_.cloud;
            DeviceState copy = *c.CurrentDevice;
            // Saved before the sync starts, because the sync's publishing step sends accounts only
            // for a device state with this flag set.
            copy.Publish = true;
            copy.Signatures = signatures;
            c.SaveDevice(std::move(copy));
            // No version choice goes along, so differing preferences lead to a question as in any
            // other sync. The sync takes over done and so ends the operation.
            c.SyncCloud(std::nullopt, std::nullopt, std::move(done));
        },
        false);
}

}  // namespace tarnwick
