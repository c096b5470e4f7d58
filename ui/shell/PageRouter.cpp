#include "shell/PageRouter.h"

#include <algorithm>

namespace tarnwick {

using namespace pages;

void PageRouter::Go(int page) {
    if (page != kCloud) {
        state_.NamingDevice = false;
        state_.ReplicationReview = false;
    }
    // Without a profile the list has nothing to show: the first start's welcome page stands in for it.
    if (!Call(hooks_.StoreBound) && !Call(hooks_.DemoMode) && ListPage(page)) page = kWelcome;
    if (page_ == kLocalArchives && page != kLocalArchives) Run(hooks_.CloseLocalArchive);
    Leave(page_, page);
    drawer_ = false;
    // Another page ends the reading of the open document; the same page again keeps it (nothing would
    // show it again).
    if (page != page_) Run(hooks_.ClearWeb);
    const bool enteringMail = !ListPage(page_) && ListPage(page) && Call(hooks_.StoreBound);
    page_ = page;
    if (page == kCompose) Run(hooks_.PrepareSender);
    Run(hooks_.MarkModules);
    if (ListPage(page)) reading_ = page == kMessage;
    Run(hooks_.LayoutPanels);
    Run(hooks_.Draw);
    if (deferred_ && page != kWelcome && page != kCloud) {
        deferred_ = false;
        Run(hooks_.StartMainTimer);
        Run(hooks_.UpdateListeners);
        if (ListPage(page)) Run(hooks_.LoadFirstPage);
    }
    if (page == kContacts || page == kCalendar) Run(hooks_.RefreshOrganizer);
    if (enteringMail && Call(hooks_.ListRowSelected)) Run(hooks_.ShowSelected);
}

// Each page's transient state goes when the page does, before the next page is built, so a page never
// sees what the previous one left.
void PageRouter::Leave(int from, int to) {
    PageState& s = state_;
    if (from == kBackup && to != kBackup) Run(hooks_.ResetArchiveForm);
    if (to != kContacts) s.ContactsPending = false;
    if (to != kMessageFiles) s.FilesMessage = false;
    // Discovery goes on from the connection form to the customisation step, which uses its result.
    if (from == kConnection && to != kCustomise) {
        if (s.Discovery) s.Discovery->request_stop();
        s.Discovery.reset();
        Run(hooks_.CancelDiscovery);
    }
    // A server test stops when its page goes, except for the name and colour step it leads to; the
    // account it verified waits only on that step.
    if (from == kConnection && to != kConnection && to != kCustomise) Run(hooks_.CancelVerification);
    if (from == kCustomise && to != kCustomise) {
        s.CustomiseName = s.CustomiseColor = false;
        Run(hooks_.DropVerified);
    }
    if (!ListPage(to)) Run(hooks_.ClearMarked);
    if (to != from) {
        s.TransferOpen = false;
        Run(hooks_.CloseTransfer);
        if (!s.KeepEventEditor) {
            s.EventEditorOpen = false;
            Run(hooks_.CloseEventEditor);
        }
    }
    if (from == kCompose && to != kCompose) {
        Run(hooks_.StopPreparation);
        Run(hooks_.SaveDraft);
    }
    // A contact being saved keeps its editor until the save answers.
    if (from == kContacts && to != kContacts && !s.ContactSaving) {
        s.ContactEdited = false;
        s.ContactIndex = -2;
        s.ContactsFlag = false;
    }
    if (from == kFolders && to != kFolders) s.FolderSelection = -2;
    if (from == kCloud && to != kCloud) Run(hooks_.LeaveCloud);
    // The advanced search of the demonstration opened from elsewhere shows an example query that its
    // sample mailboxes answer; from the results it keeps the text. A profile's own mail is never
    // searched for a word the user did not type.
    if (to == kAdvancedSearch && from != kQuickSearch && s.SearchText && s.SearchText->empty() &&
        Call(hooks_.DemoMode))
        s.SearchText = "lac";
}

void PageRouter::Back() {
    PageState& s = state_;
    if (page_ == kLocalArchives && s.ArchivedMessageOpen) {
        s.ArchivedMessageOpen = false;
        Run(hooks_.CloseArchivedMessage);
        Run(hooks_.Draw);
        return;
    }
    if (page_ == kCompose && s.ComposerBack) return s.ComposerBack();
    if ((page_ == kMailFiles || page_ == kMessageFiles) && s.FilesBack) return s.FilesBack();
    if (s.TransferOpen || s.EventEditorOpen) {
        s.TransferOpen = s.EventEditorOpen = false;
        Run(hooks_.CloseTransfer);
        Run(hooks_.CloseEventEditor);
        Run(hooks_.Draw);
        return;
    }
    if (page_ == kContacts && s.ContactEdited) return Run(hooks_.CancelContact);
    if (page_ == kConnection && s.AddingAccount && s.AddressStep) return Run(hooks_.EditAddress);
    Go(BackTarget());
}

int PageRouter::BackTarget() const {
    switch (page_) {
        case kMenu:
        case kWelcome:
        case kQuickSearch: return kList;
        case kProviders: return kWelcome;
        case kConnection: return state_.AddingAccount ? kProviders : kStatus;
        case kCustomise: return state_.AddingAccount ? kConnection : kStatus;
        case kCompose: return reading_ ? kMessage : kList;
        case kMessageFiles: return kMessage;
        case kRuleDetail: return kRules;
        default: return Call(hooks_.Phone) ? kMenu : kList;
    }
}

std::stop_token PageRouter::NewRender() {
    CancelRender();
    render_.emplace();
    return render_->get_token();
}

void PageRouter::CancelRender() {
    if (render_) render_->request_stop();
    render_.reset();
}

const std::vector<std::string_view>& PageRouter::ModuleNames() {
    static const std::vector<std::string_view> names{"MailModule", "ContactsModule", "CalendarModule", "FilesModule",
                                                     "ThemeSwitch"};
    return names;
}

std::vector<std::string> PageRouter::ActiveModules(int page) {
    std::vector<std::string> lit;
    if ((page >= kList && page <= kFolders) || page == kLocalDrafts || page == kMessageFiles) lit.emplace_back("MailModule");
    if (page == kContacts) lit.emplace_back("ContactsModule");
    if (page == kCalendar) lit.emplace_back("CalendarModule");
    if (page == kMailFiles) lit.emplace_back("FilesModule");
    if (page >= kAccounts && page <= kCloud) lit.emplace_back("ThemeSwitch");
    return lit;
}

ScreenPlace PageRouter::PlaceOf(int page, bool inlineCompose) {
    if (page >= kWelcome && page <= kCustomise) return {0, 3};
    return inlineCompose ? ScreenPlace{2, 1} : ScreenPlace{1, 2};
}

bool PageRouter::Exists(int page) {
    return (page >= kMenu && page <= kCustomise) || (page >= kList && page <= kLocalDrafts) ||
           (page >= kCalendar && page <= kLocalArchives);
}

const std::vector<MenuEntry>& PageRouter::Prefs() {
    static const std::vector<MenuEntry> entries{
        {"Comptes", "mail", kAccounts},         {"Apparence", "sun", kAppearance},
        {"Signatures", "pen", kSignatures},     {"Règles", "filter", kRules},
        {"Notifications", "bell", kAlerts},     {"Avancé", "settings", kAdvanced},
        {"Tarnwick Cloud", "cloud", kCloud, false},
    };
    return entries;
}

const std::vector<MenuEntry>& PageRouter::Tools() {
    static const std::vector<MenuEntry> entries{
        {"Contacts", "user", kContacts},           {"Fichiers", "clip", kMailFiles},
        {"Dossiers", "folder", kFolders},          {"Recherche avancée", "filter", kAdvancedSearch},
        {"Archives locales", "folder", kLocalArchives}, {"Sauvegarde", "lock", kBackup},
        {"État des comptes", "refresh", kStatus},  {"À propos", "info", kAbout},
    };
    return entries;
}

bool PageRouter::ToolsPage(int page) {
    const auto& tools = Tools();
    return std::any_of(tools.begin(), tools.end(), [page](const MenuEntry& e) { return e.Page == page; });
}

std::string_view PageRouter::TitleOf(int page, bool) {
    switch (page) {
        case kMenu: return "Paramètres";
        case kWelcome: return "Bienvenue dans Tarnwick";
        case kProviders: return "Choisissez votre fournisseur";
        case kConnection: return "Connexion au serveur";
        case kCustomise: return "Personnalisation";
        case kList:
        case kMessage: return "Réception";
        case kCompose: return "Nouveau message";
        case kQuickSearch: return "Résultats de recherche";
        case kAdvancedSearch: return "Recherche avancée";
        case kFolders: return "Dossiers";
        case kContacts: return "Contacts";
        case kAccounts: return "Comptes";
        case kAppearance: return "Apparence";
        case kSignatures: return "Signatures";
        case kRules:
        case kRuleDetail: return "Règles";
        case kAlerts: return "Notifications";
        case kAdvanced: return "Avancé";
        case kBackup: return "Sauvegarde";
        case kStatus: return "État des comptes";
        case kAbout: return "À propos";
        case kCloud: return "Tarnwick Cloud";
        case kLocalDrafts: return "Brouillons";
        case kCalendar: return "Calendrier";
        case kMailFiles: return "Fichiers";
        case kMessageFiles: return "Fichiers du message";
        case kLocalArchives: return "Archives locales";
        default: return {};
    }
}

}  // namespace tarnwick
