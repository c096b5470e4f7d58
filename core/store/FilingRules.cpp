// Inbox filing rules. The rules themselves are replicated settings; the permission to act and the
// filing cursor stay on this device, and the triggers of InstallInboxRules withdraw them whenever the
// rule, its destination folder or the account's mailbox changes under them.
#include "store/FilingRules.h"

#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// The UID of an inbox key of this validity ("validity:uid"); none for any other key.
std::optional<std::uint32_t> InboxUid(std::string_view key, std::uint32_t validity) {
    const auto fields = MessageKey::Split(key);
    if (!fields || !fields->Rest.empty() || fields->Validity != validity) return std::nullopt;
    return fields->Uid;
}

bool ContainsIgnoringCase(std::string_view text, const std::string& upperPattern) {
    return UpperInvariant(text).find(upperPattern) != std::string::npos;
}

struct ActingRule {
    std::string Field;
    std::string Pattern;  // upper case, for the containment test
    MailFolder Destination;
};

}  // namespace

void FilingRules::SetRule(int account, const std::string& name, const std::string& field,
                          const std::string& pattern, const std::string& folder, bool enabled) const {
    SqliteConnection connection = Open();
    connection
        .Prepare("INSERT INTO mail_rules VALUES($a,$n,$f,$m,$d,$e) ON CONFLICT(account,name) DO UPDATE SET "
                 "enabled=excluded.enabled")
        .Bind("$a", account)
        .Bind("$n", name)
        .Bind("$f", field)
        .Bind("$m", pattern)
        .Bind("$d", folder)
        .Bind("$e", enabled)
        .Run();
}

std::vector<MailRule> FilingRules::RulesFor(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement rows =
        connection.Prepare("SELECT name,field,pattern,folder,enabled FROM mail_rules WHERE account=$a ORDER BY rowid");
    rows.Bind("$a", account);
    std::vector<MailRule> rules;
    while (rows.Step()) rules.push_back({rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3), rows.Int64(4) != 0});
    return rules;
}

bool FilingRules::RuleDestination(const MailFolder& folder) {
    return folder.View >= FolderSlot::User && !folder.GoogleSystem() && !folder.Path.empty() &&
           !EqualsAsciiIgnoreCase(folder.Path, "INBOX");
}

bool FilingRules::AllowRule(int account, const std::string& name, const std::string& field,
                            const std::string& pattern, const MailFolder& destination, bool allow) const {
    SqliteConnection connection = Open();
    if (!allow) {
        connection.Prepare("DELETE FROM rule_permission_v1 WHERE account=$a AND name=$n")
            .Bind("$a", account)
            .Bind("$n", name)
            .Run();
        return true;
    }
    bool pop = account >= 0 && account < static_cast<int>(accounts_.size()) &&
               accounts_[static_cast<std::size_t>(account)].Pop;
    if (pop || destination.Account != account || !RuleDestination(destination)) return false;
    if ((field != "Objet" && field != "De") || IsWhiteSpace(pattern)) return false;
    // Only the rule the user saw: enabled, with the same field, pattern and folder, and a folder row
    // that is still the ordinary folder of that path.
    int written = connection
                      .Prepare("INSERT OR REPLACE INTO rule_permission_v1(account,name,destination)\r\n"
                               "SELECT r.account,r.name,f.id FROM mail_rules r JOIN imap_folders f ON "
                               "f.account=r.account AND f.path=r.folder\r\n"
                               "WHERE r.account=$a AND r.name=$n AND r.enabled=1 AND r.field=$field AND "
                               "r.pattern=$pattern\r\n"
                               "  AND f.kind<0 AND f.path=$path AND f.id=$id")
                      .Bind("$a", account)
                      .Bind("$n", name)
                      .Bind("$field", field)
                      .Bind("$pattern", pattern)
                      .Bind("$path", destination.Path)
                      .Bind("$id", SlotNumber(destination.View) - SlotNumber(FolderSlot::User))
                      .Run();
    return written == 1;
}

std::unordered_set<std::string> FilingRules::AllowedRules(int account) const {
    return AccountTexts<std::unordered_set<std::string>>(
        "SELECT name FROM rule_permission_v1 WHERE account=$a", account);
}

bool FilingRules::FilesArrivals(int account, std::uint32_t validity) const {
    if (validity == 0) return false;
    SqliteConnection connection = Open();
    SqliteStatement read = connection.Prepare("SELECT 1 FROM rule_cursor_v1 WHERE account=$a AND validity=$v");
    read.Bind("$a", account).Bind("$v", static_cast<std::int64_t>(validity));
    return read.Step();
}

InboxPlan FilingRules::PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                                 const std::vector<CachedMail>& mails) const {
    InboxPlan plan;
    const Profile* profile = account >= 0 && account < static_cast<int>(accounts_.size())
                                 ? &accounts_[static_cast<std::size_t>(account)]
                                 : nullptr;
    if (validity == 0 || (profile && profile->Pop)) return plan;

    SqliteConnection connection = Open();
    // One write transaction: two plans of one inbox serialise, and the second files only above the
    // cursor the first committed.
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::optional<std::int64_t> cursor;
    {
        SqliteStatement read = connection.Prepare("SELECT uid FROM rule_cursor_v1 WHERE account=$a AND validity=$v");
        read.Bind("$a", account).Bind("$v", static_cast<std::int64_t>(validity));
        if (read.Step() && !read.IsNull(0)) cursor = read.Int64(0);
    }
    if (!cursor || *cursor < lastUid)
        connection.Prepare("INSERT OR REPLACE INTO rule_cursor_v1 VALUES($a,$v,$uid)")
            .Bind("$a", account)
            .Bind("$v", static_cast<std::int64_t>(validity))
            .Bind("$uid", static_cast<std::int64_t>(lastUid))
            .Run();

    if (cursor && *cursor < lastUid && !mails.empty()) {
        std::vector<ActingRule> rules;
        SqliteStatement rows = connection.Prepare(
            "SELECT r.field,r.pattern,f.path,f.id,f.delimiter FROM mail_rules r\r\n"
            "JOIN rule_permission_v1 p ON p.account=r.account AND p.name=r.name\r\n"
            "JOIN imap_folders f ON f.id=p.destination AND f.account=r.account AND f.path=r.folder\r\n"
            "WHERE r.account=$a AND r.enabled=1 AND f.kind<0 ORDER BY r.rowid");
        rows.Bind("$a", account);
        while (rows.Step()) {
            MailFolder destination;
            destination.Account = account;
            destination.Path = rows.Text(2);
            destination.View = UserSlot(rows.Int64(3));
            destination.Delimiter = static_cast<char16_t>(rows.Int32(4));
            std::string pattern = TrimWhiteSpace(rows.Text(1));
            if (!RuleDestination(destination) || pattern.empty()) continue;
            rules.push_back({rows.Text(0), UpperInvariant(pattern), std::move(destination)});
        }
        for (const CachedMail& mail : mails) {
            if (rules.empty()) break;
            if (!mail.Unread) continue;
            std::optional<std::uint32_t> uid = InboxUid(mail.Info.Key, validity);
            if (!uid || *uid <= *cursor || *uid > lastUid) continue;
            for (const ActingRule& rule : rules) {
                bool match = rule.Field == "Objet"  ? ContainsIgnoringCase(mail.Subject, rule.Pattern)
                             : rule.Field == "De" ? ContainsIgnoringCase(mail.Name, rule.Pattern) ||
                                                        ContainsIgnoringCase(mail.Info.From, rule.Pattern)
                                                  : false;
                if (!match) continue;
                Header row;
                row.Account = account;
                row.Sender = mail.Name;
                row.Subject = mail.Subject;
                row.Unread = true;
                row.Favorite = mail.Starred;
                row.Folder = FolderSlot::Inbox;
                row.Real = mail.Info;
                if (profile) row.Mailbox = *profile;
                plan[rule.Destination].push_back(std::move(row));
                break;
            }
        }
    }
    transaction.Commit();
    return plan;
}

}  // namespace tarnwick
