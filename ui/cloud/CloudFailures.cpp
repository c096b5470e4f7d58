/*
 * Turns a caught exception into the row, sentence and pause that a failed cloud operation shows.
 * ClassifyCloudFailure rethrows the exception and lets the catch clauses pick the row by type,
 * then by HTTP status; Make fills the result. Nothing is kept between calls, and the sentences
 * leave here with their placeholder unfilled.
 */
#include "cloud/CloudFailures.h"

#include "base/Errors.h"
#include "cloud/CloudErrors.h"
#include "replication/VaultConflictException.h"

namespace tarnwick {

namespace {

using Row = CloudFailure::Row;
using std::chrono::minutes;

// Text keeps its "{0}" and the value travels beside it in Argument, so a sentence with a
// placeholder needs the fourth parameter. Pauses given in minutes convert to seconds: minutes(5)
// is stored as 300.
CloudFailure Make(Row row, std::string text, std::optional<std::chrono::seconds> pause = std::nullopt,
                  std::optional<std::string> argument = std::nullopt) {
    CloudFailure failure;
    failure.Kind = row;
    failure.Text = std::move(text);
    failure.Pause = pause;
    failure.Argument = std::move(argument);
    return failure;
}

CloudFailure Unavailable(bool hosted, const std::string& host) {
    // The braces stand for no pause of its own; they are there to reach the argument that follows.
    if (hosted) return Make(Row::Unavailable, "{0} est indisponible. Vos données restent sur cet appareil.", {}, host);
    return Make(Row::Unavailable, "Service Cloud local indisponible. Les données locales sont conservées.");
}

}  // namespace

std::string ConflictItem(const std::string& kind) {
    if (kind == "event") return "un événement";
    if (kind == "contact") return "un contact";
    if (kind == "signature") return "une signature";
    if (kind == "account") return "un compte";
    // Any other kind, an empty one included, is named as a setting, so the conflict sentence
    // always has an item.
    return "un réglage";
}

// The failure must not be null, as rethrow_exception requires an exception to throw. The first
// matching clause wins, so a clause for a base type must stay below those for its derived types.
CloudFailure ClassifyCloudFailure(const std::exception_ptr& failure, bool hosted, const std::string& host) {
    try {
        std::rethrow_exception(failure);
    } catch (const CloudRegistrationClosedException&) {
        return Make(Row::RegistrationClosed, "Les inscriptions Cloud sont fermées.");
    } catch (const CloudThrottleException& e) {
        // Before the statuses: a throttling answer is a status of its own (429) with the server's wait.
        CloudFailure throttled = Make(Row::Throttled, {});
        throttled.RetryAfterSeconds = e.RetryAfterSeconds();
        return throttled;
    } catch (const HttpRequestException& e) {
        // Statuses with a sentence and pause of their own return from here; the others go on to
        // the tests below. A 500, for instance, passes them all and ends as Unavailable.
        switch (e.StatusCode()) {
            case 507: return Make(Row::Storage, "Espace Cloud insuffisant. Vos données locales sont conservées.", minutes(5));
            case 403:
                return Make(Row::AccessDenied, "Accès au service Cloud refusé. Vos données restent sur cet appareil.",
                            minutes(5));
            case 426:
                return Make(Row::UpgradeRequired,
                            "Mettez Tarnwick à jour pour lire ce coffre. Les données locales sont conservées.", minutes(15));
            case 413: return Make(Row::TooLarge, "Coffre trop volumineux. Données locales conservées.", minutes(5));
            default: break;
        }
        // Tested before the general status 0 case, which would otherwise report a refused HTTPS
        // connection as a lost one.
        if (e.StatusCode() == 0 && e.Network() == "SecureConnectionError")
            return Make(Row::SecureConnection, "Impossible de vérifier la connexion HTTPS à {0}.", {}, host);
        if (e.StatusCode() == 401) return Make(Row::Revoked, {});
        if (e.StatusCode() == 0)
            return Make(Row::ConnectionLost,
                        "Connexion Cloud interrompue. Vos modifications restent sur cet appareil et seront "
                        "synchronisées à la reconnexion.");
        return Unavailable(hosted, host);
    } catch (const VaultConflictException& e) {
        // The type alone picks the row; the message only names the item. A message of "contact"
        // gives the argument "un contact".
        return Make(Row::VaultConflict,
                    "Deux versions de {0}. Synchronisation interrompue, les deux versions sont conservées.",
                    minutes(1), ConflictItem(e.Message()));
    } catch (const TimeoutException&) {
        // The exchange's own time limit, not a stop the caller asked for.
        return Make(Row::ConnectionLost,
                    "Connexion Cloud interrompue. Vos modifications restent sur cet appareil et seront "
                    "synchronisées à la reconnexion.");
    } catch (const FormatException&) {
        return Make(Row::Format, "Vérifiez le code d’association.");
    } catch (const CryptographicException&) {
        return Make(Row::Cryptographic, "Clé incorrecte ou données altérées. Aucun réglage appliqué.");
    } catch (const InvalidDataException&) {
        return Make(Row::InvalidData,
                    "Réglages incompatibles. Vérifiez la taille, les signatures et les chemins locaux.");
    } catch (...) {
        // Catches whatever is left, so no exception from the rethrown failure escapes the
        // classification.
        return Unavailable(hosted, host);
    }
}

}  // namespace tarnwick
