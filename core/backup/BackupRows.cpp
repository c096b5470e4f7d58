/*
 * Runs the readers that later load a backup item and turns their failures into
 * InvalidDataException. Event, Card and Draft parse inside AsInvalidData and drop the result, so
 * only the throw matters. AttachmentName needs no parser and throws directly.
 */
#include "backup/BackupRows.h"

#include <nlohmann/json.hpp>

#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "contacts/ContactCard.h"
#include "mail/DraftRecords.h"
#include "store/FilePart.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// The readers fail in their own kinds (a format error of the JSON, an overflow of a date); to the
// verification every one of them is an invalid item.
template <class F>
void AsInvalidData(F&& check) {
    // Handler order matters: the last one catches every std::exception, so cancellation and lack
    // of memory, which say nothing about the item, must be let through before it.
    try {
        check();
    } catch (const InvalidDataException&) {
        throw;
    } catch (const OperationCanceledException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw InvalidDataException(std::string(), std::current_exception());
    }
}

}  // namespace

void BackupRows::Event(std::string_view uid, std::string_view content) {
    AsInvalidData([&] { CalendarFile(std::string(content)).ValidateForRestore(uid); });
}

void BackupRows::Card(std::string_view text) {
    AsInvalidData([&] {
        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text.begin(), text.end());
        if (!json.is_object()) throw InvalidDataException();
        // An explicit null is refused here, before FromJson sees it; an absent "Fields" passes
        // this test and is left to FromJson.
        if (const auto fields = json.find("Fields"); fields != json.end() && fields->is_null())
            throw InvalidDataException();
        const ContactCard card = ContactCard::FromJson(json);
        for (const auto& [name, value] : *card.Fields)
            if (IsWhiteSpace(name)) throw InvalidDataException();
    });
}

void BackupRows::Draft(std::span<const std::uint8_t> content) {
    AsInvalidData([&] {
        DraftContent::Read(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    });
}

void BackupRows::AttachmentName(std::string_view name) {
    if (!FilePart::SafeLeaf(name)) throw InvalidDataException();
}

}  // namespace tarnwick
