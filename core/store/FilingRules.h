#pragma once
// The inbox filing rules of each account ("mail_rules", replicated with the profile's settings) and
// what lets them act on this device: a permission per rule, given only for the rule as the user saw it
// ("rule_permission_v1"), and a filing cursor per inbox ("rule_cursor_v1"). The triggers of
// AccountCacheInstallers::InstallInboxRules withdraw both whenever the rule, its destination folder or
// the account's mailbox changes under them, so a rule never files mail the user did not allow it to.
// Failures are SqliteException.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "accounts/Profile.h"
#include "store/MailFolder.h"
#include "store/MailRule.h"
#include "store/MessageInfo.h"
#include "store/StoreJob.h"

namespace tarnwick {

class FilingRules : private StoreJob {
public:
    // accounts: the store's account list (POP3 accounts file nothing), owned by the caller.
    FilingRules(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    void SetRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                 const std::string& folder, bool enabled) const;
    std::vector<MailRule> RulesFor(int account) const;
    // Whether filed mail may go to the folder: an ordinary folder outside Gmail's system folders, not the
    // inbox.
    static bool RuleDestination(const MailFolder& folder);
    // Lets a rule act on this device (or stops it); false when the rule, as the user saw it, may not act.
    bool AllowRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                   const MailFolder& destination, bool allow) const;
    std::unordered_set<std::string> AllowedRules(int account) const;
    // The new unread inbox messages above the filing cursor that an allowed rule files, by destination.
    // The first call for an inbox only sets the cursor, so mail already there is never filed.
    InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                        const std::vector<CachedMail>& mails) const;
    // Whether a plan of the inbox would read its arrivals: only once its cursor was set for this
    // UIDVALIDITY (a first plan, as after a first synchronisation, only sets it).
    bool FilesArrivals(int account, std::uint32_t validity) const;

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
