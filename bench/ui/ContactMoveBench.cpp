// Moving 1,000 local contacts into an empty CardDAV book on a loopback Radicale (TLS) through the
// window's contact job: the book listed once, then each card copied, read back and checked, and its
// local card put in the trash, one after the other; the book synchronised once at the end. Printed:
// cards per minute, and the REPORT requests Radicale's own log counts during the job (the destination
// is listed once per move, never once per row).
#include <QApplication>
#include <QDialog>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Files.h"
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactMove.h"
#include "contacts/InboxContacts.h"
#include "shell/Inbox.h"
#include "signin/ProviderHttp.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/BenchMain.h"
#include "support/KeyringPeer.h"
#include "support/RadicalePeer.h"
#include "support/TestCa.h"
#include "ui/EventLoop.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 1'000;
constexpr const char* kHost = "localhost";
constexpr const char* kUser = "alice@example.test";

std::string Card(int i) {
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + n + "\r\nFN:Fiche " + n + "\r\nN:" + n +
           ";Fiche;;;\r\nEMAIL:fiche" + n + "@example.test\r\nEND:VCARD\r\n";
}

// An empty book in Radicale's storage, as it keeps one.
void SeedBook(const testing::RadicalePeer& radicale) {
    const fs::path book = radicale.Root() / "collections" / "collection-root" / kUser / "book";
    fs::create_directories(book);
    std::ofstream(book / ".Radicale.props") << R"({"tag": "VADDRESSBOOK"})";
}

std::size_t InBook(const testing::RadicalePeer& radicale) {
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(radicale.Root() / "collections" / "collection-root" / kUser / "book"))
        if (entry.path().extension() == ".vcf") ++left;
    return left;
}

// One account whose mail servers answer nothing (its start-up check fails at once) and whose address
// book is the Radicale one, switched on; the user's own card is left out of the list.
void SeedProfile(const fs::path& profile) {
    fs::create_directories(profile);
    AccountCache store(profile);
    Profile account;
    account.Address = kUser;
    account.Incoming = Endpoint{kHost, 9, false, account.Address};
    account.Outgoing = Endpoint{kHost, 9, false, account.Address};
    account.Label = "alice";
    account.Color = "#0E7490";
    const AccountSecret secret(nullptr, nullptr, "secret", "secret");
    store.Save(account, nullptr);
    store.Save(account, &secret);
    store.SetDav(0, 0, true, std::nullopt);
    store.SetPreference("me_removed", 1);
    for (int i = 0; i < kCards; ++i) store.SaveLocalContact("c" + std::to_string(i), ContactCard::Parse(Card(i)), false);
}

std::vector<Person> BookRows(Inbox& window) {
    std::vector<Person> rows;
    for (const Person& person : window.Contacts().People())
        if (!person.Account) rows.push_back(person);
    return rows;
}

int Run() {
    const testing::TestCa authority;
    TempDirectory scratch{"Tarnwick-move-"};
    testing::RadicalePeer radicale({{kUser, "secret"}}, authority.Issue("radicale", {std::string("DNS:") + kHost}),
                                   scratch.path() / "radicale.log");
    SeedBook(radicale);
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    ProviderHttp::RouteForTests(kHost, 443, radicale.Port());
    const fs::path root = scratch.path() / "root";
    SeedProfile(root / "mail");
    ConnectionPool::ClearAll();

    int code = 0;
    {
        Inbox window({}, root, root);
        window.resize(1360, 900);
        window.show();
        const bool listed = bench::Spin([&] {
            if (!window.StartFeature().StartFinished() || !window.StoreBound()) return false;
            const auto state = window.Services().Sources().State(0, organizer::kBooks);
            return state && state->Enabled && !state->Running && BookRows(window).size() == kCards;
        });
        if (!listed) throw std::runtime_error("the window did not list its 1,000 local cards");

        const std::vector<Person> rows = BookRows(window);
        const int reportsBefore = radicale.Received("REPORT");
        bool ended = false;
        const auto start = Clock::now();
        window.Deletion().ProcessContacts(rows, 0, false, [&] { ended = true; });
        const auto until = start + std::chrono::minutes(10);
        while (!ended && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!ended) throw std::runtime_error("the job did not end within 10 minutes");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const int reports = radicale.Received("REPORT") - reportsBefore;

        const auto trash = window.Store()->DeletedContacts();
        std::size_t confirmed = 0;
        for (const DeletedContact& entry : trash) confirmed += entry.Confirmed ? 1 : 0;
        if (confirmed != kCards || InBook(radicale) != kCards || !BookRows(window).empty())
            throw std::runtime_error("the move left cards: " + std::to_string(confirmed) + " in the trash, " +
                                     std::to_string(InBook(radicale)) + " on the server");
        std::printf("%-52s %9.0f\n", "cards moved per minute (1,000 into Radicale)", kCards * 60.0 / seconds);
        std::printf("%-52s %9.1f s\n", "the whole job", seconds);
        std::printf("%-52s %9d\n", "REPORT requests Radicale received during the job", reports);
        // The destination listed once before the rows and synchronised once after them.
        if (reports > 3) {
            std::printf("FAIL the destination was listed more than once\n");
            code = 1;
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    ProviderHttp::RouteForTests(kHost, 443, 0);
    return code;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The profile's key comes from a private key store, never the user's.
    tarnwick::testing::KeyringPeer keyring;
    QApplication app(argc, argv);
    return tarnwick::testing::Guarded("contact_move_bench", tarnwick::Run);
}
