// One run of an availability mirror. The durable state is the rule's copy list and its revision in
// the store: every new block enters the list without an entity tag (pending) before it is written,
// and the list is written again after each block write or free, so a run stopped at any point is
// finished by the next one: a pending block found on the server is confirmed with the server's tag,
// one not found is written again under its own URL (create only), one found freed is dropped.
// A confirmed block the destination no longer lists, or lists changed, stops every run with a data
// error instead of being made again or overwritten: someone else acted on it.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/Errors.h"
#include "calendar/AvailabilityRule.h"
#include "contacts/ContactText.h"
#include "dav/DavAvailability.h"
#include "dav/DavSync.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

constexpr std::string_view kBlockSuffix = "@tarnwick-availability";

bool BlockUid(const CalendarFile& file) {
    const std::string uid = file.Id();
    return uid.size() >= kBlockSuffix.size() &&
           ContactText::EqualsIgnoreCase(std::string_view(uid).substr(uid.size() - kBlockSuffix.size()), kBlockSuffix);
}

}  // namespace

int DavSync::MirrorAvailability(const AccountCache& store, const AvailabilityRule& rule, std::string_view originUrl,
                                const std::vector<CalendarFile>& origin, std::string_view destinationUrl,
                                const std::vector<CalendarFile>& destination, DateTime windowStart,
                                const std::string& login, const std::string& password, const Authorize& authorize,
                                std::stop_token stop) {
    // 1. The destination must be the one calendar this client has read, and the rule's.
    if (!calendars_ || google_ || !DavAvailability::ServesOnly(*this, destinationUrl) || originUrl != rule.From ||
        destinationUrl != rule.To || originUrl == destinationUrl)
        throw InvalidDataException();
    // 2. The rule as the caller holds it must still stand, active.
    const std::vector<AvailabilityRule> rules = store.AvailabilityRules(rule.Space, rule.Source);
    if (rule.Paused || std::find(rules.begin(), rules.end(), rule) == rules.end()) throw OperationCanceledException();
    // 3.
    auto [stored, revision] = store.ReadCopies(rule);
    // 4. The destination by resource URL.
    std::map<std::string, CalendarFile> listed;
    for (const CalendarFile& file : destination) {
        if (!file.Url() || file.Url()->empty()) throw InvalidDataException();
        listed.insert_or_assign(*file.Url(), file);
    }
    const DateTime utcStart = windowStart.WithKind(DateKind::Local).ToUtc();

    // 5. Each stored copy against what the destination holds now.
    std::vector<AvailabilityCopy> kept, pending;
    for (const AvailabilityCopy& copy : stored) {
        ThrowIfCancelled(stop);
        if (!copy.File.Url() || copy.File.Url()->empty() || !BlockUid(copy.File)) throw InvalidDataException();
        if (!(utcStart < copy.Slot.To)) continue;
        const auto found = listed.find(*copy.File.Url());
        if (found == listed.end()) {
            if (copy.File.ETag()) throw InvalidDataException();
            pending.push_back(copy);
            continue;
        }
        const CalendarFile server = found->second;
        listed.erase(found);
        if (SameBlock(CalendarFile::FreeMirror(copy.File, rule.Label), server)) continue;
        if (!SameBlock(copy.File, server)) throw InvalidDataException();
        if (copy.File.ETag() && *copy.File.ETag() != server.ETag()) throw InvalidDataException();
        if (!server.ETag()) throw InvalidDataException();
        kept.push_back({copy.Slot, copy.File.WithETag(StrongTag(*server.ETag()))});
    }

    // 6. What the origin keeps busy that the rest of the destination does not show.
    std::vector<CalendarFile> others;
    others.reserve(listed.size());
    for (const auto& [url, file] : listed) others.push_back(file);
    const std::vector<CalendarFile::BusySlot> missingList =
        AvailableToCopy(origin, others, windowStart, stop, rule.IncludeDetails);
    std::unordered_set<CalendarFile::BusySlot> missing(missingList.begin(), missingList.end());

    // 7. A kept block still stands for a busy time, or is freed.
    std::vector<AvailabilityCopy> toFree;
    for (const AvailabilityCopy& copy : kept) {
        CalendarFile::BusySlot slot = copy.Slot;
        if (slot.From < utcStart) slot.From = utcStart;
        if (missing.erase(slot) == 0) toFree.push_back(copy);
    }

    // 8. Blocks to write, in order of start: a pending copy of the same slot keeps its URL.
    std::vector<CalendarFile::BusySlot> slots;
    for (const CalendarFile::BusySlot& slot : missingList)
        if (missing.contains(slot)) slots.push_back(slot);
    std::stable_sort(slots.begin(), slots.end(),
                     [](const CalendarFile::BusySlot& a, const CalendarFile::BusySlot& b) { return a.From < b.From; });
    std::vector<AvailabilityCopy> toWrite;
    for (const CalendarFile::BusySlot& slot : slots) {
        const auto same = [&](const AvailabilityCopy& c) { return c.Slot == slot; };
        if (std::count_if(pending.begin(), pending.end(), same) > 1) throw InvalidDataException();
        const auto earlier = std::find_if(pending.begin(), pending.end(), same);
        toWrite.push_back(earlier != pending.end() ? *earlier
                                                   : AvailabilityCopy{slot, slot.Mirror(rule.Label, destinationUrl)});
    }

    // 9. The new list is recorded before any block is written.
    std::vector<AvailabilityCopy> list = kept;
    list.insert(list.end(), toWrite.begin(), toWrite.end());
    const auto record = [&] {
        store.WriteCopies(rule, revision, list);
        ++revision;
    };
    if (list != stored) {
        if (authorize) authorize();
        record();
    }

    // 10. and 11.
    int count = 0;
    for (const AvailabilityCopy& copy : toWrite) {
        const CalendarFile written = WriteBlock(copy.File, login, password, authorize, stop);
        const auto at = std::find(list.begin(), list.end(), copy);
        if (at == list.end()) throw InvalidOperationException();
        at->File = copy.File.WithETag(written.ETag());
        record();
        ++count;
    }
    for (const AvailabilityCopy& copy : toFree) {
        WriteBlock(CalendarFile::FreeMirror(copy.File, rule.Label), login, password, authorize, stop);
        const auto at = std::find(list.begin(), list.end(), copy);
        if (at == list.end()) throw InvalidOperationException();
        list.erase(at);
        record();
        ++count;
    }
    return count;
}

}  // namespace tarnwick
