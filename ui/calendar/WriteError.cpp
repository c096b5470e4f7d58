/*
 * Rethrows the stored failure to sort it by type, and HTTP failures further by status, into a
 * fixed catalog sentence. Whatever matches no case gets the unconfirmed sentence.
 */
#include "calendar/WriteError.h"

#include <typeinfo>

#include "base/Errors.h"
#include "calendar/CalendarFile.h"

namespace tarnwick {

std::string WriteError(const std::exception_ptr& failure) {
    static const std::string rights = "Vérifiez les droits d’écriture et la connexion du compte.";
    static const std::string unconfirmed = "Enregistrement non confirmé. Actualisez pour vérifier le résultat.";
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        const int status = e.StatusCode();
        if (status == 401 || status == 403) return rights;
        // 412 is the answer to a failed precondition, such as an If-Match with an outdated ETag.
        if (status == 409 || status == 412) return "Conflit sur le serveur. Actualisez avant de réessayer.";
        return unconfirmed;
    } catch (const NotSupportedException&) {
        // Unlike the typeid checks below, this handler takes subtypes as well.
        return "Modification indisponible pour cette série, ce carnet ou cette version serveur.";
    } catch (const std::exception& e) {
        // Only the exact kinds: a subtype of these says something else.
        if (typeid(e) == typeid(UnauthorizedAccessException)) return rights;
        if (typeid(e) == typeid(CalendarOccurrenceConflictException))
            return "Plusieurs versions de la même occurrence. Exportez la série avant de résoudre le conflit.";
        return unconfirmed;
    } catch (...) {
        return unconfirmed;
    }
}

}  // namespace tarnwick
