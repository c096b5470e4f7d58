#pragma once
// Busy-time blocks written into a plain CalDAV calendar, single events copied into any calendar and
// events saved from the editor, each read back before it counts. For DavSync, whose operations these are.
//
// A block is a calendar file whose UID ends with "@tarnwick-availability"; only blocks are ever
// written here. `WriteBlock` writes one (If-Match on its strong tag, or If-None-Match "*" for a new
// one), after the agenda's write check, the path check and the caller's authorize step, reads it back
// and requires the same block. "The same" is meaning, never text (`SameBlock`,
// `CalendarFile::Canonical`): Radicale 3.1.8 and Xandikos 0.2.8 sort a VEVENT's properties and an
// RRULE's parts, and Radicale rewrites zone definitions, so an exact comparison failed every verified
// write on both; an added or changed property still fails.
//
// Failures: InvalidDataException (a file that is not a block or has participants, no URL, a target
// outside the known collections, a missing or weak ETag on the read-back, a read-back that is another
// block or event, a Google or address-book client for a block); NotSupportedException (an event copy
// with participants, on an address book, or a Google copy of an event the Calendar API cannot hold);
// HttpRequestException (a status outside 2xx: 412 for a precondition); the authorize step's own;
// UnauthorizedAccessException "Agenda en lecture seule."; OperationCanceledException.
#include <stop_token>
#include <string>
#include <vector>

#include "dav/DavSync.h"

namespace tarnwick {

class DavAvailability {
  public:
    static CalendarFile WriteBlock(DavSync& sync, const CalendarFile& block, const std::string& login,
                                   const std::string& password, const DavSync::Authorize& authorize,
                                   std::stop_token stop);
    static void CopyEvent(DavSync& sync, const CalendarFile& file, const std::string& login,
                          const std::string& password, std::stop_token stop);
    // Any event write that must be read back before it counts (a copy, an edit from the editor): the
    // resource saved as DavSync::SaveResource does, then read again, by GET on a CalDAV server (compared
    // by meaning) or through the Calendar API for Google (the fields a Google copy keeps). The stored
    // file comes back with its URL, and its strong tag when the server gives one. A Google write of
    // several components (an occurrence changed through its instance) is read back through that
    // instance, which must show one of the occurrences of the file written (a removed one must be gone
    // or cancelled). InvalidDataException for a read-back that differs or is missing.
    static CalendarFile SaveEventVerified(DavSync& sync, const std::optional<std::string>& url,
                                          const std::optional<std::string>& etag, const CalendarFile& file,
                                          const std::string& login, const std::string& password,
                                          std::stop_token stop);
    static void GoogleOccurrenceReadBack(const DavSync& sync, const std::string& url, const CalendarFile& file,
                                         std::stop_token stop);
    // The client's one known collection (a calendar read with it), for the mirror's preconditions.
    static bool ServesOnly(const DavSync& sync, std::string_view collection);
    static bool Google(const DavSync& sync) { return sync.google_ != nullptr; }
};

}  // namespace tarnwick
