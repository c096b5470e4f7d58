// The cloud device controller without a window: its device state files under a private keyring, and its
// runner against the fake sync service as the hosted service (TLS, test CA), scripted to fail each way
// the failure table knows, with a clock the test moves.
#include <gtest/gtest.h>

#include <QLabel>
#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "base/ReleaseChannel.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "diagnostics/DiagnosticLog.h"
#include "replication/VaultConflictException.h"
#include "shell/Background.h"
#include "shell/tests/TestApp.h"
#include "signin/ProviderHttp.h"
#include "support/KeyringPeer.h"

// Drives InboxCloud through a Harness whose window callbacks mostly record what the controller
// asks for. The first tests store a device state, load it and compare the file, the memory and the
// counters. The later ones hand operations to RunCloud and wait until CloudBusy falls. An
// operation ends by calling its CloudDone, with a null pointer for success or with an exception
// that the runner turns into a sentence and, unless the device is revoked, a pause and a due sync.
// The fake service and the trusted CA are shared by the whole program, so tests that script or
// count requests reset the fake first.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using cloud_test::StoredState;
using Clock = InboxCloud::Clock;
using std::chrono::seconds;

// The callbacks capture this, so a Harness stays where it was built. The counters and the clock
// are declared before the controller and so outlive it, which lets it still call back while it is
// being destroyed.
struct Harness {
    TempDirectory dir{"Tarnwick-cloud-"};
    std::vector<std::string> notices, events;
    int draws = 0, filesReset = 0, selectionsCleared = 0, page = 11;
    // A fixed start makes the pause arithmetic exact: no time passes on this clock while an
    // operation runs, so a pause of 15 reads as 15 and not as 14 after the cut to whole seconds.
    Clock::time_point clock = Clock::time_point(std::chrono::sys_days(std::chrono::year(2027) / 1 / 1));
    std::unique_ptr<InboxCloud> cloud;
    QObject context;  // goes before the controller, so no late answer reaches it

    explicit Harness(std::vector<std::string> args = {}) {
        // The application object and the hosted fake come before the controller. The first
        // HostedFake::Get sets the host setting and the trusted CA, which have to be in place
        // before anything asks for the hosted address.
        App();
        HostedFake::Get();
        CloudWindow w;
        w.context = &context;
        w.profileDirectory = dir.path();
        w.arguments = std::move(args);
        w.language = [] { return 0; };
        w.notify = [this](const std::string& text, bool, std::source_location) { notices.push_back(text); };
        // Event name and calling member are joined into one string so a test can compare both at
        // once: "cloud RunCloud" for a button's run, "cloud.auto RunCloud" for an automatic one.
        w.diagnostic = [this](std::string_view event, std::exception_ptr, std::source_location caller) {
            events.push_back(std::string(event) + " " + DiagnosticLog::MemberName(caller));
        };
        w.page = [this] { return page; };
        w.draw = [this] { ++draws; };
        w.resetFiles = [this] { ++filesReset; };
        w.clearAccountSelection = [this] { ++selectionsCleared; };
        w.cloudStatus = [] { return std::string("Synchronisé"); };
        cloud = std::make_unique<InboxCloud>(std::move(w));
        cloud->now = [this] { return clock; };
    }
    fs::path Hosted() const { return dir.path() / DeviceStore::kHostedFile; }
    // Runs the operation and waits for the runner to end.
    bool Run(CloudOperation operation, bool automatic = false) {
        cloud->RunCloud(std::move(operation), automatic);
        // An operation that answers inside the call has already left CloudBusy false here; one
        // that goes through the pool needs the wait. A false result means the runner was still
        // busy at the limit, so callers assert it before reading any outcome.
        return WaitUntil([this] { return !cloud->CloudBusy; }, 20'000);
    }
    // The failure as an operation.
    static CloudOperation Failing(std::exception_ptr failure) {
        // Answers inside the call, without pool or network, so a test can feed the runner an exact
        // exception type that needs no request to provoke it.
        return [failure](CloudDone done) { done(failure); };
    }
    // One request of the hosted service with the current device's identity (none without one); a status
    // that is not success fails with it (429: the throttling failure).
    CloudOperation Fetch(std::string method, std::string path, std::chrono::milliseconds limit = {}) {
        // The path is relative to the service's base address: "devices" here is the request the
        // fake sees, and is scripted for, as /v2/devices.
        return [this, method, path, limit](CloudDone done) {
            std::optional<DeviceIdentity> identity;
            // Read when the operation starts, not when Fetch is called, so a device saved in
            // between counts. The copy is taken on the test's thread because the work below runs
            // on the pool and must not touch the controller.
            if (cloud->CurrentDevice) identity = cloud->CurrentDevice->Identity;
            RunInBackground<bool>(
                &context,
                [identity, method, path, limit] {
                    CloudDevice client(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
                    const HttpAnswer answer = client.Send(method, path, {}, {}, {}, limit);
                    if (!answer.Success()) throw CloudHttpException(answer.Status);
                    return true;
                },
                [done](bool) { done(nullptr); }, done);
        };
    }
    // A call of the client without identity on the pool.
    CloudOperation Anonymous(std::function<void(CloudDevice&)> call) {
        return [this, call](CloudDone done) {
            RunInBackground<bool>(
                &context,
                [call] {
                    // The client lives and dies on the pool thread. Whatever call writes through
                    // its captures is meant to be read only after Run has returned.
                    CloudDevice client(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort);
                    call(client);
                    return true;
                },
                [done](bool) { done(nullptr); }, done);
        };
    }
    long Paused() const {
        // min() marks "no pause". It has to be sorted out before the subtraction, which would
        // overflow for a clock in 2027.
        if (cloud->PausedUntil == Clock::time_point::min()) return -1;
        return std::chrono::duration_cast<seconds>(cloud->PausedUntil - clock).count();
    }
};

// Builds one script entry for the fake. The default extra is a JSON null and is skipped, since
// update accepts only an object; a key in extra replaces a basic one of the same name.
nlohmann::json Answer(const std::string& method, const std::string& path, int status, nlohmann::json extra = {}) {
    nlohmann::json script{{"method", method}, {"path", path}, {"status", status}};
    if (extra.is_object()) script.update(extra);
    return script;
}

// ---- Device state and start

TEST(CloudController, AStateWithoutBaseAddressIsRewrittenOnceAndLoaded) {
    Harness h;
    DeviceState old = StoredState();
    DeviceStore::Save(h.Hosted(), old);
    // StoredState leaves the address out. Checking that the file really lacks it shows that the
    // address found further down was put there by LoadServer.
    ASSERT_FALSE(DeviceStore::Load(h.Hosted())->BaseAddress);

    h.cloud->LoadServer(CloudServer::Hosted, false);
    const std::string hosted = CloudDevice::Address(CloudServer::Hosted, 0);
    ASSERT_TRUE(h.cloud->CurrentDevice);
    EXPECT_EQ(h.cloud->CurrentDevice->BaseAddress, hosted);
    EXPECT_EQ(h.cloud->CurrentDevice->Identity->Id, "device-1");
    EXPECT_TRUE(h.cloud->CurrentDevice->Automatic);
    EXPECT_EQ(DeviceStore::Load(h.Hosted())->BaseAddress, hosted);
    EXPECT_FALSE(h.cloud->OtherServer || h.cloud->IdentityUnreadable);

    // Loaded again, the file is left as it is: its protected bytes would differ after any rewrite.
    const std::string bytes = ReadAllText(h.Hosted());
    h.cloud->LoadServer(CloudServer::Hosted, false);
    EXPECT_EQ(ReadAllText(h.Hosted()), bytes);
    EXPECT_TRUE(h.cloud->CurrentDevice);
}

TEST(CloudController, AStateOfAnotherServerOrAddressIsLeftUntouched) {
    DeviceState local = StoredState(CloudServer::Local);
    DeviceState elsewhere = StoredState();
    elsewhere.BaseAddress = "https://sync.elsewhere.test/v2/";
    // Both states sit in the hosted file but belong elsewhere, the first by the server kind in its
    // identity, the second by its base address. Each gets a fresh Harness, so no flag or file
    // carries over. This case is kept apart from a failure: no notice, and the unreadable flag
    // stays off.
    for (const DeviceState& stored : {local, elsewhere}) {
        Harness h;
        DeviceStore::Save(h.Hosted(), stored);
        const std::string bytes = ReadAllText(h.Hosted());
        h.cloud->LoadServer(CloudServer::Hosted, false);
        EXPECT_TRUE(h.cloud->OtherServer);
        EXPECT_FALSE(h.cloud->CurrentDevice);
        EXPECT_FALSE(h.cloud->IdentityUnreadable);
        EXPECT_EQ(ReadAllText(h.Hosted()), bytes);
        EXPECT_TRUE(h.notices.empty());
    }
}

TEST(CloudController, AnUnreadableFileIsSaidOnce) {
    Harness h;
    // Written as raw text instead of through DeviceStore::Save, so the file exists but cannot be
    // opened as a state. That is what separates an unreadable identity from a device that was not
    // set up yet.
    WriteAllText(h.Hosted(), "TWK-LOCAL-1:not a protected blob");
    h.cloud->LoadServer(CloudServer::Hosted, false);
    EXPECT_TRUE(h.cloud->IdentityUnreadable);
    EXPECT_FALSE(h.cloud->CurrentDevice);
    const std::vector<std::string> said{
        "Identité Cloud illisible. Vérifiez le coffre de cet appareil et le serveur sélectionné."};
    EXPECT_EQ(h.notices, said);
    EXPECT_EQ(h.cloud->cloudFailure(), said[0]);
    // The same failure again (an automatic run meeting it) is not announced a second time.
    h.cloud->CloudError(*h.cloud->FailureText, std::nullopt, std::nullopt);
    EXPECT_EQ(h.notices.size(), 1u);
}

TEST(CloudController, ForgettingSavesWithoutBaselineAndAutomaticOff) {
    Harness h;
    // The second argument asks for forgetting: the baseline goes and automatic sync is turned off,
    // while the revision stays at 3. In an empty directory there is nothing to forget, and no file
    // may appear.
    h.cloud->LoadServer(CloudServer::Hosted, true);
    EXPECT_FALSE(fs::exists(h.Hosted())) << "without a stored state nothing is written";

    DeviceStore::Save(h.Hosted(), StoredState());
    h.cloud->LoadServer(CloudServer::Hosted, true);
    const auto saved = DeviceStore::Load(h.Hosted());
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->Baseline);
    EXPECT_FALSE(saved->Automatic);
    EXPECT_EQ(saved->Revision, 3);
    EXPECT_EQ(h.cloud->CurrentDevice, saved);
}

TEST(CloudController, ANewIdentityResetsTheFilesViewAndTheSelection) {
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    // Taken after LoadServer, which may reset the view by itself, so the differences below come
    // from SaveDevice alone.
    const int files = h.filesReset, selections = h.selectionsCleared;
    h.cloud->SaveDevice(StoredState());
    EXPECT_EQ(h.filesReset, files + 1);
    EXPECT_EQ(h.selectionsCleared, selections + 1);

    // Copied from the current state, because a second StoredState() would draw new random keys and
    // would no longer be the same identity with just another revision.
    DeviceState same = *h.cloud->CurrentDevice;
    same.Revision = 9;
    h.cloud->SaveDevice(same);
    EXPECT_EQ(h.filesReset, files + 1) << "the same identity keeps the files view";
    EXPECT_EQ(h.selectionsCleared, selections + 1);
    EXPECT_EQ(DeviceStore::Load(h.Hosted())->Revision, 9);

    h.cloud->SaveDevice(StoredState(CloudServer::Hosted, "device-2"));
    EXPECT_EQ(h.filesReset, files + 2);
    EXPECT_EQ(h.selectionsCleared, selections + 2);

    // Another server's state is refused before anything is written.
    const std::string bytes = ReadAllText(h.Hosted());
    EXPECT_THROW(h.cloud->SaveDevice(StoredState(CloudServer::Local)), InvalidOperationException);
    EXPECT_EQ(ReadAllText(h.Hosted()), bytes);
    EXPECT_EQ(h.cloud->CurrentDevice->Identity->Id, "device-2");
}

TEST(CloudController, TestAndDemonstrationSwitchesLeaveItUnstarted) {
    struct Case {
        std::vector<std::string> args;
        bool starts;
    };
    // The switches are compared as whole arguments at any position: "--preview" after "--dark"
    // still counts, while "--previews" and "x--preview" merely contain the word and let the
    // controller start.
    const std::vector<Case> cases{
        {{"--cloud-test"}, false},    {{"--onboarding-test"}, false}, {{"--probe"}, false},
        {{"--gallery"}, false},       {{"--dark", "--preview"}, false}, {{"--previews"}, true},
        {{"x--preview"}, true},       {{}, true},
    };
    for (const Case& c : cases) {
        Harness h(c.args);
        h.cloud->StartCloud();
        // Called twice on purpose: a repeated start has to leave the same result as a single one.
        h.cloud->StartCloud();
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(h.cloud->CloudStarted, c.starts) << label;
        EXPECT_EQ(h.cloud->Hosted(), c.starts) << label;
    }
    // Even unstarted, the controller has to answer for its file and its device name. The test
    // switch gives a fixed name, while a controller without arguments gives the general one.
    Harness test({"--cloud-test"});
    test.cloud->StartCloud();
    EXPECT_EQ(test.cloud->DevicePath().filename(), "cloud-device.dat");
    EXPECT_EQ(test.cloud->deviceName(), "PC de test");
    EXPECT_EQ(Harness().cloud->deviceName(), "Mon appareil");
}

// ---- The runner

TEST(CloudRunner, EachFailureGivesItsSentenceAndPause) {
    const HostedFake& hosted = HostedFake::Get();
    const std::string host = hosted.host;
    const std::string lost =
        "Connexion Cloud interrompue. Vos modifications restent sur cet appareil et seront synchronisées à la "
        "reconnexion.";
    const std::string unavailable = host + " est indisponible. Vos données restent sur cet appareil.";
    // One line of the failure table. The operation is a function of the Harness because each row
    // gets its own, made only inside the loop. device says whether a device is stored first, and
    // the single row that sets it is also the one that ends revoked.
    struct Row {
        std::string name;
        std::vector<nlohmann::json> scripts;
        std::function<CloudOperation(Harness&)> operation;
        std::string sentence;
        long pause;  // seconds from now, -1 for none
        bool device = false;
    };
    const auto fetch = [](std::string method, std::string path, std::chrono::milliseconds limit = {}) {
        return [=](Harness& h) { return h.Fetch(method, path, limit); };
    };
    const auto failing = [](auto failure) {
        return [failure](Harness&) { return Harness::Failing(std::make_exception_ptr(failure)); };
    };
    // The same status can mean different things. A 401 on the readiness probe is refused access
    // with 300 s, on a request without a device a bad code with 15 s, and with a device a
    // revocation without pause. A 403 is closed registration only for the account request. A
    // Retry-After of 7 is raised to 30, in the pause and in the sentence. The dropped answer is
    // scripted for two requests, so a repeated request would be dropped as well.
    const std::vector<Row> rows{
        {"1 registration closed", {Answer("POST", "/v2/accounts", 403, {{"body", "{}"}})},
         [](Harness& h) { return h.Anonymous([](CloudDevice& c) { c.Register("Élise", "Mon appareil"); }); },
         "Les inscriptions Cloud sont fermées.", 15},
        {"2 507", {Answer("GET", "/v2/devices", 507)}, fetch("GET", "devices"),
         "Espace Cloud insuffisant. Vos données locales sont conservées.", 300},
        {"3 403", {Answer("GET", "/v2/devices", 403)}, fetch("GET", "devices"),
         "Accès au service Cloud refusé. Vos données restent sur cet appareil.", 300},
        {"3 readiness 401", {Answer("GET", "/v2/ready", 401)},
         [](Harness& h) { return [&h](CloudDone done) { h.cloud->EnsureCloud(done); }; },
         "Accès au service Cloud refusé. Vos données restent sur cet appareil.", 300},
        {"4 426", {Answer("GET", "/v2/devices", 426)}, fetch("GET", "devices"),
         "Mettez Tarnwick à jour pour lire ce coffre. Les données locales sont conservées.", 900},
        {"5 413", {Answer("GET", "/v2/devices", 413)}, fetch("GET", "devices"),
         "Coffre trop volumineux. Données locales conservées.", 300},
        {"6 429", {Answer("GET", "/v2/devices", 429, {{"headers", {{"Retry-After", "7"}}}})}, fetch("GET", "devices"),
         "Trop de demandes. Réessayez dans 30 s.", 30},
        {"8 401 with a device", {Answer("GET", "/v2/devices", 401)}, fetch("GET", "devices"),
         "Appareil révoqué. La synchronisation est arrêtée.", -1, true},
        {"8 401 without a device", {Answer("GET", "/v2/devices", 401)}, fetch("GET", "devices"),
         "Code invalide, expiré, déjà utilisé ou compte suspendu.", 15},
        {"9 vault conflict", {}, failing(VaultConflictException("contact")),
         "Deux versions de un contact. Synchronisation interrompue, les deux versions sont conservées.", 60},
        {"9 vault conflict of another kind", {}, failing(VaultConflictException("folder")),
         "Deux versions de un réglage. Synchronisation interrompue, les deux versions sont conservées.", 60},
        {"10 dropped connection", {Answer("GET", "/v2/devices", 200, {{"drop", true}, {"times", 2}})}, fetch("GET", "devices"), lost, 15},
        {"10 stall past the time limit", {Answer("GET", "/v2/devices", 200, {{"delay", 2}})},
         fetch("GET", "devices", std::chrono::milliseconds(300)), lost, 15},
        {"11 format", {}, [](Harness& h) { return h.Anonymous([](CloudDevice& c) { c.Join("not hex", "Mon appareil"); }); },
         "Vérifiez le code d’association.", 15},
        {"12 cryptographic", {}, failing(CryptographicException()),
         "Clé incorrecte ou données altérées. Aucun réglage appliqué.", 15},
        {"13 invalid data", {}, failing(InvalidDataException("Identité Cloud invalide.")),
         "Réglages incompatibles. Vérifiez la taille, les signatures et les chemins locaux.", 15},
        {"14 500", {Answer("GET", "/v2/devices", 500)}, fetch("GET", "devices"), unavailable, 15},
        {"14 404", {Answer("GET", "/v2/devices", 404)}, fetch("GET", "devices"), unavailable, 15},
        {"14 409", {Answer("GET", "/v2/devices", 409)}, fetch("GET", "devices"), unavailable, 15},
        {"14 a cancellation", {}, failing(OperationCanceledException()), unavailable, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fake outlives the row. Without the reset, a script that an earlier row did not use
        // up could answer this row's request.
        hosted.fake.Reset();
        for (const auto& script : row.scripts) hosted.fake.Script(script);
        Harness h;
        // The server kind has to be chosen before SaveDevice, which refuses a state of another
        // server than the selected one.
        h.cloud->LoadServer(CloudServer::Hosted, false);
        if (row.device) h.cloud->SaveDevice(StoredState());
        ASSERT_TRUE(h.Run(row.operation(h)));
        EXPECT_EQ(h.cloud->cloudFailure(), row.sentence);
        // Compared as a whole list, so a second notice for the same failure would fail the row as
        // much as a wrong sentence.
        EXPECT_EQ(h.notices, std::vector<std::string>{row.sentence});
        EXPECT_EQ(h.Paused(), row.pause);
        EXPECT_EQ(h.events, std::vector<std::string>{"cloud RunCloud"});
        EXPECT_EQ(h.cloud->DeviceRevoked, row.device);
        // A failure leaves the sync due, so that it is tried again after the pause; only the
        // revoked device has nothing left to try.
        EXPECT_EQ(h.cloud->SyncDue, !row.device);
    }
}

TEST(CloudRunner, ATlsFailureNamesTheHost) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    // Without the test CA the fake's certificate cannot be verified.
    ProviderHttp::TrustForTests({});
    const bool ran = h.Run(h.Fetch("GET", "devices"));
    // Trust is global to the test program, so it is restored before the assertion: ASSERT_TRUE
    // returns from the test on failure, and the tests after it would then run without the CA.
    ProviderHttp::TrustForTests(cloud_test::TestCertificates::Get().Ca());
    ASSERT_TRUE(ran);
    EXPECT_EQ(h.cloud->cloudFailure(), "Impossible de vérifier la connexion HTTPS à " + hosted.host + ".");
    EXPECT_EQ(h.Paused(), 15);
    EXPECT_TRUE(hosted.fake.Requests().empty()) << "refused in the handshake";
}

TEST(CloudRunner, ARevokedDeviceStopsAutomaticWorkForGood) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    hosted.fake.Script(Answer("GET", "/v2/devices", 401));
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    h.cloud->SaveDevice(StoredState());
    // Shows that automatic work was possible before the 401, so that the refusal an hour later is
    // the effect of the revocation and not of a missing condition.
    ASSERT_TRUE(h.cloud->AutomaticDue());
    const int files = h.filesReset;
    ASSERT_TRUE(h.Run(h.Fetch("GET", "devices"), true));
    EXPECT_EQ(h.events, std::vector<std::string>{"cloud.auto RunCloud"});
    EXPECT_TRUE(h.cloud->DeviceRevoked);
    EXPECT_FALSE(h.cloud->SyncDue);
    EXPECT_EQ(h.filesReset, files + 1);
    // Read from the disk as well as from memory: with automatic sync off in the file, a restart
    // does not take up the work of the revoked device again.
    EXPECT_FALSE(DeviceStore::Load(h.Hosted())->Automatic);
    EXPECT_FALSE(h.cloud->CurrentDevice->Automatic);
    // An hour is longer than any pause of the failure table, so a mere pause would have ended by
    // now.
    h.clock += std::chrono::hours(1);
    EXPECT_FALSE(h.cloud->AutomaticDue());
    // A further failure while revoked sets no pause and no due sync either.
    ASSERT_TRUE(h.Run(Harness::Failing(std::make_exception_ptr(TimeoutException())), true));
    EXPECT_FALSE(h.cloud->SyncDue);
    EXPECT_EQ(h.Paused(), -1);
}

TEST(CloudRunner, RepeatedFailuresPauseLongerEachTimeAndNeverExtendARunningPause) {
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    const auto lostConnection = Harness::Failing(std::make_exception_ptr(HttpRequestException("", 0, "ConnectionError", nullptr)));
    // In the first round the pause is 15 and the next length becomes 30. At second 14 another
    // failure changes neither. At second 15 the pause is over, so the next failure gives 30, then
    // 60, and leaves 120 as the next length.
    for (const long expected : {15L, 30L, 60L}) {
        ASSERT_TRUE(h.Run(lostConnection, true));
        EXPECT_EQ(h.Paused(), expected);
        // Inside the pause another failure leaves it and the next length as they are.
        const auto until = h.cloud->PausedUntil;
        const int next = h.cloud->BackoffSeconds;
        // One second before the end is the last whole second inside the pause, where a runner that
        // started a new pause would visibly move PausedUntil.
        h.clock += seconds(expected - 1);
        ASSERT_TRUE(h.Run(lostConnection, true));
        EXPECT_EQ(h.cloud->PausedUntil, until);
        EXPECT_EQ(h.cloud->BackoffSeconds, next);
        h.clock = until;
    }
    EXPECT_EQ(h.notices.size(), 1u) << "the same sentence is announced once";
    EXPECT_EQ(h.cloud->BackoffSeconds, 120);

    // A success clears the failure and the back-off.
    ASSERT_TRUE(h.Run([](CloudDone done) { done(nullptr); }, true));
    EXPECT_FALSE(h.cloud->cloudFailure());
    EXPECT_EQ(h.cloud->BackoffSeconds, 15);
    EXPECT_EQ(h.Paused(), -1);
}

TEST(CloudRunner, ARetryAfterLongerThanTheCapPausesForIt) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    // Six rounds are enough for a length that doubles from 15 to meet its cap and stay there: 30,
    // 60, 120, 240, 300, 300. The cap holds for the runner's own length only; the 500 s the
    // service asks for are kept in full in every round.
    for (int i = 0; i < 6; ++i) {
        hosted.fake.Script(Answer("GET", "/v2/devices", 429, {{"headers", {{"Retry-After", "500"}}}}));
        ASSERT_TRUE(h.Run(h.Fetch("GET", "devices"), true));
        EXPECT_EQ(h.Paused(), 500);
        EXPECT_LE(h.cloud->BackoffSeconds, 300);
        // Moves to the end of the pause; inside it, the next failure would leave PausedUntil alone
        // and Paused() would shrink instead of reading 500 again.
        h.clock = h.cloud->PausedUntil;
    }
    EXPECT_EQ(h.cloud->BackoffSeconds, 300);
    EXPECT_EQ(h.cloud->cloudFailure(), "Trop de demandes. Réessayez dans 500 s.");
    EXPECT_EQ(h.notices.size(), 1u);
}

TEST(CloudRunner, OneOperationAtATimeAndACallMeanwhileIsLost) {
    Harness h;
    std::vector<CloudDone> held;
    int started = 0;
    // Keeps the completion instead of calling it, so the operation stays open for as long as the
    // test wants.
    const CloudOperation hold = [&](CloudDone done) {
        ++started;
        held.push_back(std::move(done));
    };
    h.cloud->RunCloud(hold, false);
    h.cloud->RunCloud(hold, false);
    h.cloud->RunCloud(hold, true);
    // Neither a button's run nor an automatic one gets in while the first is open. They are not
    // queued either: a queued call would have started at held[0], and the last count would be
    // above 2.
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(h.cloud->CloudBusy);
    held[0](nullptr);
    EXPECT_FALSE(h.cloud->CloudBusy);
    h.cloud->RunCloud(hold, false);
    EXPECT_EQ(started, 2);
}

TEST(CloudRunner, AnUnchangedAutomaticRunOnTheCloudPageOnlyRewritesTheStatusLine) {
    Harness h;
    h.page = InboxCloud::kCloudPage;
    QWidget page;
    auto* status = new QLabel("Ancien", &page);
    page.show();
    // The controller is given a real widget and label in place of the window's own. The label has
    // to be shown, since the in-place rewrite depends on its visibility.
    h.cloud->ContentStack = &page;
    h.cloud->StatusLine = status;
    bool disabledMeanwhile = false;
    const CloudOperation check = [&](CloudDone done) {
        // Sampled inside the operation, the only moment at which the disabled page can be seen; by
        // the time Run returns it is enabled again.
        disabledMeanwhile = !page.isEnabled();
        done(nullptr);
    };

    ASSERT_TRUE(h.Run(check, true));
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(h.draws, 0);
    EXPECT_EQ(status->text(), "Synchronisé");

    ASSERT_TRUE(h.Run(check, false));
    EXPECT_FALSE(disabledMeanwhile) << "a button's run redraws instead";
    EXPECT_EQ(h.draws, 2) << "busy, then done";

    // Something visible changed: the automatic run redraws.
    ASSERT_TRUE(h.Run([&](CloudDone done) {
        // The operation itself changes something the page shows. The counter goes from 2 to 3 and
        // not to 4: an automatic run draws once, at its end, where a button's run also draws its
        // busy state.
        h.cloud->KnownRevision = 4;
        done(nullptr);
    }, true));
    EXPECT_EQ(h.draws, 3);
    // A hidden status line cannot be rewritten in place.
    status->hide();
    ASSERT_TRUE(h.Run(check, true));
    EXPECT_EQ(h.draws, 4);
}

TEST(CloudRunner, TheAboutPageIsRedrawnOnlyWhenWhatItShowsChanged) {
    Harness h;
    h.page = InboxCloud::kAboutPage;
    ASSERT_TRUE(h.Run([](CloudDone done) { done(nullptr); }, true));
    EXPECT_EQ(h.draws, 0);
    ASSERT_TRUE(h.Run([&](CloudDone done) {
        // The device list is among the things this page shows, so one more entry is enough for a
        // redraw, while the unchanged run before it left the counter at 0.
        h.cloud->DeviceList.push_back(DeviceInfo{"d2", "Portable"});
        done(nullptr);
    }, true));
    EXPECT_EQ(h.draws, 1);
}

TEST(CloudRunner, EnsureCloudOnTheLocalKindFailsAtOnce) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    Harness h;
    h.cloud->LoadServer(CloudServer::Local, false);
    std::exception_ptr failure;
    // Called outside the runner to show that the answer comes before EnsureCloud returns: failure
    // is read on the next line with no event loop in between. The same call through the runner
    // then shows the sentence.
    h.cloud->EnsureCloud([&](std::exception_ptr e) { failure = e; });
    ASSERT_TRUE(failure) << "without waiting";
    EXPECT_THROW(std::rethrow_exception(failure), PlatformNotSupportedException);
    ASSERT_TRUE(h.Run([&](CloudDone done) { h.cloud->EnsureCloud(done); }));
    EXPECT_EQ(h.cloud->cloudFailure(), "Service Cloud local indisponible. Les données locales sont conservées.");
    EXPECT_TRUE(hosted.fake.Requests().empty());

    // The hosted kind probes the service.
    h.cloud->LoadServer(CloudServer::Hosted, false);
    // The earlier failure must not stick: a successful probe clears the sentence, and exactly one
    // readiness request reaches the fake.
    ASSERT_TRUE(h.Run([&](CloudDone done) { h.cloud->EnsureCloud(done); }));
    EXPECT_FALSE(h.cloud->cloudFailure());
    EXPECT_EQ(cloud_test::Seen(hosted.fake, "GET", "/v2/ready").size(), 1u);
}

TEST(CloudRunner, ConnectDeviceJoinsWithThePairingCode) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    Harness h;
    h.cloud->LoadServer(CloudServer::Hosted, false);
    // A hosted account is made only by the wizard; blank names are refused; neither reaches the service.
    ASSERT_TRUE(h.Run([&](CloudDone done) { h.cloud->ConnectDevice(done); }));
    // Stays set for the rest of the test. Together with the name of two spaces it gets past the
    // first refusal and into the second, so the notices come in this order.
    h.cloud->JoinMode = true;
    h.cloud->DeviceNameChoice = "  ";
    ASSERT_TRUE(h.Run([&](CloudDone done) { h.cloud->ConnectDevice(done); }));
    EXPECT_EQ(h.notices, (std::vector<std::string>{"Utilisez l’assistant pour vérifier votre adresse.",
                                                  "Renseignez les noms du compte et de l’appareil."}));
    EXPECT_TRUE(hosted.fake.Requests().empty());

    // A first device of a new account invites this one.
    DeviceIdentity first;
    // Registers a separate device that this controller knows nothing about; only its identity is
    // kept, to invite with.
    h.Run(h.Anonymous([&](CloudDevice& c) { first = c.Register("Élise", "Bureau"); }));
    std::string code;
    h.Run([&](CloudDone done) {
        // The invitation is made by the first device's identity on the pool. Its code is stored by
        // the answer before done ends the operation, so it is there when Run returns.
        RunInBackground<std::string>(
            &h.context,
            [first] { return CloudDevice(CloudServer::Hosted, first, CloudDevice::kDefaultLocalPort).Invite(std::nullopt); },
            [&, done](std::string invite) {
                code = invite;
                done(nullptr);
            },
            done);
    });
    ASSERT_FALSE(code.empty());
    h.cloud->DeviceNameChoice = "Portable";
    // The code is typed in only now, after the invitation exists. It is cleared once the device
    // has joined, so a used code does not remain in the field.
    h.cloud->PairingCodeInput = code;
    ASSERT_TRUE(h.Run([&](CloudDone done) { h.cloud->ConnectDevice(done); }));
    // The dereference of an empty optional is harmless here: the streamed message is evaluated
    // only when the expectation fails, and then there is a sentence.
    EXPECT_FALSE(h.cloud->cloudFailure()) << *h.cloud->cloudFailure();
    ASSERT_TRUE(h.cloud->CurrentDevice);
    EXPECT_EQ(h.cloud->CurrentDevice->Identity->Space, first.Space);
    EXPECT_TRUE(h.cloud->CurrentDevice->Automatic);
    EXPECT_EQ(h.cloud->CurrentDevice->Parts, SyncParts::Default);
    EXPECT_TRUE(h.cloud->PairingCodeInput.empty());
    EXPECT_EQ(DeviceStore::Load(h.Hosted()), h.cloud->CurrentDevice);
    EXPECT_EQ(h.notices.back(), "Appareil associé.");
}

}  // namespace
}  // namespace tarnwick
