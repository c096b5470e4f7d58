#include "dav/DavAvailability.h"

#include <algorithm>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "dav/DavWriter.h"
#include "dav/GoogleEventItems.h"
#include "signin/ProviderHttp.h"

namespace tarnwick {
namespace {

// The mirror looks 30 days ahead of the caller's start.
constexpr int kWindowDays = 30;

struct WipedAuthorization {
    std::string value;
    ~WipedAuthorization() { Wipe(value); }
};

// IsMirror reads the UID through the text's blocks; most events do not even mention the suffix.
bool MayBeBlock(const CalendarFile& file) {
    static constexpr std::string_view kSuffix = "@tarnwick-availability";
    const std::string& raw = file.Raw();
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::search(raw.begin(), raw.end(), kSuffix.begin(), kSuffix.end(),
                       [&](char a, char b) { return lower(a) == b; }) != raw.end();
}

bool SameMeaning(const CalendarFile& a, const CalendarFile& b) {
    try {
        return CalendarFile::Canonical(CalendarFile::Export({a})) == CalendarFile::Canonical(CalendarFile::Export({b}));
    } catch (const InvalidDataException&) {
        return false;
    }
}

bool SameShown(const DavEntry& a, const DavEntry& b) {
    return a.Title == b.Title && a.Detail == b.Detail && a.Start == b.Start && a.End == b.End && a.AllDay == b.AllDay;
}

}  // namespace

void DavAvailability::GoogleOccurrenceReadBack(const DavSync& sync, const std::string& url, const CalendarFile& file,
                                               std::stop_token stop) {
    // The same change the write made, from the same cached series.
    std::optional<CalendarFile> previous;
    if (const auto& checkpoint = sync.SyncCheckpoint())
        for (const DavEntry& entry : checkpoint->Entries)
            if (entry.Event && entry.Event->Url() == url) previous = entry.Event;
    const auto [start, body] = CalendarFile::GoogleChange(file, previous);
    const std::string event = sync.CheckedGoogleEvent(url);
    if (!start) {
        // The series itself was patched: its master must read back as written.
        const auto master = sync.CalendarRequest("GET", event, stop);
        if (!master || !SameShown(CalendarFile::FromGoogle(*master, {}, url).Master(), file.Master()))
            throw InvalidDataException();
        return;
    }
    const auto reply = sync.CalendarRequest(
        "GET", event + "/instances?originalStart=" + ProviderHttp::Escape(*start) + "&maxResults=2", stop);
    const nlohmann::json* instances = reply ? GoogleEventItems::PageItems(*reply) : nullptr;
    const std::size_t count = instances ? instances->size() : 0;
    if (!body) {
        // A removed occurrence: gone, or left as a cancelled instance.
        if (count > 1 || (count == 1 && GoogleEventItems::Text(instances->front(), "status") != "cancelled"))
            throw InvalidDataException();
        return;
    }
    if (count != 1) throw InvalidDataException();
    // The instance as the calendar keeps it must be one of the occurrences the file written shows.
    const DavEntry shown = CalendarFile::FromGoogle(instances->front(), {}, std::nullopt).Master();
    if (!shown.Start || !shown.End) throw InvalidDataException();
    for (const DavEntry& occurrence : file.Between(shown.Start->AddDays(-1), shown.End->AddDays(1), stop))
        if (SameShown(occurrence, shown)) return;
    throw InvalidDataException();
}

bool DavAvailability::ServesOnly(const DavSync& sync, std::string_view collection) {
    return sync.known_.size() == 1 && sync.known_.front() == collection;
}

CalendarFile DavAvailability::WriteBlock(DavSync& sync, const CalendarFile& block, const std::string& login,
                                         const std::string& password, const DavSync::Authorize& authorize,
                                         std::stop_token stop) {
    sync.RequireWritable();
    if (!sync.Calendars() || sync.google_ || !block.IsMirror() || block.HasParticipants() || !block.Url() ||
        block.Url()->empty())
        throw InvalidDataException();
    const std::string target = sync.Resolve(sync.BaseAddress(), *block.Url());
    sync.CheckResourcePath(target);
    std::map<std::string, std::string> headers{{"Content-Type", "text/calendar; charset=utf-8"}};
    if (block.ETag())
        headers.emplace("If-Match", DavSync::StrongTag(*block.ETag()));
    else
        headers.emplace("If-None-Match", "*");
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    if (authorize) authorize();
    DavWriter::RequireSuccess(
        DavWriter::Exchange(sync, "PUT", target, authorization.value, headers, block.Raw(), stop));
    const HttpAnswer back = DavWriter::Exchange(sync, "GET", target, authorization.value, {}, {}, stop);
    DavWriter::RequireSuccess(back);
    const auto tag = back.Header("etag");
    if (!tag) throw InvalidDataException();
    CalendarFile stored(back.Body, block.Url(), DavSync::StrongTag(*tag));
    if (!DavSync::SameBlock(block, stored)) throw InvalidDataException();
    return stored;
}

void DavAvailability::CopyEvent(DavSync& sync, const CalendarFile& file, const std::string& login,
                                const std::string& password, std::stop_token stop) {
    if (!sync.Calendars() || file.HasParticipants()) throw NotSupportedException();
    // The check refuses by throwing and answers false for a file it accepts.
    if (sync.google_) (void)CalendarFile::CheckGoogleCopy(file);
    SaveEventVerified(sync, std::nullopt, std::nullopt, file, login, password, stop);
}

CalendarFile DavAvailability::SaveEventVerified(DavSync& sync, const std::optional<std::string>& url,
                                                const std::optional<std::string>& etag, const CalendarFile& file,
                                                const std::string& login, const std::string& password,
                                                std::stop_token stop) {
    if (!sync.Calendars()) throw NotSupportedException();
    const auto written = sync.SaveResource(url, etag, file.Raw(), login, password, stop);
    if (!written) throw InvalidDataException();
    if (sync.google_) {
        if (CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VEVENT").size() != 1) {
            GoogleOccurrenceReadBack(sync, *written, file, stop);
            return CalendarFile(file.Raw(), written);
        }
        const auto event = sync.CalendarRequest("GET", sync.CheckedGoogleEvent(*written), stop);
        if (!event) throw InvalidDataException();
        CalendarFile stored = CalendarFile::FromGoogle(*event, {}, written);
        if (!CalendarFile::EquivalentGoogleCopy(stored, file)) throw InvalidDataException();
        return stored;
    }
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    const HttpAnswer back =
        DavWriter::Exchange(sync, "GET", sync.Resolve(sync.BaseAddress(), *written), authorization.value, {}, {}, stop);
    DavWriter::RequireSuccess(back);
    if (!SameMeaning(CalendarFile(back.Body), file)) throw InvalidDataException();
    // A weak or missing tag only means the next edit needs a fresh read: the write itself is confirmed.
    std::optional<std::string> tag;
    if (const auto header = back.Header("etag")) {
        try {
            tag = DavSync::StrongTag(*header);
        } catch (const InvalidDataException&) {
        }
    }
    return CalendarFile(back.Body, written, tag);
}

// DavSync's entry points.

CalendarFile DavSync::WriteBlock(const CalendarFile& block, const std::string& login, const std::string& password,
                                 const Authorize& authorize, std::stop_token stop) {
    return DavAvailability::WriteBlock(*this, block, login, password, authorize, stop);
}

bool DavSync::SameBlock(const CalendarFile& written, const CalendarFile& stored) {
    return !stored.HasParticipants() && SameMeaning(written, stored);
}

std::vector<CalendarFile::BusySlot> DavSync::AvailableToCopy(const std::vector<CalendarFile>& origin,
                                                             const std::vector<CalendarFile>& destination,
                                                             DateTime windowStart, std::stop_token stop,
                                                             bool includeDetails) {
    std::vector<CalendarFile> sources;
    sources.reserve(origin.size());
    for (const CalendarFile& file : origin)
        if (!MayBeBlock(file) || !file.IsMirror()) sources.push_back(file);
    return CalendarFile::MissingAvailability(sources, destination, windowStart, windowStart.AddDays(kWindowDays),
                                             stop, includeDetails);
}

void DavSync::CopyEvent(const CalendarFile& file, const std::string& login, const std::string& password,
                        std::stop_token stop) {
    DavAvailability::CopyEvent(*this, file, login, password, stop);
}

CalendarFile DavSync::SaveEventVerified(const std::optional<std::string>& url, const std::optional<std::string>& etag,
                                        const CalendarFile& file, const std::string& login,
                                        const std::string& password, std::stop_token stop) {
    return DavAvailability::SaveEventVerified(*this, url, etag, file, login, password, stop);
}

}  // namespace tarnwick
