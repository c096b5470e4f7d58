// libFuzzer target over every reader of outside calendar text: parsing, the occurrence walk, the edits
// that start from a server's text, import and export, the Google and Graph converters, the stored
// JSON of cached entries, and the calendar index's own reading of plain events against libical's.
// Failures must be exceptions of the program's kinds; the titles and places the walk lists are valid
// UTF-8, an occurrence never ends before it starts, and an exported calendar imports back to as many
// events. Anything else (a crash, a hang past the occurrence cap, a sanitizer report, another
// exception) is a finding.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DavEntry.h"
#include "calendar/DavJson.h"
#include "calendar/EntrySequence.h"
#include "calendar/EventChange.h"
#include "calendar/EventOutline.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Guarded;
    using testing::Require;
    using testing::RequireUtf8;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const CalendarFile file(input, "https://dav.example/c/1.ics", "\"1\"");
    const DateTime from = DateTime::Of(2024, 3, 1, 0, 0, 0, DateKind::Local);
    const DateTime to = from.AddDays(31);
    (void)file.Repeats();
    // The index's own reading of a plain event is libical's to the letter, and it never calls a file
    // simple that its rule lines make repeat.
    const EventOutline outline = EventOutline::Read(file);
    if (outline.Simple.value_or(false))
        Require(CalendarIndex::IsSimple(file), "the outline calls a repeating file simple");
    if (outline.Master) {
        std::optional<DavEntry> master;
        Guarded([&] { master = file.Master(); });
        Require(master && *master == *outline.Master, "the outline reads another master entry than libical");
    }
    Guarded([&] { (void)file.Id(); });
    Guarded([&] { (void)file.Rule(); });
    Guarded([&] { (void)file.CanShareDetails(); });
    Guarded([&] { (void)file.ForEdit(); });
    Guarded([&] { (void)file.ValidateForRestore(file.Id()); });
    Guarded([&] { (void)CalendarFile::CheckGoogleCopy(file); });
    Guarded([&] { (void)CalendarFile::GoogleBody(file, false); });
    Guarded([&] { (void)CalendarFile::BusyRanges({file}, from, to, {}, true); });
    Guarded([&] { (void)CalendarFile::FreeMirror(file, "Libre"); });
    // The meaning of a server's text is a function of it: the same on a second reading.
    Guarded([&] { Require(CalendarFile::Canonical(input) == CalendarFile::Canonical(input), "two meanings of one text"); });
    // The stored organizer JSON, which also reaches the profile from other devices: what reads must
    // write canonically, the same bytes on a second round.
    Guarded([&] {
        const std::string once = DavJson::Write(DavJson::ReadEntries(input));
        if (DavJson::Write(DavJson::ReadEntries(once)) != once) __builtin_trap();
    });
    Guarded([&] {
        const std::string once = DavJson::Write(DavJson::ReadCard(input));
        if (DavJson::Write(DavJson::ReadCard(once)) != once) __builtin_trap();
    });
    Guarded([&] { (void)DavJson::ReadStrings(input); });
    Guarded([&] {
        const DavEntry master = file.Master();
        Guarded([&] {
            (void)CalendarFile::Write(file, "Titre", "Lieu", *master.Start, *master.End, master.AllDay,
                                      file.Rule());
        });
        for (const DavEntry& entry : file.Between(from, to)) {
            RequireUtf8(entry.Title, "an occurrence's title");
            RequireUtf8(entry.Detail, "an occurrence's place");
            Require(!entry.Start || !entry.End || !(*entry.End < *entry.Start), "an occurrence ends before it starts");
            Guarded([&] {
                (void)CalendarFile::ChangeOccurrence(file, *entry.Start, "x", "", entry.Start->AddMinutes(5),
                                                     entry.End->AddMinutes(5), entry.AllDay);
            });
            Guarded([&] { (void)CalendarFile::Split(file, *entry.Start, EventScope::Following); });
            Guarded([&] { (void)CalendarFile::Split(file, *entry.Start, EventScope::Occurrence); });
            break;
        }
    });
    Guarded([&] {
        const auto imported = CalendarFile::Import(input);
        const std::string exported = CalendarFile::Export(imported.files);
        Require(CalendarFile::Import(exported).files.size() == imported.files.size(),
                "an exported calendar imports back to another number of events");
    });
    const auto json = nlohmann::json::parse(input, nullptr, false);
    if (!json.is_discarded()) {
        Guarded([&] { (void)CalendarFile::FromGoogle(json, {json}, std::nullopt); });
        Guarded([&] { (void)CalendarFile::GraphOccurrence(json, "k", true); });
    }
    return 0;
}
