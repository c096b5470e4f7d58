/*
 * Draws the switch rows for the profile categories and for one account's organizer services, and
 * carries each flip to the place that keeps the choice. A category flip passes through Flip, which
 * returns the whole new set, then ChangeParts, which saves it in the current device's state and
 * may ask for a sync. A service flip enters FlipService: switching a Microsoft service on goes
 * straight to the services' sync, while other flips of an existing account write the store on the
 * thread pool, and Applied changes the in-memory state only once that write succeeded. The rows
 * are drawn from that in-memory state, so FlipService ends with a redraw for an existing account,
 * whether the flip was applied or refused.
 */
#include "cloud/SyncChoices.h"

#include <QAbstractButton>
#include <QLabel>
#include <algorithm>
#include <exception>
#include <memory>
#include <source_location>
#include <string>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "calendar/InboxAgendas.h"
#include "calendar/InboxServices.h"
#include "cloud/CloudLive.h"
#include "cloud/DeviceState.h"
#include "cloud/InboxCloud.h"
#include "diagnostics/DiagnosticLog.h"
#include "onboarding/AccountForm.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

// Kept in French and passed through T where they are shown, so the language in force at that
// moment applies.
constexpr const char* kChoicesFailed = "Impossible d’enregistrer les choix sur cet appareil.";
constexpr const char* kSettingFailed = "Enregistrement du réglage impossible.";
constexpr const char* kSourceBusy = "Une opération est en cours sur ce carnet ou calendrier.";

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The features are references and the switches' callbacks capture `this`, so the window, the
// features and this object must outlive the widgets built here.
InboxSyncChoices::InboxSyncChoices(WindowServices& window, SyncChoicesFeatures features)
    : window_(window), features_(features) {}

// The values are bits of one set. The first row's 1023 is the sum of the ten single bits in the
// rows after it, so a category added with a new bit must also be added to that sum. The table is
// static, so references to its rows stay valid.
const std::array<InboxSyncChoices::Category, 11>& InboxSyncChoices::Categories() {
    static const std::array<Category, 11> rows{{
        {1023, "All", "Tout synchroniser", "Toutes les catégories de cet appareil.", 0},
        {1, "Settings", "Paramètres de l’application", "Affichage, taille du texte et préférences de lecture.", 0},
        {2, "Theme", "Synchroniser le thème", "Désactivez cette option pour choisir un thème propre à cet appareil.", 1},
        {4, "Accounts", "Comptes",
         "Adresses, serveurs et mots de passe classiques. Les autorisations Google et Microsoft restent sur cet appareil.",
         0},
        {8, "Mail", "Courrier", "Règles, images et apparence des dossiers.", 0},
        {512, "Signatures", "Signatures", "Signatures de chaque boîte mail.", 0},
        {64, "Notifications", "Notifications et sons", "Alertes, confidentialité et heures silencieuses.", 0},
        {128, "Polling", "Fréquence de relève", "Intervalles de vérification par compte.", 0},
        {16, "Contacts", "Contacts", "Contacts locaux, corbeille, favoris et réglages CardDAV.", 0},
        {32, "Calendars", "Calendriers", "Calendriers locaux, couleurs, événements et réglages CalDAV.", 0},
        {256, "CalendarVisibility", "Visibilité des calendriers",
         "Reprendre les calendriers masqués sur les autres appareils.", 32},
    }};
    return rows;
}

// Clearing a parent takes its dependents along: Flip(1023, 32, false) first gives 991, then drops
// 256 because that row's parent is 32, and returns 735. Setting the parent again does not restore
// the dependent: Flip(735, 32, true) is 767. The loop looks at one level only, so a dependent of a
// dependent would not be cleared.
std::int32_t InboxSyncChoices::Flip(std::int32_t parts, std::int32_t value, bool on) {
    if (on) return parts | value;
    std::int32_t next = parts & ~value;
    // A dependent bit never outlives its parent.
    for (const Category& row : Categories())
        if (row.Parent != 0 && (value & row.Parent) != 0) next &= ~row.Value;
    return next;
}

// Compact returns the bare card with titles only; otherwise each row has its detail line and the
// card sits in a titled section with a footnote.
QWidget* InboxSyncChoices::SyncChoices(std::int32_t parts, std::function<void(std::int32_t)> onChange, bool compact) {
    WindowServices& w = window_;
    std::vector<QWidget*> rows;
    for (const Category& row : Categories()) {
        // With parts 30 (2+4+8+16) bit 1 is clear, so the theme row is left out although its own
        // bit 2 is set.
        if (row.Parent != 0 && (parts & row.Parent) != row.Parent) continue;
        // All bits of the row must be set, not just some: with 1022 the first row reads as off,
        // and flipping it on gives 1023.
        const bool on = (parts & row.Value) == row.Value;
        QWidget* control = w.Switch(
            w.T(row.Title), compact ? QString() : w.T(row.Detail), on,
            [parts, value = row.Value, onChange](bool checked) {
                // The new set is computed from the set this list was drawn with, not from an
                // earlier flip. The redraw that follows gives the next flip an up-to-date base.
                if (onChange) onChange(Flip(parts, value, checked));
            },
            [&w] { w.Draw(); });
        control->setObjectName(QStringLiteral("CloudSync") + row.Name);
        rows.push_back(control);
    }
    QWidget* card = w.Card(std::move(rows));
    if (compact) return card;
    QLabel* footnote = w.Txt(w.T("Désactiver une catégorie conserve les données sur cet appareil et dans le Cloud. Les "
                                 "échanges directs avec vos serveurs mail, CardDAV et CalDAV restent indépendants."),
                             false, "Muted", 13);
    footnote->setWordWrap(true);
    return w.Section(w.T("Synchronisation sur cet appareil"), w.Stack({card, footnote}, 8));
}

QWidget* InboxSyncChoices::SyncOptions(const DeviceState& state) {
    // The state is copied into the callback because the flip comes long after this call returned,
    // and ChangeParts needs to know which device the list was drawn for.
    return SyncChoices(Bits(state.Parts), [this, built = state](std::int32_t parts) { ChangeParts(built, parts); },
                       false);
}

// The save comes before the conflicts, tracking and sync request. When SaveDevice throws, those
// three steps are skipped, the pending conflicts stay as they were and the user gets one notice.
void InboxSyncChoices::ChangeParts(const DeviceState& built, std::int32_t parts) {
    InboxCloud& cloud = features_.cloud;
    if (cloud.CloudBusy) return;
    // A list drawn for another device (or none) must not decide for the current one.
    if (!cloud.CurrentDevice || !cloud.CurrentDevice->Identity || !built.Identity ||
        cloud.CurrentDevice->Identity->Id != built.Identity->Id)
        return;
    try {
        if (cloud.Window().clearAccountSelection) cloud.Window().clearAccountSelection();
        // Starts from the current state rather than `built`, so other fields changed since the
        // list was drawn are kept; only the categories are replaced.
        DeviceState copy = *cloud.CurrentDevice;
        copy.Parts = static_cast<SyncParts>(parts);
        cloud.SaveDevice(std::move(copy));
        std::erase_if(cloud.PendingConflicts, [parts](const ProfileConflict& c) { return !c.Included(parts); });
        cloud.Live().TrackCloud();
        // With no category left there is nothing to exchange, so an empty set asks for no sync,
        // nor does a device with Automatic off.
        if (built.Automatic && parts != 0) cloud.SyncDue = true;
    } catch (...) {
        window_.Log().Diagnostic("cloud", std::current_exception(), std::nullopt);
        window_.Notify(window_.T(kChoicesFailed).toStdString(), true);
    }
}

// Without an account the form's verified secret decides, and the answer can only be Google or
// Plain. With one, Microsoft is tested before Google, and an unknown account index counts as
// Plain.
InboxSyncChoices::Provider InboxSyncChoices::ProviderOf(std::optional<int> account) const {
    if (!account) {
        const AccountForm& form = features_.form;
        return form.VerifiedSecret && form.VerifiedSecret->Google ? Provider::Google : Provider::Plain;
    }
    const Profile* profile = features_.services.Account(*account);
    if (profile && MicrosoftMail::Matches(*profile)) return Provider::Microsoft;
    if (profile && GoogleMail::Matches(*profile)) return Provider::Google;
    return Provider::Plain;
}

// Gives one of three shapes: the setup form's switch, the plain switch of a CardDAV, CalDAV or
// Google service, or a Microsoft switch that may gain an authorise button or give way to a cancel
// row.
QWidget* InboxSyncChoices::ServiceRow(std::optional<int> account, int kind, Provider provider) {
    WindowServices& w = window_;
    const QString title = w.T(kind == kBooks ? "Contacts" : "Calendrier");
    const QString label = provider == Provider::Google ? (kind == kBooks ? QStringLiteral("Google Contacts")
                                                                         : w.T("Agendas Google"))
                                                       : QString(kind == kBooks ? "CardDAV" : "CalDAV");
    const QString name = kind == kBooks ? QStringLiteral("SyncContacts") : QStringLiteral("SyncCalendar");
    const auto flip = [this, account, kind](bool on) { FlipService(account, kind, on); };

    if (!account) {
        const ServiceKind service = kind == kBooks ? ServiceKind::Contacts : ServiceKind::Calendar;
        // SyncChoices has checked that the form holds two entries before either row is built.
        const ServiceEntry& entry = features_.form.ServiceChoices[service];
        const QString status = !entry.Status.empty() ? Qs(entry.Status) : w.T(entry.Available ? "Détecté" : "Non détecté");
        QWidget* control = w.Switch(title, label + " · " + status, entry.Enabled, flip, [&w] { w.Draw(); });
        control->setObjectName(name);
        // A Google service that was not detected cannot be switched on; with another provider the
        // switch stays usable.
        if (provider == Provider::Google && !entry.Available) control->setEnabled(false);
        return control;
    }

    const auto state = features_.services.Sources().State(*account, kind);
    const bool enabled = state && state->Enabled;
    QString status;
    // A recorded status wins over the item count, even for a disabled service.
    if (state && state->Status) {
        status = state->Status->Show(w.Language());
    } else if (enabled) {
        std::size_t count = state->Items.size();
        // Google and Microsoft calendars also keep items under their separate agendas, so these
        // are added. An account entry with 3 items and two agendas with 10 and 5 shows 18.
        if (kind == kCalendars && provider != Provider::Plain)
            for (const int agenda : features_.services.Sources().AgendasOf(*account))
                if (const auto agendaState = features_.services.Sources().State(agenda, kCalendars))
                    count += agendaState->Items.size();
        status = Qs(FormatText(w.Language(), "{0} élément(s)", static_cast<int>(count)));
    } else {
        status = w.T("Désactivé");
    }

    // The switch redraws once the flip is applied (or refused), not before: until then it keeps its place.
    if (provider != Provider::Microsoft) {
        QWidget* control = w.Switch(title, label + " · " + status, enabled, flip);
        control->setObjectName(name);
        return control;
    }
    QWidget* control = w.Switch(title, QStringLiteral("Microsoft Graph · ") + status, enabled, flip);
    control->setObjectName(name);
    // FlipService does not refuse a busy Microsoft source, so an address book held by a job is
    // locked here instead.
    if (kind == kBooks && features_.jobs.BusySource(*account, kBooks)) control->setEnabled(false);
    const bool running = state && state->Running;
    const bool pending = state && state->Denied;
    // A run that goes on while the service is off or its access denied can only be cancelled. A
    // run of an enabled service that is not denied keeps the normal switch.
    if (running && (!enabled || pending)) {
        QAbstractButton* cancel =
            w.Cmd(w.T("Annuler"), [this, account = *account, kind] { CancelService(account, kind); }, "secondary");
        cancel->setObjectName(name + "Cancel");
        return w.Stack({w.Item(title, w.T("Synchronisation…")), cancel}, 4);
    }
    if (!running && enabled && pending) {
        // Makes the same request as switching the Microsoft service on in FlipService.
        QAbstractButton* allow = w.Cmd(w.T("Autoriser et se connecter"), [this, account = *account, kind] {
            features_.services.SyncService(account, kind, true, false, true);
            Redraw(window_.Page());
        }, "secondary");
        allow->setObjectName(name + "Allow");
        return w.Stack({control, allow}, 4);
    }
    return control;
}

// The result may be null, so callers must test it before adding it to a layout.
QWidget* InboxSyncChoices::SyncChoices(std::optional<int> account) {
    WindowServices& w = window_;
    if (account) {
        const auto& sources = features_.services.Sources();
        if (!sources.State(*account, kBooks) || !sources.State(*account, kCalendars)) return nullptr;
    } else if (features_.form.ServiceChoices.size() != 2) {
        return nullptr;
    }
    const Provider provider = ProviderOf(account);
    std::vector<QWidget*> parts{ServiceRow(account, kBooks, provider), ServiceRow(account, kCalendars, provider)};
    const char* line = provider == Provider::Microsoft
                           ? "Contacts Microsoft et dossiers choisis. Agendas sur les 12 derniers mois et les 24 prochains."
                       : provider == Provider::Google ? "Les modifications et suppressions sont synchronisées dans les deux sens."
                                                      : "Écriture selon les droits CardDAV et CalDAV";
    QLabel* providerLine = w.Txt(w.T(line), false, "Muted", 12);
    providerLine->setWordWrap(true);
    parts.push_back(w.Space(providerLine, 14, 4));
    if (account) {
        const auto& sources = features_.services.Sources();
        // Both states can be dereferenced below because the check at the top returned early if
        // either was missing.
        const auto contacts = sources.State(*account, kBooks), calendar = sources.State(*account, kCalendars);
        if (provider == Provider::Microsoft && contacts->Enabled) {
            QAbstractButton* folders = w.Cmd(w.T("Dossiers de contacts Microsoft"), [this, account = *account] {
                if (chooseContactFolders) chooseContactFolders(account);
            }, "secondary", "folder");
            folders->setObjectName("ChooseContactFolders");
            parts.push_back(folders);
        }
        // The agenda choice needs an enabled calendar and credentials that can list agendas; a
        // Plain provider does not get it.
        if (provider != Provider::Plain && calendar->Enabled &&
            OrganizerSources::CanListAgendas(features_.services.Passwords(*account))) {
            const bool microsoft = provider == Provider::Microsoft;
            QAbstractButton* agendas = w.Cmd(w.T(InboxAgendas::AgendaTitle(microsoft)), [this, account = *account] {
                features_.agendas.ChooseAgendas(account);
            }, "secondary", "settings");
            agendas->setObjectName("ChooseAgendas");
            parts.push_back(agendas);
        }
    }
    QWidget* block = w.Stack(std::move(parts), 6);
    // Account 3 gives "SyncChoices3"; the setup form's block has no number.
    block->setObjectName(account ? QStringLiteral("SyncChoices%1").arg(*account) : QStringLiteral("SyncChoices"));
    return block;
}

// A background answer can arrive after the user has moved on; comparing the page keeps it from
// redrawing an unrelated one.
void InboxSyncChoices::Redraw(int page) {
    if (window_.Page() == page) window_.Draw();
}

// The page is noted at the start because the answer may come back when another page is showing.
void InboxSyncChoices::FlipService(std::optional<int> account, int kind, bool on) {
    WindowServices& w = window_;
    const int page = w.Page();
    if (!account) {
        // The account creation stores the choice with the account; nothing reaches the profile here.
        features_.form.ServiceChoices[kind == kBooks ? ServiceKind::Contacts : ServiceKind::Calendar].Enabled = on;
        return;
    }
    const Provider provider = ProviderOf(account);
    // The flag is not written here; the sync request carries the switch-on. Only switching off
    // goes through the store for Microsoft.
    if (provider == Provider::Microsoft && on) {
        features_.services.SyncService(*account, kind, true, false, true);
        return Redraw(page);
    }
    if (provider != Provider::Microsoft && features_.jobs.BusySource(*account, kind)) {
        w.Tell(w.T(kSourceBusy).toStdString());
        return Redraw(page);
    }
    const auto store = w.Store();
    if (!store) {
        w.Notify(w.T(kSettingFailed).toStdString(), true);
        return Redraw(page);
    }
    const int index = *account;
    // The lambda holds its own shared pointer, so the store lives until the write ends even if the
    // window takes another one. The returned true only serves as an answer; nobody reads it.
    RunInBackground<bool>(
        &w.Surface(),
        [store, index, kind, on] {
            store->SetDav(index, kind, on, std::nullopt);
            return true;
        },
        [this, index, kind, on, provider, page](bool) {
            // The window's store may have been replaced meanwhile; the flag written was the old one's.
            Applied(index, kind, on, provider);
            Redraw(page);
        },
        [this, page](std::exception_ptr failure) {
            // Applied has not run, so the redraw puts the switch back to its former position.
            window_.Log().Diagnostic("organizer", failure, std::nullopt);
            window_.Notify(window_.T(kSettingFailed).toStdString(), true);
            Redraw(page);
        });
}

// Brings the in-memory state in line with the flag just written. A Microsoft service gets here
// only when switched off, since FlipService sends its switch-on elsewhere.
void InboxSyncChoices::Applied(int account, int kind, bool on, Provider provider) {
    InboxServices& services = features_.services;
    std::shared_ptr<ServiceState>& state = services.Sources().Services[{account, kind}];
    if (!state) state = std::make_shared<ServiceState>();
    // The old run is told to stop and detached at once, so the row no longer shows it as running
    // and a new run can start below.
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    state->Items.clear();
    state->Status.reset();
    state->Enabled = on;
    if (provider == Provider::Microsoft) {
        // An earlier refusal must not carry over to the next time the service is switched on.
        state->Denied = false;
        if (kind == kCalendars) services.ResetAgendas(account);
        services.RefreshOrganizer();
        if (kind == kCalendars && services.hooks.UpcomingVisible && services.hooks.UpcomingVisible() &&
            services.hooks.RefreshUpcoming)
            services.hooks.RefreshUpcoming();
        return;
    }
    state->LastRun = QDateTime();
    // The agendas are loaded or dropped before the refresh, and only for Google: a plain CalDAV
    // account has none to follow.
    if (kind == kCalendars && provider == Provider::Google) {
        if (on) services.LoadAgendas(account);
        else services.ResetAgendas(account);
    }
    services.RefreshOrganizer();
    // Comes last, so the run starts on a state that is already enabled and emptied of its old
    // items and status.
    if (on) services.SyncService(account, kind, true, false, false);
}

void InboxSyncChoices::CancelService(int account, int kind) {
    // Unlike Applied, this leaves Running set: the cancel row stays until the run itself has
    // ended.
    const auto state = features_.services.Sources().State(account, kind);
    // The run ends as cancelled and redraws the status page itself.
    if (state && state->Running) state->Running->request_stop();
    Redraw(window_.Page());
}

}  // namespace tarnwick
