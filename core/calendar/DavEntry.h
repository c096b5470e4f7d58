#pragma once
// The cached list item of a calendar or address book: the few values lists and views need next to
// the whole item (the event's calendar file or the contact's card).
#include <optional>
#include <string>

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
