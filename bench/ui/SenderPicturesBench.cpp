// Contacts from mail and the sender pictures: the card suggested from a pathological 250,000-character
// body (long runs of digits, separators and "|"), target 20 ms; the photo index of 20,000 people, target
// 20 ms; and 10,000 message rows from 2,000 domains asked for their pictures page by page as a scroll
// does, in the real window against a local icon site that counts its requests: each allowed domain is
// fetched at most once, at most 384 keys are cached, and at most 3 fetches run at a time. Medians of
// repeated runs.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Files.h"
#include "contacts/Person.h"
#include "contacts/SuggestedContact.h"
#include "list/SenderPictures.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/BenchMain.h"
#include "support/KeyringPeer.h"
#include "ui/EventLoop.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
using bench::Spin;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

const char* Verdict(bool met) { return met ? "ok" : "FAILED"; }

std::string PathologicalBody() {
    std::string body;
    body.reserve(250'000);
    for (int line = 0; body.size() < 249'000; ++line) {
        std::string text = line % 3 == 0 ? "Tél : +" : line % 3 == 1 ? "| | | " : "Mobile. ";
        while (text.size() < 240) text += line % 2 ? "1 2-3.4(5)6 " : "0123456789|";
        body += text + "\n";
    }
    // The loop stops at the first line that reaches 249,000 bytes, and a line is about 250 long,
    // so this only ever lengthens the text: it ends in a run of several hundred nines and no
    // letter is cut in two.
    body.resize(250'000, '9');
    return body;
}

// Returns the picture as base64 text, not as raw bytes, because both users need text: the PHOTO
// line of a card and the data address of a site icon.
std::string Png(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

int Run() {
    // Qt chooses its platform when the QApplication is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The profile's key comes from a private key store, never the user's.
    testing::KeyringPeer keyring;
    int argc = 1;
    char name[] = "sender_pictures_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Counts the parts that miss their target; the later parts still run, so one run prints every
    // figure.
    int failures = 0;

    {
        Header row;
        row.Real = MessageInfo{};
        row.Sender = "";
        const std::string body = PathologicalBody();
        std::vector<double> times;
        for (int run = 0; run < 15; ++run) {
            const auto start = Clock::now();
            const ContactCard card = SuggestedContact(row, "jean.dupont@acme.ch", body);
            times.push_back(Since(start));
        }
        const double ms = testing::Median(times);
        std::printf("suggested_contact_ms %.2f (250,000 characters; target 20) %s\n", ms, Verdict(ms <= 20));
        failures += ms > 20;
    }

    {
        const std::string photo = Png(96);
        std::vector<Person> people;
        for (int i = 0; i < 20'000; ++i) {
            const std::string n = std::to_string(i);
            Person person;
            person.Name = "Person " + n;
            // Persons 0, 3, 6 and so on have no account, the others i % 4: person 5 is in account
            // 1, person 7 in account 3.
            person.Account = i % 3 == 0 ? std::optional<int>() : std::optional<int>(i % 4);
            // Each card has two addresses, and only odd persons have a photo, so 10,000 of the
            // 20,000 cards carry one. Person.Address stays empty: the addresses are found in the
            // card alone.
            const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + person.Name + "\r\nEMAIL:p" + n +
                                     "@example.test\r\nEMAIL:q" + n + "@example.test\r\n" +
                                     (i % 2 ? "PHOTO;ENCODING=b;TYPE=PNG:" + photo + "\r\n" : std::string()) +
                                     "END:VCARD\r\n";
            person.Card = ContactCard::Parse(card);
            people.push_back(std::move(person));
        }
        std::vector<double> times;
        std::size_t entries = 0;
        for (int run = 0; run < 15; ++run) {
            const auto start = Clock::now();
            entries = SenderPictures::PhotoIndex(people).size();
            times.push_back(Since(start));
        }
        const double ms = testing::Median(times);
        std::printf("photo_index_ms %.2f (20,000 people, %zu entries; target 20) %s\n", ms, entries, Verdict(ms <= 20));
        failures += ms > 20;
    }

    TempDirectory dir("Tarnwick-sender-pictures-bench-");
    {
        // The account is saved first, since the folder and the image choice refer to it as 0, the
        // account all the rows below belong to. The block closes this store before the window
        // opens the profile.
        AccountCache store(dir.path() / "mail");
        Profile account;
        account.Address = "bench@example.test";
        account.Incoming = Endpoint{"localhost", 993, false, account.Address};
        account.Outgoing = Endpoint{"localhost", 465, false, account.Address};
        store.Save(account, nullptr);
        store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
        store.SetImagePreference(0, std::nullopt, ImageChoice::All);
    }
    ConnectionPool::ClearAll();
    {
        Inbox window({}, dir.path(), dir.path());
        window.resize(1360, 900);
        window.show();
        if (!Spin([&] { return window.StartFeature().StartFinished() && window.Store(); })) {
            std::printf("FAIL the window binds the profile\n");
            return 1;
        }
        // Shared by the fetches and this thread: asked is guarded by lock, the two counters are
        // atomic. The shared pointer keeps it alive as long as a copy of the fetch function
        // exists.
        struct Site {
            std::mutex lock;
            std::map<std::string, int> asked;
            std::atomic<int> running{0}, most{0};
        };
        auto site = std::make_shared<Site>();
        const std::string icon = "data:image/png;base64," + Png(64);
        window.Pictures().siteIcon = [site, icon](const std::string& domain, std::stop_token) {
            {
                std::lock_guard hold(site->lock);
                ++site->asked[domain];
            }
            const int now = ++site->running;
            // Raises most to now unless it is already as high. A failed exchange loads the current
            // value into seen: with now at 3, finding 2 there tries again, finding 3 stops.
            for (int seen = site->most; now > seen && !site->most.compare_exchange_weak(seen, now);) {}
            // Keeps each fetch open long enough for overlaps to be counted. It also sets a floor
            // under the printed time: 2,000 fetches, three at a time, take at least 1.3 s.
            QThread::msleep(2);
            --site->running;
            return std::optional<std::string>(icon);
        };
        // 10,000 rows, five per domain as a list sorted by sender shows them, 2,000 domains.
        std::vector<Header> rows;
        for (int i = 0; i < 10'000; ++i) {
            Header row;
            row.Account = 0;
            row.Id = i + 1;
            row.Sender = "Sender";
            row.Real = MessageInfo{};
            row.Real->Key = "k" + std::to_string(i);
            row.Real->From = "news" + std::to_string(i % 5) + "@d" + std::to_string(i / 5) + ".example";
            rows.push_back(std::move(row));
        }
        std::size_t mostKeys = 0;
        const auto start = Clock::now();
        // The inner loops index up to page + 49 without a check, so the number of rows must stay a
        // multiple of 50.
        for (std::size_t page = 0; page < rows.size(); page += 50) {
            // Asks for the whole page before waiting. The wait below stops at the first missing
            // picture, so alone it would reach the later rows only after the earlier ones had
            // theirs.
            for (std::size_t i = page; i < page + 50; ++i) window.Pictures().RowPicture(rows[i], nullptr);
            // The rows of a page stay on screen until their pictures are in.
            Spin([&] {
                for (std::size_t i = page; i < page + 50; ++i)
                    if (window.Pictures().RowPicture(rows[i], nullptr).isNull()) return false;
                return true;
            });
            // Sampled once a page, after its pictures are in, so a higher count in between would
            // not show.
            mostKeys = std::max(mostKeys, window.Pictures().CachedKeys().size());
        }
        // running drops just before a fetch returns, so the limiter's free places are checked too.
        // After this, asked is read without the lock.
        Spin([&] { return window.Pictures().SiteIconLimiter().Available() == 3 && site->running == 0; });
        const double ms = Since(start);
        int mostPerDomain = 0;
        for (const auto& [domain, count] : site->asked) mostPerDomain = std::max(mostPerDomain, count);
        // The exact count of 2,000 domains matters: with no fetch at all, the other three limits
        // would hold as well.
        const bool met = mostPerDomain <= 1 && mostKeys <= 384 && site->most <= 3 && site->asked.size() == 2'000;
        std::printf("scroll_10000_rows_ms %.0f; domains_fetched %zu of 2000; most_fetches_per_domain %d (target 1); "
                    "most_cached_keys %zu (target 384); most_concurrent_fetches %d (target 3) %s\n",
                    ms, site->asked.size(), mostPerDomain, mostKeys, site->most.load(), Verdict(met));
        failures += !met;
        // Pictures asked for while the window closes now get an empty answer at once and leave the
        // counts alone.
        window.Pictures().siteIcon = [](const std::string&, std::stop_token) { return std::optional<std::string>(); };
    }
    // The window is gone by now, and the pooled connections are dropped before the temporary
    // folder is removed at the end of Run.
    ConnectionPool::ClearAll();
    return failures ? 1 : 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("sender_pictures_bench", tarnwick::Run); }
