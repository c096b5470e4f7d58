#pragma once
// "Historique Cloud…": the earlier versions the sync service keeps of one record of this device (a local
// contact, kind 16, or an event of this device's calendars, kind 32), ten a page and newest first, one
// previewed, and one put back into the profile after a confirmation. The restored value is a local
// change like any other: the next synchronisation shares it with the other devices.
//
// The dialog is window-modal and opens without waiting. Every step (a page, a preview, a restore) checks
// before showing anything that the window still has the store, the device and the revision the dialog
// opened with: a synchronisation that moved on in between turns the result into the conflict sentence
// instead of showing stale versions. Closing the dialog cancels what runs and drops its answer without
// a word; the user cannot close it while a restore runs. Failures show in the dialog, never as notices.
// UI thread only; the server and store work runs on the thread pool.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "store/ContactTrash.h"


namespace tarnwick {

class InboxCloud;
class JobsView;
class OrganizerVersion;
class WindowServices;

// What the history uses of the window besides its services.
struct HistoryFeatures {
    InboxCloud& cloud;
    JobsView& jobs;
    // Whether the event editor or the contact editor is open.
    std::function<bool()> eventEditorOpen, contactEditing;
    // After a restore in the same store: the contact's row of the list made again from the restored card
    // (kind 16), the calendar's multi-selection dropped (kind 32), the organizer lists and the upcoming pane.
    std::function<void(const LocalContact& restored)> contactRestored;
    std::function<void()> dropEventSelection, refreshUpcoming;
    std::function<bool()> upcomingVisible;
};

class InboxHistory {
public:
    static constexpr int kContacts = 16, kEvents = 32;
    // The cursor of the first page: every version older than the device's revision.
    static constexpr std::int64_t kNewest = std::numeric_limits<std::int64_t>::max();

    InboxHistory(WindowServices& window, HistoryFeatures features);
    InboxHistory(const InboxHistory&) = delete;
    InboxHistory& operator=(const InboxHistory&) = delete;

    // Whether the window can show the history of that kind now: a profile (no demonstration), no cloud
    // operation, and a device in complete mode that replicates the kind and has synchronised once.
    bool HasHistory(int kind) const;
    // Opens the dialog for one record (the contact's local id or the event's id) under its title.
    void ShowHistory(int kind, std::string id, QString title);
    // The open dialog, if any (tests).
    QDialog* Dialog() const { return dialog_; }

    // "{date}  ·  #{revision}", the date in the short form of the window's language.
    static QString Label(int language, const OrganizerVersion& version);
    static QString Date(int language, std::int64_t seconds);
    // Texts over 180 characters become their first 180 and "…".
    static QString Clip(const QString& text);

private:
    friend class HistorySession;
    // A history restore, a contacts or events job, an event save or the event editor.
    bool Busy() const;

    WindowServices& window_;
    HistoryFeatures features_;
    QPointer<QDialog> dialog_;
};

}  // namespace tarnwick
