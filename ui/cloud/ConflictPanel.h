#pragma once
// The conflict review at the top of the cloud settings page: what a profile sync could not merge, one
// conflict at a time with this device's and the cloud's versions side by side (one above the other on
// a narrow window); a group of held deletions restored or let go together; a contact chosen property by
// property. Every answer is a ProfileChoice that a sync run through the controller's runner applies on
// all devices; a choice that no longer fits its conflict is refused where it is built and the runner
// reports it.
//
// The panel is rebuilt on every draw of the page. Only ConflictIndex survives a draw (clamped each
// time, so a list that shrank shows a conflict that still exists); the open or hidden state of the
// deletion list, the field review and the drop-downs' choices live until the next draw. A version
// that would remove an account, its credentials or a calendar is never offered.
// UI thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "contacts/ContactCard.h"
#include "replication/ProfileChoice.h"
#include "replication/ProfileConflict.h"

class QWidget;

namespace tarnwick {

class ContactEditor;
class InboxCloud;
class WindowServices;

class InboxConflictPanel {
public:
    // `tables`: the contact editor whose field tables label a card's fields (none: keys show as they are).
    InboxConflictPanel(WindowServices& window, InboxCloud& cloud, std::function<const ContactEditor*()> tables);
    InboxConflictPanel(const InboxConflictPanel&) = delete;
    InboxConflictPanel& operator=(const InboxConflictPanel&) = delete;

    // The panel for a non-empty list; none for an empty one.
    QWidget* ConflictPanel(const std::vector<ProfileConflict>& conflicts);
    // The held-deletion review of one group (one kind, deleted on the same side).
    QWidget* DeletionReview(const std::vector<ProfileConflict>& group);
    // The field-by-field review of a contact, or none when the version cards say it all.
    QWidget* ContactFieldReview(const ProfileConflict& conflict);

    // A property's heading: its translated label, else its own name.
    QString PropertyLabel(const std::string& family) const;
    // One line per labelled field of a partial card, or "Supprimé sur cette version" without any.
    QString DescribeCard(const ContactCard& card) const;

    // Submits the choice that `build` makes through a sync run (a failure to build it is the run's).
    void Submit(std::function<ProfileChoice()> build);

    std::int32_t ConflictIndex = 0;

private:
    QWidget* Sides(QWidget* local, QWidget* cloud, int spacing) const;
    QWidget* VersionCard(const ProfileConflict& conflict, bool local, const std::string& text);
    void Redraw();

    WindowServices& window_;
    InboxCloud& cloud_;
    std::function<const ContactEditor*()> tables_;
};

}  // namespace tarnwick
