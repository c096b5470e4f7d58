#include "calendar/CalendarAppointments.h"

#include "base/Errors.h"

namespace tarnwick {

AppointmentList ExpandAppointments(const std::vector<std::pair<CalendarFile, int>>& files,
                                   const std::set<int>& hidden, CalendarIndex& index, DateTime from, DateTime to,
                                   std::stop_token token) {
    std::vector<CalendarFile> shown;
    shown.reserve(files.size());
    for (const auto& [file, source] : files)
        if (!hidden.contains(source)) shown.push_back(file);
    const CalendarIndex::SnapshotView view = index.Snapshot(shown);
    AppointmentList list;
    // Display entries do not move without copying (their members' moves may throw), so growing the
    // list copied every occurrence again at each doubling: ten times the month's expansion.
    list.Items.reserve(shown.size() * 2);
    for (const auto& [file, source] : files) {
        if (token.stop_requested()) throw OperationCanceledException();
        if (hidden.contains(source)) continue;
        // A walk that fails halfway leaves nothing of its file behind.
        const std::size_t before = list.Items.size();
        try {
            for (const DavEntry& entry : view.Between(file, from, to, token)) {
                Appointment& a = list.Items.emplace_back(Appointment{source, entry});
                if (!a.Entry.Event) a.Entry.Event = file;
            }
        } catch (const OperationCanceledException&) {
            throw;
        } catch (...) {
            list.Items.resize(before);
            ++list.Failed;
        }
    }
    return list;
}

}  // namespace tarnwick
