#pragma once
// Writes of single resources of a plain CalDAV or CardDAV account, for DavSync (whose operations these
// are; it delegates here). Nothing written ever overwrites a change made elsewhere: every update and
// delete carries If-Match with the resource's strong entity tag, every creation If-None-Match "*" on
// a name of our own making ("<collection>/<32 hex digits>.ics" or ".vcf", never taken from a UID), and
// every target must lie directly inside a collection the account lists (a URL held in a cache or a
// listing could otherwise aim a write at a parent or another collection). Nothing is retried, and
// nothing cached is changed here: a failed write leaves the server as the failed request left it.
//
// Failures, beside the request layer's (DavSync.h):
// - UnauthorizedAccessException "Agenda en lecture seule." for any write or delete on a read-only
//   agenda, before a request;
// - NotSupportedException: an entity tag missing, weak or "*" where a precondition needs one, a delete
//   target with a query, fragment or trailing "/", several collections without one ".../personal" for a
//   new resource, an event delete on an address book, with participants or without URL, a card read
//   for a move without URL or strong tag, a GET of a card update answered without a strong ETag, and
//   Google accounts (written by their own clients);
// - InvalidOperationException: several ".../personal" collections, a contact operation on a calendar
//   client, a card without URL (or without its text for a restore);
// - InvalidDataException: a target outside the known collections, a delete answered by a success other
//   than 200 or 204, "Version modifiée." and "Fiche incomplète." for a card read for a move;
// - HttpRequestException with the status (412 when a precondition failed; 412 "Contact modifié" when
//   a card update finds the server's tag moved on from the stored one).
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/CloudHttp.h"
#include "dav/DavSync.h"

namespace tarnwick {

class DavWriter {
  public:
    static std::optional<std::string> SaveResource(DavSync& sync, const std::optional<std::string>& url,
                                                   const std::optional<std::string>& etag, const std::string& text,
                                                   const std::string& login, const std::string& password,
                                                   std::stop_token stop);
    static void DeleteResource(DavSync& sync, const std::string& url, const std::optional<std::string>& etag,
                               const std::string& login, const std::string& password, std::stop_token stop);
    static DavEntry UpdateContact(DavSync& sync, const ContactCard& stored, const ContactCard& edited,
                                  const std::string& login, const std::string& password, std::stop_token stop);
    static std::string RestoreContact(DavSync& sync, const ContactCard& deleted, const std::string& login,
                                      const std::string& password, std::stop_token stop);
    static std::string ReadContactForMove(DavSync& sync, const ContactCard& card, const std::string& login,
                                          const std::string& password, std::stop_token stop);

    // One request of a resource body (no XML), its answer read whole; the Authorization value, when
    // given, is wiped from the request once the exchange ended, whatever its end.
    static HttpAnswer Exchange(const DavSync& sync, const std::string& method, const std::string& url,
                               const std::optional<std::string>& authorization,
                               const std::map<std::string, std::string>& headers, const std::string& body,
                               std::stop_token stop);
    // Fails with the HTTP status error unless the status is in 200 to 299.
    static void RequireSuccess(const HttpAnswer& answer);
    // The collection a new resource goes to: the only known one, or the one ".../personal" among several.
    static std::string Destination(const std::vector<std::string>& known);
    // The card's list entry: its display name and summary beside it.
    static DavEntry EntryOf(ContactCard card);
    // The known collections, read (listing only) when the last read left none, then the path check.
    static void CheckTarget(DavSync& sync, const std::string& target, const std::string& login,
                            const std::string& password, std::stop_token stop);
    // The strong tag of a precondition; NotSupportedException for a missing, weak or wildcard one.
    static std::string PreconditionTag(const std::optional<std::string>& etag);
};

}  // namespace tarnwick
