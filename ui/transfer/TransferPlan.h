#pragma once
// The state of the open import and export page, and what the page shows from it. The plan is worked
// out again from memory on every draw (the person list and the loaded events), so a book that synced
// meanwhile changes the counts at once; the primary button uses the plan of the last draw.
//
// Import: the cards a book's `ContactIndex` accepts in file order (a card matching one of the book, or
// one accepted earlier from the same file, is a duplicate), the events whose UID is new to the calendar
// and to the files read so far, and, for an account's calendar, without the invitations (ORGANIZER or
// ATTENDEE): writing them there would send them. Export: the book's cards or the calendar's events,
// whole. Source -2 means every book or calendar. No widgets; UI thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "contacts/ContactCard.h"
#include "contacts/Person.h"

namespace tarnwick {

struct Transfer {
    QString FileLabel;
    std::vector<QString> Notes;
    std::vector<ContactCard> Cards;
    std::vector<CalendarFile> Events;
    std::int32_t Source = -1;
    std::int32_t Converted = 0;
    std::int32_t SkippedCancelled = 0;
    bool Import = true;
    bool Csv = false;
    bool PrivateNotes = false;
    bool BusyOnly = false;
    bool Reading = false;
};

struct TransferPlan {
    // Every event the window knows, with its calendar id.
    using Calendars = std::function<void(const std::function<void(int calendar, const CalendarFile& event)>&)>;

    std::vector<ContactCard> Cards;
    std::vector<CalendarFile> Events;
    int Items = 0;
    int Duplicates = 0;
    int Invitations = 0;

    // contacts: the contacts page shows (else the calendar page).
    static TransferPlan Of(const Transfer& transfer, bool contacts, const std::vector<Person>& people,
                           const Calendars& calendars);
    // The preview: the names of the first four cards, the titles of the first four events, and "…"
    // when there are more than four items.
    std::vector<std::string> Preview() const;
};

}  // namespace tarnwick
