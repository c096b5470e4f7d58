#pragma once
// The filing rules of the settings: page 21, the selected account's rules in order with their two
// switches (on, and confirmed on this device), and page 22, the editor of a new rule. A rule moves a new
// inbox message whose subject or sender contains its text to a user folder on the IMAP server, once it
// is also confirmed on this device. While sample mailboxes are shown the switches only change memory
// and the editor tests its condition on three sample messages.
//
// Every store call runs on the thread pool; the page's lists change only once the store has answered,
// so a refused write shows its notice and leaves them as they were. UI thread only.
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "rules/RuleEditor.h"
#include "store/MailFolder.h"
#include "store/MailRule.h"

class QWidget;

namespace tarnwick {

class PagesView;
class WindowServices;

class InboxRules {
public:
    explicit InboxRules(WindowServices& window, PagesView& pages);
    InboxRules(const InboxRules&) = delete;
    InboxRules& operator=(const InboxRules&) = delete;

    // Page 21 when it is the current page, else page 22 (the window hands both to the router).
    QWidget* Rules();
    RuleEditor& Editor() { return editor_; }
    // The rules of an account as the page shows them (the samples' while no store is open).
    const std::vector<MailRule>& ShownRules(int account);
    const std::unordered_set<std::string>& ConfirmedRules(int account) { return Of(account).Confirmed; }
    // Creates the rule of the editor ("Créer la règle").
    void CreateRule();
    void SetRuleEnabled(int index, bool on);
    void ConfirmRule(int index, bool on);
    // The sample messages of the demonstration test.
    std::vector<RuleSample> RuleSamples();

private:
    WindowServices& window_;
    PagesView& pages_;
    struct AccountRules {
        bool Loaded = false, Loading = false;
        std::vector<MailRule> Rules;
        std::unordered_set<std::string> Confirmed;
        std::vector<MailFolder> Folders;
    };
    AccountRules& Of(int account);
    void Load(int account);
    void Redraw();
    QWidget* RuleList();
    QWidget* RuleDetail();
    QWidget* RuleRow(int account, int index);
    std::vector<std::string> DestinationList(int account);

    RuleEditor editor_;
    std::map<int, AccountRules> accounts_;
    std::vector<MailRule> samples_;
};

}  // namespace tarnwick
