#pragma once
// What the store benchmarks share: a fresh encrypted profile database under a random key, without the
// key store, and the median time of five rounds.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "support/FreshProfile.h"

namespace tarnwick::bench {

template <class F>
double MedianMs(F&& run) {
    std::vector<double> rounds;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

// Contacts (even numbers, ids "c<n>") and events (odd numbers, "uid-<n>@example.test") of a few
// hundred characters each, as a real profile's, written in one transaction.
inline void FillObjects(AccountCache& store, int objects) {
    SqliteConnection c = store.Open();
    SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
    SqliteStatement contact = c.Prepare("INSERT INTO contacts(id,card,favorite) VALUES($id,$card,0)");
    SqliteStatement event = c.Prepare("INSERT INTO local_events(uid,content,calendar) VALUES($id,$body,-1)");
    for (int i = 0; i < objects; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0) {
            contact.Bind("$id", "c" + n)
                .Bind("$card", R"({"Fields":{"FN":"Élise Durand )" + n + R"(","EMAIL":"elise+)" + n +
                                   R"(@example.test","NOTE":"Réunion à 10 h, apporter le dossier « fournisseurs »"},"Url":null})")
                .Run();
            contact.Reset();
        } else {
            event.Bind("$id", "uid-" + n + "@example.test")
                .Bind("$body", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:uid-" + n +
                                   "@example.test\r\nSUMMARY:Déjeuner d’équipe " + n +
                                   "\r\nDTSTART:20260105T120000Z\r\nDTEND:20260105T130000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                .Run();
            event.Reset();
        }
    }
    t.Commit();
}

inline ConnectionDescription FreshDatabase(const TempDirectory& dir) {
    return testing::FreshProfileDatabase(dir.path());
}

}  // namespace tarnwick::bench
