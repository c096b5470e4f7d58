// The message list's UI path on generated profiles: the time from a search text handed to the list to
// its first page painted in the real window (offscreen), printed beside the store query alone, so the
// window's own share shows, and the same for Next and Prev, each of which opens another message in the
// reader. Target: the window adds less than 10 ms to the query.
//
//   list_bench            100,000 and 500,000 messages (a few minutes, about 3 GB of temporary disk)
//   list_bench N ...      the given sizes
#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Files.h"
#include "shell/PageNumbers.h"
#include "shell/StartView.h"
#include "ui/EventLoop.h"
#include "layout/Skeleton.h"
#include "messages/GeneratedProfile.h"
#include "shell/ListView.h"
#include "shell/Inbox.h"

namespace tarnwick {
namespace {

using namespace bench;

constexpr double kTargetMs = 10;


void Run(int total) {
    TempDirectory dir("Tarnwick-list-bench-");
    const ConnectionDescription d = ProfileConnection(dir.path() / "mail");
    {
        BenchStore store(d);
        MakeProfile(store, d, total);
    }
    ConnectionPool::ClearAll();

    Inbox window({}, dir.path(), dir.path());
    window.storeFactory = [d](const std::filesystem::path&) { return std::make_unique<BenchStore>(d); };
    window.setMinimumSize(0, 0);
    window.resize(1360, 900);
    window.show();
    if (!Spin([&] { return window.StartFeature().StartFinished() && window.StoreBound() && !window.List().Loading(); })) {
        Check(false, "the window binds the generated profile");
        return;
    }
    // The start's late steps (the accounts' status page for accounts without a stored password, the
    // agenda, the side bar's counts) come in over its first seconds: the pages are measured in a window
    // at rest, not one still switching pages.
    const auto rest = Clock::now() + std::chrono::seconds(3);
    Spin([&] { return Clock::now() > rest; });
    window.Go(pages::kList);
    auto* rows = window.Layout().Part<QListView>("Rows");

    struct Case {
        const char* name;
        std::string_view text;
    } cases[] = {{"first page, no text", ""}, {"rare term", kRareTerm}, {"common term", kCommonTerm}};
    for (const Case& c : cases) {
        std::size_t shown = 0;
        const QString text = QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));
        // The store's time is taken inside each load, so the window's share is measured on the same run.
        std::vector<double> totals, shares;
        for (int run = 0; run < kRuns; ++run) {
            bool done = false;
            const auto start = Clock::now();
            window.List().SearchList(text, [&] { done = true; });
            Spin([&] { return done; });
            rows->viewport()->repaint();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            totals.push_back(ms);
            shares.push_back(ms - window.List().LastQueryMs());
            shown = window.List().ShownRows().size();
        }
        std::sort(totals.begin(), totals.end());
        std::sort(shares.begin(), shares.end());
        const double total = totals[totals.size() / 2], share = shares[shares.size() / 2];
        char note[96];
        std::snprintf(note, sizeof note, "%zu rows; store %.2f ms, window %.2f ms", shown, total - share,
                      share);
        Report(c.name, total, note);
        Check(share < kTargetMs, std::string("the window adds less than 10 ms (") + c.name + ")");
    }
    // Next and Prev in turn: every page opens another message, so the reader lays out a new text each time.
    if (auto* next = window.Layout().Part<QAbstractButton>("Next"), *prev = window.Layout().Part<QAbstractButton>("Prev");
        next && prev) {
        window.List().SearchList({}, {});
        Spin([&] { return !window.List().Loading(); });
        std::vector<double> totals, shares;
        for (int run = 0; run < 2 * kRuns + 1; ++run) {
            QAbstractButton* button = run % 2 == 0 ? next : prev;
            const auto start = Clock::now();
            button->click();
            Spin([&] { return !window.List().Loading(); });
            rows->viewport()->repaint();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            totals.push_back(ms);
            shares.push_back(ms - window.List().LastQueryMs());
        }
        std::sort(totals.begin(), totals.end());
        std::sort(shares.begin(), shares.end());
        const double total = totals[totals.size() / 2], share = shares[shares.size() / 2];
        char note[96];
        std::snprintf(note, sizeof note, "store %.2f ms, window %.2f ms", total - share, share);
        Report("next and prev pages", total, note);
        Check(share < kTargetMs, "the window adds less than 10 ms (next and prev pages)");
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    const std::vector<int> sizes = tarnwick::bench::Sizes(argc, argv, "list_bench");
    if (sizes.empty()) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int one = 1;
    char name[] = "list_bench";
    char* args[] = {name, nullptr};
    QApplication app(one, args);
    for (int n : sizes) {
        tarnwick::Run(n);
        tarnwick::ConnectionPool::ClearAll();
    }
    return tarnwick::bench::failed ? 1 : 0;
}
