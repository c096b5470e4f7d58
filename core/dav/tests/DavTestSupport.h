#pragma once
// What the DAV tests share: an ordinary account on the test host, its secrets, and a client over the
// process's organizer transport.
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "dav/DavSync.h"
#include "base/Errors.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

inline constexpr const char* kDavHost = "dav.example.test";

inline Profile DavProfile(const std::string& host = kDavHost) {
    Profile profile;
    profile.Address = "alice@example.test";
    profile.Incoming = {host, 993, false, "alice"};
    profile.Outgoing = {host, 465, false, "alice"};
    return profile;
}

inline AccountSecret DavSecrets() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

// The secrets of a Google account whose access token is fresh for an hour.
inline AccountSecret GoogleSecrets() {
    GoogleToken token;
    token.AccessToken = "ya29.token";
    token.ExpiresInSeconds = 3600;
    token.IssuedUtc = std::time(nullptr);
    return AccountSecret(std::make_shared<GoogleSession>("client", "refresh", token, std::string("s")), nullptr, "", "");
}

inline DavSync DavClient(int kind, const std::string& host = kDavHost) {
    return DavSync(DavProfile(host), kind, DavSync::SharedHttp(), DavSecrets());
}

// Answers of the scripted fake (DAV: as ns0, CalDAV as ns1, CardDAV as ns2, as Radicale writes them).
inline std::string Multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ns0:multistatus xmlns:ns0=\"DAV:\" "
           "xmlns:ns1=\"urn:ietf:params:xml:ns:caldav\" xmlns:ns2=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + "</ns0:multistatus>";
}

inline std::string Response(const std::string& href, const std::string& props, const std::string& status = "200 OK") {
    return "<ns0:response><ns0:href>" + href + "</ns0:href><ns0:propstat><ns0:prop>" + props +
           "</ns0:prop><ns0:status>HTTP/1.1 " + status + "</ns0:status></ns0:propstat></ns0:response>";
}

inline std::string CalendarCollection(const std::string& href, const std::string& components) {
    return Response(href, "<ns0:resourcetype><ns0:collection/><ns1:calendar/></ns0:resourcetype>"
                          "<ns1:supported-calendar-component-set>" + components +
                          "</ns1:supported-calendar-component-set>");
}

inline std::string BookCollection(const std::string& href) {
    return Response(href, "<ns0:resourcetype><ns0:collection/><ns2:addressbook/></ns0:resourcetype>");
}

inline std::string Item(const std::string& href, const std::string& etag, const std::string& data, bool card = false) {
    const std::string element = card ? "ns2:address-data" : "ns1:calendar-data";
    return Response(href, "<ns0:getetag>" + etag + "</ns0:getetag><" + element + ">" + data + "</" + element + ">");
}

// A server's layout of the fake: the well-known address sends to "/dav/", which answers 401; the
// principal and both home sets under "/dav/home/"; the collections given.
inline void DavLayout(HttpsFake& fake, const std::string& collections) {
    const auto answer = [&](const std::string& method, const std::string& target, int status,
                            const std::string& body = {}, const std::map<std::string, std::string>& headers = {}) {
        fake.Answer(method, target, status, body, "application/xml; charset=utf-8", headers);
    };
    answer("OPTIONS", "/.well-known/caldav", 301, {}, {{"Location", "/dav/"}});
    answer("OPTIONS", "/.well-known/carddav", 301, {}, {{"Location", "/dav/"}});
    answer("OPTIONS", "/dav/", 401);
    answer("PROPFIND", "/dav/", 207,
           Multistatus(Response("/dav/", "<ns0:current-user-principal><ns0:href>/dav/p/</ns0:href>"
                                         "</ns0:current-user-principal>")));
    answer("PROPFIND", "/dav/p/", 207,
           Multistatus(Response("/dav/p/", "<ns1:calendar-home-set><ns0:href>/dav/home/</ns0:href>"
                                           "</ns1:calendar-home-set><ns2:addressbook-home-set><ns0:href>"
                                           "/dav/home/</ns0:href></ns2:addressbook-home-set>")));
    answer("PROPFIND", "/dav/home/", 207, Multistatus(Response("/dav/home/", "") + collections));
}

// A suite whose tests talk to one scripted fake on port 443 of the test host, started for the suite
// with the suite's handler script.
class DavFakeSuite : public ::testing::Test {
  protected:
    static void StartFake(const char* handler) {
        ca_ = std::make_unique<TestCa>();
        fake_ = std::make_unique<HttpsFake>(ca_->Issue("dav", {std::string("DNS:") + kDavHost}), handler);
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
    }
    static void StopFake() {
        ProviderHttp::TrustForTests({});
        fake_.reset();
        ca_.reset();
    }
    void SetUp() override {
        ProviderHttp::RouteForTests(kDavHost, 443, fake_->Port());
        fake_->ClearRequests();
    }
    void TearDown() override { ProviderHttp::RouteForTests(kDavHost, 443, 0); }

    static std::string Url(const std::string& path) { return std::string("https://") + kDavHost + path; }
    // The failure's kind and sentence, or "none".
    static std::string FailureText(const std::function<void()>& work) {
        try {
            work();
        } catch (const Exception& e) {
            return std::string(e.name()) + ": " + e.Message();
        }
        return "none";
    }

    inline static std::unique_ptr<TestCa> ca_;
    inline static std::unique_ptr<HttpsFake> fake_;
};

}  // namespace tarnwick::testing
