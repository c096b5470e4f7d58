/*
 * Merges the device's records with the vault's, key by key, against the last agreed base. Each key
 * passes through a fixed chain of rules, from the special cases through the ordinary three-way
 * comparison to folding separate edits, and the first rule that decides ends it. What is left
 * becomes a conflict, which the user's choice may settle at once. The order matters: later rules
 * rely on equal, paused and first-run records having been dealt with. A null Value stands for an
 * absent record, and putting it writes nothing.
 */
#include "replication/ProfileMerge.h"

#include <array>
#include <optional>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "cloud/VaultJson.h"
#include "contacts/ContactGrouping.h"
#include "replication/RecordVersions.h"
#include "text/Case.h"

namespace tarnwick {

namespace {

using Value = const std::string*;  // none for a record missing on that side

// The pointer leads into the map, so it is valid only while that entry stays in place.
Value At(const TextMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

bool Same(Value a, Value b) { return a == nullptr ? b == nullptr : b != nullptr && *a == *b; }
bool Same(Value a, const std::optional<std::string>& b) { return a == nullptr ? !b : b && *a == *b; }

const std::string& DefaultSignature() {
    static const std::string text = VaultJson::Serialize(CloudSignature{"", "", false, true, false});
    return text;
}

// The built-in calendar as the vault's writers give it, in its two colours.
const std::array<std::string, 2>& DefaultCalendars() {
    static const std::array<std::string, 2> values{VaultJson::Serialize(TextList{"Sur ce PC", "#2563EB"}),
                                                   VaultJson::Serialize(TextList{"Sur ce PC", "#FF4146"})};
    return values;
}

// The default value of the appearance preferences a fresh profile holds before anyone set them.
std::optional<std::string_view> PreferenceDefault(std::string_view name) {
    if (name == "read_delay") return "2";
    if (name == "compact" || name == "noPreview" || name == "noAvatar") return "0";
    return std::nullopt;
}

// Where the record ends: its value, or none to leave it out.
struct Outcome {
    bool Decided = false;
    Value Taken = nullptr;
};
Outcome Take(Value value) { return {true, value}; }

// A link present on one side only is kept, so a missing link never counts as a removal. With both
// present, the side that changed since the base wins: base "1", here "1", vault "-1" gives "-1".
Value ContactLink(const std::string& key, const TextList& parts, Value l, Value r, Value b) {
    if (parts.size() != 2 || RecordKeys::Key(parts) != key || !ContactGrouping::ValidDigest(parts[1]))
        throw InvalidDataException();
    if (r && *r != "1" && *r != "-1") throw InvalidDataException();
    if (!l) return r;
    if (!r) return l;
    if (*l == *r || Same(r, b)) return l;
    if (Same(l, b)) return r;
    // Both sides decided differently about the same pair: they are not the same person.
    static const std::string refused = "-1";
    return &refused;
}

// Rules for a record both sides hold, or one side holds, with nothing agreed yet.
Outcome Unagreed(const std::string& key, std::string_view kind, const TextList& parts, Value l, Value r) {
    // A local signature still at its default carries no decision of the user, so the vault's value
    // replaces it.
    if (kind == "signature" && r && l && *l == DefaultSignature()) return Take(r);
    if (kind == "pref" && r && l && parts.size() > 1)
        if (const auto fallback = PreferenceDefault(parts[1]); fallback && *l == *fallback) return Take(r);
    if (kind == "calendar" && l && r && key == RecordKeys::Key({"calendar", "default"})) {
        const auto& defaults = DefaultCalendars();
        // Defaults give way in order: the first colour yields to anything, the second to anything
        // but the first. Here the second colour and in the vault the first gives the local value.
        // The two values are never equal, as Merge has already settled that case.
        if (*l == defaults[0] || *r == defaults[0] || *l == defaults[1] || *r == defaults[1]) {
            if (*l == defaults[0]) return Take(r);
            if (*r == defaults[0]) return Take(l);
            if (*l == defaults[1]) return Take(r);
            return Take(l);
        }
    }
    return {};
}

}  // namespace

// Says whether the vault's account may take the place of the local one. Address and protocol must
// agree, and if the local account has an incoming secret the vault's must bring both secrets;
// otherwise the replacement would lose credentials.
bool ProfileMerge::CanReplaceAccount(std::string_view local, std::string_view remote) {
    CloudAccount mine = VaultJson::Parse<CloudAccount>(local);
    CloudAccount theirs = VaultJson::Parse<CloudAccount>(remote);
    const bool replace = EqualsIgnoreCase(mine.Address, theirs.Address) && mine.Pop == theirs.Pop &&
                         (!mine.IncomingSecret || (theirs.IncomingSecret && theirs.OutgoingSecret));
    for (CloudAccount* account : {&mine, &theirs})
        for (std::optional<std::string>* secret : {&account->IncomingSecret, &account->OutgoingSecret})
            if (*secret) Wipe(**secret);
    return replace;
}

MergeResult ProfileMerge::Merge(const TextMap* base, const TextMap& local, const TextMap& remote, bool publish,
                                const KeySet& pending, const KeySet& paused, ConflictMap& conflicts,
                                TextMap& origins, const TextMap& guards, const ProfileChoice* choice) {
    // A group of held deletions is answered as a whole: if any of them changed since, none is applied.
    if (choice && choice->Deletions)
        for (const auto& [key, answered] : *choice->Deletions)
            if (!answered || paused.contains(key) || !guards.contains(key) ||
                !Same(At(local, key), answered->ShownLocal) || !Same(At(remote, key), answered->ShownRemote)) {
                // Clears only this function's own pointer; from here the run treats its conflicts
                // as unanswered.
                choice = nullptr;
                break;
            }

    MergeResult result;
    TextMap& merged = result.Merged;
    // The hint points just after the last insertion. Keys mostly arrive in map order, so insertion
    // stays cheap; a poor hint costs time but does not change the result.
    auto hint = merged.end();
    const auto put = [&](const std::string& key, Value value) {
        if (value) hint = std::next(merged.insert_or_assign(hint, key, *value));
    };
    const auto visit = [&](const std::string& key) {
        const Value l = At(local, key);
        const Value r = At(remote, key);
        // A paused record keeps the vault's state, even an absent one, and its key is not even
        // parsed.
        if (paused.contains(key)) {
            put(key, r);
            return;
        }
        const TextList parts = RecordKeys::Parts(key);
        if (parts.empty()) throw InvalidDataException();
        const std::string& kind = parts.front();
        const Value b = base ? At(*base, key) : nullptr;
        const bool isPending = pending.contains(key);
        const bool held = guards.contains(key);
        if (kind == "contactLink") {
            put(key, ContactLink(key, parts, l, r, b));
            return;
        }
        // Also covers a key found only in the base: both sides are absent, so nothing is written.
        if (Same(l, r)) {
            put(key, l);
            return;
        }
        const bool accountBlocked = kind == "account" && l && r && !CanReplaceAccount(*l, *r);
        // Agreed records the store's apply never removes: their removal must be settled by keeping them.
        const bool oneSided = (kind == "account" || kind == "calendar" || kind == "signature") &&
                              (isPending || b) && (!l || !r);

        if (!base) {
            // With no base, an absence cannot be told from a deletion, so the record that exists
            // is kept.
            if (!l || !r) {
                put(key, l ? l : r);
                return;
            }
            if (kind == "pref") {
                put(key, publish ? l : r);
                return;
            }
        }
        if (!b && !isPending)
            if (const Outcome outcome = Unagreed(key, kind, parts, l, r); outcome.Decided) {
                put(key, outcome.Taken);
                return;
            }
        // A folder missing here is taken from the vault again, even if it was in the base, so its
        // absence on the device does not remove it from the merge.
        if (kind == "folder" && !l) {
            put(key, r);
            return;
        }
        // The plain three-way rule: the side equal to the base did not change, so the other wins.
        // Base "0", here "0", vault "1" gives "1", and an absent other side removes the record.
        // Pending, held, blocked and one-sided records skip this, since they need an answer.
        if (!isPending && !held && !accountBlocked && !oneSided) {
            if (Same(l, b)) {
                put(key, r);
                return;
            }
            if (Same(r, b)) {
                put(key, l);
                return;
            }
        }

        RecordVersions versions;
        if (l && r && (kind == "contact" || kind == "calendar" || kind == "event")) {
            std::optional<std::string> origin;
            // An open conflict leaves the vault's value in merged, so a base made from that would
            // no longer hold the common ancestor. For a pending key it is therefore read from
            // origins, which is filled below when folding works.
            if (isPending) {
                if (const Value kept = At(origins, key)) origin = *kept;
            } else if (b) {
                origin = *b;
            }
            if (origin) {
                if (kind == "event")
                    versions = RecordVersions::EventVersions(parts.size() > 1 ? parts[1] : "", *origin, *l, *r);
                else if (kind == "calendar")
                    versions = RecordVersions::CalendarVersions(*origin, *l, *r);
                else
                    versions = RecordVersions::ContactVersions(*origin, *l, *r);
                // Both sides reach the same value once they take in each other's edits, so there
                // is nothing to ask.
                if (versions.Equal()) {
                    put(key, &*versions.Local);
                    return;
                }
                if (versions.Ok) origins.insert_or_assign(key, *origin);
            }
        }

        // For a one-sided record only the side that still has it may be kept. An account missing
        // here but present in the vault gives false for local and true for remote.
        const bool canKeepLocal = !oneSided || l;
        const bool canKeepRemote = !accountBlocked && (!oneSided || r);
        auto conflict = std::make_shared<const ProfileConflict>(
            key, l ? std::optional<std::string>(*l) : std::nullopt, r ? std::optional<std::string>(*r) : std::nullopt,
            local, remote, canKeepLocal, canKeepRemote, versions, held);
        if (choice) {
            const ProfileConflict& answered = choice->For(key);
            // The answer counts only if the conflict is unchanged and the chosen side may be kept;
            // otherwise the conflict is listed again.
            if (answered.Matches(*conflict) && (choice->KeepLocal ? conflict->CanKeepLocal : conflict->CanKeepRemote)) {
                std::optional<std::string> chosen;
                if (choice->Fields)
                    chosen = conflict->ResolveContact(*choice->Fields);
                else
                    chosen = choice->KeepLocal ? conflict->ShownLocal : conflict->ShownRemote;
                result.ChoiceApplied = true;
                // No value means that the kept side had deleted the record, so it is left out of
                // merged although the choice was applied.
                if (chosen) {
                    merged.insert_or_assign(key, std::move(*chosen));
                    hint = merged.end();
                }
                return;
            }
        }
        // While a conflict is open, merged carries the vault's value, or nothing if the vault has
        // none, and the local difference lives on in the conflict.
        conflicts.Add(std::move(conflict));
        put(key, r);
    };

    // The three passes cover the union of the keys, each exactly once, so that no conflict is
    // added twice.
    for (const auto& [key, value] : local) visit(key);
    for (const auto& [key, value] : remote)
        if (!local.contains(key)) visit(key);
    if (base)
        for (const auto& [key, value] : *base)
            if (!local.contains(key) && !remote.contains(key)) visit(key);
    return result;
}

}  // namespace tarnwick
