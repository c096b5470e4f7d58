// libFuzzer target over CSV contact files: the record reader and the import of its cards. The reader
// fails only with MalformedLineException, the import only with the program's kinds; imported fields are
// valid UTF-8, whatever the file's charset, and a file written from the imported cards imports back to
// the same fields. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "contacts/ContactFile.h"
#include "contacts/CsvReader.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const char delimiter : {',', ';'}) {
        try {
            (void)CsvReader::Read(input, delimiter);
        } catch (const MalformedLineException&) {
        }
    }
    testing::Guarded([&] {
        const std::vector<ContactCard> cards = ContactFile::Import(input, true);
        for (const ContactCard& card : cards)
            for (const auto& [key, value] : *card.Fields) testing::RequireUtf8(value, "an imported field");
        const std::vector<ContactCard> again = ContactFile::Import(ContactFile::Export(cards, true, true), true);
        Require(again.size() == cards.size(), "the written file holds another number of cards");
        for (std::size_t i = 0; i < cards.size(); ++i)
            Require(*again[i].Fields == *cards[i].Fields, "a card of the written file has other fields");
    });
    return 0;
}
