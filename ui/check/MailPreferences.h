#pragma once
// The per-account mail settings the mail check reads (quiet hours, check rate, full-sync interval, the
// alert switches), as they are stored in the preferences table under "mail." + index + "." + name, with
// the two pieces of state the check keeps beside them (the last check and the last error shown). Values
// out of range load as their defaults, so a damaged or hand-edited table never turns checks off or sets
// an interval the listener would not honour. No widgets: tests drive it directly.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct MailPreferences {
    int From = 1200;  // start of quiet hours, minutes after midnight
    int Until = 480;  // end of quiet hours
    int Rate = 0;     // index into the check rate table
    int FullSyncMinutes = 30;
    // "alerts", "private", "quiet", "sound".
    std::map<std::string, bool, std::less<>> Switches;
    std::optional<std::string> LastError;  // the failure text last announced for the account
    std::int64_t LastCheck = 0;            // monotonic milliseconds of the last check, 0 = never

    // The switch's value, or `absent` when it was never loaded.
    bool Switch(std::string_view name, bool absent) const;

    // "mail.1.from" for the second account's quiet-hours start.
    static std::string Key(int account, std::string_view name);
    static MailPreferences Load(int account, const std::map<std::string, std::int32_t>& stored);

    // Minutes between automatic checks by rate choice; 0 = never automatic.
    static int RateMinutes(int rate);
    // The full-sync intervals a stored value may take.
    static bool FullSyncChoice(int minutes);
};

// Whether the minute of the day lies inside the quiet hours [start, end); hours that run past midnight
// (end before start) cover both sides of it; equal bounds are never quiet.
bool QuietMinute(int minute, int start, int end);

// The new-mail notice for `count` new messages, in the language: the sender is named only for a single
// message of an account whose "private" switch is off, cut to 64 characters without control or format
// characters (the name comes from the message, so it may carry anything).
std::string ArrivalText(int language, const MailPreferences& settings, int count, std::string_view sender);

}  // namespace tarnwick
