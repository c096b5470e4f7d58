// The busy slots still to copy (DavSync::AvailableToCopy) over the mirror's 30 days: 2,000 origin and
// 2,000 destination events against the 20 ms target, and 1,000 and 4,000 of each, whose times must
// grow linearly (about twice per doubling). A tenth of the origin repeats weekly, a third is written
// in a named zone; the destination holds its own events and earlier blocks. Median of the rounds.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/TimeZones.h"
#include "dav/DavSync.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

constexpr int kRounds = 9;
const DateTime kStart = DateTime::Of(2027, 2, 1, 0, 0, 0, DateKind::Local);

std::string Basic(DateTime t) { return t.Basic(); }

std::vector<CalendarFile> Events(int count, int seed, bool blocks) {
    std::vector<CalendarFile> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DateTime start = kStart.AddDays((i * 30) / count).AddMinutes(420 + ((i * 37 + seed) % 660));
        const DateTime end = start.AddMinutes(30 + (i % 4) * 15);
        std::string block = "BEGIN:VEVENT\nUID:" + std::to_string(seed) + "-" + std::to_string(i) +
                            (blocks && i % 5 == 0 ? "@tarnwick-availability" : "@bench") +
                            "\nDTSTAMP:20270101T000000Z\nSUMMARY:Événement " + std::to_string(i) + "\n";
        if (i % 3 == 0)
            block += "DTSTART;TZID=Europe/Paris:" + Basic(start) + "\nDTEND;TZID=Europe/Paris:" + Basic(end) + "\n";
        else
            block += "DTSTART:" + Basic(start.ToUtc()) + "Z\nDTEND:" + Basic(end.ToUtc()) + "Z\n";
        if (!blocks && i % 10 == 0) block += "RRULE:FREQ=WEEKLY;COUNT=4\n";
        files.emplace_back(CalendarFile::Wrap({block + "END:VEVENT"}), "https://dav.example.test/c/" +
                                                                            std::to_string(seed) + "-" +
                                                                            std::to_string(i) + ".ics");
    }
    return files;
}

double Milliseconds(int count, std::size_t& slots) {
    const auto origin = Events(count, 1, false);
    const auto destination = Events(count, 2, true);
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const double before = testing::ProcessCpuMs();
        slots = DavSync::AvailableToCopy(origin, destination, kStart, {}, false).size();
        rounds.push_back(testing::ProcessCpuMs() - before);
    }
    return testing::Median(rounds);
}

int Run() {
    TimeZones::SetLocalId("Europe/Paris");
    std::size_t slots = 0;
    const double half = Milliseconds(1000, slots);
    const double full = Milliseconds(2000, slots);
    std::printf("2,000 + 2,000 events: %zu slots to copy\n", slots);
    const double twice = Milliseconds(4000, slots);
    bool ok = testing::ReportCeiling("AvailableToCopy, 2,000 origin + 2,000 destination", full, 20, "ms");
    std::printf("%-52s %9.1f ms\n", "AvailableToCopy, 1,000 + 1,000", half);
    std::printf("%-52s %9.1f ms\n", "AvailableToCopy, 4,000 + 4,000", twice);
    ok &= testing::ReportCeiling("growth from 1,000 to 2,000 (linear: 2)", full / half, 2.6, "x");
    ok &= testing::ReportCeiling("growth from 2,000 to 4,000 (linear: 2)", twice / full, 2.6, "x");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("availability_bench", tarnwick::Run); }
