// libFuzzer target over the vCard reader and what starts from a card's text: parsing, patching, exporting,
// merging, containment, the photo value, vCard files, index keys and grouping evidence. Failures must be exceptions of the
// program's kinds; every field a card reads is valid UTF-8, whatever the charset it was written in, and a
// card read back from its export has the same fields. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contacts/CardPhoto.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactFile.h"
#include "contacts/ContactGrouping.h"
#include "contacts/ContactIndex.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

void RequireValidFields(const tarnwick::ContactCard& card) {
    for (const auto& [key, value] : *card.Fields) {
        tarnwick::testing::RequireUtf8(key, "a field key");
        tarnwick::testing::RequireUtf8(value, "a field value");
    }
    tarnwick::testing::RequireUtf8(card.Display(), "the display name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Guarded;
    using testing::Require;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Two texts: the input cut at its first NUL, so merges and patches see two different cards.
    const std::size_t cut = input.find('\0');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? first : input.substr(cut + 1);

    const ContactCard card = ContactCard::Parse(first, "/a.vcf", "\"1\"");
    const ContactCard other = ContactCard::Parse(second);
    RequireValidFields(card);
    (void)ContactCard::PublicDetails(card);
    (void)ContactIndex::Keys(card);
    (void)ContactGrouping::Evidence(card);
    (void)ContactCard::ContainsCard(first, second, true);
    if (const auto photo = CardPhoto(first)) Require(photo->size() <= first.size(), "a photo value longer than its card");
    Guarded([&] {
        const std::string exported = card.Export();
        Require(*ContactCard::Parse(exported).Fields == *card.Fields, "an exported card reads back other fields");
    });
    Guarded([&] { (void)ContactCard::ExportWithoutNotes(other); });
    Guarded([&] { RequireValidFields(ContactCard::Parse(ContactCard::Merge(first, second))); });
    Guarded([&] { (void)ContactCard::Patch(card, second, other); });
    Guarded([&] { (void)ContactCard::Patch(other, first, ContactCard(*other.Fields)); });
    for (const auto& imported : ContactFile::Import(input, false)) {
        RequireValidFields(imported);
        Guarded([&] { (void)ContactFile::Export({imported}, false, true); });
    }
    return 0;
}
