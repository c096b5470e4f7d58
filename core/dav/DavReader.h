#pragma once
// Discovery and full reads of a plain CalDAV or CardDAV account, for DavSync (whose operations these
// are; it delegates here). A read is always whole: discovery at the well-known address, the principal,
// the home set, the collections, then one REPORT per collection for every item with its data. There is
// no time range, sync token or partial read.
//
// Server quirks handled here:
// - Radicale 3.1.8 answers HEAD at the root with a redirect to "/.web" (200 without a DAV header), and
//   Xandikos 0.2.8 served at the root gives no DAV header to HEAD either: discovery asks OPTIONS, where
//   RFC 4791 and RFC 6352 put the header.
// - Xandikos 0.2.8 answers an address-book REPORT for the collection itself as well, its address-data
//   404: a response for the collection without data is passed over.
// - A calendar holding only tasks answers the VEVENT REPORT with nothing while its listing shows the
//   tasks (both servers): the empty proof fetches what is listed and passes when none holds a VEVENT.
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "dav/DavSync.h"

namespace tarnwick {

class DavReader {
  public:
    static std::optional<std::string> Discover(const DavSync& sync, std::stop_token stop);
    static std::vector<DavEntry> Read(DavSync& sync, const std::string& login, const std::string& password,
                                      std::stop_token stop, bool listingOnly, bool confirmEmpty);
    static void VerifyListing(const DavSync& sync, std::string_view collection,
                              const std::vector<DavSync::ListedResource>& expected, const std::string& authorization,
                              std::stop_token stop);

    // The root of a DAV answer body, which must be DAV multistatus (InvalidDataException), read with
    // DOCTYPE refused and at most 12,000,000 characters (XmlException).
    static XmlDocument Multistatus(std::string_view body);
    // The entries of a REPORT's responses on a collection, appended in document order: the data is
    // required (InvalidDataException), the URL kept only for an item directly under the collection; the
    // collection's own response without data is passed over. The responses are used up.
    static void Entries(const DavSync& sync, const std::string& collection, std::vector<XmlElement>& responses,
                        std::stop_token stop, std::vector<DavEntry>& entries);
    // The entries with repeats removed, first kept, in order. Cards compare by URL, entity tag and text
    // (a ContactCard compares by identity, so two parses of one card would both stay).
    static std::vector<DavEntry> WithoutRepeats(std::vector<DavEntry> entries);
    // Whether calendar data holds an event (a "BEGIN:VEVENT" line, any letter case).
    static bool HoldsEvent(std::string_view data);
};

}  // namespace tarnwick
