/*
 * Builds the settings pages for folders and account status, in one form for real accounts and
 * another for the sample mailboxes. The real pages read the window's accounts, unlocked secrets
 * and preferences, and fetch folders from the store in the background; the sample pages work on a
 * few member fields and save nothing to the store. Pages are rebuilt rather than updated: a
 * handler changes state, then asks the window to draw or to go to another page. Such page changes
 * are mostly queued with a zero timer, so the handler of the clicked widget returns before its
 * page is replaced.
 */
#include "settings/InboxAccountPages.h"

#include <QAbstractButton>
#include <QPointer>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <algorithm>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "shell/ListView.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxCustomize.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxFolderTree.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "store/SampleMail.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Providers are recognised by the exact incoming host and nothing else, so the address or label of
// an account has no influence.
bool GoogleAccount(const Profile& account) { return account.Incoming.Host == GoogleMail::kImapHost; }
bool MicrosoftAccount(const Profile& account) { return account.Incoming.Host == MicrosoftMail::kImapHost; }

// The capped view orders the special folders first; all user folders share the key 100.
int ViewKey(const MailFolder& folder) { return std::min(SlotNumber(folder.View), SlotNumber(FolderSlot::User)); }

}  // namespace

InboxAccountPages::InboxAccountPages(WindowServices& window, AccountPagesFeatures features)
    : window_(window), features_(features) {}

// The chosen number can outlive the account it pointed to, so it is clamped: 3 with two accounts
// gives 1. With no accounts the result is still 0, which is not a valid index, so callers must
// check the size before using it.
int InboxAccountPages::ChosenAccount() const {
    const WindowServices& w = window_;
    return std::clamp(features_.pages.settingsAccount, 0,
                      std::max(0, static_cast<int>(w.Accounts().size()) - 1));
}

// Folders with equal capped keys are ordered by path, ignoring case and following the locale.
// Comparing the raw slot numbers instead would order user folders by slot and not by name.
void InboxAccountPages::OrderFolders(std::vector<MailFolder>& folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const MailFolder& a, const MailFolder& b) {
        if (ViewKey(a) != ViewKey(b)) return ViewKey(a) < ViewKey(b);
        return QString::localeAwareCompare(Qs(a.Path).toCaseFolded(), Qs(b.Path).toCaseFolded()) < 0;
    });
}

// Filters the list last read, which holds the folders of all accounts, so switching accounts needs
// no new read. The result is a copy and can be sorted without touching folders_.
std::vector<MailFolder> InboxAccountPages::AccountFolders() const {
    const int account = ChosenAccount();
    std::vector<MailFolder> kept;
    for (const MailFolder& folder : folders_)
        if (folder.Account == account) kept.push_back(folder);
    OrderFolders(kept);
    return kept;
}

// Starts at most one read at a time; a call during a running read, or without a store, does
// nothing. Both outcomes clear foldersLoading_, otherwise no later read could start.
void InboxAccountPages::ReloadFolders() {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store || foldersLoading_) return;
    foldersLoading_ = true;
    // The work captures the shared pointer by value, which keeps the cache alive until the read
    // ends even if the window lets go of it meanwhile.
    RunInBackground<std::vector<MailFolder>>(
        &w.Surface(), [store] { return store->Folders(); },
        [this](std::vector<MailFolder> read) {
            foldersLoading_ = false;
            // Set before drawing, because ServerFolderPage starts a read whenever this is false.
            // Without it the redraw below would trigger the next read, and that one another
            // redraw, without end.
            foldersLoaded_ = true;
            folders_ = std::move(read);
            // The user may have left the page during the read; the folders are kept, but another
            // page is not redrawn for them.
            if (window_.Page() == kFolders) window_.Draw();
        },
        [this](std::exception_ptr failure) {
            foldersLoading_ = false;
            // A failed read also counts as done, so a redraw that follows the error does not start
            // the same read again at once.
            foldersLoaded_ = true;
            window_.Error(failure);
        });
}

QWidget* InboxAccountPages::FoldersPage() {
    return window_.StoreBound() ? ServerFolderPage() : SampleFolders();
}

// Builds one row from two buttons side by side: the wide one opens the folder's list, the small
// one opens its menu. Both get object names derived from the folder's path.
QWidget* InboxAccountPages::FolderRow(const MailFolder& folder) {
    WindowServices& w = window_;
    // The window's styles: a change from the folder menu shows here at once.
    const auto& styles = features_.folderTree.FolderStyles();
    // A folder without a style entry is normal; it gets the plain folder icon in the muted colour.
    // An entry may also exist without a colour, which is why Color is tested separately.
    const auto style = styles.find(folder.View);
    const bool pinned = style != styles.end() && style->second.Pinned;
    const std::string color = style != styles.end() && style->second.Color ? *style->second.Color : "Muted";
    const QString name = features_.folderTree.FolderName(folder.View);
    QLabel* title = w.Txt(name, folder.Unread > 0, "Ink", 15);
    QWidget* row = w.Columns("Auto,*,Auto",
                             {w.Icon(pinned ? "star" : "folder", color, 19), title,
                              w.Txt(QString::number(folder.Total), false, "Muted", 13)},
                             12);
    row->layout()->setContentsMargins(10, 10, 10, 10);
    // The slot and account are copied out for the handlers, since the folder reference points into
    // a temporary list that is gone when a click arrives.
    const FolderSlot slot = folder.View;
    const int account = folder.Account;
    QAbstractButton* open = w.Tap(row, [this, slot, account] {
        QTimer::singleShot(0, &window_.Surface(), [this, slot, account] {
            window_.Go(kList);
            // The list takes the account number shifted by one: account 0 is passed as 1.
            features_.list.Navigate(slot, ListTab::All, account + 1);
        });
    });
    open->setAccessibleName(name);
    open->setObjectName(QStringLiteral("Folder") + Qs(folder.Path));
    features_.folderTree.AttachFolderMenu(open, slot, account);
    // The guarded pointer turns null when the row button is destroyed, so the menu button then
    // does nothing instead of using a dead object.
    QPointer<QAbstractButton> entry(open);
    QAbstractButton* more = w.Symbol("more", w.T("Options du dossier"), [entry] {
        // Raises the row's own context-menu signal, so right click and this button share one menu.
        // The point is in the row's coordinates: a row 400 wide and 44 high gives (388, 22).
        if (entry) emit entry->customContextMenuRequested(QPoint(entry->width() - 12, entry->height() / 2));
    });
    more->setObjectName(QStringLiteral("FolderMore") + Qs(folder.Path));
    return w.Columns("*,Auto", {open, more}, 4);
}

// Runs twice per visit. The first build starts the read and shows whatever folders_ already holds;
// when the read ends, the redraw finds foldersLoaded_ true and shows the new rows without reading
// again.
QWidget* InboxAccountPages::ServerFolderPage() {
    WindowServices& w = window_;
    if (!foldersLoaded_) ReloadFolders();
    std::vector<QWidget*> rows;
    for (const MailFolder& folder : AccountFolders()) rows.push_back(FolderRow(folder));
    // The notice waits for the read to finish. During the first read the list is simply empty, as
    // claiming that there are no folders would be premature.
    if (rows.empty() && foldersLoaded_) {
        const auto& accounts = w.Accounts();
        const int account = ChosenAccount();
        // The bounds test matters when there are no accounts, because ChosenAccount still returns
        // 0 then.
        const bool pop = account < static_cast<int>(accounts.size()) && accounts[static_cast<std::size_t>(account)].Pop;
        QLabel* none = w.Txt(pop ? w.T("POP3 ne fournit pas de dossiers IMAP.") : w.T("Aucun dossier synchronisé."),
                             false, "Ink", 14);
        none->setObjectName("NoFolders");
        rows.push_back(w.Space(none, 14, 13));
    }
    QWidget* list = w.Box(w.Stack(std::move(rows), 3), "Paper", true, 6, 22);
    list->setObjectName("FolderList");
    QWidget* page = w.Stack(
        {features_.pages.Title(w.T("Dossiers"),
                               w.T("Utilisez le clic droit ou le menu du dossier pour le personnaliser.")),
         features_.pages.AccountChoice(), list},
        18);
    page->setObjectName("FoldersPage");
    // A later visit reads the folders again (a check may have found new ones).
    foldersLoaded_ = false;
    return page;
}

// Takes its position from the window's stored preferences, where an absent row means off and only
// 1 means on. ChangeGrouping updates that copy after a successful save, so a rebuilt switch shows
// what was really saved.
QWidget* InboxAccountPages::ConversationSwitch(int account) {
    WindowServices& w = window_;
    const auto& stored = w.StoredPreferences();
    const auto found = stored.find(AccountCache::ConversationSetting(account));
    const bool on = found != stored.end() && found->second == 1;
    OptionSwitch* toggle = w.Switch(w.T("Regrouper par conversation"),
                                    w.T("Afficher les réponses sur une seule ligne dans chaque dossier."), on,
                                    [this, account](bool state) { ChangeGrouping(account, state); });
    toggle->setObjectName(QStringLiteral("GroupConversations%1").arg(account));
    return toggle;
}

// Works as a chain: save in the background, update the window's copy, reload the list, and only
// then, when switching on, gather what grouping needs. Each step starts from the previous one's
// completion, so the list is never reloaded before the setting is saved.
void InboxAccountPages::ChangeGrouping(int account, bool on) {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return;
    const auto& accounts = w.Accounts();
    if (account < 0 || account >= static_cast<int>(accounts.size())) return;
    // A copy, not a reference: the callbacks run later, when the account list may have changed.
    const Profile profile = accounts[static_cast<std::size_t>(account)];
    const std::string key = AccountCache::ConversationSetting(account);
    // The switch has already moved on screen when saving fails. Redrawing the status page rebuilds
    // it from the stored preferences, which still hold the old value.
    const auto failed = [this](std::exception_ptr failure) {
        WindowServices& window = window_;
        window.Error(failure);
        if (window.Page() == kStatus) window.Draw();
    };
    // The comma expression runs the save and then yields true, because the background call is
    // declared to hand back a bool.
    RunInBackground<bool>(
        &w.Surface(), [store, key, on] { return store->SetPreference(key, on ? 1 : 0), true; },
        [this, store, key, on, account, profile, failed](bool) {
            features_.start.KeepPreference(key, on ? 1 : 0);
            features_.list.LoadPage(true, false, [this, store, on, account, profile, failed] {
                // Switching off needs nothing more than the reload.
                if (!on) return;
                WindowServices& again = window_;
                if (profile.Pop) {
                    // POP replies are indexed from what the store holds, without a mail check; a
                    // second reload then shows the groups.
                    RunInBackground<bool>(
                        &again.Surface(), [store, account] { return store->IndexPopReplies(account), true; },
                        [this](bool) { features_.list.LoadPage(true, false); }, failed);
                } else if (!GoogleAccount(profile) && again.Unlocked().count(account) &&
                           !features_.check.Receiving()) {
                    // Reached only for an account that is not POP, not Google and already
                    // unlocked, and only while no check is running. Otherwise the setting is saved
                    // and the list reloaded, but no check starts from here.
                    features_.check.Receive(account, false, false, false);
                }
            });
        },
        failed);
}

// Needs a valid index, as the account is looked up without a bounds test; LiveStatus passes only
// numbers below the account count. The index is also part of the object names, which keeps the
// cards distinct when several are shown.
QWidget* InboxAccountPages::AccountCard(int account) {
    WindowServices& w = window_;
    const Profile& p = w.Accounts()[static_cast<std::size_t>(account)];
    const bool hasTransport = w.Unlocked().count(account) > 0;
    const QString label = Qs(p.Label.empty() ? p.Address : p.Label);
    std::vector<QWidget*> rows{
        w.Item(label, Qs(p.Address) + " · " + (p.Pop ? "POP3" : "IMAP"), nullptr, "mail"),
        ConversationSwitch(account),
        w.Item(w.T("Serveur de réception"), Qs(p.Incoming.Host) + " · " + QString::number(p.Incoming.Port)),
        w.Item(w.T("Envoi SMTP"), Qs(p.Outgoing.Host) + " · " + QString::number(p.Outgoing.Port))};
    const auto secret = w.Unlocked().find(account);
    // A Microsoft or Google account asks to be reconnected when it has no unlocked secret, or when
    // the secret lacks that provider's part, as with one unlocked by password alone. All remaining
    // accounts reach the last branch.
    if (MicrosoftAccount(p) && (secret == w.Unlocked().end() || !secret->second.Microsoft)) {
        rows.push_back(w.Item(w.T("Contacts et calendrier"), w.T("Reconnectez ce compte")));
    } else if (GoogleAccount(p) && (secret == w.Unlocked().end() || !secret->second.Google)) {
        rows.push_back(w.Item(w.T("Contacts et calendrier"),
                              w.T("Reconnectez ce compte avec Google pour activer la synchronisation.")));
    } else if (features_.customize.syncChoices) {
        // The hook is optional and may return null for an account without choices; a null row must
        // not be added.
        if (QWidget* choices = features_.customize.syncChoices(account)) rows.push_back(choices);
    }
    QString status = features_.check.StatusLine(account);
    // A line from the mail check takes precedence. Ready or reconnection needed is only the
    // fallback when the check has nothing to say about this account.
    if (status.isEmpty()) status = hasTransport ? w.T("Prêt") : w.T("Reconnexion nécessaire");
    QLabel* statusText = w.Txt(status, false, "Muted", 14);
    statusText->setObjectName(QStringLiteral("AccountStatus%1").arg(account));
    statusText->setWordWrap(true);
    rows.push_back(w.Space(statusText, 14, 12));

    // The provider is tested before the connection state, so a Google or Microsoft account always
    // offers its own sign-in, while other accounts offer server settings when unlocked and a
    // reconnection when not.
    const QString reconnect = MicrosoftAccount(p) ? w.T("Se connecter avec Microsoft")
                              : GoogleAccount(p)  ? w.T("Reconnecter avec Google")
                              : hasTransport      ? w.T("Serveurs et mot de passe")
                                                  : w.T("Reconnecter");
    // Computed now so that the handlers capture two plain values and not the reference p, which
    // may no longer be valid at click time.
    const bool google = GoogleAccount(p), microsoft = MicrosoftAccount(p);
    QAbstractButton* servers = w.Cmd(reconnect, [this, account, google, microsoft] {
        WindowServices& window = window_;
        // Tested at the click rather than when the card is built, because a check can begin while
        // the card is on screen.
        if (features_.check.Receiving()) return window.Tell(window.T("Relève en cours…").toStdString());
        QTimer::singleShot(0, &window.Surface(), [this, account, google, microsoft] {
            features_.form.SetupAccount(account, google, microsoft);
        });
    }, "secondary");
    servers->setObjectName(QStringLiteral("AccountServers%1").arg(account));
    QAbstractButton* rename = w.Cmd(w.T("Nom et couleur"), [this, account] {
        WindowServices& window = window_;
        if (features_.check.Receiving()) return window.Tell(window.T("Relève en cours…").toStdString());
        // The form is shared, so it is pointed at this account and the verified profile and secret
        // of an earlier use are cleared before the customise page opens. The page change is queued
        // last and finds the form prepared.
        features_.form.Form().AccountIndex = account;
        features_.form.Form().VerifiedProfile.reset();
        features_.form.Form().VerifiedSecret.reset();
        features_.customize.SetAccountTone();
        QTimer::singleShot(0, &window.Surface(), [this] { window_.Go(kCustomise); });
    }, "secondary");
    rename->setObjectName(QStringLiteral("AccountRename%1").arg(account));
    rows.push_back(w.Space(w.Line({servers, rename}, 10), 14, 12));
    QWidget* card = w.Card(std::move(rows));
    card->setObjectName(QStringLiteral("AccountCard%1").arg(account));
    return card;
}

// The chosen account comes first and the others follow in their usual order: with three accounts
// and number 1 chosen, the cards are 1, 0, 2.
QWidget* InboxAccountPages::LiveStatus() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts{features_.pages.Title(w.T("État des comptes"),
                                        w.T("La fréquence de relève IMAP se règle dans les paramètres avancés. POP3 "
                                            "conserve les originaux."))};
    const int count = static_cast<int>(w.Accounts().size());
    const int chosen = ChosenAccount();
    // Without accounts ChosenAccount returns 0, and a card for it would read past the end of the
    // list.
    if (count > 0) parts.push_back(AccountCard(chosen));
    for (int i = 0; i < count; ++i)
        if (i != chosen) parts.push_back(AccountCard(i));
    // Read once per build, so the button's caption changes only when the page is drawn again.
    const bool running = features_.check.Receiving();
    QAbstractButton* refresh = w.Cmd(running ? w.T("Relève en cours…") : w.T("Actualiser"), [this] {
        features_.check.Receive(-1, false, false, false);
    }, "primary", "refresh");
    refresh->setObjectName("StatusRefresh");
    QAbstractButton* add = w.Cmd(w.T("Ajouter un compte"), [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] { window_.Go(kAccounts); });
    }, "secondary");
    add->setObjectName("StatusAddAccount");
    parts.push_back(w.Line({refresh, add}, 10));
    QWidget* page = w.Stack(std::move(parts), 16);
    page->setObjectName("StatusPage");
    return page;
}

namespace {

// The same setting as for real accounts, but limited to the sample mailboxes, so a number left
// from a longer account list still finds a valid one.
int SampleMailbox(const PagesView& pages) {
    return std::clamp(pages.settingsAccount, 0, SampleMail::kMailboxes - 1);
}

}  // namespace

// Works on the editor state: sampleEditor is -2 when closed, -1 for a new folder, and otherwise
// the index being renamed. On refusal it returns false and leaves the state alone, so the typed
// text stays for correction.
bool InboxAccountPages::SaveSampleFolder() {
    WindowServices& w = window_;
    std::vector<QString>& names = sampleFolders[SampleMailbox(features_.pages)];
    const QString name = sampleName.trimmed();
    // The name is compared after trimming, so " Devis " clashes with an existing "Devis". The
    // comparison is case-sensitive, and "devis" would pass.
    if (name.isEmpty() || std::find(names.begin(), names.end(), name) != names.end()) {
        w.Tell(w.T("Choisissez un nom unique.").toStdString());
        return false;
    }
    // An index inside the list replaces that name; -1, or an index past the end, adds a new one.
    if (sampleEditor >= 0 && sampleEditor < static_cast<int>(names.size())) names[static_cast<std::size_t>(sampleEditor)] = name;
    else names.push_back(name);
    sampleEditor = -2;
    // Opens the group so that the saved name is visible at once.
    sampleExpanded = true;
    return true;
}

// The page is drawn entirely from sampleEditor, sampleName, sampleExpanded and the chosen
// mailbox's names. Handlers change these fields and call redraw.
QWidget* InboxAccountPages::SampleFolders() {
    WindowServices& w = window_;
    // The page is checked when the timer fires, not when it is set, since the user may have moved
    // on in between.
    const auto redraw = [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] {
            if (window_.Page() == kFolders) window_.Draw();
        });
    };
    std::vector<QString>& names = sampleFolders[SampleMailbox(features_.pages)];
    QAbstractButton* add = w.Cmd(w.T("Sous-dossier"), [this, redraw] {
        sampleEditor = -1;
        sampleName.clear();
        redraw();
    }, "primary", "plus");
    add->setObjectName("SampleFolderAdd");
    std::vector<QWidget*> column{w.Columns("*,Auto", {w.Heading(w.T("Mes dossiers"), 17), add}, 6)};
    if (sampleEditor != -2) {
        // Each edit goes straight into sampleName without a redraw. The field keeps its focus
        // while typing, and a later rebuild starts from the same text.
        QWidget* field = w.Field(w.T("Nom du dossier"), sampleName, [this](const QString& text) { sampleName = text; });
        field->setObjectName("SampleFolderName");
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this, redraw] {
            sampleEditor = -2;
            redraw();
        }, "secondary");
        QAbstractButton* save = w.Cmd(w.T("Enregistrer"), [this, redraw] {
            // Redraws only after a successful save; a refused name leaves the open field as it is.
            if (SaveSampleFolder()) redraw();
        }, "primary");
        save->setObjectName("SampleFolderSave");
        QWidget* editor = w.Box(w.Stack({field, w.Columns("*,*", {cancel, save}, 8)}, 10), "Paper", true, 14, 13);
        editor->setObjectName("SampleFolderEditor");
        column.push_back(editor);
    }
    QWidget* clients = w.Columns("Auto,Auto,*,Auto",
                                 {w.Icon(sampleExpanded ? "down" : "right", "Accent", 19), w.Icon("folder", "Accent", 19),
                                  w.Txt(QStringLiteral("Clients"), true, "Ink", 15),
                                  w.Chip(QString::number(names.size()))},
                                 10);
    QAbstractButton* head = w.Tap(w.Box(clients, "Active", false, 12, 13), [this, redraw] {
        sampleExpanded = !sampleExpanded;
        redraw();
    });
    head->setObjectName("SampleClients");
    std::vector<QWidget*> tree{head};
    if (sampleExpanded)
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Copied for the handler, because the loop variable is gone by the time the button is
            // pressed.
            const int index = static_cast<int>(i);
            QAbstractButton* rename = w.Symbol("pen", w.T("Renommer"), [this, index, redraw] {
                sampleEditor = index;
                sampleName = sampleFolders[SampleMailbox(features_.pages)][static_cast<std::size_t>(index)];
                redraw();
            });
            rename->setObjectName(QStringLiteral("SampleRename%1").arg(index));
            QWidget* row = w.Item(names[i], {}, rename, "folder");
            // The larger left margin indents the row under the group heading.
            row->layout()->setContentsMargins(30, 8, 14, 8);
            tree.push_back(row);
        }
    // These two rows are fixed: they stay visible when the group is collapsed, offer no renaming
    // and are not counted in the chip.
    tree.push_back(w.Item(QStringLiteral("Comptabilité"), {}, nullptr, "folder"));
    tree.push_back(w.Item(QStringLiteral("À lire"), {}, nullptr, "folder"));
    column.push_back(w.Card(std::move(tree)));
    QWidget* folders = w.Stack(std::move(column), 14);
    QWidget* hint = w.Stack({w.Hint(w.T("Classement par compte"),
                                    w.T("Les changements restent dans la boîte sélectionnée. Les dossiers POP3 sont "
                                        "conservés sur cet appareil."),
                                    "folder")},
                            0);
    // The stretching spacer takes the spare height, so the hint stays at the top when it stands
    // beside a taller folder column. The layout takes ownership of it.
    hint->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    QWidget* body = w.phone() ? w.Stack({folders, hint}, 18) : w.Columns("*,*", {folders, hint}, 20);
    QWidget* page =
        w.Stack({features_.pages.Title(w.T("Dossiers"), w.T("Organisez le courrier de chaque compte.")),
                 features_.pages.AccountChoice(), body},
                20);
    page->setObjectName("FoldersPage");
    return page;
}

// A local simulation driven by connectionRestored and outboxDetails; its buttons flip these flags
// or change page, and no mail check is started.
QWidget* InboxAccountPages::Health() {
    WindowServices& w = window_;
    const auto redraw = [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] {
            if (window_.Page() == kStatus) window_.Draw();
        });
    };
    std::vector<QWidget*> rows;
    for (int i = 0; i < SampleMail::kMailboxes; ++i) {
        const QString name = QString::fromStdString(SampleMail::MailboxName(i));
        // Mailbox 1 always plays the expired sign-in. Its row ignores connectionRestored, so it
        // still asks to reconnect after a retry.
        if (i == 1) {
            QAbstractButton* again = w.Cmd(w.T("Reconnecter"), [this] {
                QTimer::singleShot(0, &window_.Surface(), [this] { window_.Go(kProviders); });
            }, "secondary");
            again->setObjectName("HealthReconnect");
            rows.push_back(w.Item(name, w.T("Autorisation expirée"), again, "lock"));
        } else {
            rows.push_back(w.Item(name, connectionRestored ? w.T("Synchronisé") : w.T("Dernière relève à 10:42"),
                                  w.Chip(connectionRestored ? w.T("À jour") : w.T("En pause")), "inbox"));
        }
    }
    QAbstractButton* details = w.Cmd(w.T("Détails"), [this, redraw] {
        // Only the explanatory text under the message changes; the message stays in the outbox
        // either way.
        outboxDetails = !outboxDetails;
        redraw();
    }, "secondary");
    details->setObjectName("HealthDetails");
    QWidget* outbox = w.Item(QStringLiteral("Re: Devis pour la refonte du site"),
                             outboxDetails ? w.T("Vérifiez le dossier Envoyés avant toute nouvelle tentative.")
                                           : w.T("Confirmation du serveur manquante"),
                             details, "send");
    QAbstractButton* retry = w.Cmd(w.T("Réessayer"), [this, redraw] {
        // A single flag changes the hint, the status texts and the chips of the other mailboxes
        // together. Nothing in these handlers sets it back, so pressing again leaves the page as
        // it is.
        connectionRestored = true;
        redraw();
    }, "primary", "refresh");
    retry->setObjectName("HealthRetry");
    QWidget* page = w.Stack(
        {w.Stack({w.Heading(w.T("État des comptes"), 24),
                  w.Txt(w.T("Vérifiez la dernière relève de chaque boîte. Simulation locale."), false, "Muted", 14)},
                 6),
         w.Hint(connectionRestored ? w.T("Connexion rétablie") : w.T("Vous êtes hors connexion"),
                w.T("Vous pouvez lire les messages téléchargés et rédiger des réponses."),
                connectionRestored ? "check" : "warning"),
         w.Section(w.T("Synchronisation"), w.Card(std::move(rows))),
         w.Section(w.T("Boîte d’envoi"), w.Card({outbox})), w.Line({retry}, 0)},
        17);
    page->setObjectName("HealthPage");
    return page;
}

}  // namespace tarnwick
