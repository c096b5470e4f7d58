#include "store/LocalCalendarStore.h"

#include "store/Removals.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a row of that key still exists: after a compare-and-set that changed nothing, it tells a
// change made meanwhile (the row is there, with other values) from a row that never was.
bool Exists(SqliteConnection& connection, std::string_view sql, std::string_view name, std::int64_t value) {
    SqliteStatement query = connection.Prepare(sql);
    query.Bind(name, value);
    return query.Step();
}

}  // namespace

std::vector<LocalCalendar> LocalCalendarStore::LocalCalendars() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT id,name,color FROM local_calendars ORDER BY id DESC");
    std::vector<LocalCalendar> calendars;
    while (rows.Step()) calendars.push_back({rows.Int32(0), rows.Text(1), rows.Text(2)});
    return calendars;
}

bool LocalCalendarStore::ValidCalendar(std::string_view name, std::string_view color) {
    if (Utf16Length(name) > 64 || IsWhiteSpace(name)) return false;
    if (color.size() != 7 || color[0] != '#') return false;
    for (char c : color.substr(1))
        if (!IsHexDigit(c)) return false;
    return true;
}

std::int32_t LocalCalendarStore::SaveCalendar(const std::optional<LocalCalendar>& seen, std::string_view name,
                                              std::string_view color) const {
    const std::string trimmed = TrimWhiteSpace(name);
    if (!ValidCalendar(trimmed, color)) throw ArgumentException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // The new id is one below the smallest, never above -3. coalesce: a table emptied by a restore
    // or the replication engine must still give -3, not NULL (which would make SQLite pick a positive
    // row id).
    SqliteStatement save = connection.Prepare(
        seen ? "UPDATE local_calendars SET name=$name,color=$color WHERE id=$id AND name=$was COLLATE BINARY "
               "AND color=$hue RETURNING id"
             : "INSERT INTO local_calendars SELECT min(-2,coalesce(min(id),-2))-1,$name,$color FROM "
               "local_calendars RETURNING id");
    save.Bind("$name", trimmed).Bind("$color", color);
    if (seen) save.Bind("$id", seen->Id).Bind("$was", seen->Name).Bind("$hue", seen->Color);
    if (!save.Step()) {
        if (seen && Exists(connection, "SELECT 1 FROM local_calendars WHERE id=$id", "$id", seen->Id))
            throw InvalidOperationException();
        throw InvalidDataException();
    }
    const std::int32_t id = save.Int32(0);
    save.Reset();
    if (!seen)
        connection.Prepare("INSERT INTO calendar_keys(id,portable) VALUES($id,lower(hex(randomblob(16))))")
            .Bind("$id", id)
            .Run();
    transaction.Commit();
    return id;
}

std::vector<std::pair<CalendarFile, std::int32_t>> LocalCalendarStore::LocalCalendarEvents() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT calendar,content FROM local_events");
    std::vector<std::pair<CalendarFile, std::int32_t>> events;
    while (rows.Step()) events.emplace_back(CalendarFile(rows.Text(1)), rows.Int32(0));
    return events;
}

void LocalCalendarStore::SaveEvent(const CalendarFile& file, const std::optional<CalendarFile>& previous,
                                   std::int32_t calendar) const {
    const std::string uid = file.Id();
    SqliteConnection connection = Open();
    SqliteStatement save = connection.Prepare(
        previous ? "UPDATE local_events SET content=$body WHERE uid=$id AND calendar=$calendar AND content=$was"
                 : "INSERT INTO local_events(uid,content,calendar) SELECT $id,$body,id FROM local_calendars "
                   "WHERE id=$calendar");
    save.Bind("$calendar", calendar).Bind("$id", uid).Bind("$body", file.Raw());
    if (previous) save.Bind("$was", previous->Raw());
    if (save.Run() == 1) return;
    if (previous) {
        SqliteStatement there = connection.Prepare("SELECT 1 FROM local_events WHERE uid=$id AND calendar=$calendar");
        there.Bind("$id", uid).Bind("$calendar", calendar);
        if (there.Step()) throw InvalidOperationException();  // edited meanwhile
    }
    throw InvalidDataException();
}

void LocalCalendarStore::ApplyCalendarChanges(std::span<const std::pair<EventChange, std::int32_t>> changes,
                                              std::optional<std::int32_t> destination) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::optional<SqliteStatement> insert;
    if (destination) {
        if (!Exists(connection, "SELECT 1 FROM local_calendars WHERE id=$dest", "$dest", *destination))
            throw InvalidOperationException();
        insert.emplace(connection.Prepare(
            "INSERT INTO local_events(uid,content,calendar) VALUES($id,$raw,$dest) ON CONFLICT(uid) DO NOTHING"));
    }
    SqliteStatement remove =
        connection.Prepare("DELETE FROM local_events WHERE uid=$uid AND calendar=$source AND content=$body");
    SqliteStatement update = connection.Prepare(
        "UPDATE local_events SET content=$next WHERE uid=$uid AND calendar=$source AND content=$body");
    for (const auto& [change, source] : changes) {
        const std::string uid = change.Original.Id();
        SqliteStatement& step = change.Remaining ? update : remove;
        step.Reset();
        step.Bind("$uid", uid).Bind("$source", source).Bind("$body", change.Original.Raw());
        if (change.Remaining) step.Bind("$next", change.Remaining->Raw());
        if (step.Run() != 1) throw InvalidOperationException();
        if (!change.Remaining && (!destination || change.Transfer.Id() != uid))
            Removals::RememberRemoval(transaction, "event", uid);
        if (insert) {
            insert->Reset();
            insert->Bind("$id", change.Transfer.Id()).Bind("$raw", change.Transfer.Raw()).Bind("$dest", *destination);
            if (insert->Run() != 1) throw InvalidOperationException();
        }
    }
    insert.reset();
    transaction.Commit();
}

int LocalCalendarStore::ImportEvents(std::int32_t calendar, std::span<const CalendarFile> files) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (!Exists(connection, "SELECT 1 FROM local_calendars WHERE id=$calendar", "$calendar", calendar))
        throw InvalidDataException();
    SqliteStatement insert = connection.Prepare(
        "INSERT INTO local_events(uid,content,calendar) VALUES($uid,$body,$calendar) ON CONFLICT(uid) DO NOTHING");
    int count = 0;
    for (const CalendarFile& file : files) {
        insert.Reset();
        insert.Bind("$uid", file.Id()).Bind("$body", file.Raw()).Bind("$calendar", calendar);
        count += insert.Run();
    }
    transaction.Commit();
    return count;
}

}  // namespace tarnwick
