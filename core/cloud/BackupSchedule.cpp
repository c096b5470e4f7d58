/*
 * Stores a backup plan in a profile directory and works out which backup slot is due and which
 * slots already have a copy. Enable validates, serializes, protects and writes the plan; Read
 * reverses those steps. LatestFile and Last both build on Copies, which lists the folder afresh on
 * each call, while Due is plain arithmetic on local hours. Only Created is kept as an instant, so
 * it alone needs the conversions to and from local time.
 */
#include "cloud/BackupSchedule.h"

#include <algorithm>
#include <ctime>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/VaultJson.h"
#include "keys/ProfileFile.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kExtension = ".twkak";

// True for empty text as well; SlotOf's length test comes first and rules that out.
bool Digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow or character check: SlotOf passes at most four characters, already known to be
// digits.
int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// "yyyyMMddHH" as a local time; none for anything else (eight digits, hour 24, 30 February).
std::optional<local_seconds> SlotOf(std::string_view text) {
    if (text.size() != 10 || !Digits(text)) return std::nullopt;
    // "2024030114" splits into 2024, 03, 01 and 14, giving 1 March 2024 at 14:00.
    const year_month_day date{year(Number(text.substr(0, 4))), month(static_cast<unsigned>(Number(text.substr(4, 2)))),
                              day(static_cast<unsigned>(Number(text.substr(6, 2))))};
    const int hour = Number(text.substr(8, 2));
    if (!date.ok() || hour > 23) return std::nullopt;
    return local_days(date) + hours(hour);
}

// Seconds east of UTC in force at that instant, daylight saving included: 7200 where the clock is
// two hours ahead.
seconds LocalOffset(std::time_t instant) {
    std::tm local{};
    ::localtime_r(&instant, &local);
    return seconds(local.tm_gmtoff);
}

// The instant a local wall-clock time stands for on this machine (the first of two in a repeated hour).
sys_seconds ToInstant(local_seconds local) {
    // The wall-clock count is treated as if it were UTC merely to split it into calendar fields;
    // mktime then reads those fields in the machine's zone.
    const std::time_t fields = local.time_since_epoch().count();
    std::tm tm{};
    ::gmtime_r(&fields, &tm);
    // A negative value makes mktime decide whether daylight saving applies; the zero left by
    // gmtime_r would declare standard time and shift summer times by an hour.
    tm.tm_isdst = -1;
    const std::time_t instant = ::mktime(&tm);
    if (instant == static_cast<std::time_t>(-1)) throw ArgumentOutOfRangeException();
    return sys_seconds(seconds(instant));
}

}  // namespace

std::optional<BackupSchedule::Plan> BackupSchedule::Read(const std::filesystem::path& directory) {
    const auto path = directory / kPlanFile;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return std::nullopt;
    // The plan holds the backup key: its text is wiped once read.
    std::string text = ProfileFile::OpenProtected("backup-plan", ReadAllText(path));
    try {
        Plan plan = VaultJson::Parse<Plan>(text);
        Wipe(text);
        // The returned plan still carries the key, so the caller has to wipe it, as
        // BackgroundBackups::Refresh does.
        return plan;
    } catch (...) {
        Wipe(text);
        throw;
    }
}

void BackupSchedule::Enable(const std::filesystem::path& directory, const std::filesystem::path& folder,
                            std::int32_t hour, std::optional<std::int32_t> weekday, std::int32_t keep,
                            const std::string& key, std::chrono::local_seconds created) {
    // All checks, and the whole building of the new plan, come before the write, so a rejected
    // call leaves the existing plan as it was.
    if (hour < 0 || hour > 23 || keep < 1 || keep > 90 || (weekday && (*weekday < 0 || *weekday > 6)))
        throw ArgumentOutOfRangeException();
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw DirectoryNotFoundException();
    std::size_t digits = 0;
    // Hyphens are skipped wherever they stand: 16 groups of four digits joined by 15 hyphens count
    // as 64.
    for (char c : key) {
        if (c == '-') continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) throw InvalidDataException();
        ++digits;
    }
    if (digits != 64) throw InvalidDataException();

    const std::string id = NewGuidHex();
    Plan plan;
    plan.Schedule.Id = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
                       "-" + id.substr(20);
    // Made absolute so that a later run started from another working directory finds the same
    // folder.
    plan.Schedule.Folder = fs::absolute(folder).lexically_normal().string();
    plan.Schedule.Hour = hour;
    plan.Schedule.Weekday = weekday;
    plan.Schedule.Keep = keep;
    plan.Schedule.Created = ToInstant(created);
    plan.Key = key;
    std::string json = VaultJson::Serialize(plan);
    // The key now also sits in the JSON text; each plain copy made here is wiped once the next
    // form exists, or when protecting it fails.
    Wipe(plan.Key);
    std::string text;
    try {
        text = ProfileFile::Protect("backup-plan", json);
    } catch (...) {
        Wipe(json);
        throw;
    }
    Wipe(json);
    const fs::path target = directory / kPlanFile;
    WriteAtomic(target, text, fs::path(target.string() + "." + NewGuidHex()));
}

std::string BackupSchedule::Prefix() const {
    std::string hex;
    // Lower-cases A to F because Copies compares names case-sensitively, and a plan that was read
    // may spell its id in capitals.
    for (char c : Id)
        if (c != '-') hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return "Tarnwick-" + hex + "-";
}

std::vector<BackupSchedule::Copy> BackupSchedule::Copies() const {
    std::error_code error;
    if (!fs::is_directory(Folder, error)) throw DirectoryNotFoundException();
    const std::string prefix = Prefix();
    std::vector<Copy> copies;
    for (const auto& entry : fs::directory_iterator(Folder)) {
        // An entry whose type cannot be determined is passed over instead of ending the listing.
        if (!entry.is_regular_file(error)) continue;
        const std::string name = entry.path().filename().string();
        // The length test keeps the subtraction below from wrapping and leaves at least one
        // character for SlotOf, which accepts exactly ten.
        if (name.size() <= prefix.size() + kExtension.size() || !name.starts_with(prefix) || !name.ends_with(kExtension))
            continue;
        const auto slot = SlotOf(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kExtension.size()));
        if (slot) copies.push_back({*slot, entry.path()});
    }
    return copies;
}

std::optional<std::filesystem::path> BackupSchedule::LatestFile() const {
    const auto copies = Copies();
    // Compares slots because a directory listing has no guaranteed order.
    const auto latest =
        std::max_element(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.Slot < b.Slot; });
    if (latest == copies.end()) return std::nullopt;
    return latest->Path;
}

std::optional<std::chrono::local_seconds> BackupSchedule::Last() const {
    std::optional<local_seconds> last;
    // None means the folder holds no copy of the series; a missing folder throws from Copies
    // instead.
    for (const Copy& copy : Copies())
        if (!last || copy.Slot > *last) last = copy.Slot;
    return last;
}

std::chrono::local_seconds BackupSchedule::Due(std::chrono::local_seconds now) const {
    local_seconds slot = floor<days>(now) + hours(Hour);
    // At 01:30 with Hour 2, today's slot is still ahead, so yesterday's 02:00 is taken.
    if (now < slot) slot -= days(1);
    if (Weekday) {
        // The weekday comes from the slot, not from now, since the step above may have moved it to
        // the day before.
        const int day = static_cast<int>(weekday(floor<days>(slot)).c_encoding());
        // From a Wednesday slot (3), Friday (5) gives -9 % 7 = -2 - 0 only if miscounted; the sum
        // is 5 - 3 - 7 = -5, five days back to the last Friday, and Wednesday itself gives -7 % 7
        // = 0.
        slot += days((*Weekday - day - 7) % 7);  // C++'s remainder keeps the dividend's sign: -6 to 0
    }
    return slot;
}

std::chrono::local_seconds BackupSchedule::CreatedLocal() const {
    const std::time_t instant = Created.time_since_epoch().count();
    // Uses the offset of the creation instant, not today's, so a schedule made in summer shows the
    // same hour in winter.
    return local_seconds(Created.time_since_epoch() + LocalOffset(instant));
}

std::optional<FileLock> BackupSchedule::TryLock(const std::filesystem::path& directory) {
    return FileLock::TryLock(directory / kLockFile);
}

std::chrono::local_seconds BackupSchedule::LocalNow() {
    const std::time_t now = std::time(nullptr);
    return local_seconds(seconds(now) + LocalOffset(now));
}

}  // namespace tarnwick
