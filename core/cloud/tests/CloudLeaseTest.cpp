// Service leases against the fake sync service: the key set, the request and its answers, confirmation
// and release.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "FakeSyncService.h"
#include "base/Encoding.h"
#include "cloud/CloudErrors.h"
#include "cloud/ServiceLease.h"

namespace tarnwick {
namespace {

using cloud_test::Thrown;

const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// The client has no identity yet, because registering is what creates one. Unlike a made-up
// identity, the result is known to the fake, which leases need.
DeviceIdentity Registered() {
    return CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Portable");
}

// Keeps the order of arrival, so back() on the result is the latest matching request.
std::vector<nlohmann::json> Seen(const std::string& method, const std::string& prefix) {
    std::vector<nlohmann::json> out;
    for (const auto& request : Fake().Requests())
        if (request["method"] == method && request["path"].get<std::string>().starts_with(prefix))
            out.push_back(request);
    return out;
}

// Reads the latest POST to the lease path and needs at least one in the log, since back() on an
// empty list is undefined. Confirmations go to the same path, so call it right after the request
// of interest.
std::vector<std::string> KeysSent() {
    const auto posts = Seen("POST", "/v2/leases");
    return nlohmann::json::parse(posts.back()["body"].get<std::string>())["keys"];
}

// The addresses differ by their number, so none are merged and the count of keys equals the count
// asked for.
std::vector<std::string> Accounts(int count) {
    std::vector<std::string> accounts;
    for (int i = 0; i < count; ++i) accounts.push_back("user" + std::to_string(i) + "@example.test");
    return accounts;
}

TEST(CloudLeaseTest, KeySetIsOneKeyPerAccountWhateverTheCaseOrderOrBlanks) {
    Fake().Reset();
    CloudDevice client(CloudServer::Local, Registered(), Fake().Port());
    // Three entries name two accounts: trimmed and with case ignored, the first two are the same,
    // so two keys are sent.
    auto first = client.Coordinate({" anna@example.test", "ANNA@EXAMPLE.TEST", "bob@example.test"}, DavKind::Contacts);
    const auto sent = KeysSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(first.Keys(), sent);
    for (const auto& key : sent) EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{64}"))) << key;
    first.DisposeAsync();

    // Reversed order, another case and a trailing tab must still give the same keys, or two
    // devices could both work on one account.
    auto again = client.Coordinate({"Bob@example.test", "anna@example.test\t"}, DavKind::Contacts);
    EXPECT_EQ(again.Keys(), sent);
    again.DisposeAsync();

    // A calendar job over the same accounts never excludes a contacts job.
    auto contacts = client.Coordinate({"anna@example.test"}, DavKind::Contacts);
    // The contacts lease is still held at this point, so a key that left out the kind would make
    // this request clash or give equal keys.
    auto calendar = client.Coordinate({"anna@example.test"}, DavKind::Calendar);
    EXPECT_NE(contacts.Keys(), calendar.Keys());
    contacts.DisposeAsync();
    calendar.DisposeAsync();
}

TEST(CloudLeaseTest, RefusesBadArgumentsBeforeAnyRequest) {
    CloudDevice client(CloudServer::Local, Registered(), Fake().Port());
    // Reset comes after the registration, so that request does not count in the empty log expected
    // below. The device stays registered, as the lease granted at the end shows.
    Fake().Reset();
    // 64 accounts are the most one lease takes; 65 is the first count refused, and 64 is granted
    // below. The message names the list, while a blank entry gives "account".
    EXPECT_EQ(Thrown<ArgumentOutOfRangeException>([&] { client.Coordinate(Accounts(65), DavKind::Calendar); }).Message(),
              "accounts");
    EXPECT_THROW(client.Coordinate({}, DavKind::Calendar), ArgumentOutOfRangeException);
    EXPECT_EQ(Thrown<ArgumentException>([&] { client.Coordinate({"a@example.test", " \t"}, DavKind::Calendar); }).Message(),
              "account");
    EXPECT_THROW(client.Coordinate({"a@example.test"}, static_cast<DavKind>(2)), InvalidOperationException);
    // Without an identity there is no vault key to derive the lease keys from.
    CloudDevice anonymous(CloudServer::Local, std::nullopt, Fake().Port());
    EXPECT_THROW(anonymous.Coordinate({"a@example.test"}, DavKind::Calendar), InvalidOperationException);
    EXPECT_TRUE(Fake().Requests().empty());

    auto lease = client.Coordinate(Accounts(64), DavKind::Calendar);
    EXPECT_EQ(lease.Keys().size(), 64u);
    lease.DisposeAsync();
}

TEST(CloudLeaseTest, AnswersThatNameNoLeaseOrAnotherAreInvalid) {
    CloudDevice client(CloudServer::Local, Registered(), Fake().Port());
    Fake().Reset();
    // An id of zeros and a null are both well-formed JSON, so parsing alone would accept them.
    // Each must fail here instead of yielding a lease that could not be confirmed or released.
    Fake().Script({{"method", "POST"}, {"path", "/v2/leases"}, {"body", R"("00000000-0000-0000-0000-000000000000")"}});
    EXPECT_THROW(client.Coordinate({"a@example.test"}, DavKind::Contacts), InvalidDataException);
    Fake().Script({{"method", "POST"}, {"path", "/v2/leases"}, {"body", "null"}});
    EXPECT_THROW(client.Coordinate({"a@example.test"}, DavKind::Contacts), InvalidDataException);
    Fake().Script({{"method", "POST"}, {"path", "/v2/leases"}, {"status", 429}, {"headers", {{"Retry-After", "9"}}}});
    EXPECT_EQ(Thrown<CloudThrottleException>([&] { client.Coordinate({"a@example.test"}, DavKind::Contacts); })
                  .RetryAfterSeconds(), 9);

    auto lease = client.Coordinate({"a@example.test"}, DavKind::Contacts);
    lease.Verify();
    // Verify posts to the same path as the first request but adds the lease's id as the
    // generation, so the service can match it with the lease it granted.
    const auto confirm = nlohmann::json::parse(Seen("POST", "/v2/leases").back()["body"].get<std::string>());
    EXPECT_EQ(confirm["generation"], lease.Id().ToString());
    // The answer is a valid id but not the one held, so success alone does not confirm a lease:
    // the ids must match.
    Fake().Script({{"method", "POST"}, {"path", "/v2/leases"}, {"body", R"("3f2504e0-4f89-41d3-9a0c-0305e82c3301")"}});
    EXPECT_THROW(lease.Verify(), InvalidDataException);
    EXPECT_FALSE(lease.Released()) << "a failed confirmation keeps the lease to release";

    lease.DisposeAsync();
    // Taken after the first release. The unchanged count shows that confirming a released lease
    // fails locally and that a second release sends nothing.
    const std::size_t before = Fake().Requests().size();
    EXPECT_THROW(lease.Verify(), ObjectDisposedException);
    lease.DisposeAsync();
    EXPECT_EQ(Fake().Requests().size(), before);
    const auto deletes = Seen("DELETE", "/v2/leases/");
    ASSERT_EQ(deletes.size(), 1u);
    std::string id = lease.Id().ToString();
    // The id prints with hyphens, but the path carries its 32 hex digits alone.
    std::erase(id, '-');
    EXPECT_EQ(deletes[0]["path"], "/v2/leases/" + id);
}

TEST(CloudLeaseTest, ReleaseSwallowsErrorAnswersAndGivesUpOnAStalledService) {
    CloudDevice client(CloudServer::Local, Registered(), Fake().Port());
    for (const int status : {404, 500, 429}) {
        // Each on its own account: the fake keeps a lease whose release it answered with a script.
        auto lease = client.Coordinate({"c" + std::to_string(status) + "@example.test"}, DavKind::Calendar);
        // An error answer to a release must not throw, because releasing is clean-up and would
        // otherwise hide the outcome of the work done under the lease.
        Fake().Script({{"method", "DELETE"}, {"path", "/v2/leases/" + HexLower(lease.Id().Bytes)}, {"status", status}});
        EXPECT_NO_THROW(lease.DisposeAsync()) << status;
    }
    auto stalled = client.Coordinate({"d@example.test"}, DavKind::Calendar);
    Fake().Script({{"method", "DELETE"}, {"path", "/v2/leases/" + HexLower(stalled.Id().Bytes)}, {"delay", 6}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(stalled.DisposeAsync());
    // 2 seconds, and the transport notices a stop within its progress tick (up to a second more); the
    // stalled answer would take 6.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST(CloudLeaseTest, OneDeviceAtATimeHoldsAKeySetTheScriptRecomputes) {
    const DeviceIdentity first = Registered();
    // A second device of the same vault: same space and vault key, its own token.
    const DeviceIdentity joining = [&] {
        CloudDevice inviting(CloudServer::Local, first, Fake().Port());
        // The invitation's secret is all the second device needs: it joins through a client that
        // has no identity and gets its own from there.
        const std::string secret = inviting.Invite(std::nullopt);
        return CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Join(secret, "Bureau");
    }();
    CloudDevice a(CloudServer::Local, first, Fake().Port()), b(CloudServer::Local, joining, Fake().Port());
    const std::vector<std::string> accounts{"Zoé@Example.test", "marc@example.test"};

    auto held = a.Coordinate(accounts, DavKind::Contacts);
    // The held lease covers two accounts and this request names only one of them, in another case.
    // One shared key is enough for the conflict.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { b.Coordinate({"MARC@example.test"}, DavKind::Contacts); }).StatusCode(),
              409);
    held.DisposeAsync();
    auto granted = b.Coordinate(accounts, DavKind::Contacts);
    // Both devices derive the keys from the same space and vault key, so the sets are equal. The
    // released lease still gives its keys.
    EXPECT_EQ(granted.Keys(), held.Keys());

    // An independent calculation of each key: HMAC-SHA256 under the vault key over a label, the
    // space, the kind and the trimmed, upper-cased address. Python's upper() also turns é into É,
    // so the client must upper-case letters beyond ASCII to agree.
    const std::string script =
        "import hashlib,hmac,sys\n"
        "key=bytes.fromhex(sys.argv[1]); space=sys.argv[2]\n"
        "keys=sorted(hmac.new(key,('Tarnwick/objects/v1/'+space+'/Tw-lease/Contacts/'+a.strip().upper()).encode(),"
        "hashlib.sha256).hexdigest().upper() for a in sys.argv[3:])\n"
        "print(' '.join(keys))\n";
    std::string output;
    ASSERT_EQ(testing::Subprocess::Run({"/usr/bin/python3", "-c", script, HexLower(first.Key.span()), first.Space,
                                        accounts[0], accounts[1]}, &output), 0);
    std::string expected;
    // Joined with single blanks in the order sent, which matches the script's output only if the
    // client sorts its keys as well.
    for (const auto& key : KeysSent()) expected += (expected.empty() ? "" : " ") + key;
    EXPECT_EQ(output, expected + "\n");
    granted.DisposeAsync();
}

}  // namespace
}  // namespace tarnwick
