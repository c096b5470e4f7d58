#include "cloud/CloudSettings.h"

#include "base/Errors.h"

namespace tarnwick {

void CloudSettings::RequirePortable() const {
    if (OrganizerRoot || PendingKeys || MergeOrigins || DeletionGuards || PendingContactTrash || CompleteReplica)
        throw InvalidDataException("Base locale non transférable.");
}

std::string CloudSettings::ToString() const {
    std::string out = "CloudSettings { Schema = " + std::to_string(Schema) + ", Accounts = ";
    if (!Accounts) {
        out += "null";
    } else {
        out += "[";
        for (std::size_t i = 0; i < Accounts->size(); ++i) out += (i ? ", " : "") + (*Accounts)[i].ToString();
        out += "]";
    }
    out += ", Records = " + (Records ? std::to_string(Records->size()) : std::string("null")) + " }";
    return out;
}

}  // namespace tarnwick
