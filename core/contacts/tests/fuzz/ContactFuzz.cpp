// libFuzzer target over every reader of outside contact text: vCard parsing, patching, exporting, merging,
// containment, CSV and vCard files, index keys and grouping evidence. Failures must be exceptions of the
// program's kinds; anything else (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactFile.h"
#include "contacts/ContactGrouping.h"
#include "contacts/ContactIndex.h"

namespace {

template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (const tarnwick::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Two texts: the input cut at its first NUL, so merges and patches see two different cards.
    const std::size_t cut = input.find('\0');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? first : input.substr(cut + 1);

    const ContactCard card = ContactCard::Parse(first, "/a.vcf", "\"1\"");
    const ContactCard other = ContactCard::Parse(second);
    (void)card.Display();
    (void)ContactCard::PublicDetails(card);
    (void)ContactIndex::Keys(card);
    (void)ContactGrouping::Evidence(card);
    (void)ContactCard::ContainsCard(first, second, true);
    Guarded([&] { (void)card.Export(); });
    Guarded([&] { (void)ContactCard::ExportWithoutNotes(other); });
    Guarded([&] { (void)ContactCard::Merge(first, second); });
    Guarded([&] { (void)ContactCard::Patch(card, second, other); });
    Guarded([&] { (void)ContactCard::Patch(other, first, ContactCard(*other.Fields)); });
    Guarded([&] {
        for (const auto& imported : ContactFile::Import(input, true)) (void)ContactFile::Export({imported}, true, true);
    });
    for (const auto& imported : ContactFile::Import(input, false)) Guarded([&] { (void)imported.Export(); });
    return 0;
}
