/*
 * Writes a fixed set of events as iCalendar text, has each parsed into a CalendarFile and pairs it
 * with -1. Dates count from the Monday of the given day's week, except for one event on the day
 * itself, so the same day gives the same set.
 */
#include "calendar/SampleCalendar.h"

#include <string>

#include "calendar/CalendarLayout.h"

namespace tarnwick {

namespace {

// Gives the iCalendar date-time without a zone suffix: 3 March 2025 at 9:05 becomes
// 20250303T090500. The padding matters because the format has fixed widths.
std::string Stamp(QDate day, int hour, int minute) {
    return (day.toString("yyyyMMdd") + QStringLiteral("T%1%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')))
               .toStdString() +
           "00";
}

// The texts go in as they are, so a comma, semicolon or line break in them would have to arrive
// already escaped. n makes the UID and must differ between events. An empty place or rule leaves
// its property out.
CalendarFile Event(int n, const std::string& title, const std::string& place, QDate day, int h1, int m1, QDate endDay,
                   int h2, int m2, const std::string& rule = {}) {
    std::string block = "BEGIN:VEVENT\nUID:sample-" + std::to_string(n) + "@tarnwick\nDTSTAMP:20250101T000000Z\nSUMMARY:" +
                        title + "\n";
    if (!place.empty()) block += "LOCATION:" + place + "\n";
    block += "DTSTART:" + Stamp(day, h1, m1) + "\nDTEND:" + Stamp(endDay, h2, m2) + "\n";
    if (!rule.empty()) block += "RRULE:" + rule + "\n";
    return CalendarFile(CalendarFile::Wrap({block + "END:VEVENT"}));
}

// The end date of an all-day event is exclusive: one day from 5 March ends on 6 March and covers
// only the 5th.
CalendarFile AllDay(int n, const std::string& title, QDate day, int days) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:sample-" + std::to_string(n) +
                                            "@tarnwick\nDTSTAMP:20250101T000000Z\nSUMMARY:" + title +
                                            "\nDTSTART;VALUE=DATE:" + day.toString("yyyyMMdd").toStdString() +
                                            "\nDTEND;VALUE=DATE:" + day.addDays(days).toString("yyyyMMdd").toStdString() +
                                            "\nEND:VEVENT"}));
}

}  // namespace

std::vector<std::pair<CalendarFile, int>> SampleCalendarEvents(QDate today) {
    const QDate monday = calendar_view::Monday(today);
    // Offsets may run past the week: for Thursday 6 March 2025, d(0) is Monday 3 March and d(9) is
    // Wednesday 12 March.
    const auto d = [&](int offset) { return monday.addDays(offset); };
    std::vector<CalendarFile> files{
        Event(1, "Point d’équipe", "Salle Jura", d(0), 9, 0, d(0), 10, 0, "FREQ=WEEKLY;COUNT=12"),
        Event(2, "Atelier produit", "Salle Léman", d(1), 9, 30, d(1), 11, 0),
        Event(3, "Appel fournisseur", "", d(1), 10, 0, d(1), 10, 30),
        AllDay(4, "Déplacement à Lyon", d(2), 1),
        Event(5, "Déjeuner avec Camille", "Café de la Gare", d(3), 12, 0, d(3), 13, 30),
        Event(6, "Revue de sprint", "Visio", d(4), 14, 0, d(4), 16, 0),
        Event(7, "Yoga", "", d(5), 10, 0, d(5), 11, 0, "FREQ=WEEKLY;COUNT=8"),
        Event(8, "Dentiste", "Rue du Marché 4", d(8), 8, 30, d(8), 9, 15),
        Event(9, "Comité de pilotage", "", d(9), 9, 0, d(9), 10, 30),
        Event(10, "Entretien candidat", "", d(9), 11, 0, d(9), 12, 0),
        Event(11, "Préparation budget", "", d(9), 14, 0, d(9), 15, 0),
        Event(12, "Appel Lisbonne", "", d(9), 16, 0, d(9), 16, 30),
        Event(13, "Apéro de l’équipe", "Terrasse", d(9), 18, 0, d(9), 20, 0),
        AllDay(14, "Vacances", d(18), 3),
        Event(15, "Formation", "Campus", today, 8, 0, today, 18, 0),
    };
    std::vector<std::pair<CalendarFile, int>> events;
    for (auto& file : files) events.emplace_back(std::move(file), -1);
    return events;
}

}  // namespace tarnwick
