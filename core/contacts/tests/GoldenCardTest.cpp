// Cards written by other programs, one golden case per pair of files in golden/: NAME.vcf, and
// NAME.txt with the fields read from it ("KEY=value", line breaks as \n), its display name, and,
// for each "edit: KEY=value" line at the top of the .txt, the text the edit writes or its refusal.
// Every card must also export unchanged to its own lines. Adding a case means adding two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactText.h"
#include "contacts/tests/GoldenCases.h"

namespace tarnwick {
namespace {

std::string Shown(std::string_view value) {
    std::string out;
    for (char c : value) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The card's lines as an unchanged export writes them: CR LF, blank lines dropped.
std::string Stored(std::string_view text) {
    const std::string normal = ContactText::NormalizeLineEnds(text);
    std::string out;
    for (auto line : ContactText::SplitOn(normal, '\n'))
        if (!line.empty()) out += std::string(line) + "\r\n";
    return out;
}

std::string Render(const std::string& vcf, const std::vector<std::pair<std::string, std::string>>& edits) {
    const ContactCard card = ContactCard::Parse(vcf);
    std::string out;
    for (const auto& [key, value] : *card.Fields) out += key + "=" + Shown(value) + "\n";
    out += "display: " + card.Display() + "\n";
    EXPECT_EQ(card.Export(), Stored(vcf)) << "an unchanged card must export to its own lines";
    if (edits.empty()) return out;
    ContactFields fields = *card.Fields;
    for (const auto& [key, value] : edits) fields.Set(key, value);
    const ContactCard edited(std::move(fields), card.Url, card.ETag, card.Original);
    try {
        std::string text = edited.Export();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        out += "after edit:\n" + text;
    } catch (const NotSupportedException&) {
        out += "edit refused\n";
    }
    return out;
}

TEST(GoldenCards, FieldsAndEdits) {
    for (const auto& c : testing::GoldenCases("core/contacts/tests/golden", ".vcf")) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> edits;
        std::string expected;
        std::istringstream in(c.expected);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("edit: ", 0) == 0) {
                const std::size_t eq = line.find('=');
                edits.emplace_back(line.substr(6, eq - 6), line.substr(eq + 1));
            } else {
                expected += line + "\n";
            }
        }
        EXPECT_EQ(Render(c.input, edits), expected);
    }
}

}  // namespace
}  // namespace tarnwick
