#pragma once
// The one contact type of the program: the vCard 3.0 properties it understands, decoded into a flat field
// table, kept beside the vCard text they were read from. Editing changes only the table; writing back patches
// the changed properties into the kept text, so every line the program does not understand (photos, custom
// properties, parameters, groups) survives as it was.
//
// Field keys: the n-th occurrence of a property (per name, from 0) is NAME, then NAME#n ("EMAIL", "EMAIL#2");
// the parts of N, ORG and ADR are the occurrence key + "." + part ("N.1" the given name, "ADR#1.2" the street
// of the second address); TEL, EMAIL and ADR also keep the line's head under the occurrence key + ":type"
// ("TEL#1:type"), the only keys with a colon, never written back. A line with an ENCODING parameter gives no
// field but uses up its occurrence number; so does vCard 2.1's bare QUOTED-PRINTABLE or BASE64.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Hash.h"
#include "contacts/ContactFields.h"

namespace tarnwick {

struct ContactCard {
    // Compared by identity: two cards parsed apart from one text are not equal; content comparison goes
    // through ContainsCard.
    std::shared_ptr<const ContactFields> Fields = std::make_shared<const ContactFields>();
    std::optional<std::string> Url;
    std::optional<std::string> ETag;
    std::optional<std::string> Original;

    ContactCard() = default;
    explicit ContactCard(ContactFields fields, std::optional<std::string> url = {},
                         std::optional<std::string> etag = {}, std::optional<std::string> original = {})
        : Fields(std::make_shared<const ContactFields>(std::move(fields))), Url(std::move(url)),
          ETag(std::move(etag)), Original(std::move(original)) {}

    // The value of a field key, empty when absent.
    const std::string& Get(std::string_view key) const;
    // The French label of a telephone, e-mail or address field ("Mobile", "Fax", ...), or empty.
    std::string Label(std::string_view key) const;
    // The first of e-mail, telephone and organisation that is not empty.
    std::string Summary() const;
    // Given name and family name.
    std::string FullName() const;
    // What lists show: the formatted name, the full name, the organisation, the summary, or "Sans nom".
    std::string Display() const;

    // The card as vCard 3.0 text with CR LF line ends: its edits written into its kept text, or a new card.
    std::string Export() const;
    std::string ToString() const;
    // JSON form: Fields, Url, ETag, Original, and the computed Summary, FullName and Display (ignored on
    // reading). Texts kept from servers may hold malformed UTF-8: dump with error_handler_t::replace.
    nlohmann::ordered_json ToJson() const;
    static ContactCard FromJson(const nlohmann::ordered_json& json);

    bool operator==(const ContactCard&) const = default;

    // The field key of the n-th occurrence of a property name.
    static std::string Key(std::string_view name, std::size_t n);
    // Reads one vCard; never fails (malformed lines are skipped). Original is the given text.
    static ContactCard Parse(std::string text, std::optional<std::string> url = {},
                             std::optional<std::string> etag = {});
    // Writes the fields the edited card changed against the baseline into text. Fails with
    // InvalidDataException for a text that is not one card or a key of no known property,
    // NotSupportedException for an encoded target line, and InvalidOperationException
    // "Contact modifié sur le serveur." when a changed field also changed in the text.
    static std::string Patch(const ContactCard& baseline, std::string_view text, const ContactCard& edited);
    // A card from one Microsoft Graph contact object and its item key.
    static ContactCard GraphContact(const nlohmann::json& contact, std::string_view key);

    // Comparison and merge.
    // True when every normalised property line of inner also stands in outer, as many times; with exact,
    // outer holds nothing else but UID lines.
    static bool ContainsCard(std::string_view inner, std::string_view outer, bool exact);
    // The shareable e-mail addresses and telephone numbers with a display name, or none.
    static std::optional<ContactCard> PublicDetails(const ContactCard& card);
    static bool HasChanges(const ContactCard& card, const ContactCard& edited);
    static std::string ExportWithoutNotes(const ContactCard& card);
    // The first card completed with the second; fails with InvalidDataException for malformed texts and
    // NotSupportedException for two different photos or an encoded line that would take a note.
    static std::string Merge(std::string_view first, std::string_view second);

    // Text operations of vCard lines.
    struct Property {
        std::size_t Line = 0;  // index in the line list
        std::string Name;      // upper-case, group prefix dropped
        std::string Key;       // field key of the occurrence
        std::string Head;      // group, name and parameters as written
        std::string Value;     // raw, still encoded
    };
    // Logical lines: line ends made LF, final LFs dropped, cut at every LF not followed by a space or tab
    // (folding breaks stay inside the lines), except after a quoted-printable line's soft break ("="
    // at its end), which stays inside the line it continues.
    static std::vector<std::string> Lines(std::string_view text);
    static std::string Unfold(std::string_view line);
    static std::vector<Property> Properties(const std::vector<std::string>& lines);
    static std::vector<std::string> Split(std::string_view value);
    static std::string Decode(std::string_view value);
    static std::string Encode(std::string_view text);
    // Folds at 75 UTF-8 bytes (continuations start with one space); never splits a character.
    static std::string Fold(std::string_view line);

    static bool IsKnownProperty(std::string_view upperName);
    // True for a head that names an encoding: an ENCODING parameter, or vCard 2.1's bare
    // QUOTED-PRINTABLE or BASE64. Such a line gives no field and is never rewritten.
    static bool IsEncoded(std::string_view head);
    // Part counts written back for N, ORG and ADR; 0 for other names.
    static std::size_t PartCount(std::string_view upperName);
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::ContactCard> {
    std::size_t operator()(const tarnwick::ContactCard& c) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, c.Fields, c.Url, c.ETag, c.Original);
        return seed;
    }
};
