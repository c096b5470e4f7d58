#pragma once
// The one JSON form of the organizer's cached data in the profile database: lists of cached entries
// ("dav.items", "google_books.items"), single entries (patched into such a list by the database's JSON
// functions), contact cards ("contacts.card", "contact_trash.card") and string lists
// ("google_selection.selected").
//
// The member names and their order are the stored format: the store addresses ".Contact.Url" and
// ".Contact.ETag" of a stored entry by JSON path and compares stored card texts with freshly written
// ones, so writing is canonical: compact, members in a fixed order, map entries in the card's own
// order, one escaping rule (UTF-8 as it is, malformed bytes replaced). The same value always gives the
// same bytes. Reading matches names exactly, skips unknown members, gives a missing member its default
// and ignores the computed members ("Repeats", "Summary", "FullName", "Display").
//
// Date-times are ISO 8601 extended with the zone of their kind: the machine's offset for local
// readings (read back as local time), "Z" for UTC, nothing for floating ones.
//
// Reading fails with FormatException for text that is not JSON or has a value of the wrong type.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/DavEntry.h"

namespace tarnwick::DavJson {

std::string Write(const std::vector<DavEntry>& entries);
std::string Write(const DavEntry& entry);
std::string Write(const ContactCard& card);
std::string WriteStrings(const std::vector<std::string>& strings);

// A JSON null reads as an empty list: a stored list that was never filled.
std::vector<DavEntry> ReadEntries(std::string_view text);
DavEntry ReadEntry(std::string_view text);
ContactCard ReadCard(std::string_view text);
// A JSON null reads as an empty list.
std::vector<std::string> ReadStrings(std::string_view text);

nlohmann::ordered_json EntryJson(const DavEntry& entry);
DavEntry EntryFromJson(const nlohmann::ordered_json& value);

}  // namespace tarnwick::DavJson
