/*
 * Decides, from the window's state at the moment of each call, whether a contacts job may run
 * beside other devices and other work. The space and the coordinator rest on the same device test,
 * so a device that does not sync contacts automatically gets neither. The only state changed here
 * is the set of followed books; the rest is read and answered.
 */
#include "contacts/ContactCoordination.h"

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"

namespace tarnwick {
namespace {

bool AccountBook(int book) { return book >= 0 && !organizer::RemoteSource(book); }

}  // namespace

ContactCoordination::ContactCoordination(Window window, OrganizerView& services, JobsView& jobs)
    : window_(std::move(window)), services_(services), jobs_(jobs) {}

bool ContactCoordination::SyncsContacts(const DeviceState& state) const {
    return state.Automatic && !state.AwaitingSelection && Has(state.Parts, SyncParts::Contacts);
}

std::optional<std::string> ContactCoordination::ReplicationSpace() const {
    if (!window_.StoreOpen()) return std::nullopt;
    if (window_.CloudDamaged()) return std::nullopt;
    const auto& state = window_.Device();
    // The identity is tested here because the space is read out of it on the next step.
    if (!state || !SyncsContacts(*state) || !state->Identity) return std::nullopt;
    return state->Identity->Space;
}

// The local-only and not-synced cases return none before the damaged state is looked at, so the
// exception arises only where a coordinator would otherwise have been made. One account book is
// enough to go on: {-1, 3} does, while {-1, -2} and an empty list give none.
std::unique_ptr<JobCoordinator> ContactCoordination::ContactCoordinator(const std::vector<int>& books) const {
    if (std::none_of(books.begin(), books.end(), [](int book) { return book >= 0; })) return nullptr;
    const auto& state = window_.Device();
    if (!state || !SyncsContacts(*state)) return nullptr;
    if (window_.CloudDamaged()) throw InvalidOperationException();
    const std::string address = CloudDevice::Address(window_.Server(), window_.Port());
    auto client = std::make_unique<CloudDevice>(CloudDevice::Identify(address), state->Identity, window_.Port());
    return window_.coordinator(std::move(client));
}

// Local books leave no entry, so positions in the result do not match those in the argument: {2,
// -1, 2} gives the address of account 2 twice.
std::vector<std::string> ContactCoordination::ContactResources(const std::vector<int>& books) const {
    std::vector<std::string> resources;
    const auto& accounts = window_.Accounts();
    for (const int book : books) {
        if (book < 0) continue;
        // A job never names an account that is not listed; an index past the list is a fault of the caller.
        if (static_cast<std::size_t>(book) >= accounts.size()) throw ArgumentOutOfRangeException("books");
        resources.push_back(accounts[static_cast<std::size_t>(book)].Address);
    }
    return resources;
}

bool ContactCoordination::BookAvailable(int book) const {
    if (!AccountBook(book)) return false;
    if (!services_.Sources().Writable(book, window_.Accounts())) return false;
    const auto state = services_.Sources().State(book, organizer::kBooks);
    // Ready: switched on and not refused by its server on the last read.
    if (!state || !state->Enabled || state->Denied) return false;
    const AccountSecret* passwords = services_.Passwords(book);
    return passwords && !passwords->Microsoft;
}

std::vector<ContactCard> ContactCoordination::BookCards(const std::vector<DavEntry>& items) {
    std::vector<ContactCard> cards;
    cards.reserve(items.size());
    for (const DavEntry& item : items) {
        if (!item.Contact) throw InvalidDataException();
        cards.push_back(*item.Contact);
    }
    return cards;
}

// The mark is made last, so a refusal leaves nothing to undo. A book already in the set makes the
// insertion report false, which keeps two runs from both owning it.
bool ContactCoordination::TryFollowBook(int book) {
    if (jobs_.ActiveJob() || jobs_.SavingEvent) return false;
    if (window_.SavingBook() == book) return false;
    if (jobs_.BusySource(book, organizer::kBooks)) return false;
    return jobs_.FollowingBooks.insert(book).second;
}

}  // namespace tarnwick
