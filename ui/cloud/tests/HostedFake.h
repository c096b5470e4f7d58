#pragma once
// The fake sync service as the hosted service of the whole test program (TLS with the fake's test CA,
// reached through the hosted host setting), and device states to store.
#include <string>

#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/DeviceState.h"
#include "cloud/tests/FakeSyncService.h"
#include "signin/ProviderHttp.h"

namespace tarnwick::cloud_test {

struct HostedFake {
    FakeSyncService fake{/*tls=*/true};
    std::string host = fake.Host();
    ScopedEnv setting{"TARNWICK_CLOUD_HOST", host.c_str()};
    HostedFake() { ProviderHttp::TrustForTests(TestCertificates::Get().Ca()); }
    static HostedFake& Get() {
        static HostedFake hosted;
        return hosted;
    }
};

// A client of the hosted fake for a device of the test (anonymous without an identity).
inline CloudDevice HostedClient(const std::optional<DeviceIdentity>& identity) {
    return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
}

// A registered device of that server, without base address (as a state from before they were kept).
inline DeviceState StoredState(CloudServer server = CloudServer::Hosted, std::string id = "device-1") {
    DeviceState s;
    s.Identity = DeviceIdentity{"space-1", std::move(id), "Élise", SecretBytes(RandomBytes(32)),
                                SecretBytes(RandomBytes(32)), server};
    s.Automatic = true;
    s.Revision = 3;
    s.Baseline = CloudAppearance{true, false, true, 2};
    return s;
}

// A device of the vault in complete mode with automatic sync, as a paired profile keeps it.
inline DeviceState CompleteMode(DeviceIdentity identity) {
    DeviceState s;
    s.Identity = std::move(identity);
    s.Automatic = true;
    s.CompleteBackup = true;
    s.Parts = SyncParts::Default;
    return s;
}

}  // namespace tarnwick::cloud_test
