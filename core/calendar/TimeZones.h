#pragma once
// Time zones by id. Zones named in an iCalendar text are resolved by libical itself (the text's
// VTIMEZONE first, then the system's IANA data); this is the machine's own zone and the IANA zones
// named outside iCalendar (Google's "timeZone"), plus the Windows names Microsoft Graph uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct _icaltimezone;

namespace tarnwick::TimeZones {

// The machine's zone as an IANA id: TZ, else the target of /etc/localtime, else "UTC".
std::string LocalId();
// Replaces the machine's zone for this process (settings, tests). An unknown id falls back to UTC.
void SetLocalId(std::string id);

// The system's zone of that IANA id (or "UTC"), or null when the system does not know it.
_icaltimezone* Find(std::string_view id);
_icaltimezone* Local();
_icaltimezone* Utc();

// Wall clock seconds (since 1970-01-01 of that clock) in the zone <-> UTC seconds. A null zone is
// UTC. A wall clock that does not exist or exists twice (a change of offset) takes libical's choice.
std::int64_t WallToUtc(std::int64_t wall, _icaltimezone* zone);
std::int64_t UtcToWall(std::int64_t utc, _icaltimezone* zone);
// The machine's offset from UTC at that UTC instant, in seconds.
std::int64_t LocalOffset(std::int64_t utc);

// Microsoft's Windows zone names (Graph "timeZone") to IANA and back, through ICU's CLDR table.
std::optional<std::string> IanaFromWindows(std::string_view windowsId);
std::optional<std::string> WindowsFromIana(std::string_view ianaId);
// The IANA form of an id that may be a Windows name or an alias; the id itself when unknown.
std::string Iana(std::string_view id);

}  // namespace tarnwick::TimeZones
