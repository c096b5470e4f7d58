#pragma once
// vCard and CSV contact files: the text of a list of cards, and the cards of a file's text. One fixed column
// list with French headers serves both directions of CSV; headers written by other programs (Gmail,
// Outlook, ...) are recognised through a short alias table.
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"

namespace tarnwick {

class ContactFile {
public:
    struct Column {
        std::string_view Header;
        std::string_view Key;
    };
    // The seventeen columns, "Notes" last.
    static const std::vector<Column>& Columns();

    // vCard (each card's own text) or CSV (";"-separated, every cell quoted, a leading apostrophe against
    // spreadsheet formulas); notes chooses whether NOTE lines and the "Notes" column are written.
    static std::string Export(const std::vector<ContactCard>& cards, bool csv, bool notes);
    // The cards of a file's text. vCard never fails. CSV fails as a whole, returning nothing, with
    // InvalidDataException (no header, a row without any name) or MalformedLineException.
    static std::vector<ContactCard> Import(std::string_view text, bool csv);
    // The duplicate key with which a move recognises a card that already exists in the destination.
    static std::string Identity(const ContactCard& card);

    // The formula guard: an apostrophe in front of a value a spreadsheet would read as a formula (and in
    // front of a value that already starts with an apostrophe before such a value, so that unguarding
    // gives back exactly what was written).
    static std::string Guard(std::string_view value);
    static std::string Unguard(std::string_view value);
};

}  // namespace tarnwick
