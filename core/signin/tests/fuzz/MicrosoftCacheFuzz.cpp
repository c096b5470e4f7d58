// libFuzzer target over what the Microsoft public client reads: its stored token cache and the token
// endpoint's answers. Either may be refused only with the program's own kinds. A cache that loads must
// keep its accounts through a round trip; an answer that is taken must leave its account in the cache,
// also after a round trip. Anything else (a crash, a sanitizer report, a foreign exception, a broken
// invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signin/MicrosoftPublicClient.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::MicrosoftPublicClient;

void Require(bool holds) {
    if (!holds) std::abort();
}

class NoBrowser : public tarnwick::BrowserOpener {
  public:
    void Open(const std::string&) override { std::abort(); }
};

bool Same(const std::vector<MicrosoftPublicClient::Account>& a,
          const std::vector<MicrosoftPublicClient::Account>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].HomeAccountId != b[i].HomeAccountId || a[i].Username != b[i].Username) return false;
    return true;
}

bool Holds(const std::vector<MicrosoftPublicClient::Account>& accounts,
           const MicrosoftPublicClient::Account& one) {
    for (const auto& a : accounts)
        if (a.HomeAccountId == one.HomeAccountId && a.Username == one.Username) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NoBrowser browser;
    const tarnwick::Bytes input(data, data + size);
    tarnwick::testing::Guarded([&] {
        MicrosoftPublicClient client("3f2504e0-4f89-41d3-9a0c-0305e82c3301", browser);
        client.LoadCache(input);
        const auto accounts = client.Accounts();
        const tarnwick::Bytes saved = client.SerializeCache();
        client.LoadCache(saved);
        Require(Same(client.Accounts(), accounts));
        Require(client.SerializeCache() == saved);
    });
    tarnwick::testing::Guarded([&] {
        const auto answer = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
        if (answer.is_discarded()) return;
        MicrosoftPublicClient client("3f2504e0-4f89-41d3-9a0c-0305e82c3301", browser);
        const std::optional<MicrosoftPublicClient::Account> refreshed =
            MicrosoftPublicClient::Account{"uid.utid", "anne@contoso.example"};
        const auto result =
            client.Take(answer, {"https://outlook.office.com/IMAP.AccessAsUser.All"}, refreshed);
        Require(!result.AccessToken.empty() && !result.Owner.HomeAccountId.empty() &&
                !result.Owner.Username.empty());
        Require(client.CacheChanged());
        const tarnwick::Bytes saved = client.SerializeCache();
        client.LoadCache(saved);
        Require(Holds(client.Accounts(), result.Owner));
    });
    return 0;
}
