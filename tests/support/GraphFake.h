#pragma once
// A fake Microsoft Graph v1.0 on loopback, written from the public v1.0 documents, on the HTTPS fake:
// one mailbox's calendars ("/me/calendars"), calendar views paged by "@odata.nextLink", events
// (GET, POST to a collection, PATCH and DELETE under If-Match, 412 when it names another entity tag;
// "transactionId" returning the event an earlier POST made; series masters and their occurrences),
// contact folders with "childFolders", and contacts with $select (POST to a list, GET, PATCH and
// DELETE of one under If-Match, singleValueExtendedProperties kept from a POST, found by the
// "singleValueExtendedProperties/Any(ep: ep/id eq '...' and ep/value eq '...')" $filter and returned
// only through "$expand=singleValueExtendedProperties($filter=id eq '...')", the GUID of a named
// property's id upper-cased as Graph writes it). Entity tags are weak (W/"n"), as
// Graph's are, and times come back in UTC with seven fraction digits.
//
// Every request must carry "Prefer: IdType="ImmutableId"" (else 400) and a Bearer token that the
// MicrosoftIdentityFake whose folder it is given issued to the mailbox's user, with a Graph permission
// of the area (Calendars.* or Contacts.*; a change needs the ReadWrite one): else 401 or 403. Answers
// set with Server().Answer() for a target take over once the request passed those checks.
//
// Data and switches (Configure, a JSON object; every member optional):
//   "user": the mailbox's user name; "calendars": [{"id", "name", "hexColor", "isDefaultCalendar",
//   "canEdit"}] (the default one by "isDefaultCalendar"); "events": {calendar id: [event objects]};
//   "folders": [{"id", "displayName", "parent"}]; "contacts": {"" for the main list or a folder id:
//   [contact objects]}; "page_size": items per page at most (else $top); "reencode": next links write
//   "=" in ids unencoded; "delay": {method: seconds} the answer of a change waits after the change is
//   made (a client that gives up first has lost the answer);
//   "empty_once": lists ("" or a folder id) that answer one empty page first.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class GraphFake {
  public:
    static constexpr const char* kHost = "graph.microsoft.com";

    GraphFake(const TestCa::Issued& certificate, const std::filesystem::path& identityRoot);

    int Port() const { return fake_.Port(); }
    HttpsFake& Server() { return fake_; }

    // Replaces the data and switches, and drops the answers set for targets.
    void Configure(const nlohmann::json& settings);
    // The data as it now stands (after the client's changes).
    nlohmann::json State() const;

    // Builders of Graph objects as the service returns them.
    // A single appointment of the user's own, times "yyyy-MM-ddTHH:mm:ss" in UTC.
    static nlohmann::json Event(const std::string& id, const std::string& subject, const std::string& startUtc,
                                const std::string& endUtc, bool allDay = false, int etag = 1);
    static nlohmann::json Contact(const std::string& id, const std::string& displayName, int etag = 1);

  private:
    HttpsFake fake_;
};

}  // namespace tarnwick::testing
