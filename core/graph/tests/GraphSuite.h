#pragma once
// One fake identity platform and one fake Graph for a whole test suite, both under Microsoft's host
// names and trusted through the test authority; a Microsoft account signed in as Anne and stored in a
// profile (account 0) with its calendars on and its default calendar followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "base/Files.h"
#include "calendar/TimeZones.h"
#include "graph/MicrosoftOrganizer.h"
#include "signin/MicrosoftDesktopClient.h"
#include "signin/ProviderHttp.h"
#include "signin/tests/FollowingBrowser.h"
#include "store/AccountCache.h"
#include "support/GraphFake.h"
#include "support/MicrosoftIdentityFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class GraphSuite : public ::testing::Test {
  protected:
    static constexpr const char* kAnne = "anne@contoso.example";
    static constexpr const char* kAppId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    static constexpr const char* kDefault = "AAMkDefault=";
    static constexpr int kAccount = 0;

    static void SetUpTestSuite() {
        TimeZones::SetLocalId("Europe/Paris");
        ca_ = new TestCa();
        identity_ = new MicrosoftIdentityFake(ca_->Issue("identity", {std::string("DNS:") + MicrosoftIdentityFake::kHost}));
        graph_ = new GraphFake(ca_->Issue("graph", {std::string("DNS:") + GraphFake::kHost}), identity_->Server().Root());
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(MicrosoftIdentityFake::kHost, 443, identity_->Port());
        ProviderHttp::RouteForTests(GraphFake::kHost, 443, graph_->Port());
        ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", kAppId, 1);
        browser_ = new FollowingBrowser();
        MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>(*browser_));
        identity_->AddUser(kAnne, "00000000-0000-0000-aaaa-000000000001", "9188040d-6c67-4c5b-b112-36a304b66dad");
        identity_->NextUser(kAnne);
        auto [profile, secret] = MicrosoftMail::Connect(nullptr, false, {});
        dir_ = new TempDirectory();
        store_ = new AccountCache(dir_->path());
        store_->Save(profile, &secret);
        profile_ = new Profile(profile);
        secret_ = new AccountSecret(*store_->Unlock(kAccount));
    }
    static void TearDownTestSuite() {
        MicrosoftSignInHook::Set(nullptr);
        ::unsetenv("TARNWICK_MICROSOFT_CLIENT_ID");
        ProviderHttp::RouteForTests(MicrosoftIdentityFake::kHost, 443, 0);
        ProviderHttp::RouteForTests(GraphFake::kHost, 443, 0);
        ProviderHttp::TrustForTests({});
        delete secret_;
        delete profile_;
        delete store_;
        delete dir_;
        delete browser_;
        delete graph_;
        delete identity_;
        delete ca_;
    }
    void SetUp() override {
        store_->SetDav(kAccount, 1, true, std::vector<DavEntry>{});
        const std::vector<std::string> chosen{""};
        store_->SaveAgendaSelection(kAccount, chosen);
        graph_->Server().ClearRequests();
    }

    // Anne signed in again (a window of an earlier test may have used up the suite's tokens) and stored
    // as account 0 of a window's profile, with her address book on and no "Moi" row.
    static void StoreSignedIn(const std::filesystem::path& profileDirectory) {
        identity_->NextUser(kAnne);
        auto [profile, secret] = MicrosoftMail::Connect(nullptr, false, {});
        AccountCache store(profileDirectory);
        store.Save(profile, &secret);
        store.SetPreference("me_removed", 1);
        store.SetDav(kAccount, 0, true, std::nullopt);
    }

    // An organizer whose today is Friday 1 January 2027 (noon UTC), whatever day the tests run on.
    static MicrosoftOrganizer Organizer() {
        MicrosoftOrganizer organizer(*profile_, *secret_, MicrosoftOrganizer::SharedHttp());
        organizer.SetClock([] {
            return std::chrono::system_clock::time_point(
                std::chrono::seconds(DateTime::Of(2027, 1, 1, 12, 0, 0).Seconds()));
        });
        return organizer;
    }
    // The data of a mailbox with only its default calendar, and these events in it.
    static nlohmann::json Mailbox(nlohmann::json events = nlohmann::json::array()) {
        return {{"user", kAnne},
                {"calendars", {{{"id", kDefault}, {"name", "Calendrier"}, {"hexColor", ""}, {"isDefaultCalendar", true},
                                {"canEdit", true}}}},
                {"events", {{kDefault, std::move(events)}}}};
    }
    // The Graph requests sent (path and query below "/v1.0/me/"), "METHOD target".
    static std::vector<std::string> Sent() {
        std::vector<std::string> sent;
        for (const auto& r : graph_->Server().Requests())
            sent.push_back(r.Method + " " + (r.Target.starts_with("/v1.0/me/") ? r.Target.substr(9) : r.Target));
        return sent;
    }
    // A POST whose answer is lost: the fake makes the change, then holds the answer for 2 s while the
    // caller's token stops after 500 ms; afterwards the change has landed and the fake answers at once.
    static void LosePostAnswer(const std::function<void(std::stop_token)>& call) {
        nlohmann::json state = graph_->State();
        state["delay"] = {{"POST", 2}};
        graph_->Configure(state);
        std::stop_source stop;
        std::thread giveUp([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop.request_stop();
        });
        call(stop.get_token());
        giveUp.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        state = graph_->State();
        state.erase("delay");
        graph_->Configure(state);
    }
    static std::size_t Count(const std::string& method) {
        const auto sent = graph_->Server().Requests();
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [&](const auto& r) { return r.Method == method; }));
    }

    static inline TestCa* ca_ = nullptr;
    static inline MicrosoftIdentityFake* identity_ = nullptr;
    static inline GraphFake* graph_ = nullptr;
    static inline FollowingBrowser* browser_ = nullptr;
    static inline TempDirectory* dir_ = nullptr;
    static inline AccountCache* store_ = nullptr;
    static inline Profile* profile_ = nullptr;
    static inline AccountSecret* secret_ = nullptr;
};

}  // namespace tarnwick::testing
