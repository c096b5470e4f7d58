#pragma once
// Time zones by id: the machine's own zone, the zones an iCalendar TZID names (the system's IANA
// data before the text's own VTIMEZONE, see System), the IANA zones named outside iCalendar (Google's
// "timeZone"), and the Windows names Exchange and Microsoft Graph use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _icaltimezone;

namespace tarnwick::TimeZones {

// The machine's zone as an IANA id: TZ, else the target of /etc/localtime, else "UTC".
std::string LocalId();
// Replaces the machine's zone for this process (settings, tests). An unknown id falls back to UTC.
void SetLocalId(std::string id);

// The system's zone of that IANA id (or "UTC"), or null when the system does not know it. libical
// reads the zoneinfo file of that name: an id that could leave the zoneinfo folder ("..", a leading
// "/", other characters than letters, digits and "/_-+") is refused.
_icaltimezone* Find(std::string_view id);
_icaltimezone* Local();

// The system's zone for a TZID, or null when the TZID is not one the system can answer for: an IANA id
// of the form Area/Location, the same behind a globally unique prefix ("/mozilla.org/20070129_1/
// America/New_York"), or a Windows name ("W. Europe Standard Time", mapped by ICU). Producers send
// VTIMEZONE blocks that cover only some years, or give only TZOFFSETTO; the system's history is whole.
// Bare short names ("EST", "CET") stay the text's own: a producer's "EST" often means New York's
// rules, the system's "EST" is a fixed offset.
_icaltimezone* System(std::string_view tzid);
// The zone defined by one VTIMEZONE block's text, read once per distinct text and shared (its
// transitions are expanded once, not once per event); null when the block defines no zone.
std::shared_ptr<_icaltimezone> Defined(std::string_view block);
_icaltimezone* Utc();

// Wall clock seconds (since 1970-01-01 of that clock) in the zone <-> UTC seconds. A null zone is
// UTC. A wall clock that does not exist or exists twice (a change of offset) takes libical's choice.
// A system zone answers from a table of libical's own answers, built once per zone.
std::int64_t WallToUtc(std::int64_t wall, _icaltimezone* zone);
std::int64_t UtcToWall(std::int64_t utc, _icaltimezone* zone);
// Whether a system zone's conversions are answered from its own table of offsets (for tests).
bool HasOffsetTable(_icaltimezone* zone);
// The machine's offset from UTC at that UTC instant, in seconds.
std::int64_t LocalOffset(std::int64_t utc);

// Microsoft's Windows zone names (Graph "timeZone") to IANA and back, through ICU's CLDR table.
std::optional<std::string> IanaFromWindows(std::string_view windowsId);
std::optional<std::string> WindowsFromIana(std::string_view ianaId);
// The IANA form of an id that may be a Windows name or an alias; the id itself when unknown.
std::string Iana(std::string_view id);

}  // namespace tarnwick::TimeZones
