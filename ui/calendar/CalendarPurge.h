#pragma once
// Emptying one calendar (this computer's, a CalDAV account's calendars, a Google calendar or writable
// agenda). The calendar is read afresh, the user types the confirmation word, every collection's events
// are written as an iCalendar backup protected for this device ("Sauvegardes/<time>-<8 hex>/
// Calendrier-N.ics.twk", folders 0700 and files 0600) and each file is read back, opened and parsed to
// the same event ids before the deletion job of the event actions runs. A backup that comes back in the
// clear does not count: the calendar would be emptied behind a copy anyone can read. `running` is the
// window's purge flag (the main loop's organizer sync and the agenda choice wait while it is set).
#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calendar/Appointment.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace tarnwick {

class CalendarView;
class EventActions;
class InboxServices;
class JobsView;
class WindowServices;

class CalendarBackup {
public:
    static constexpr std::size_t kMaxCollection = 12'000'000;

    // The folder of a purge started at `localTime` ("yyyyMMdd-HHmmss") in the profile directory.
    static std::filesystem::path Folder(const std::filesystem::path& profile, const std::string& localTime);
    // The folder an event's resource belongs to ("local" without a URL).
    static std::string Collection(const CalendarFile& file);
    // Writes one file per collection (in order of first appearance) and proves each restores to the
    // same event ids; InvalidDataException for a collection too large or a file that does not come back
    // protected and whole. `written` (tests) runs between the write and the read-back of each file.
    static std::vector<std::filesystem::path> Write(const std::filesystem::path& folder,
                                                    const std::vector<Appointment>& entries,
                                                    const std::function<void(const std::filesystem::path&)>& written = {});
};

class PurgeDialog : public QDialog {
public:
    PurgeDialog(WindowServices& window, const QString& name, const QColor& dot, int entries, int invitations,
                bool local, const QString& folder, QWidget* parent);

    bool Confirmed() const;
    bool WithInvitations() const;

private:
    void Check();

    WindowServices& window_;
    int entries_, invitations_;
    QCheckBox* invitationsBox_ = nullptr;
    QLineEdit* phrase_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* confirm_ = nullptr;
};

class CalendarPurge {
public:
    CalendarPurge(WindowServices& window, InboxServices& services, JobsView& jobs, CalendarView& calendar,
                  EventActions& events, bool& running);

    // Whether every entry names its server version exactly: an event with a resource URL and a strong
    // entity tag (not weak, not "*").
    static bool KnownVersions(const std::vector<DavEntry>& entries);

    // Runs to its end by itself; done when the purge is over (whatever the outcome).
    void PurgeCalendar(int source, std::function<void()> done = {});

    // Shows the dialog modally; whether it was accepted (tests answer it themselves).
    std::function<bool(PurgeDialog& dialog)> runDialog;
    // Whether an event editor is open (the window's editor).
    std::function<bool()> editorOpen;
    std::function<void(const std::filesystem::path&)> backupWritten;  // tests

private:
    bool Busy() const;
    bool OnShow(int source) const;
    void Confirm(int source, QString name, std::vector<Appointment> entries, std::function<void()> finish);

    WindowServices& window_;
    InboxServices& services_;
    JobsView& jobs_;
    CalendarView& calendar_;
    EventActions& events_;
    bool& running_;
};

}  // namespace tarnwick
