#pragma once
// The fake Google with this process's provider requests routed to it: every Google host is sent to the
// fake and its authority trusted for as long as the object lives. Header-only, for the test programs
// that link the sign-in.
#include <filesystem>
#include <string>

#include "base/Files.h"
#include "signin/GoogleSignIn.h"
#include "signin/ProviderHttp.h"
#include "support/GoogleFake.h"

namespace tarnwick::testing {

class RoutedGoogleFake : public GoogleFake {
  public:
    RoutedGoogleFake() {
        ProviderHttp::TrustForTests(Authority().AuthorityPem());
        for (const char* host : kHosts) ProviderHttp::RouteForTests(host, 443, Port());
    }
    ~RoutedGoogleFake() {
        for (const char* host : kHosts) ProviderHttp::RouteForTests(host, 443, 0);
        ProviderHttp::TrustForTests({});
    }

    // Imports a client file (by default this fake's) the way the user does, from a file they chose.
    void InstallClient(const std::string& text = {}, bool replace = false) const {
        TempDirectory chosen;
        WriteAllText(chosen.path() / "client_secret.json", text.empty() ? ClientFile() : text);
        GoogleSignIn::Install(chosen.path() / "client_secret.json", replace);
    }
    static void RemoveClient() {
        std::error_code ignored;
        std::filesystem::remove(GoogleSignIn::ClientFile(), ignored);
    }
};

}  // namespace tarnwick::testing
