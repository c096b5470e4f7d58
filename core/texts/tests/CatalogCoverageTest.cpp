// Keeps the catalog whole: every text the program passes to T or FormatText, every layout text and every
// sentence a failure carries has a row; every row of every fragment is well formed, unique across
// fragments, and keeps the same format items in all six languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "base/Files.h"
#include "texts/Catalog.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

fs::path Source() { return fs::path(std::getenv("TARNWICK_SOURCE_DIR")); }

// The text of adjacent C++ string literals ("a" "b"), with the simple escapes undone.
std::string Literal(std::string_view pieces) {
    std::string out;
    bool inside = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const char c = pieces[i];
        if (c == '"') {
            inside = !inside;
        } else if (inside && c == '\\' && i + 1 < pieces.size()) {
            const char next = pieces[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else if (inside) {
            out += c;
        }
    }
    return out;
}

// XML text with its five entities undone.
std::string Unescape(std::string text) {
    for (const auto& [entity, plain] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size()))
            text.replace(at, entity.size(), plain);
    return text;
}

struct Use {
    std::string text;
    std::string where;
};

const std::regex& Translated() {
    static const std::regex translated(
        R"re(\b(?:T|FormatText)\s*\(\s*(?:[^",()]+(?:\(\))?\s*,\s*)?((?:"(?:[^"\\\n]|\\.)*"\s*)+)[,)])re");
    return translated;
}

std::vector<std::string> TranslatedLiterals(const std::string& source) {
    std::vector<std::string> texts;
    for (std::sregex_iterator it(source.begin(), source.end(), Translated()), end; it != end; ++it)
        texts.push_back(Literal((*it)[1].str()));
    return texts;
}

// Texts handed to T/FormatText, and complete failure sentences (a literal with a space as the whole
// message), in the program's sources outside tests.
std::vector<Use> UsedTexts() {
    static const std::regex failure(R"re(\b\w*Exception\s*\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)[,)])re");
    std::vector<Use> uses;
    for (const char* top : {"core", "ui", "desktop"}) {
        if (!fs::exists(Source() / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(Source() / top)) {
            const auto& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            if (path.string().find("/tests/") != std::string::npos) continue;
            const auto text = ReadAllText(path);
            for (const auto* pattern : {&Translated(), &failure}) {
                for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it) {
                    auto literal = Literal((*it)[1].str());
                    if (pattern == &failure && literal.find(' ') == std::string::npos) continue;
                    uses.push_back({std::move(literal), fs::relative(path, Source()).string()});
                }
            }
        }
    }
    // Texts of the window's markup: the translated properties of .ui files under ui/ and resources/.
    static const std::regex markup(
        R"re(<property name="(?:text|toolTip|statusTip|whatsThis|placeholderText|accessibleName|accessibleDescription|windowTitle|title)"[^>]*>\s*<string>([^<]+)</string>)re");
    for (const char* top : {"ui", "resources"}) {
        if (!fs::exists(Source() / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(Source() / top)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".ui") continue;
            const auto text = ReadAllText(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it)
                uses.push_back({Unescape((*it)[1].str()), fs::relative(entry.path(), Source()).string()});
        }
    }
    for (const auto& layout : LayoutTexts()) uses.push_back({std::string(layout.French), "layout " + std::string(layout.Key)});
    return uses;
}

std::vector<std::string> Items(std::string_view text) {
    static const std::regex item(R"(\{\d+[^{}]*\})");
    std::string escaped(text);
    for (const char* pair : {"{{", "}}"})
        for (auto at = escaped.find(pair); at != std::string::npos; at = escaped.find(pair)) escaped.replace(at, 2, "");
    std::vector<std::string> items;
    for (std::sregex_iterator it(escaped.begin(), escaped.end(), item), end; it != end; ++it) items.push_back(it->str());
    std::sort(items.begin(), items.end());
    return items;
}

TEST(CatalogCoverageTest, FragmentsAreWellFormedAndUnique) {
    std::map<std::string, std::string> owner;
    for (const auto& entry : fs::directory_iterator(Source() / "resources" / "catalog")) {
        if (entry.path().extension() != ".tsv") continue;
        const auto name = entry.path().filename().string();
        Catalog fragment;
        try {
            fragment = Catalog::Parse(ReadAllText(entry.path()));
        } catch (const Exception& e) {
            ADD_FAILURE() << name << ": " << e.name() << " " << e.Message();
            continue;
        }
        for (const auto& [french, row] : fragment.Rows()) {
            const auto [at, fresh] = owner.emplace(french, name);
            EXPECT_TRUE(fresh) << "\"" << french << "\" is in " << name << " and in " << at->second;
            for (std::size_t language = 1; language < row.size(); ++language)
                EXPECT_EQ(Items(row[language]), Items(french)) << name << ": \"" << french << "\" language " << language;
        }
    }
    EXPECT_NO_THROW(Catalog::Shipped()) << "the embedded catalog loads";
}

TEST(CatalogCoverageTest, EveryTextOfTheProgramHasARow) {
    const auto uses = UsedTexts();
    EXPECT_GT(uses.size(), 63u);
    std::set<std::string> reported;
    for (const auto& use : uses) {
        if (!reported.insert(use.text).second) continue;
        EXPECT_NE(Catalog::Shipped().Find(use.text), nullptr)
            << "no catalog row for \"" << use.text << "\" (" << use.where << ")";
    }
}

TEST(CatalogCoverageTest, TheExtractorSeesEveryCallForm) {
    EXPECT_EQ(Literal(R"("Dossiers " "non \"lus\"")"), "Dossiers non \"lus\"");
    const std::string source = R"(T(language, "Hier"); Inbox::T(*this, "Lu"); FormatText(1, "{0} messages", n);
        T("Page " "suivante"); T(window, "Page " + number); ASSERT(x, "no");)";
    EXPECT_EQ(TranslatedLiterals(source),
              (std::vector<std::string>{"Hier", "Lu", "{0} messages", "Page suivante"}));
    EXPECT_EQ(Items("{1:N0} de {0} {{2}}"), (std::vector<std::string>{"{0}", "{1:N0}"}));
    EXPECT_EQ(Unescape("Courrier &amp; agenda &lt;b&gt;"), "Courrier & agenda <b>");
}

}  // namespace
}  // namespace tarnwick
