// Failures become the user's sentence, translated.
#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "diagnostics/ErrorTexts.h"
#include "mail/DeliveryErrors.h"
#include "mail/FolderSync.h"
#include "mail/MailErrors.h"
#include "signin/TokenEndpoint.h"
#include "store/Sqlite.h"
#include "texts/Catalog.h"

namespace tarnwick {
namespace {

// Stand-in for a kind of an area still to come, recognised by its name until it exists.
TARNWICK_EXCEPTION(AuthenticationException, Exception);
// A kind that exists is recognised by type: another class of the same name is not it.
namespace elsewhere {
TARNWICK_EXCEPTION(FolderSyncException, Exception);
TARNWICK_EXCEPTION(TokenRefusedException, Exception);
}  // namespace elsewhere

template <class E>
std::string ExplainOf(int language, const E& failure) {
    return Explain(language, std::make_exception_ptr(failure));
}

TEST(ErrorTextsTest, EachKindHasItsSentence) {
    struct Case {
        std::exception_ptr failure;
        const char* french;
    } cases[] = {
        {std::make_exception_ptr(GoogleMailException("Adresse e-mail")), "Adresse e-mail"},
        {std::make_exception_ptr(TokenRefusedException("invalid_client", 401)),
         "Autorisation Google refusée. Vérifiez le client OAuth, les utilisateurs de test et les règles Workspace."},
        {std::make_exception_ptr(TlsHandshakeException("")),
         "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS."},
        // An HTTPS server refused by the TLS policy is told as the mail side tells it.
        {std::make_exception_ptr(HttpRequestException("", 0, "SecureConnectionError", nullptr)),
         "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS."},
        {std::make_exception_ptr(HttpRequestException("", 0, "ConnectionError", nullptr)),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {std::make_exception_ptr(AuthenticationException()),
         "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS."},
        {std::make_exception_ptr(MailAuthenticationException("")),
         "Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, utilisez un mot "
         "de passe d’application."},
        {std::make_exception_ptr(ServerIdentityException("")),
         "Le serveur n’a pas pu prouver son identité. Vérifiez le nom du serveur et le port."},
        {std::make_exception_ptr(TlsRequiredException("")), "TLS requis"},
        {std::make_exception_ptr(InvalidOperationException("TLS requis")),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {std::make_exception_ptr(SmtpCommandException("550 5.7.1 relay denied", 550)),
         "Refus SMTP (550). Vérifiez l’expéditeur et les destinataires."},
        {std::make_exception_ptr(NotSupportedException()),
         "Fonction requise indisponible (TLS, authentification ou UIDL)."},
        {std::make_exception_ptr(OperationCanceledException()), "Opération interrompue ou délai dépassé."},
        {std::make_exception_ptr(TimeoutException()), "Opération interrompue ou délai dépassé."},
        {std::make_exception_ptr(ImapCommandException("BAD", " imap=Bad")),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        // A tagged NO: the settings are fine; the server's words stay in the detail.
        {std::make_exception_ptr(ImapRefusedException(mailtext::CommandRefused,
                                                      RefusalDetail("NO Current box is selected READ-ONLY."))),
         "Le serveur a refusé l’opération. Sa réponse figure dans le journal de diagnostic."},
        {std::make_exception_ptr(SocketException("", " socket=ConnectionRefused")), "Serveur inaccessible. Vérifiez le réseau et les paramètres."},
        {std::make_exception_ptr(DeliveryUnknownException()),
         "Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer."},
        {std::make_exception_ptr(MailMoveException("Le serveur ne prend pas en charge le déplacement IMAP.")),
         "Le serveur ne prend pas en charge le déplacement IMAP."},
        {std::make_exception_ptr(FolderSyncException("INBOX, Archive")), "Dossiers non synchronisés · INBOX, Archive"},
        {std::make_exception_ptr(FolderSyncException(std::nullopt)), "Dossiers non synchronisés · Dossier introuvable"},
        {std::make_exception_ptr(elsewhere::FolderSyncException("Dossiers non synchronisés · INBOX")),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {std::make_exception_ptr(elsewhere::TokenRefusedException()),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {std::make_exception_ptr(SqliteException(5, "database is locked")),
         "Base locale occupée. Réessayez dans un instant. (SQLite 5)"},
        {std::make_exception_ptr(IOException("disque")),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {std::make_exception_ptr(std::runtime_error("x")),
         "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
        {nullptr, "Échec de la connexion ou de l’échange. Vérifiez les paramètres."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Explain(0, c.failure), c.french);
        // Sentences held in constants escape the catalog test's literal scan: each must have its row.
        std::string_view sentence = c.french;
        if (const auto code = sentence.find(" (SQLite "); code != std::string_view::npos)
            sentence = sentence.substr(0, code);
        if (sentence.starts_with("Dossiers non synchronisés · ")) sentence = "Dossier introuvable";
        if (sentence.starts_with("Refus SMTP ("))
            sentence = "Refus SMTP ({0}). Vérifiez l’expéditeur et les destinataires.";
        // A kind's own message is the throwing area's text (here a stand-in).
        if (sentence != "Adresse e-mail") {
            EXPECT_NE(Catalog::Shipped().Find(sentence), nullptr) << sentence;
        }
    }
}

TEST(ErrorTextsTest, SentencesAreTranslated) {
    EXPECT_EQ(ExplainOf(1, SmtpCommandException("", 550)),
              "SMTP refusal (550). Check the sender and the recipients.");
    EXPECT_EQ(ExplainOf(1, FolderSyncException(std::nullopt)),
              "Folders not synchronised · Folder not found");
    EXPECT_EQ(ExplainOf(3, GoogleMailException("Adresse e-mail")), "E-Mail-Adresse")
        << "a kind's own French message is translated like any text";
    EXPECT_EQ(ExplainOf(4, SocketException("")), "Servidor inaccesible. Compruebe la red y los ajustes.");
}

TEST(ErrorTextsTest, StorageErrorUsesThePrimaryCodeAndShowsTheExtendedOne) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {5, "Base locale occupée. Réessayez dans un instant. (SQLite 5)"},
        {517, "Base locale occupée. Réessayez dans un instant. (SQLite 517)"},
        {6, "Base locale occupée. Réessayez dans un instant. (SQLite 6)"},
        {8, "La base locale est en lecture seule. (SQLite 8)"},
        {266, "Erreur de lecture ou d’écriture sur le disque. (SQLite 266)"},
        {11, "La base locale semble endommagée. (SQLite 11)"},
        {26, "La base locale semble endommagée. (SQLite 26)"},
        {13, "Stockage saturé. Vérifiez l’espace disponible. (SQLite 13)"},
        {14, "Impossible d’ouvrir la base locale. (SQLite 14)"},
        {2067, "Conflit de données dans la base locale. (SQLite 2067)"},
        {1, "Erreur de stockage local. (SQLite 1)"},
    };
    for (const auto& c : cases) {
        const auto text = StorageError(0, c.code);
        EXPECT_EQ(text, c.text) << c.code;
        EXPECT_NE(Catalog::Shipped().Find(text.substr(0, text.find(" (SQLite "))), nullptr) << text;
    }
    EXPECT_EQ(StorageError(1, 5), "Local database busy. Try again in a moment. (SQLite 5)");
    EXPECT_EQ(ExplainOf(0, SqliteException(2067, "UNIQUE constraint failed: messages.id")),
              "Conflit de données dans la base locale. (SQLite 2067)")
        << "the engine's text, which may quote SQL, is never shown";
}

}  // namespace
}  // namespace tarnwick
