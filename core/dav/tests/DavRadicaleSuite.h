#pragma once
// A suite whose tests talk to one Radicale behind TLS: port 443 of the test host (or of the host a
// suite names, where its accounts' servers are) is routed to it, and its certificate comes from the
// test authority. Collections and items are made over the wire as
// another client of the server would (MKCALENDAR, MKCOL, PUT), and the same client edits them behind
// the back of the client under test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DavTestSupport.h"
#include "signin/HttpsTransport.h"
#include "signin/ProviderHttp.h"
#include "support/RadicalePeer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

// An event of one hour on 5 January 2026.
inline std::string Event(const std::string& uid, const std::string& title) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:" + title +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class DavRadicaleSuite : public ::testing::Test {
  protected:
    static void StartRadicale(std::vector<RadicalePeer::User> users, std::string host = kDavHost) {
        host_ = std::move(host);
        ca_ = std::make_unique<TestCa>();
        radicale_ = std::make_unique<RadicalePeer>(std::move(users), ca_->Issue("radicale", {"DNS:" + host_}));
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(host_, 443, radicale_->Port());
    }
    static void StopRadicale() {
        ProviderHttp::RouteForTests(host_, 443, 0);
        ProviderHttp::TrustForTests({});
        radicale_.reset();
        ca_.reset();
    }

    // One request of the other client, to a path under the user's root.
    static HttpsAnswer Send(const std::string& user, const std::string& method, const std::string& path,
                            const std::string& body, const std::string& type) {
        HttpsRequest request;
        request.Method = method;
        request.Url = "https://" + host_ + "/" + user + "/" + path;
        request.Headers = {{"Authorization", DavClient(DavSync::kCalendars, host_).Authorization(user, "secret", {})},
                           {"Content-Type", type}};
        request.Body = body;
        request.Limit = 1'000'000;
        request.TimeLimit = std::chrono::seconds(30);
        request.ConnectTo = ProviderHttp::TestRoutes();
        request.Direct = true;
        return HttpsTransport::Send(request);
    }
    static void MakeCalendar(const std::string& user, const std::string& name, const std::vector<std::string>& kinds) {
        std::string components;
        for (const auto& kind : kinds) components += "<c:comp name=\"" + kind + "\"/>";
        const auto answer = Send(user, "MKCALENDAR", name + "/",
                                 "<c:mkcalendar xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop>"
                                 "<c:supported-calendar-component-set>" + components +
                                     "</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>",
                                 "application/xml");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    static void MakeBook(const std::string& user, const std::string& name) {
        const auto answer = Send(user, "MKCOL", name + "/",
                                 "<d:mkcol xmlns:d=\"DAV:\" xmlns:r=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                                 "<d:resourcetype><d:collection/><r:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>",
                                 "application/xml");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    // A PUT of the other client, creating or replacing (Radicale answers 201 to both).
    static void Put(const std::string& user, const std::string& path, const std::string& text) {
        const auto answer = Send(user, "PUT", path, text, path.ends_with(".vcf") ? "text/vcard" : "text/calendar");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    static std::string Url(const std::string& path) { return "https://" + host_ + path; }

    inline static std::string host_ = kDavHost;
    inline static std::unique_ptr<TestCa> ca_;
    inline static std::unique_ptr<RadicalePeer> radicale_;
};

}  // namespace tarnwick::testing
