#pragma once
// One row of the contact trash.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "contacts/ContactCard.h"

namespace tarnwick {

struct DeletedContact {
    std::int64_t Id = 0;  // the row id
    std::chrono::sys_time<std::chrono::milliseconds> Deleted{};  // the instant of the deletion (UTC)
    std::optional<std::string> Account;   // none for a card of the local book
    std::optional<std::string> Original;  // the local id, the server card's URL, or a Graph backup's own id
    ContactCard Card;
    bool Favorite = false;
    bool Confirmed = false;

    std::string ToString() const;
    bool operator==(const DeletedContact&) const = default;
};

// One contact that differs between the local profile and its cloud replica.
struct ContactDifference {
    std::string Family;  // the contact's family of records, named by the store
    ContactCard Local;
    ContactCard Cloud;

    std::string ToString() const;
    bool operator==(const ContactDifference&) const = default;
};

}  // namespace tarnwick
