/*
 * Turns an unsettled record into something a person can compare and a later run can recognise. The
 * constructor stores both raw values, picks the versions to show, looks up the calendar names of
 * an event and then builds the stored texts through Preview. Preview splits the key into its
 * parts: the first selects the title and the reader for the value, and both sides go through the
 * same reader. The two contact methods work on the shown versions, while Matches compares raw and
 * shown values alike.
 */
#include "replication/ProfileConflict.h"

#include <memory>
#include <new>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/DavJson.h"
#include "store/RecordKeys.h"
#include "text/LineEnds.h"

namespace tarnwick {

namespace {

constexpr std::string_view kDot = " · ";

// Keys of different kinds have different lengths, so a part that is not there reads as empty text
// instead of going out of range.
std::string Part(const TextList& parts, std::size_t i) { return i < parts.size() ? parts[i] : std::string(); }

std::string Join(const TextList& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// The first key part decides the title, and some kinds put the third part before the second: a
// rule key with second part A and third part B gives "Règle · B · A". A kind not tested here falls
// through to the preference names, so any unknown key still gets a title.
std::string TitleOf(const TextList& parts, const Translate& t) {
    const std::string kind = Part(parts, 0);
    const std::string second = Part(parts, 1);
    if (kind == "dav") return t("Synchronisation") + std::string(kDot) + second;
    if (kind == "rule") return t("Règle") + std::string(kDot) + Part(parts, 2) + std::string(kDot) + second;
    if (kind == "alert") return t("Notifications") + std::string(kDot) + second + std::string(kDot) + Part(parts, 2);
    if (kind == "event") return t("Événement");
    if (kind == "style") return t("Apparence du dossier") + " " + second;
    if (kind == "trash") return t("Corbeille des contacts");
    if (kind == "folder") return t("Dossier") + std::string(kDot) + Part(parts, 2);
    if (kind == "hidden" || kind == "hiddenAccount") return t("Visibilité du calendrier");
    if (kind == "account") return t("Compte") + std::string(kDot) + second;
    if (kind == "contact") return t("Contact");
    if (kind == "calendar") return t("Calendrier");
    if (kind == "signature") return t("Signature") + std::string(kDot) + second;
    static const std::vector<std::pair<std::string_view, std::string_view>> preferences{
        {"theme", "Thème"},
        {"compact", "Affichage compact"},
        {"noAvatar", "Masquer les initiales"},
        {"textSize", "Taille du texte"},
        {"upcoming", "Événements à venir"},
        {"noPreview", "Masquer l’aperçu"},
        {"read_delay", "Délai de lecture"},
        {"calendar.mode", "Vue du calendrier"}};
    for (const auto& [name, label] : preferences)
        if (second == name) return t(label);
    return t("Préférence") + std::string(kDot) + second;
}

// Used for on/off values. A value other than "1" or "0" is shown as it is, so an unexpected
// setting stays visible to the user.
std::string Switch(std::string_view value, const Translate& t) {
    if (value == "1") return t("Activé");
    if (value == "0") return t("Désactivé");
    return std::string(value);
}

std::string Preference(std::string_view name, std::string_view value, const Translate& t) {
    if (name == "theme") {
        static const std::vector<std::pair<std::string_view, std::string_view>> themes{
            {"0", "Clair"}, {"1", "Sombre"}, {"3", "Océan"}, {"4", "Lavande"}, {"5", "Minuit"}};
        for (const auto& [code, label] : themes)
            if (value == code) return t(label);
        // A code without an entry in the table, "2" for instance, is shown as the system theme.
        return t("Système");
    }
    if (name == "textSize") return t(value == "0" ? "Petit" : value == "1" ? "Grand" : "Normal");
    if (name == "read_delay") return value == "-1" ? t("Manuel") : std::string(value) + " s";
    if (name == "calendar.mode")
        return t(value == "0" ? "Jour" : value == "1" ? "Semaine" : value == "2" ? "Mois" : "Agenda");
    return Switch(value, t);
}

std::string Server(const CloudEndpoint& endpoint) {
    return endpoint.Host + std::string(kDot) + std::to_string(endpoint.Port) + std::string(kDot) +
           (endpoint.StartTls ? "STARTTLS" : "TLS") + "\n" + endpoint.Login;
}

// The parsed copies of both secrets are wiped before the text is put together, and the text draws
// only on the label, colour, protocol, servers and logins. Keep the wipe ahead of the return when
// adding a field.
std::string Account(std::string_view value, const Translate& t) {
    CloudAccount account = VaultJson::Parse<CloudAccount>(value);
    for (std::optional<std::string>* secret : {&account.IncomingSecret, &account.OutgoingSecret})
        if (*secret) Wipe(**secret);
    return account.Label + std::string(kDot) + account.Color + "\n" + (account.Pop ? "POP3" : "IMAP") +
           std::string(kDot) + Server(account.Incoming) + "\nSMTP" + std::string(kDot) + Server(account.Outgoing) +
           "\n" + t("Identifiants confidentiels masqués");
}

std::string Signature(std::string_view value, const Translate& t) {
    const CloudSignature signature = VaultJson::Parse<CloudSignature>(value);
    const auto yes = [&](bool on) { return t(on ? "oui" : "non"); };
    std::string out = t(signature.UseHtml ? "HTML" : "Texte") + std::string(kDot) + t("Nouveaux messages") + " " +
                      yes(signature.NewMessages) + std::string(kDot) + t("Réponses") + " " + yes(signature.Replies) +
                      "\n" + signature.Text;
    if (!signature.Html.empty()) out += "\n" + signature.Html;
    return out;
}

// The general short date and time of the culture; local and floating readings are shown as written.
std::string CultureDateTime(const DateTime& when, std::string_view culture) {
    // Only a UTC time is moved to the device's zone; other kinds already hold the reading to show.
    const DateTime wall = when.Kind() == DateKind::Utc ? when.ToLocal() : when;
    const icu::Locale locale = culture.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(culture).c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
    if (!format) throw InvalidOperationException();
    // The formatter is set to UTC so that it adds no offset of its own. A floating 14:30 comes out
    // as 14:30 wherever the device is; with the device's zone set here, the offset would be
    // applied a second time to times that ToLocal has converted.
    format->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    icu::UnicodeString text;
    // ICU counts dates in milliseconds, hence the factor of 1000 on the seconds.
    format->format(static_cast<UDate>(wall.Seconds()) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// An event value is a list of the calendar and the iCalendar text, so fewer than two elements is
// an error, which Describe turns into the "not available" text. Title, times and place come from
// the parsed master entry, the remaining lines from a plain scan of the text. Without a calendar
// name the local calendar label is used.
std::string Event(std::string_view value, const std::optional<std::string>& calendar, const Translate& t,
                  std::string_view culture) {
    const TextList record = VaultJson::Parse<TextList>(value);
    if (record.size() < 2) throw InvalidDataException();
    const DavEntry master = CalendarFile(record[1]).Master();
    std::string out = master.Title + "\n" + (calendar ? *calendar : t("Calendrier local")) + "\n";
    if (master.Start) out += CultureDateTime(*master.Start, culture);
    if (master.End) out += " – " + CultureDateTime(*master.End, culture);
    out += "\n" + master.Detail + "\n";
    TextList lines;
    const std::string text = NormaliseLineEnds(record[1]);
    // The scan covers the whole text and not just the master, so lines of changed occurrences are
    // listed too. A last line without a line feed ends at the text's size, and start then passes
    // the size and ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        for (const std::string_view name : {"RRULE", "EXDATE", "DESCRIPTION", "RECURRENCE-ID"})
            if (line.starts_with(name)) {
                lines.emplace_back(line);
                break;
            }
        start = end + 1;
    }
    return out + Join(lines, "\n");
}

// Serves contact and trash records alike. The first line is the display name, with a star when the
// second element is "1"; the non-empty field values follow, one per line. FN is skipped because it
// would repeat the name.
std::string Contact(std::string_view value) {
    const TextList record = VaultJson::Parse<TextList>(value);
    const ContactCard card = ContactFamilies::ContactRow(record);
    std::string out = card.Display();
    if (record.size() > 1 && record[1] == "1") out += " ★";
    out += "\n";
    TextList values;
    for (const auto& [key, field] : *card.Fields) {
        // Line heads (":type" keys) are not values, photos are not text.
        if (key == "FN" || key.starts_with("PHOTO") || key.find(':') != std::string::npos || field.empty()) continue;
        values.push_back(field);
    }
    return out + Join(values, "\n");
}

// A missing value means that this side deleted the record. A kind without its own reader is
// treated as a JSON list of texts joined with dots. A failure to read gives a fixed text, so that
// one bad record cannot prevent the conflict from being made; running out of memory is still
// passed on.
std::string Describe(const TextList& parts, const std::optional<std::string>& value,
                     const std::optional<std::string>& calendar, const Translate& t, std::string_view culture) {
    if (!value) return t("Supprimé sur cette version");
    try {
        const std::string kind = Part(parts, 0);
        if (kind == "account") return Account(*value, t);
        if (kind == "signature") return Signature(*value, t);
        if (kind == "pref") return Preference(Part(parts, 1), *value, t);
        if (kind == "alert") return Switch(*value, t);
        if (kind == "hidden" || kind == "hiddenAccount") return t(*value == "1" ? "Masqué" : "Visible");
        if (kind == "event") return Event(*value, calendar, t, culture);
        if (kind == "contact" || kind == "trash") return Contact(*value);
        return Join(VaultJson::Parse<TextList>(*value), kDot);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return t("Aperçu indisponible");
    }
}

}  // namespace

ProfileConflict::ProfileConflict(std::string key, std::optional<std::string> local, std::optional<std::string> remote,
                                 const TextMap& localRecords, const TextMap& remoteRecords, bool canKeepLocal,
                                 bool canKeepRemote, const RecordVersions& versions, bool held)
    : Key(std::move(key)), Local(std::move(local)), Remote(std::move(remote)), CanKeepLocal(canKeepLocal),
      CanKeepRemote(canKeepRemote) {
    // The folded versions are used only when folding worked; otherwise the page shows the raw
    // values. This must come before Preview, which reads both shown values. From here on the body
    // uses the members, because the parameters key, local and remote have been moved from.
    ShownLocal = versions.Ok ? versions.Local : Local;
    ShownRemote = versions.Ok ? versions.Remote : Remote;
    const TextList parts = RecordKeys::Parts(Key);
    const std::string kind = Part(parts, 0);
    // Choosing family by family needs a common ancestor that could be folded, and an answer that
    // may end on either side, so all these conditions hold together.
    IsContact = canKeepLocal && canKeepRemote && versions.Ok && kind == "contact";
    if (held) DeletionKind = kind;
    if (kind == "event") {
        // Each side's calendar is looked up among that side's own records, since a calendar may
        // have different names on the two sides.
        LocalCalendar = CalendarName(Local, localRecords);
        RemoteCalendar = CalendarName(Remote, remoteRecords);
    }
    ConflictPreview preview = Preview([](std::string_view text) { return std::string(text); });
    Title = std::move(preview.Title);
    LocalText = std::move(preview.LocalText);
    RemoteText = std::move(preview.RemoteText);
}

std::string ProfileConflict::ShortDateTime(const DateTime& when, std::string_view culture) {
    return CultureDateTime(when, culture);
}

ConflictPreview ProfileConflict::Preview(const Translate& translate, std::string_view culture) const {
    const TextList parts = RecordKeys::Parts(Key);
    return {TitleOf(parts, translate), Describe(parts, ShownLocal, LocalCalendar, translate, culture),
            Describe(parts, ShownRemote, RemoteCalendar, translate, culture)};
}

// Without two folded versions there is nothing to compare family by family, and the empty list
// makes ProfileChoice::ForContact refuse the conflict.
std::vector<ContactDifference> ProfileConflict::ContactDifferences() const {
    if (!IsContact || !ShownLocal || !ShownRemote) return {};
    return ContactFamilies::ContactDifferences(*ShownLocal, *ShownRemote);
}

std::string ProfileConflict::ResolveContact(const FamilySelection& selection) const {
    if (!IsContact || !ShownLocal || !ShownRemote) throw InvalidOperationException();
    return ContactFamilies::ResolveContact(*ShownLocal, *ShownRemote, selection);
}

// One shared bit is enough: with parts 48, a record of category 16 or of category 32 is included.
bool ProfileConflict::Included(std::int32_t parts) const {
    return (RecordKeys::Category(RecordKeys::Parts(Key)) & parts) != 0;
}

// Any change to a raw or shown value makes an earlier answer stale. The keep flags are left out on
// purpose of this comparison, since the merge tests them separately on the new conflict.
bool ProfileConflict::Matches(const ProfileConflict& other) const {
    return Key == other.Key && IsContact == other.IsContact && DeletionKind == other.DeletionKind &&
           Local == other.Local && Remote == other.Remote && ShownLocal == other.ShownLocal &&
           ShownRemote == other.ShownRemote;
}

// The event's first element is the calendar id, the calendar record is found under that id, and
// its first element is the name. Any gap along this path gives none, so a broken calendar costs
// only the label and not the conflict.
std::optional<std::string> ProfileConflict::CalendarName(const std::optional<std::string>& value,
                                                         const TextMap& records) {
    if (!value) return std::nullopt;
    try {
        const TextList record = VaultJson::Parse<TextList>(*value);
        if (record.empty()) return std::nullopt;
        const auto found = records.find(RecordKeys::Key({"calendar", record.front()}));
        if (found == records.end()) return std::nullopt;
        const TextList calendar = VaultJson::Parse<TextList>(found->second);
        if (calendar.empty()) return std::nullopt;
        return calendar.front();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tarnwick
