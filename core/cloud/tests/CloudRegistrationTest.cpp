// Registration and e-mail verification against the fake sync service, which keeps the accounts, the
// wrapped keys and their proofs as the service does.
#include <gtest/gtest.h>

#include <regex>

#include "FakeSyncService.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"

namespace tarnwick {
namespace {

using cloud_test::Thrown;

// One fake service serves all the tests here, so accounts, mails, recorded requests and scripted
// answers can outlast a test. Tests therefore reset it, compare request counts before and after,
// or use an address of their own.
const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// A device without an identity has no credential to send, which is the state in which registration
// and verification start.
CloudDevice Anonymous() { return CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()); }

// The fake records a request as JSON whose body is itself a string of JSON, so it has to be parsed
// a second time before its members can be compared.
nlohmann::json BodyOf(const nlohmann::json& request) { return nlohmann::json::parse(request["body"].get<std::string>()); }

// The last request to a path.
nlohmann::json Last(const std::string& path) {
    // Walks a copy of the log from its end, because a path such as /v2/accounts is called several
    // times in one test and the newest call is meant.
    const auto seen = Fake().Requests();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if ((*it)["path"] == path) return *it;
    // Throwing ends the test with the path in the message; a null value would only surface later
    // as a confusing JSON error.
    throw std::runtime_error("no request to " + path);
}

// The code of the last verification mail to an address.
std::string CodeFor(const std::string& email) {
    // An address can receive several mails in a test, one for each started verification. Searching
    // from the newest gives the code that belongs to the latest challenge.
    const auto mails = Fake().Mails();
    for (auto it = mails.rbegin(); it != mails.rend(); ++it)
        if ((*it)["email"] == email) return (*it)["code"];
    throw std::runtime_error("no mail to " + email);
}

TEST(CloudRegister, GivesFreshSecretsAndSendsOnlyTheTokenHash) {
    Fake().Reset();
    CloudDevice client = Anonymous();
    const DeviceIdentity first = client.Register("Famille", "Mac");
    // The body is taken before the second registration, since afterwards Last would return the
    // request for "PC".
    const nlohmann::json firstBody = BodyOf(Last("/v2/accounts"));
    const DeviceIdentity second = client.Register("Famille", "PC");

    for (const DeviceIdentity* identity : {&first, &second}) {
        EXPECT_EQ(identity->Token.size(), 32u);
        EXPECT_EQ(identity->Key.size(), 32u);
        EXPECT_EQ(identity->Name, "Famille");
        EXPECT_EQ(identity->Server, CloudServer::Local);
        EXPECT_FALSE(identity->Space.empty());
    }
    // Both calls use the same client and the same account name, so equal values here would mean
    // that secrets are reused or derived from the input.
    EXPECT_NE(first.Token, second.Token);
    EXPECT_NE(first.Key, second.Key);

    // Comparing the whole object, not single members, makes an added member fail as well, so
    // nothing else about the device can slip into the request.
    EXPECT_EQ(firstBody, (nlohmann::json{{"name", "Famille"}, {"device", "Mac"},
                                         {"hash", HexUpper(Sha256(first.Token.span()))}}));
    // 32 hash bytes give 64 hexadecimal digits, in capitals only.
    EXPECT_TRUE(std::regex_match(firstBody["hash"].get<std::string>(), std::regex("[0-9A-F]{64}")));
    // The last request is now the second registration, hence the search for the second identity's
    // secrets. The raw text is searched in both encodings, so a secret under an unexpected member
    // name would also be found.
    const std::string raw = Last("/v2/accounts")["body"];
    for (const SecretBytes* secret : {&second.Token, &second.Key}) {
        EXPECT_EQ(raw.find(Base64Encode(secret->span())), std::string::npos);
        EXPECT_EQ(raw.find(HexUpper(secret->span())), std::string::npos);
    }
    EXPECT_FALSE(Last("/v2/accounts")["headers"].contains("Authorization"));

    // The new identity is the device's bearer credential.
    const auto devices = CloudDevice(CloudServer::Local, first, Fake().Port()).Membership();
    // Two registrations named "Famille" have taken place, yet only "Mac" is listed: the name does
    // not join accounts, each registration opens its own. The assertion stops the test before the
    // element is read.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (DeviceInfo{first.Id, "Mac"}));
}

TEST(CloudRegister, StatusesOfARefusal) {
    CloudDevice client = Anonymous();
    // Scripts one 403 answer with a fixed JSON body and varies only the Content-Type; without an
    // argument the header is left out.
    const auto refuse = [&](std::optional<std::string> type) {
        nlohmann::json script = {{"path", "/v2/accounts"}, {"status", 403}, {"body", R"({"error":"closed"})"}};
        if (type) script["headers"] = {{"Content-Type", *type}};
        Fake().Script(script);
    };
    refuse("application/json");
    const auto closed = Thrown<CloudRegistrationClosedException>([&] { client.Register("n", "d"); });
    EXPECT_EQ(closed.Message(), "Inscriptions fermées.");
    EXPECT_EQ(closed.StatusCode(), 403);
    // A missing Content-Type still counts as closed registrations; only a type that says otherwise
    // turns the answer into a plain HTTP failure.
    refuse(std::nullopt);
    EXPECT_THROW(client.Register("n", "d"), CloudRegistrationClosedException);
    // A page in front of the service is only a refusal.
    refuse("text/html; charset=utf-8");
    // Written out instead of using Thrown, because catching the general type alone would also
    // accept the closed-registrations type if that derives from it. The specific handler therefore
    // comes first and reports the failure.
    try {
        client.Register("n", "d");
        ADD_FAILURE() << "no failure";
    } catch (const CloudRegistrationClosedException&) {
        ADD_FAILURE() << "an HTML page read as closed registrations";
    } catch (const CloudHttpException& e) {
        EXPECT_EQ(e.StatusCode(), 403);
    }

    Fake().Script({{"path", "/v2/accounts"}, {"status", 500}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.Register("n", "d"); }).StatusCode(), 500);
    // The text null is valid JSON but holds no account, so it must be refused as invalid data and
    // not end in an identity with empty members.
    Fake().Script({{"path", "/v2/accounts"}, {"body", "null"}});
    EXPECT_THROW(client.Register("n", "d"), InvalidDataException);
    // A wait on this path is not the wait for a verification mail, even though both arrive as
    // status 429.
    Fake().Script({{"path", "/v2/accounts"}, {"status", 429}, {"headers", {{"Retry-After", "5"}}}});
    EXPECT_FALSE(Thrown<CloudThrottleException>([&] { client.Register("n", "d"); }).VerificationMail());
}

TEST(CloudVerification, NewAccountThenRecoveryOfItsKey) {
    const std::string email = "elise.nouveau@example.test";
    const std::string code = CloudDevice::NewRecovery();
    CloudDevice client = Anonymous();

    // The second argument says whether an existing account is being recovered; false starts a new
    // one.
    const MailChallenge challenge = client.StartVerification(email, false);
    EXPECT_EQ(challenge.AccessVersion, 1);
    EXPECT_FALSE(challenge.Ticket.empty());
    // The marker in the mail equals the one in the challenge, which ties a received mail to the
    // attempt it belongs to.
    EXPECT_EQ(Fake().Mails().back()["marker"], challenge.Marker);
    EXPECT_EQ(BodyOf(Last("/v2/verification/start")), (nlohmann::json{{"email", email}, {"recover", false}}));
    const VerifiedMail mail = client.CheckVerification(challenge, CodeFor(email));
    // A new account has no key at the service yet, so there is nothing to unwrap and
    // FinishVerification must create the key itself.
    EXPECT_FALSE(mail.Wrapped);
    const DeviceIdentity created = client.FinishVerification(mail, email, "mot de passe solide", code, "Mac", false);

    const nlohmann::json finish = BodyOf(Last("/v2/verification/finish"));
    EXPECT_EQ(finish["grant"], mail.Grant);
    EXPECT_EQ(finish["password"], "mot de passe solide");
    EXPECT_EQ(finish["device"], "Mac");
    EXPECT_EQ(finish["reset"], false);
    // As in plain registration, the service gets the hash of the token and never the token itself.
    EXPECT_EQ(finish["hash"], HexUpper(Sha256(created.Token.span())));
    const Bytes wrapped = Base64Decode(finish["wrapped"].get<std::string>());
    // The wrapped copy is 28 bytes longer than the 32-byte key. The assertion guards the
    // unwrapping below against a value of the wrong shape.
    ASSERT_EQ(wrapped.size(), 60u);
    // The same code as typed another way, the address in capitals with spaces around it.
    std::string typed;
    // Hyphens become spaces and letters become lower case. The cast to unsigned char is needed
    // because tolower is undefined for negative char values.
    for (char c : code) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(CloudDevice::UnwrapKey(wrapped, typed, "  ELISE.NOUVEAU@EXAMPLE.TEST "), created.Key);
    const auto& label = cloud_labels::kRecoveryProof;
    // The proof is an HMAC of a fixed label under the vault key. It depends on the key alone, so a
    // later recovery must arrive at the same value, while the key itself stays on the device.
    const std::string proof =
        HexUpper(HmacSha256(created.Key.span(), {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}));
    EXPECT_EQ(finish["proof"], proof);
    EXPECT_EQ(created.Name, email);

    // Recovery on another device: the service hands the wrapped copy back.
    const MailChallenge again = client.StartVerification(email, true);
    const VerifiedMail recovered = client.CheckVerification(again, CodeFor(email));
    // The optional is dereferenced next, so the test has to stop here when the service returns no
    // wrapped key.
    ASSERT_TRUE(recovered.Wrapped);
    EXPECT_EQ(*recovered.Wrapped, wrapped);

    // A mistyped code (another symbol of the alphabet, or a look-alike outside it) sends nothing.
    std::string mistyped = code;
    // Picks a symbol that is sure to differ: a leading '0' becomes '1', anything else becomes '0'.
    // Both belong to the alphabet, so the code stays well formed and only the unwrapping can fail.
    mistyped[0] = mistyped[0] == '0' ? '1' : '0';
    // The count is compared after the three failed attempts. It proves that the key is unwrapped
    // before the finish request goes out, so a typing error does not use up the grant.
    const std::size_t before = Fake().Requests().size();
    EXPECT_THROW(client.FinishVerification(recovered, email, "mot de passe solide", mistyped, "PC", false),
                 CryptographicException);
    std::string lookAlike = code;
    // The letter O is outside the alphabet, so the code is refused as badly formed before any
    // decryption is tried; hence the different exception.
    lookAlike[0] = 'O';
    EXPECT_THROW(client.FinishVerification(recovered, email, "mot de passe solide", lookAlike, "PC", false),
                 FormatException);
    // The code is right but the address is not: the address takes part in the unwrapping, so the
    // wrapped key does not open.
    EXPECT_THROW(client.FinishVerification(recovered, "autre@example.test", "mot de passe solide", code, "PC", false),
                 CryptographicException);
    EXPECT_EQ(Fake().Requests().size(), before);

    // The same verified mail still works after the failed attempts. Key and space are those of the
    // account, while the token is new, because it belongs to the device.
    const DeviceIdentity restored = client.FinishVerification(recovered, email, "mot de passe solide", code, "PC", false);
    EXPECT_EQ(restored.Key, created.Key);
    EXPECT_EQ(restored.Space, created.Space);
    EXPECT_NE(restored.Token, created.Token);
    const nlohmann::json recovery = BodyOf(Last("/v2/verification/finish"));
    // The service already holds the wrapped key, so recovery sends null for it and shows knowledge
    // of the key through the unchanged proof.
    EXPECT_TRUE(recovery["wrapped"].is_null());
    EXPECT_EQ(recovery["proof"], proof);

    // A forgotten password is replaced only when asked to.
    const auto grant = [&] {
        // Runs a fresh round of mail and code for each attempt below, since the earlier grant has
        // already been used to finish.
        const MailChallenge next = client.StartVerification(email, true);
        return client.CheckVerification(next, CodeFor(email));
    };
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.FinishVerification(grant(), email, "un autre mot de passe", code, "iPad", false); })
                  .StatusCode(),
              403);
    // Only the last argument differs from the refused call: with true the new password replaces
    // the old one, and the vault key is still the same.
    EXPECT_EQ(client.FinishVerification(grant(), email, "un autre mot de passe", code, "iPad", true).Key, created.Key);

    const auto devices = CloudDevice(CloudServer::Local, restored, Fake().Port()).Membership();
    // Mac, PC and the iPad that finished with the reset. The refused iPad attempt must not leave a
    // fourth device behind.
    EXPECT_EQ(devices.size(), 3u);
}

TEST(CloudVerification, RefusalsAndThrottling) {
    CloudDevice client = Anonymous();
    const MailChallenge challenge = client.StartVerification("refus@example.test", false);
    // A wrong code is the service's refusal and keeps its status, unlike a mistyped recovery code,
    // which the client notices by itself.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.CheckVerification(challenge, "000000x"); }).StatusCode(), 403);
    // Recovery of an address without an account gives 404, whereas a new account with an unknown
    // address is the normal case.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.StartVerification("inconnu@example.test", true); }).StatusCode(), 404);

    Fake().Script({{"path", "/v2/verification/start"}, {"status", 429}, {"headers", {{"Retry-After", "60"}}}});
    // Only a 429 on the start path means that the next mail has to wait, which is what the flag
    // tells the caller.
    const auto mailWait = Thrown<CloudThrottleException>([&] { client.StartVerification("a@example.test", false); });
    EXPECT_TRUE(mailWait.VerificationMail());
    EXPECT_EQ(mailWait.RetryAfterSeconds(), 60);
    Fake().Script({{"path", "/v2/verification/check"}, {"status", 429}});
    // The same status on the check path is an ordinary throttle, here even without a Retry-After
    // header.
    EXPECT_FALSE(Thrown<CloudThrottleException>([&] { client.CheckVerification(challenge, "1"); }).VerificationMail());
    Fake().Script({{"path", "/v2/verification/check"}, {"body", "null"}});
    EXPECT_THROW(client.CheckVerification(challenge, "1"), InvalidDataException);
}

TEST(CloudVerification, TheCallerCancels) {
    CloudDevice client = Anonymous();
    std::stop_source stopped;
    // The stop is requested before the call, so the client must look at the token before it sends;
    // the unchanged request count shows that it does.
    stopped.request_stop();
    const std::size_t before = Fake().Requests().size();
    EXPECT_THROW(client.StartVerification("a@example.test", false, stopped.get_token()), OperationCanceledException);
    EXPECT_EQ(Fake().Requests().size(), before);

    // The delay of 5 outlasts the 4 second bound checked below. The call can only pass by being
    // interrupted while it waits, not by receiving the answer.
    Fake().Script({{"path", "/v2/verification/start"}, {"delay", 5}, {"body", R"({"ticket":"t"})"}});
    std::stop_source later;
    // The stop must come from another thread, as this one is blocked in the call. The 200 ms give
    // the request time to get under way.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.StartVerification("a@example.test", false, later.get_token()), OperationCanceledException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // Destroying a thread that is still joinable ends the process. The checks above are EXPECT and
    // not ASSERT, so a failure cannot return from the test before this join.
    stopper.join();
    // The client itself is still usable.
    EXPECT_NO_THROW(client.CheckReady());
}

}  // namespace
}  // namespace tarnwick
