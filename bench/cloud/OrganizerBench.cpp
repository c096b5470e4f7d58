// What indexing the organizer records of a large profile costs: the keyed id and tag of each of 40,000
// contacts and events (a few hundred characters, with French accents, as a real profile's) and the root
// over them, as every settings write and read of a detached vault does (target 400 ms). Prints
// "index_ms=<number>", the median of five rounds, and the record count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

constexpr int kRecords = 40'000;

TextMap Organizer() {
    TextMap records;
    for (int i = 0; i < kRecords; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            records[R"(["contact","carnet",")" + n + R"("])"] =
                R"({"FN":"Élise Durand )" + n + R"(","EMAIL":"elise+)" + n +
                R"(@example.test","TEL":"+33 1 23 45 67 89","ADR":"12 rue de l'Église, 75004 Paris","NOTE":"Réunion à 10 h <salle B>, café après."})";
        else
            records[R"(["event","agenda",")" + n + R"("])"] =
                R"({"SUMMARY":"Réunion d'équipe )" + n +
                R"(","DTSTART":"20270104T090000","DTEND":"20270104T100000","LOCATION":"Salle B, 3e étage","DESCRIPTION":"Ordre du jour : budget, congés d'été, déménagement."})";
    }
    records[R"(["pausedAccounts","1"])"] = R"({"Active":true})";
    return records;
}

int Run() {
    const DeviceIdentity identity{"space", "device", "bench", SecretBytes(RandomBytes(32)), SecretBytes(RandomBytes(32)),
                                  CloudServer::Local};
    const CloudDevice device(CloudServer::Local, identity, CloudDevice::kDefaultLocalPort);
    const TextMap records = Organizer();
    std::vector<double> rounds;
    std::size_t count = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const CloudDevice::OrganizerIndex index = device.IndexOrganizer(&records);
        const std::string root = CloudDevice::Root(index);
        rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        count = index.size() + (root.size() == 64 ? 0 : 1);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("index_records=%zu\n", count);
    std::printf("index_ms=%.1f\n", rounds[2]);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("organizer_bench", tarnwick::Run); }
