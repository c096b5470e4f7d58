// What sealing costs for settings blobs from a few records up to tens of mebibytes of records (the
// vault's largest Schema 2 blob is 64 MiB), split into JSON writing, compression and encryption, and
// what opening them costs. Record values are JSON texts with French accents, so the writer's escaping
// is part of the cost, as it is for real profiles.
#include <benchmark/benchmark.h>

#include "base/Random.h"
#include "cloud/CloudClient.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

CloudSettings Records(std::int64_t count) {
    CloudSettings s;
    s.Schema = 2;
    s.Accounts = std::vector<CloudAccount>{};
    s.Records = TextMap{};
    for (std::int64_t i = 0; i < count; ++i)
        (*s.Records)[R"(["contact","carnet",")" + std::to_string(i) + R"("])"] =
            R"({"FN":"Élise Durand )" + std::to_string(i) + R"(","EMAIL":"elise+)" + std::to_string(i) +
            R"(@example.test","NOTE":"Réunion à 10 h <salle B>"})";
    return s;
}

const Bytes kKey = RandomBytes(32);

void BM_Serialize(benchmark::State& state) {
    const CloudSettings s = Records(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = VaultJson::Serialize(s);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_Seal(benchmark::State& state) {
    const CloudSettings s = Records(state.range(0));
    const std::size_t json = VaultJson::Serialize(s).size();
    std::size_t sealed = 0;
    for (auto _ : state) {
        const CloudWrite write = CloudClient::Seal(s, 1, kKey);
        sealed = write.Payload.size();
        benchmark::DoNotOptimize(write.Payload.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(json) * state.iterations());
    state.counters["ratio"] = static_cast<double>(sealed) / static_cast<double>(json);
}

void BM_Unseal(benchmark::State& state) {
    const CloudSettings s = Records(state.range(0));
    const std::size_t json = VaultJson::Serialize(s).size();
    const CloudWrite write = CloudClient::Seal(s, 1, kKey);
    for (auto _ : state) {
        const CloudSettings opened = CloudClient::Unseal(write.Payload, 2, kKey);
        benchmark::DoNotOptimize(opened.Records->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(json) * state.iterations());
}

BENCHMARK(BM_Serialize)->Arg(100)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->Arg(100)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unseal)->Arg(100)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
