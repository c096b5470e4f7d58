// The catalog's format rules, translation in the six languages and the fixed labels.
#include <gtest/gtest.h>

#include <set>

#include "texts/Catalog.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

std::string LoadFailure(std::string_view text) {
    try {
        Catalog::Parse(text);
    } catch (const InvalidDataException& e) {
        return "InvalidData:" + e.Message();
    } catch (const ArgumentException& e) {
        return "Argument";
    }
    return "loaded";
}

TEST(CatalogTest, LoadRejectsMalformedRowsNamingTheFrenchKey) {
    struct Case {
        const char* text;
        const char* outcome;
    } cases[] = {
        {"Hier\tYesterday\tIeri\tGestern\tAyer\tOntem\r\n", "loaded"},
        {"\xEF\xBB\xBFHier\tYesterday\tIeri\tGestern\tAyer\tOntem\nLu\tRead\tLetto\tGelesen\tLeído\tLida", "loaded"},
        {"Hier\tYesterday\tIeri\tGestern\tAyer\r\n", "InvalidData:Hier"},
        {"Hier\tYesterday\t\tGestern\tAyer\tOntem\r\n", "InvalidData:Hier"},
        {"Hier\tYesterday\t  \tGestern\tAyer\tOntem\r\n", "InvalidData:Hier"},
        {"Hier\tYesterday\tIeri\tGestern\tAyer\tOntem\tDemain\r\n", "InvalidData:Hier"},
        {"Hier\tYesterday\tIeri\tGestern\tAyer\tOntem\r\n\r\nLu\tRead\tLetto\tGelesen\tLeído\tLida\r\n",
         "InvalidData:"},
        {"Hier\tYesterday\tIeri\tGestern\tAyer\tOntem\r\nHier\tYesterday\tIeri\tGestern\tAyer\tOntem\r\n",
         "Argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadFailure(c.text), c.outcome) << c.text;
}

TEST(CatalogTest, KeysAreExactAndRowsKeepTheirLanguages) {
    const auto catalog = Catalog::Parse("Hier\tYesterday\tIeri\tGestern\tAyer\tOntem\nLu\tRead\tLetto\tGelesen\tLeído\tLida\n");
    EXPECT_EQ(catalog.size(), 2u);
    EXPECT_EQ(catalog.Cell("Lu", 4), "Leído");
    EXPECT_EQ(catalog.Find("hier"), nullptr) << "keys compare case-sensitively";
    EXPECT_THROW(catalog.Cell("Demain", 1), KeyNotFoundException);
    EXPECT_TRUE(catalog.FixedLabels().contains("Gestern"));
}

TEST(CatalogTest, TranslatesInEveryLanguage) {
    struct Case {
        const char* french;
        std::array<const char*, 6> expected;
    } cases[] = {
        {"Hier", {"Hier", "Yesterday", "Ieri", "Gestern", "Ayer", "Ontem"}},
        {"Langue", {"Langue", "Language", "Lingua", "Sprache", "Idioma", "Idioma"}},
        {"(Sans objet)", {"(Sans objet)", "(No subject)", "(Senza oggetto)", "(Kein Betreff)", "(Sin asunto)",
                          "(Sem assunto)"}},
        {"Alice Martin", {"Alice Martin", "Alice Martin", "Alice Martin", "Alice Martin", "Alice Martin",
                          "Alice Martin"}},
    };
    for (const auto& c : cases)
        for (int language = 0; language < kLanguageCount; ++language)
            EXPECT_EQ(T(language, c.french), c.expected[static_cast<std::size_t>(language)]) << c.french << language;
}

TEST(CatalogTest, FormatTextTranslatesThenFormatsWithTheCulture) {
    const std::array<const char*, 6> expected{"12 messages", "12 messages", "12 messaggi",
                                              "12 Nachrichten", "12 mensajes", "12 mensagens"};
    for (int language = 0; language < kLanguageCount; ++language)
        EXPECT_EQ(FormatText(language, "{0} messages", 12), expected[static_cast<std::size_t>(language)]);
    EXPECT_EQ(FormatText(3, "Refus SMTP ({0}). Vérifiez l’expéditeur et les destinataires.", 550),
              "SMTP-Ablehnung (550). Prüfen Sie Absender und Empfänger.");
    EXPECT_EQ(FormatText(1, "Dossiers non synchronisés · {0}", "INBOX, Archive"),
              "Folders not synchronised · INBOX, Archive");
}

TEST(CatalogTest, ClockTextWrapsAroundTheDay) {
    struct Case {
        long minutes;
        const char* text;
    } cases[] = {{0, "00:00"}, {545, "09:05"}, {1439, "23:59"}, {1440, "00:00"}, {1500, "01:00"}, {-1, "23:59"}};
    for (const auto& c : cases) EXPECT_EQ(ClockText(c.minutes), c.text) << c.minutes;
}

TEST(CatalogTest, SafeNoticeKeepsOnlyFixedLabels) {
    EXPECT_EQ(SafeNotice("Aucun message"), "Aucun message");
    EXPECT_EQ(SafeNotice("No messages"), "No messages") << "every language's cell is a fixed label";
    EXPECT_EQ(SafeNotice("{0} messages"), "[masqué]") << "format texts are not fixed";
    EXPECT_EQ(SafeNotice("alice@example.org"), "[masqué]");
    EXPECT_EQ(SafeNotice("aucun message"), "[masqué]");
}

TEST(CatalogTest, LayoutTextsAllTranslate) {
    std::set<std::string_view> keys;
    for (const auto& text : LayoutTexts()) {
        EXPECT_TRUE(keys.insert(text.Key).second) << text.Key;
        EXPECT_NE(Catalog::Shipped().Find(text.French), nullptr) << text.French;
    }
    EXPECT_EQ(T(1, LayoutTexts()[42].French), "To me  ⌄");
    const auto german = LayoutResources(3);
    ASSERT_EQ(german.size(), 63u);
    EXPECT_EQ(german.front(), (std::pair<std::string_view, std::string>{"UiMenu", "Menü"}));
    EXPECT_EQ(german.back(), (std::pair<std::string_view, std::string>{"UiParametres", "Einstellungen"}));
}

}  // namespace
}  // namespace tarnwick
