// The due run of a backup schedule: the only writer of scheduled copies, serialised across processes by
// the profile's run lock. Everything that can change while the lock was awaited or the copy was written
// (the plan, the copies of another run) is read again under the lock, so two runs never write one slot
// and a copy is never filed under a schedule that was removed or replaced meanwhile.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/BackupSchedule.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string SlotName(local_seconds slot) {
    const auto day = floor<days>(slot);
    const year_month_day date{day};
    const auto hour = duration_cast<hours>(slot - day).count();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(hour));
    return text;
}

bool HexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A run killed while writing (a shutdown during the nightly backup) leaves its partial file, which no
// listing counts and no pruning reaches. Under the lock no other run of the profile is writing, so every
// partial file of the series is such a leftover.
void RemoveLeftovers(const BackupSchedule& schedule) {
    const std::string prefix = schedule.Prefix();
    constexpr std::string_view middle = ".twkak.", end = ".partial", kJournal = "-journal";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(schedule.Folder)) {
        const std::string name = entry.path().filename().string();
        // The engine's rollback journal of the killed writer goes with its file.
        std::string_view rest = std::string_view(name);
        if (rest.ends_with(kJournal)) rest.remove_suffix(kJournal.size());
        if (rest.size() != prefix.size() + 10 + middle.size() + 32 + end.size() || !rest.starts_with(prefix) ||
            !rest.ends_with(end))
            continue;
        rest.remove_prefix(prefix.size());
        if (!std::all_of(rest.begin(), rest.begin() + 10, [](char c) { return c >= '0' && c <= '9'; }) ||
            rest.substr(10, middle.size()) != middle || !HexDigits(rest.substr(10 + middle.size(), 32)))
            continue;
        if (entry.is_regular_file(error)) fs::remove(entry.path());
    }
}

bool SameSchedule(const std::filesystem::path& directory, const std::string& id) {
    auto plan = BackupSchedule::Read(directory);
    if (!plan) return false;
    Wipe(plan->Key);
    return plan->Schedule.Id == id;
}

}  // namespace

bool BackupSchedule::RunDue(const std::filesystem::path& directory, const AccountCache* store,
                            std::chrono::local_seconds now, std::stop_token token,
                            std::optional<BackupSchedule>* read) {
    if (token.stop_requested()) throw OperationCanceledException();
    auto plan = Read(directory);
    if (read) *read = plan ? std::optional<BackupSchedule>(plan->Schedule) : std::nullopt;
    if (!plan) return false;
    struct KeyWipe {
        std::string& key;
        ~KeyWipe() { Wipe(key); }
    } wipe{plan->Key};
    const BackupSchedule& schedule = plan->Schedule;
    const local_seconds due = schedule.Due(now);
    if (due < schedule.CreatedLocal()) return false;
    if (const auto last = schedule.Last(); last && *last >= due) return false;

    std::optional<FileLock> lock = TryLock(directory);
    if (!lock) return false;
    if (!SameSchedule(directory, schedule.Id)) return false;
    if (const auto last = schedule.Last(); last && *last >= due) return false;
    RemoveLeftovers(schedule);

    std::unique_ptr<const AccountCache> own;
    if (store == nullptr) {
        own.reset(new AccountCache(AccountCache::ForBackup(directory)));  // not movable: built in place
        store = own.get();
    }

    const fs::path target = fs::path(schedule.Folder) / (schedule.Prefix() + SlotName(due) + ".twkak");
    // Another writer of this slot would have needed the lock; an existing name is left as it is.
    const bool saved = SaveNewFile(target, [&](const fs::path& partial) {
        PortableBackup::ExportFile(*store, partial, plan->Key, token);
        if (token.stop_requested()) throw OperationCanceledException();
        return SameSchedule(directory, schedule.Id);
    });
    if (!saved) return false;

    auto copies = schedule.Copies();
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.Slot > b.Slot; });
    for (std::size_t i = static_cast<std::size_t>(schedule.Keep); i < copies.size(); ++i)
        if (copies[i].Slot < due) fs::remove(copies[i].Path);
    return true;
}

}  // namespace tarnwick
