// Integer preferences by name and the side-bar order of the accounts.
#include "store/AccountCachePreferences.h"

#include <algorithm>

#include "base/Errors.h"

namespace tarnwick {
namespace {

constexpr std::string_view kSetPreference = "INSERT OR REPLACE INTO preferences(name,value) VALUES($key,$value)";

}  // namespace

std::map<std::string, std::int32_t> AccountCachePreferences::LoadPreferences() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT name,value FROM preferences");
    std::map<std::string, std::int32_t> preferences;
    while (rows.Step()) preferences[rows.Text(0)] = rows.Int32(1);
    return preferences;
}

void AccountCachePreferences::SetPreference(std::string_view name, std::int32_t value) const {
    SqliteConnection connection = Open();
    connection.Prepare(kSetPreference).Bind("$key", name).Bind("$value", value).Run();
}

std::string AccountCachePreferences::MailboxRank(int account) { return "mailbox.order." + std::to_string(account); }

void AccountCachePreferences::SaveMailboxOrder(std::span<const int> order) const {
    std::vector<int> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    bool permutation = sorted.size() == accounts_.size();
    for (std::size_t i = 0; permutation && i < sorted.size(); ++i) permutation = sorted[i] == static_cast<int>(i);
    if (!permutation) throw ArgumentException();

    SqliteConnection connection = Open();
    // Immediate: the write lock is taken (or waited for) up front, never refused halfway.
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement set = connection.Prepare(kSetPreference);
    for (std::size_t position = 0; position < order.size(); ++position) {
        set.Reset();
        set.Bind("$key", MailboxRank(order[position])).Bind("$value", static_cast<int>(position)).Run();
    }
    transaction.Commit();
}

void AccountCachePreferences::SetReadDelaySeconds(int value) const {
    if (value < -1 || value > 3600) throw ArgumentOutOfRangeException();
    SetPreference("read_delay", value);
}

}  // namespace tarnwick
