// Deleting 1,000 cards of a CardDAV book on a loopback Radicale (TLS) through the window's contact job:
// each row read again, backed up, deleted with If-Match and confirmed, one after the other, then the
// book synchronised once. Printed: cards per minute, and the REPORT requests Radicale's own log counts
// during the job (the book is listed once per job, never once per row). Then 1,000 local contacts are
// moved into the emptied book: the book listed once, each card copied, read back and checked and its
// local card put in the trash; printed the same way.
#include <QApplication>
#include <QDialog>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Files.h"
#include "contacts/ContactDeletion.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "signin/ProviderHttp.h"
#include "shell/StartView.h"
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

// The book written straight into Radicale's storage, as it keeps one.
void SeedBook(const testing::RadicalePeer& radicale) {
    const fs::path book = radicale.Root() / "collections" / "collection-root" / kUser / "book";
    fs::create_directories(book);
    std::ofstream(book / ".Radicale.props") << R"({"tag": "VADDRESSBOOK"})";
    for (int i = 0; i < kCards; ++i) std::ofstream(book / ("c" + std::to_string(i) + ".vcf")) << Card(i);
}

std::size_t LeftInBook(const testing::RadicalePeer& radicale) {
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
    for (int i = 0; i < kCards; ++i)
        store.SaveLocalContact("l" + std::to_string(i), ContactCard::Parse(Card(kCards + i)), false);
}

std::vector<Person> BookRows(Inbox& window, std::optional<int> account = 0) {
    std::vector<Person> rows;
    for (const Person& person : window.Contacts().People())
        if (person.Account == account) rows.push_back(person);
    return rows;
}

// Runs one contact job over the rows; its seconds and the REPORT requests Radicale received meanwhile.
std::pair<double, int> Timed(Inbox& window, const testing::RadicalePeer& radicale, std::vector<Person> rows,
                             std::optional<int> destination) {
    const int reportsBefore = radicale.Received("REPORT");
    bool ended = false;
    const auto start = Clock::now();
    window.Deletion().ProcessContacts(std::move(rows), destination, false, [&] { ended = true; });
    const auto until = start + std::chrono::minutes(10);
    while (!ended && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!ended) throw std::runtime_error("the job did not end within 10 minutes");
    return {std::chrono::duration<double>(Clock::now() - start).count(), radicale.Received("REPORT") - reportsBefore};
}

std::size_t Confirmed(Inbox& window) {
    std::size_t confirmed = 0;
    for (const DeletedContact& entry : window.Store()->DeletedContacts()) confirmed += entry.Confirmed ? 1 : 0;
    return confirmed;
}

int Run() {
    const testing::TestCa authority;
    TempDirectory scratch{"Tarnwick-deletion-"};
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
            if (state && state->Enabled && !state->Running && state->Items.size() != kCards)
                window.Services().SyncService(0, organizer::kBooks, true, false, false);
            return state && !state->Running && BookRows(window).size() == kCards;
        });
        if (!listed) throw std::runtime_error("the book did not list its 1,000 cards");

        const auto [seconds, reports] = Timed(window, radicale, BookRows(window), std::nullopt);
        const std::size_t confirmed = Confirmed(window);
        if (confirmed != kCards || LeftInBook(radicale) != 0 || !BookRows(window).empty())
            throw std::runtime_error("the job left cards: " + std::to_string(confirmed) + " confirmed in the trash, " +
                                     std::to_string(LeftInBook(radicale)) + " on the server");
        std::printf("%-52s %9.0f\n", "cards deleted per minute (1,000 on Radicale)", kCards * 60.0 / seconds);
        std::printf("%-52s %9.1f s\n", "the whole job", seconds);
        std::printf("%-52s %9d\n", "REPORT requests Radicale received during the job", reports);
        // Once per job: the sync after the book's rows (a listing per row would be a thousand).
        if (reports > 2) {
            std::printf("FAIL the book was listed more than once\n");
            code = 1;
        }

        const auto [moving, moveReports] = Timed(window, radicale, BookRows(window, std::nullopt), 0);
        if (Confirmed(window) != 2 * kCards || LeftInBook(radicale) != kCards || !BookRows(window, std::nullopt).empty())
            throw std::runtime_error("the move left cards: " + std::to_string(Confirmed(window) - kCards) +
                                     " local cards in the trash, " + std::to_string(LeftInBook(radicale)) + " on the server");
        std::printf("%-52s %9.0f\n", "cards moved per minute (1,000 into Radicale)", kCards * 60.0 / moving);
        std::printf("%-52s %9.1f s\n", "the whole move", moving);
        std::printf("%-52s %9d\n", "REPORT requests Radicale received during the move", moveReports);
        // The destination listed once before the rows, and synchronised once after them.
        if (moveReports > 2) {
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
    return tarnwick::testing::Guarded("contact_deletion_bench", tarnwick::Run);
}
