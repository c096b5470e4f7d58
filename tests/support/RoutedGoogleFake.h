#pragma once
// The fake Google with this process's provider requests routed to it: every Google host is sent to the
// fake and its authority trusted for as long as the object lives. Header-only, for the test programs
// that link the sign-in.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

// A test suite sharing one routed fake, with its client installed, for all its tests.
class RoutedGoogleSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fake_ = new RoutedGoogleFake();
        RoutedGoogleFake::RemoveClient();
        fake_->InstallClient();
    }
    static void TearDownTestSuite() {
        RoutedGoogleFake::RemoveClient();
        delete fake_;
        fake_ = nullptr;
    }
    // The requests the fake received, the token grants left out.
    static std::vector<HttpsFake::Request> ApiRequests() {
        std::vector<HttpsFake::Request> sent;
        for (auto& request : fake_->Http().Requests())
            if (request.Target != "/token") sent.push_back(std::move(request));
        return sent;
    }

    static inline RoutedGoogleFake* fake_ = nullptr;
};

}  // namespace tarnwick::testing
