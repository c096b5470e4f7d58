/*
 * Drives the real window for the tests by polling its state within time limits, and reports
 * failure as false or -1 so that the calling test makes the assertion.
 */
#include "contacts/tests/ContactPane.h"

#include "contacts/ContactEditor.h"
#include "shell/ContactsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"

namespace tarnwick::testing {

bool SyncBooks(Inbox& inbox, int account) {
    // An account with no state for its book, or with the book switched off, doesn't count as idle,
    // so the wait runs out and no sync is requested.
    const auto idle = [&] {
        const auto state = inbox.Services().Sources().State(account, organizer::kBooks);
        return state && state->Enabled && !state->Running;
    };
    if (!WaitUntil(idle, 60'000)) return false;
    bool done = false;
    inbox.Services().SyncService(account, organizer::kBooks, true, false, false, [&] { done = true; });
    return WaitUntil([&] { return done; }, 60'000);
}

int FindPerson(Inbox& inbox, const std::string& name, std::optional<int> account) {
    const auto& people = inbox.Contacts().People();
    for (std::size_t i = 0; i < people.size(); ++i)
        if (people[i].Name == name && (!account || people[i].Account == account)) return static_cast<int>(i);
    return -1;
}

bool SaveContact(Inbox& inbox) {
    auto* save = ShownChild<QAbstractButton>(inbox, "SaveContact", 3'000);
    if (!save) return false;
    save->click();
    // True says that saving has ended, not that the card was stored.
    return WaitUntil([&] { return !inbox.Contacts().Editor().Saving(); }, 60'000);
}

}  // namespace tarnwick::testing
