#pragma once
// The account pages of the settings: "Dossiers" (page 16), the IMAP folders of the account chosen in
// the account picker, each opening the folder in the mail list, and "État des comptes" (page 26),
// one card per account with its servers, its conversation grouping, its last check and the buttons to
// reconnect or rename it. The folders are read from the store on the thread pool; the page draws
// again once they are in. UI thread only.
#include <QString>
#include <map>
#include <vector>

#include "store/FolderSlot.h"
#include "store/MailFolder.h"

class QWidget;

namespace tarnwick {

class InboxAccountForm;
class InboxCheck;
class InboxCustomize;
class InboxFolderTree;
class ListView;
class InboxStart;
class PagesView;
class WindowServices;

// The features the pages work with: the router (the account picker, its chosen account and the page
// titles), the start sequence (the preferences it keeps), the mail check (its status lines, and a check
// after a grouping change), the folder tree (the folders' names, styles and menus), the list that opens
// a folder, and the account form and the name and colour page the account cards open.
struct AccountPagesFeatures {
    PagesView& pages;
    InboxStart& start;
    InboxCheck& check;
    InboxFolderTree& folderTree;
    ListView& list;
    InboxAccountForm& form;
    InboxCustomize& customize;
};

// The window hands the router pages 16 and 26.
class InboxAccountPages {
public:
    // Made once by the window, after the features it works with.
    InboxAccountPages(WindowServices& window, AccountPagesFeatures features);
    InboxAccountPages(const InboxAccountPages&) = delete;
    InboxAccountPages& operator=(const InboxAccountPages&) = delete;

    QWidget* FoldersPage();
    QWidget* ServerFolderPage();
    QWidget* LiveStatus();
    QWidget* ConversationSwitch(int account);
    // Page 26 and page 16 while sample mailboxes are shown: a simulated account health and a sample
    // folder tree that can be extended and renamed (both live only as long as the window).
    QWidget* Health();
    QWidget* SampleFolders();
    // Saves the sample folder editor's name ("Enregistrer"); false (with a notice) for an empty or
    // taken name.
    bool SaveSampleFolder();
    // The sample folder editor: -2 closed, -1 a new sub-folder, else the entry renamed.
    int sampleEditor = -2;
    QString sampleName;
    std::map<int, std::vector<QString>> sampleFolders;
    bool sampleExpanded = false, connectionRestored = false, outboxDetails = false;
    // The chosen account's folders: the special folders in view order, then the user folders by
    // path, letter case ignored.
    std::vector<MailFolder> AccountFolders() const;
    // Sorts folders the way the page lists them.
    static void OrderFolders(std::vector<MailFolder>& folders);
    // Reads the folders and their styles again (the page draws once they are in).
    void ReloadFolders();

private:
    WindowServices& window_;
    AccountPagesFeatures features_;
    int ChosenAccount() const;
    QWidget* FolderRow(const MailFolder& folder);
    QWidget* AccountCard(int account);
    void ChangeGrouping(int account, bool on);

    bool foldersLoaded_ = false, foldersLoading_ = false;
    std::vector<MailFolder> folders_;
};

}  // namespace tarnwick
