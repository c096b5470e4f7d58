#pragma once
// What the DAV tests share: an ordinary account on the test host, its secrets, and a client over the
// process's organizer transport.
#include <memory>
#include <string>

#include "accounts/GoogleMail.h"
#include "dav/DavSync.h"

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

inline DavSync DavClient(int kind, const std::string& host = kDavHost) {
    return DavSync(DavProfile(host), kind, DavSync::SharedHttp(), DavSecrets());
}

}  // namespace tarnwick::testing
