/*
 * Works out the texts and choices of the backup page from plain values, with no state kept between
 * calls. The only look outside the arguments is the file check in ShowsReturn. The French wording
 * doubles as the key that T and FormatText translate.
 */
#include "backup/BackupPageRules.h"

#include <algorithm>
#include <chrono>

#include "texts/Texts.h"

namespace tarnwick {

bool BackupPageRules::ShowsReturn(const std::filesystem::path& root, const std::filesystem::path& directory,
                                  bool selectionFailed) {
    // The paths are compared as text, without resolving links.
    if (selectionFailed || directory.native() != root.native()) return true;
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one still counts as a selection. A
    // status that cannot be read is not not_found either, so the return is offered then too.
    return std::filesystem::symlink_status(root / "active-profile", ec).type() != std::filesystem::file_type::not_found;
}

std::vector<PortableBackup::RestoredProfile> BackupPageRules::Newest(std::vector<PortableBackup::RestoredProfile> profiles) {
    std::sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
        if (a.Written.UnixSeconds != b.Written.UnixSeconds) return a.Written.UnixSeconds > b.Written.UnixSeconds;
        return a.Id < b.Id;
    });
    return profiles;
}

std::string BackupPageRules::RestoredLabel(const PortableBackup::RestoredProfile& profile, int language) {
    // The marker's time as the clock showed it where it was written.
    const LocalTime written{std::chrono::seconds(profile.Written.UnixSeconds + std::int64_t{profile.Written.OffsetMinutes} * 60)};
    return T(language, "Profil restauré") + " · " + FormatArg(written).Format("g", language) + " · " +
           profile.Id.substr(0, 6);
}

std::string BackupPageRules::SuggestedName(const QDateTime& now) {
    // Case matters in the pattern: MM is the month, mm the minutes, HH the 24-hour clock.
    return "Tarnwick-" + now.toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString() + ".twkak";
}

std::vector<BackupPageRules::Row> BackupPageRules::MergeRows(const MergeSummary& s, int language) {
    const auto row = [language](std::string_view title, std::int64_t value) {
        return Row{T(language, title), std::to_string(value)};
    };
    // With 3 contacts added and 2 enriched, the contacts row reads "+3 · 2 enrichis" in French.
    return {row("Comptes", s.Accounts),
            row("Messages", s.Messages),
            row("Brouillons locaux", s.Drafts),
            Row{T(language, "Contacts"), "+" + std::to_string(s.Contacts) + " · " + std::to_string(s.Enriched) + " " +
                                             T(language, "enrichis")},
            row("Calendriers", s.Calendars),
            row("Événements", s.Events),
            row("Conflits ignorés", s.Conflicts)};
}

std::vector<std::string> BackupPageRules::KeptLines(const MergeSummary& s, int language) {
    std::vector<std::string> lines;
    if (s.RemovedDrafts > 0)
        lines.push_back(FormatText(language,
                                   "Brouillons déjà retirés de cet appareil · {0}. Pour les récupérer, restaurez la "
                                   "sauvegarde dans un profil séparé.",
                                   s.RemovedDrafts));
    if (s.AmbiguousCalendars > 0)
        lines.push_back(FormatText(language,
                                   "Agendas de même nom ignorés avec leurs événements · {0}. Pour les récupérer, "
                                   "restaurez la sauvegarde dans un profil séparé.",
                                   s.AmbiguousCalendars));
    // One count above 0 is enough, so the line can read 2 contacts and 0 events. The sum is made
    // in 64 bits so that two large counts cannot overflow.
    if (std::int64_t{s.RemovedContacts} + s.RemovedEvents > 0)
        lines.push_back(FormatText(language,
                                   "Suppressions conservées · {0} contact(s), {1} événement(s). Pour les récupérer, "
                                   "restaurez la sauvegarde dans un profil séparé.",
                                   s.RemovedContacts, s.RemovedEvents));
    return lines;
}

}  // namespace tarnwick
