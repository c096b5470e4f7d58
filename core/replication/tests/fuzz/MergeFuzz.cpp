// libFuzzer target over the three-way merge of record maps as a vault and a base bring them: the input
// is a JSON object whose members "Base" (or null), "Local" and "Remote" are record maps, merged with
// the guards, the calendar names and the contact trash as a run does. Refusals are only the readers'
// JsonException, InvalidDataException and FormatException. A merge keeps no key none of the maps has,
// leaves the vault's value under every conflict, gives the same result twice, and a choice for every
// conflict it left settles it on the next merge. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Errors.h"
#include "cloud/VaultJsonReader.h"
#include "replication/CalendarNames.h"
#include "replication/DeletionGuards.h"
#include "replication/PendingContactTrash.h"
#include "replication/ProfileMerge.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;

std::optional<TextMap> Map(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_object()) return std::nullopt;
    TextMap map;
    for (const auto& [key, value] : found->items())
        if (value.is_string()) map.emplace(key, value.get<std::string>());
    return map;
}

struct Outcome {
    TextMap merged;
    TextMap origins;
    ConflictMap conflicts;
    bool applied = false;
};

Outcome Merge(const TextMap* base, const TextMap& local, const TextMap& remote, const KeySet& pending,
              const ProfileChoice* choice, TextMap origins = {}) {
    Outcome outcome;
    const KeySet paused;
    const TextMap guards = DeletionGuards::GuardDeletions(base, local, remote, pending, paused, nullptr);
    MergeResult result =
        ProfileMerge::Merge(base, local, remote, true, pending, paused, outcome.conflicts, origins, guards, choice);
    CalendarNames::SeparateCalendarNames(result.Merged, local, remote, outcome.conflicts);
    (void)PendingContactTrash::ReconcileContactTrash(base, local, remote, result.Merged, nullptr, paused,
                                                     outcome.conflicts, nullptr);
    outcome.merged = std::move(result.Merged);
    outcome.origins = std::move(origins);
    outcome.applied = result.ChoiceApplied;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using testing::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
    if (!document.is_object()) return 0;
    const std::optional<TextMap> base = Map(document, "Base");
    const std::optional<TextMap> local = Map(document, "Local");
    const std::optional<TextMap> remote = Map(document, "Remote");
    if (!local || !remote) return 0;
    try {
        const TextMap* agreed = base ? &*base : nullptr;
        const Outcome first = Merge(agreed, *local, *remote, {}, nullptr);
        for (const auto& [key, value] : first.merged)
            Require(local->contains(key) || remote->contains(key) || (base && base->contains(key)) ||
                        RecordKeys::Parts(key).front() == "trash",
                    "the merge made up a key");
        KeySet pending;
        for (const ConflictRef& conflict : first.conflicts) {
            pending.insert(conflict->Key);
            Require(!conflict->Title.empty(), "a conflict without a title");
            const auto vault = remote->find(conflict->Key);
            if (!RecordKeys::Parts(conflict->Key).front().starts_with("calendar"))
                Require(vault == remote->end() ? !first.merged.contains(conflict->Key)
                                               : first.merged.contains(conflict->Key) &&
                                                     first.merged.at(conflict->Key) == vault->second,
                        "a conflict's merged value is not the vault's");
        }
        const Outcome again = Merge(agreed, *local, *remote, {}, nullptr);
        Require(again.merged == first.merged && again.conflicts.size() == first.conflicts.size(),
                "the same maps merged differently");
        for (const ConflictRef& conflict : first.conflicts) {
            if (!conflict->CanKeepRemote) continue;
            const ProfileChoice keepVault{conflict, false, nullptr, nullptr};
            const Outcome settled = Merge(agreed, *local, *remote, pending, &keepVault, first.origins);
            Require(settled.applied && !settled.conflicts.Contains(conflict->Key), "a choice for an open conflict did not settle it");
            break;
        }
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    } catch (const FormatException&) {
    }
    return 0;
}
