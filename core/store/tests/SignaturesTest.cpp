#include <gtest/gtest.h>

#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/SignatureSettings.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

TEST(Signatures, AccountWithoutRowReadsAsDefaultsAndSavesReplace) {
    TempDirectory dir;
    {
        AccountCache store(dir.path());
        SqliteConnection c = store.Open();
        for (int id : {0, 1}) c.Execute(testing::AccountRow(id));
    }
    AccountCache store(dir.path());
    EXPECT_EQ(store.GetSignature(1), (SignatureSettings{"", "", false, true, false}));

    const SignatureSettings first{"Alice\nParis", "<b>Alice</b>", true, false, true};
    store.SaveSignature(1, first);
    EXPECT_EQ(store.GetSignature(1), first);
    EXPECT_EQ(store.GetSignature(0), SignatureSettings{});
    // Texts are bound, never spliced into the statement.
    const SignatureSettings second{"it's '); DROP TABLE signatures;--", "", false, true, true};
    store.SaveSignature(1, second);
    EXPECT_EQ(store.GetSignature(1), second);
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM signatures"), 1);

    // The row goes with its account.
    store.Open().Execute("DELETE FROM accounts WHERE id=1");
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM signatures"), 0);
}

TEST(Signatures, ForMessage) {
    struct Case {
        const char* name;
        SignatureSettings settings;
        bool reply;
        std::optional<SignatureBlock> block;
    };
    const std::vector<Case> cases = {
        {"plain for a new message", {"Alice", "", false, true, false}, false, SignatureBlock{"\n\nAlice", {}}},
        {"new messages off", {"Alice", "", false, false, true}, false, std::nullopt},
        {"replies off", {"Alice", "", false, true, false}, true, std::nullopt},
        {"replies on", {"Alice", "", false, false, true}, true, SignatureBlock{"\n\nAlice", {}}},
        {"line ends become line feeds", {"Alice\r\nParis\rLyon\u2028Nice", "", false, true, false}, false,
         SignatureBlock{"\n\nAlice\nParis\nLyon\nNice", {}}},
        {"blank plain text", {" \n\t", "<b>x</b>", false, true, false}, false, std::nullopt},
        {"html text read from the fragment", {"ignored", "<b> Alice </b>", true, true, false}, false,
         SignatureBlock{"\n\nAlice", "<b> Alice </b>"}},
        {"html made only of an image", {"", "<IMG src=\"https://example.org/logo.png\">", true, true, false}, false,
         SignatureBlock{"\n\n[Image]", "<img src=\"https://example.org/logo.png\">"}},
        {"html that sanitises to nothing", {"Alice", "<script>alert(1)</script>", true, true, false}, false,
         std::nullopt},
        {"script dropped from html", {"", "<b>Bob</b><script>x()</script>", true, true, false}, false,
         SignatureBlock{"\n\nBob", "<b>Bob</b>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SignatureSettings::ForMessage(c.settings, c.reply), c.block) << c.name;
}

TEST(Signatures, EscapeAndRender) {
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"a<b", "a&lt;b"},
        {"one\ntwo\r\nthree", "one<br>two<br>three"},
        {"\xC3\xA9t\xC3\xA9", "&#233;t&#233;"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"a\xED\xA0\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // malformed UTF-8 reads as U+FFFD
        {"Tom & \"Jerry\" 'x'", "Tom &amp; &quot;Jerry&quot; &#39;x&#39;"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // outside U+00A0..U+00FF stays as it is
    };
    for (const auto& [text, html] : escapes) EXPECT_EQ(SignatureBlock::Escape(text), html) << text;

    const SignatureBlock block{"\n\nAlice", "<b>Alice</b>"};
    EXPECT_EQ(SignatureBlock::Render(block, "Hi\n\nAlice"),
              "<div>Hi<br><br><div class=\"tarnwick-signature\"><b>Alice</b></div></div>");
    EXPECT_EQ(SignatureBlock::Render(block, "Hi\r\n\r\nAlice\r\n> quoted <"),
              "<div>Hi<br><br><div class=\"tarnwick-signature\"><b>Alice</b></div><br>&gt; quoted &lt;</div>");
    EXPECT_EQ(SignatureBlock::Render(block, "Hi, the signature was removed"), std::nullopt);
    EXPECT_EQ(SignatureBlock::Render(SignatureBlock{"\n\nAlice", {}}, "Hi\n\nAlice"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
