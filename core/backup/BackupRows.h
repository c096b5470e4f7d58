#pragma once
// The checks of single items of a backup file that need a parser: what a restore or a merge later
// reads back as an event, a contact card or a saved draft, and what it turns into a file name. Each
// throws InvalidDataException for an item that fails (keeping the reader's own message, such as
// "Invalid draft", when it has one) and returns nothing otherwise.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick {

class BackupRows {
public:
    BackupRows() = delete;

    // One calendar object, balanced event blocks, the UID equal to uid and exactly one master event.
    static void Event(std::string_view uid, std::string_view content);
    // A contact card in the organizer's JSON form, with a field dictionary (not null), no blank field
    // name and no null value.
    static void Card(std::string_view text);
    // A saved draft's content, as the composer reads it back.
    static void Draft(std::span<const std::uint8_t> content);
    // The name of an attachment that has a place in its message: a safe single file name.
    static void AttachmentName(std::string_view name);
};

}  // namespace tarnwick
