// The checks before a send: the attachment phrases of the languages the program speaks, the lines that
// never count (signature, quotes, a forwarded message), and the findings of a composed message.
#include <gtest/gtest.h>

#include "mail/MessageComposer.h"
#include "mail/SendReview.h"

namespace tarnwick {
namespace {

TEST(SendReview, AttachmentPhrasesOfEachLanguageAndWholeWordsOnly) {
    const struct {
        const char* body;
        bool mentions;
    } cases[] = {
        {"Je vous joins le rapport", true},
        {"Voir pièces jointes", true},
        {"Voir pieces jointes", true},
        {"Ci-joint le devis", true},
        {"Les fichiers ci-jointes", true},
        {"envoyé en PJ", true},
        {"l’attachement du client", false},
        {"Please find the report attached.", true},
        {"See attachments", true},
        {"I've attached the slides", true},
        {"I attach the slides", true},
        {"Trovi il file in allegato", true},
        {"Vedi allegati", true},
        {"Die Datei im Anhang", true},
        {"Anbei die Rechnung", true},
        {"Die Rechnung ist BEIGEFÜGT", true},
        {"Le envío el informe adjunto", false},
        {"Segue o relatório em anexo", false},
        {"Rien à signaler", false},
        {"> Je vous joins le rapport", false},
        {"Bonjour\n   > voir pièces jointes\nMerci", false},
        {"Bonjour\r\n\u2014\u2014 Message transféré \u2014\u2014\r\nJe vous joins le rapport", false},
        {"Bonjour\r\nJe vous joins le rapport\r\n\u2014\u2014 Message transféré \u2014\u2014", true},
        {"Première ligne\u2028anbei", true},
        {"\t  Anbei", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SendReview::MentionsAttachment(c.body, std::nullopt), c.mentions) << c.body;
    // The signature's own text is taken out first.
    const SignatureBlock signature{"\n\nLéa\nAttached: our terms", std::nullopt};
    EXPECT_FALSE(SendReview::MentionsAttachment("Bonjour\n\nLéa\nAttached: our terms", signature));
    EXPECT_TRUE(SendReview::MentionsAttachment("Anbei\n\nLéa\nAttached: our terms", signature));
}

TEST(SendReview, FindingsOfAComposedMessage) {
    const MessageComposer composer("lea@example.test");
    const auto compose = [&](const char* to, const char* bcc, const char* subject) {
        return composer.Compose(to, "", bcc, subject, "Texte", {}, "", false, std::nullopt, std::nullopt, std::nullopt);
    };
    const SendReview all, none{false, false, false};
    const auto plain = compose("max@example.test", "", "Devis");
    EXPECT_EQ(SendReview::Evaluate(all, plain.get(), "Texte", std::nullopt, false, false), 0u);
    EXPECT_EQ(SendReview::Evaluate(all, plain.get(), "Je vous joins le devis", std::nullopt, false, false),
              SendReview::kAttachmentMissing);
    EXPECT_EQ(SendReview::Evaluate(all, plain.get(), "Je vous joins le devis", std::nullopt, true, false), 0u)
        << "a file or a photo is attached";
    const auto blank = compose("max@example.test", "", "  ");
    EXPECT_EQ(SendReview::Evaluate(all, blank.get(), "Texte", std::nullopt, false, false), SendReview::kNoSubject);
    const auto shown = compose("Max <max@example.test>", "MAX@EXAMPLE.TEST", "Devis");
    EXPECT_EQ(SendReview::Evaluate(all, shown.get(), "Texte", std::nullopt, false, false), SendReview::kBccVisible);
    const auto hidden = compose("max@example.test", "eve@example.test", "Devis");
    EXPECT_EQ(SendReview::Evaluate(all, hidden.get(), "Texte", std::nullopt, false, false), 0u);
    // With every check off an uncertain earlier send is still reported.
    EXPECT_EQ(SendReview::Evaluate(none, blank.get(), "Je vous joins", std::nullopt, false, true),
              SendReview::kUncertain);
    EXPECT_EQ(SendReview::Evaluate(none, shown.get(), "Je vous joins", std::nullopt, false, false), 0u);
}

}  // namespace
}  // namespace tarnwick
