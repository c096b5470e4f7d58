#pragma once
// Book-addition rules ("book_additions_v1"): every card that newly appears in the address book of one
// account is copied into a book of another account. Per rule the store keeps digests of the cards of
// the source it has seen ("observed_contacts_v1": SHA-256 of "url:" + URL and of "uid:" + UID), so
// each new card is handed out once and the cards present when the rule was made are never copied. A
// card that moved to another URL keeps its UID and is not new again; a card without UID is observed
// by URL only and never handed out.
//
// A handed-out card stays claimed ("pending_additions_v1") until its job reports the copy: a copied
// card is done, a failed one is handed out again by the next run, and so is one whose job never
// reported within an hour (the process died). Observing alone would lose a card whose copy failed.
//
// Rules belong to a sync space; the source has at most one rule, no rule starts from a target or ends
// at a source (no chains), and both accounts need their address-book service on. Switching a service
// off or changing an account's address or incoming server ends its rules by trigger.
//
// Failures: InvalidDataException for a blank space, equal or relative book addresses, a card outside
// the source book or without URL, two cards with one UID; FormatException for a card URL that is not
// an absolute address; InvalidOperationException for a rule refused (service off, chain, second rule
// of a source); OperationCanceledException when the rule was stopped or changed before a take.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/BookAdditions.h"
#include "contacts/ContactCard.h"
#include "store/StoreJob.h"

namespace tarnwick {

class BookAdditionStore : private StoreJob {
public:
    // A claimed card whose job did not report for this long is handed out again.
    static constexpr int kClaimSeconds = 3600;

    explicit BookAdditionStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The engine's order.
    std::vector<BookAdditions> AdditionRules(std::string_view space) const;
    // A new rule; the source book's current cards are observed, never copied.
    BookAdditions EnableAdditions(std::string_view space, int source, int target, std::string_view from,
                                  std::string_view to, std::span<const ContactCard> cards) const;
    // Stopping a missing rule is not an error.
    void StopAdditions(const BookAdditions& rule) const;
    // A cheap check before asking for a lease: a card with an unseen URL, or one to hand out again.
    bool HasNewCards(const BookAdditions& rule, std::span<const ContactCard> cards) const;
    // The URLs of the cards to copy now: new cards, and earlier ones whose copy failed. They stay
    // claimed until CompleteAddition.
    std::set<std::string> TakeAdditions(const BookAdditions& rule, std::span<const ContactCard> cards) const;
    // The outcome of one copy: copied, the card is done; failed, the next take hands it out again.
    void CompleteAddition(const BookAdditions& rule, std::string_view url, bool copied) const;
    // Inside the caller's transaction: observes the cards and returns the URLs of those new by URL
    // and UID.
    static std::set<std::string> ObserveCards(SqliteTransaction& transaction, const BookAdditions& rule,
                                              std::span<const ContactCard> cards);
};

}  // namespace tarnwick
