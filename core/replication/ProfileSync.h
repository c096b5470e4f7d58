#pragma once
// What one reconciliation run reports: the vault revision the profile now agrees with, the sync clock
// after the run, the merged settings, the kinds of the records applied to the profile, the open
// conflicts and whether the passed choice was applied. The text form names the settings and the
// conflicts by their own text forms, which hold no secret.
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/CloudSettings.h"
#include "replication/ProfileChoice.h"

namespace tarnwick {

struct ProfileSync {
    std::int64_t Revision = 0;
    std::int64_t Stamp = 0;
    CloudSettings Data;
    TextList Changes;
    std::vector<ConflictRef> Conflicts;
    bool ChoiceApplied = false;
    std::int32_t ObjectRowsRead = 0;

    std::string ToString() const {
        std::string out = "ProfileSync { Revision = " + std::to_string(Revision) + ", Stamp = " + std::to_string(Stamp) +
                          ", Data = " + Data.ToString() + ", Changes = [";
        for (std::size_t i = 0; i < Changes.size(); ++i) out += (i ? ", " : "") + Changes[i];
        out += "], Conflicts = [";
        for (std::size_t i = 0; i < Conflicts.size(); ++i)
            out += (i ? ", " : "") + (Conflicts[i] ? Conflicts[i]->ToString() : std::string("null"));
        out += std::string("], ChoiceApplied = ") + (ChoiceApplied ? "True" : "False") +
               ", ObjectRowsRead = " + std::to_string(ObjectRowsRead) + " }";
        return out;
    }
};

}  // namespace tarnwick
