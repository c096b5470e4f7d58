#pragma once
// The left side bar's account parts: on the mail pages the scope rows (the unified box, then one row per
// account in the saved side-bar order, each with its unread count, settings button, folder chevron and
// reordering menu) with the folder tree placed under the active one; on the contacts and calendar pages
// the accounts section (one button per account). The mail scope (0 = all accounts, k = the k-th account)
// is the selection of the account chooser "Account" and is remembered in "mail.scope". UI thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

#include "store/MailFolder.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace tarnwick {

class InboxAccountForm;
class InboxCheck;
class InboxStart;
class PagesView;
class WindowServices;

// The features the side bar works with: the router (the account dots, the account settings page), the
// start sequence (the preferences it keeps) and the mail check (the account names); and what the
// features made after it do for it.
struct SideBarFeatures {
    PagesView& pages;
    InboxStart& start;
    InboxCheck& check;
    // The folder tree takes the folders and styles read with the counts, and redraws (the scope rows too).
    std::function<void(std::vector<MailFolder> folders, std::map<FolderSlot, FolderStyle> styles)> showFolders;
    // The "+" row opens the account form for a new account.
    InboxAccountForm& form;
    // The list shows the inbox of a scope (0: every account); the account order refreshes its meters.
    std::function<void(int scope)> showScope;
    std::function<void()> refreshCacheMeters;
};

class InboxSideBar {
public:
    // Made once by the window, after the features it works with.
    InboxSideBar(WindowServices& window, SideBarFeatures features);
    InboxSideBar(const InboxSideBar&) = delete;
    InboxSideBar& operator=(const InboxSideBar&) = delete;
    ~InboxSideBar();

    // 0 without a store, with one account, or for a negative selection.
    int MailScope() const;
    bool SingleAccount() const;
    // The standard folder slots 0 to 4, translated.
    QStringList Titles() const;

    void ShowMailScope();
    // Which of the scope rows, the folder tree and the accounts section show, for the page.
    void ShowSideBarSections();
    void RebuildAccounts();
    void UpdateAccountBadges();

    // Account numbers 1..n in their saved side-bar order (ties keep the account-list order).
    std::vector<int> MailboxSlots() const;
    // Moves account number `account` (1..n) to position `place` (0-based) of the side-bar order once the
    // store has saved it; a failed save is reported and changes nothing.
    void MoveMailbox(int account, int place);
    // Reads the inbox unread counts of every account, then writes the side bar's numbers.
    void RefreshCounts(std::function<void()> next = {});
    const std::vector<int>& UnreadCounts() const { return unread_; }
    // The inbox messages kept for each account, as of the last refresh: what a POP3 account has in
    // place of a server folder's total.
    const std::vector<int>& InboxTotals() const { return inboxTotals_; }

    bool foldersHidden = false;
    // The account being dragged for reordering (0 = none): the rows are left alone meanwhile.
    int draggingAccount = 0;
    // Features made after this one, set by the window: the focus of an account's calendars or contacts,
    // and a row's drag handle.
    std::function<void(int account)> focusSource;
    std::function<void(QWidget* row, int account)> enableMailboxDrag;

    const std::map<int, QWidget*>& ScopeRows() const { return scopeRows_; }
    const std::vector<QAbstractButton*>& AccountButtons() const { return accountButtons_; }

private:
    QWidget* ScopeLine(int scope);
    void SelectScope(int scope);
    void OpenAccountSettings(int account);
    void WriteCounts();

    WindowServices& window_;
    SideBarFeatures features_;
    std::map<int, QWidget*> scopeRows_;
    std::vector<QAbstractButton*> accountButtons_;
    std::vector<QLabel*> accountCounts_;
    std::vector<int> unread_, inboxTotals_;
    // The panel the folder tree sits in while no scope rows show.
    QPointer<QWidget> treeHome_;
};

}  // namespace tarnwick
