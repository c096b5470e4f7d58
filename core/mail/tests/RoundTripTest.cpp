// Round trips on the line: through a proxy that adds a delay each way, the commands a synchronisation
// sends while nothing it sent before is still unanswered are counted (each one waited a whole round
// trip). A folder costs at most 2 of them (a changed one read from the kept state 1, or 2 with
// arrivals; folders whose flags alone changed 1 for all of them in a row), a session (login, listing,
// INBOX, logout) a few.
#include <gtest/gtest.h>

#include "mail/FolderSync.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/MemoryStore.h"
#include "support/DelayProxy.h"

namespace tarnwick {
namespace {

using testing::DelayProxy;
using testing::MailPeers;
using testing::MemoryStore;

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate,
                                     {{"few@example.test", "secret"}, {"many@example.test", "secret"}});
    return peer;
}

// Each account has an INBOX of 350 messages (four chunks of new summaries) and its own folders of 120.
void Seed(const std::string& user, int folders) {
    testing::SeedMaildir(Server(), user, "INBOX", 350, "in");
    for (int f = 0; f < folders; ++f) testing::SeedMaildir(Server(), user, "Dossier" + std::to_string(f), 120, "f");
}

struct Waits {
    std::size_t First = 0, Whole = 0, Kept = 0;
    // From the kept state after another client's changes in every folder: flags only, then arrivals
    // with flags.
    std::size_t Flagged = 0, Arrived = 0;
    std::string Lines;  // the commands that waited, for a failure's message
};

std::size_t Taken(DelayProxy& proxy, std::string& lines) {
    const DelayProxy::Counts counts = proxy.Take();
    for (const std::string& line : counts.WaitedLines) lines += line + "\n";
    lines += "--\n";
    return counts.Waited;
}

// The waits of a first synchronisation, a no-change resync read whole (as on a server without
// CONDSTORE), one from the kept modification state and two after changes, each through the proxy.
Waits Measure(DelayProxy& proxy, const std::string& user, int folders) {
    Profile account = testing::PeerProfile(proxy.Port(), false);
    account.Address = account.Incoming.Login = account.Outgoing.Login = user;
    MailTransport transport(account, testing::PeerPasswords());
    MemoryStore store(account);
    Waits waits;
    proxy.Take();
    transport.SyncFolders(store, 0, store.Keys(0), {});
    waits.First = Taken(proxy, waits.Lines);
    store.Writes = 0;
    FolderSync(transport, FolderSync::Options{.ChangedSince = false}).SyncFolders(store, 0, store.Keys(0), {});
    waits.Whole = Taken(proxy, waits.Lines);
    // As the mail check runs it: the stored keys are the run's to read, and the kept state is asked
    // for in the listing (Dovecot has LIST-STATUS).
    transport.SyncFolders(store, 0, std::nullopt, {});
    waits.Kept = Taken(proxy, waits.Lines);
    EXPECT_EQ(store.Writes, 0) << user;

    std::vector<std::string> paths{"INBOX"};
    for (int f = 0; f < folders; ++f) paths.push_back("Dossier" + std::to_string(f));
    auto flags = [&](const char* verb, const char* uids) {
        for (const std::string& path : paths)
            ASSERT_EQ(Server().Doveadm({"flags", verb, "-u", user, "\\Flagged", "mailbox", path, "uid", uids}), 0);
    };
    flags("add", "1:30");
    transport.SyncFolders(store, 0, std::nullopt, {});
    waits.Flagged = Taken(proxy, waits.Lines);
    flags("remove", "1:*");
    for (const std::string& path : paths) testing::SeedMaildir(Server(), user, path, 3, "late");
    EXPECT_EQ(transport.SyncFolders(store, 0, std::nullopt, {}).Added, 3 * static_cast<int>(paths.size())) << user;
    waits.Arrived = Taken(proxy, waits.Lines);
    return waits;
}

TEST(RoundTrips, AFolderCostsAtMostTwoRoundTripsAndASessionAFew) {
    Seed("few@example.test", 1);
    Seed("many@example.test", 5);
    // 20 ms each way: a command sent right behind another is on the line long before the first answer
    // comes back, however loaded the machine.
    DelayProxy proxy(MailPeers::Get().Certificate, Server().ImapPort(), {.OneWay = std::chrono::milliseconds(20)});
    const Waits few = Measure(proxy, "few@example.test", 1);
    const Waits many = Measure(proxy, "many@example.test", 5);
    // Four folders more (each with new messages the first time, known ones after).
    EXPECT_LE(many.First - few.First, 2u * 4) << few.Lines << many.Lines;
    EXPECT_LE(many.Whole - few.Whole, 2u * 4) << few.Lines << many.Lines;
    // From the kept state, the listing tells which folders changed (none): the same few round trips
    // whatever the folder count (login, NAMESPACE, LIST with the STATUS values, LOGOUT).
    EXPECT_EQ(many.Kept, few.Kept) << few.Lines << many.Lines;
    EXPECT_LE(few.Kept, 4u) << few.Lines;
    // The session: greeting and login, NAMESPACE, LIST, the INBOX's EXAMINE with its search, its
    // summaries in one go (all four chunks on their way at once), LOGOUT; Trash, Junk, Sent, Drafts
    // and the one folder two each.
    EXPECT_LE(few.First, 6u + 2 * 5) << few.First;
    // A folder whose flags changed costs one round trip: its stored rows' flags go with the EXAMINE,
    // and the next such folder's commands go out before its answers are read, so a run of them waits
    // once. One with arrivals too costs one more, for their summaries. The folders that did not change
    // cost nothing, as the listing says so.
    EXPECT_LE(few.Flagged, few.Kept + 2) << few.Lines;
    EXPECT_EQ(many.Flagged, few.Flagged) << few.Lines << many.Lines;
    EXPECT_LE(few.Arrived, few.Kept + 2 * 2) << few.Lines;
    EXPECT_LE(many.Arrived - few.Arrived, 2u * 4) << few.Lines << many.Lines;
}

}  // namespace
}  // namespace tarnwick
