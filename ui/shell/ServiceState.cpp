/*
 * Renders a status line in the language passed at each call; a negative count selects the fixed
 * sentence, so 0 still shows as a count.
 */
#include "shell/ServiceState.h"

#include <chrono>

#include "texts/Texts.h"

namespace tarnwick {

namespace {

// Adds the wall-clock time of day to local midnight: 14:05 becomes midnight plus 50,700,000 ms.
LocalTime LocalOf(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const std::chrono::local_days day{std::chrono::year(d.year()) / d.month() / d.day()};
    return LocalTime(day) + std::chrono::milliseconds(local.time().msecsSinceStartOfDay());
}

}  // namespace

QString ServiceStatus::Show(int language) const {
    if (Count < 0) return QString::fromStdString(T(language, Text));
    return QString::fromStdString(FormatText(language, "{0} élément(s) · {1:HH:mm}", Count, LocalOf(At)));
}

}  // namespace tarnwick
