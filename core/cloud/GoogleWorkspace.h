#pragma once
// Two Google APIs read with an account's session: the user's calendar list (Calendar API v3), for the
// choice of the Google calendars to show and synchronise, and a search of the Workspace domain's
// directory (People API). Requests carry the session's bearer token and go through ProviderHttp: HTTPS
// only, no redirects followed, no cookies, answers of at most 8,000,000 bytes. Nothing is retried here.
//
// Failures: GoogleMailException for a missing session or scope; the failures of GoogleSignIn::Access;
// HttpRequestException for a status outside 2xx or a larger answer; InvalidDataException for a body
// that is not JSON, a member of the wrong kind or a repeated page token (a server that would otherwise
// be asked for the same page for ever).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/RemoteAgenda.h"
#include "base/Hash.h"

namespace tarnwick {

struct DirectoryPerson {
    std::string Name;
    std::string Address;
    std::string Job;
    std::string Department;
    std::string Phone;
    bool operator==(const DirectoryPerson&) const = default;
    std::string ToString() const;
};

class GoogleWorkspace {
  public:
    static constexpr std::string_view kPeopleHost = "people.googleapis.com";
    static constexpr std::string_view kCalendarList =
        "https://www.googleapis.com/calendar/v3/users/me/"
        "calendarList?maxResults=250&minAccessRole=reader&showHidden="
        "true&fields=nextPageToken,items(id,primary,summary,summaryOverride,accessRole,backgroundColor)";
    static constexpr std::string_view kDirectory =
        "https://people.googleapis.com/v1/"
        "people:searchDirectoryPeople?readMask=names,emailAddresses,organizations,phoneNumbers&pageSize=30&"
        "sources="
        "DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_CONTACT&query=";
    static constexpr std::string_view kDefaultColor = "#397FCA";

    // The secret's Google session, else GoogleMailException "Reconnectez le compte Google.".
    explicit GoogleWorkspace(const AccountSecret& secret);

    // GET with the session's bearer token; the 2xx answer's JSON document.
    nlohmann::json Get(const std::string& url, std::stop_token stop) const;
    // The string property of an object, trimmed; "" for anything else.
    static std::string Value(const nlohmann::json& element, std::string_view name);

    // The calendars other than the primary one that the user may read, by name (ignoring case).
    std::vector<RemoteAgenda> Calendars(std::stop_token stop) const;
    // One page of the directory people matching the query (trimmed; under two characters asks nothing)
    // and the token of the next page, "" after the last; the first page has an empty token.
    std::pair<std::vector<DirectoryPerson>, std::string> Directory(std::string_view query,
                                                                   std::string_view pageToken,
                                                                   std::stop_token stop) const;

  private:
    std::shared_ptr<GoogleSession> session_;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::DirectoryPerson> {
    std::size_t operator()(const tarnwick::DirectoryPerson& p) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, p.Name, p.Address, p.Job, p.Department, p.Phone);
        return seed;
    }
};
