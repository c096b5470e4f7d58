// The cloud history of this device's records: "Historique Cloud…" in the menu of an event of this
// device's calendars (the contact menu offers it for a local contact), and what a restore refreshes.
#include <QMenu>

#include "calendar/EventPicker.h"
#include "calendar/InboxCalendar.h"
#include "cloud/CloudHistory.h"
#include "cloud/InboxCloud.h"
#include "contacts/InboxContacts.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"

namespace tarnwick {

void Inbox::WireHistory() {
    CloudWindow& cloud = cloud_->Window();
    history_ = std::make_unique<InboxHistory>(
        *this,
        HistoryFeatures{*cloud_, Jobs(), [this] { return Router().State().EventEditorOpen; },
                        [this] { return contacts_->EditingIndex != -2; },
                        [this](const LocalContact& restored) {
                            // The restored card and favourite in place of the contact's row.
                            const auto& [id, card, favorite] = restored;
                            for (Person& row : contacts_->People())
                                if (!row.Account && row.LocalId == id)
                                    row = Person{card.Display(), card.Summary(), favorite, std::nullopt, card, id};
                            Services().RefreshOrganizer();
                        },
                        [this] {
                            if (EventPicker* picker = calendar_->Picker()) picker->SelectAll(false);
                        },
                        cloud.refreshUpcoming, cloud.upcomingVisible});
    calendar_->hooks.EventMenu = [this](QMenu& menu, const Appointment& appointment) {
        if (appointment.Account >= 0 || !appointment.Entry.Event || !history_->HasHistory(InboxHistory::kEvents)) return;
        const std::string id = appointment.Entry.Event->Id();
        const QString title = QString::fromStdString(appointment.Entry.Title);
        menu.addAction(T("Historique Cloud…"), [this, id, title] { history_->ShowHistory(InboxHistory::kEvents, id, title); });
    };
}

}  // namespace tarnwick
