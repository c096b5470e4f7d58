#pragma once
// The cached list item of a calendar or address book: the few values lists and views need next to
// the whole item (the event's calendar file or the contact's card).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Hash.h"
#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"
#include "contacts/ContactCard.h"

namespace tarnwick {

// A Microsoft Graph contact folder: its Graph id and display name.
struct MicrosoftContactFolder {
    std::string Id;
    std::string Name;

    friend bool operator==(const MicrosoftContactFolder&, const MicrosoftContactFolder&) = default;
};

struct DavEntry {
    std::string Title;
    std::string Detail;
    std::optional<DateTime> Start;  // events only; equal when the clock values are (kinds aside)
    std::optional<DateTime> End;
    bool AllDay = false;
    std::optional<ContactCard> Contact;
    std::optional<CalendarFile> Event;
    std::optional<std::string> GraphContactId;
    std::optional<MicrosoftContactFolder> GraphFolder;

    friend bool operator==(const DavEntry&, const DavEntry&) = default;
};

}  // namespace tarnwick

// Hashes agree with equality: clock values without their kinds, the other fields by their own hashes.
template <>
struct std::hash<tarnwick::DavEntry> {
    std::size_t operator()(const tarnwick::DavEntry& e) const noexcept {
        std::size_t seed = 0;
        const auto seconds = [](const std::optional<tarnwick::DateTime>& t) {
            return t ? std::optional<std::int64_t>(t->Seconds()) : std::nullopt;
        };
        const auto folder = e.GraphFolder ? std::optional<std::string>(e.GraphFolder->Id + '\n' + e.GraphFolder->Name)
                                          : std::nullopt;
        tarnwick::HashCombine(seed, e.Title, e.Detail, seconds(e.Start), seconds(e.End), e.AllDay, e.Contact, e.Event,
                              e.GraphContactId, folder);
        return seed;
    }
};
