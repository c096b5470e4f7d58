#pragma once
// An inbox filing rule as the rules page lists it, and the plan of one inbox batch: which new
// messages go to which folder.
#include <string>
#include <unordered_map>
#include <vector>

#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

struct MailRule {
    std::string Name;
    std::string Field;    // "Objet" (the subject) or "De" (the sender); other values never match
    std::string Pattern;  // contained in the field, letter case ignored
    std::string Folder;   // destination folder path
    bool Enabled = false;

    bool operator==(const MailRule&) const = default;
};

// Destination folder to the rows to move there, in inbox order.
using InboxPlan = std::unordered_map<MailFolder, std::vector<Header>, MailFolder::IdentityHash, MailFolder::SameIdentity>;

}  // namespace tarnwick
