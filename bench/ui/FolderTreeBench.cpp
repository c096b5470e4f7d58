// The side bar's folder tree on a Gmail-shaped account of 500 labels (three quarters of them nested) in
// the real window (offscreen): the time of one whole redraw, the folder menus included, until the side
// bar is laid out and painted again, as a count refresh asks for it (nothing changed, or one counter),
// as a first draw asks for it (every counter changed: no row is as it was), as an account switch asks for
// it (another list, of another length), and of opening one entry's menu. Target: a redraw of each kind
// under 20 ms.
//
//   folder_tree_bench          500 labels
//   folder_tree_bench N        N labels
#include <QApplication>
#include <QMenu>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Files.h"
#include "layout/Skeleton.h"
#include "shell/StartView.h"
#include "ui/EventLoop.h"
#include "shell/Inbox.h"
#include "sidebar/InboxFolderTree.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 20;
constexpr int kRuns = 15;

using bench::Spin;

// One redraw of the tree, then the layout and the painting of the side bar it asks for, and the removal
// of what it let go.
double Redraw(Inbox& window) {
    QWidget* menu = window.Layout().Part("MailMenu");
    const auto start = Clock::now();
    window.FolderTree().RenderFolderList();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (menu) menu->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

int Run(int labels) {
    TempDirectory dir("Tarnwick-folder-tree-bench-");
    {
        AccountCache store(dir.path() / "mail");
        Profile gmail;
        gmail.Address = "bench@gmail.com";
        gmail.Incoming = Endpoint{"imap.gmail.com", 993, false, gmail.Address};
        gmail.Outgoing = Endpoint{"smtp.gmail.com", 465, false, gmail.Address};
        store.Save(gmail, nullptr);
        store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
        store.Register(0, "[Gmail]/Trash", FolderSlot::Trash, u'/');
        store.Register(0, "[Gmail]/Starred", std::nullopt, u'/');
        for (int i = 0; i < labels; ++i) {
            const std::string name = "Étiquette " + std::to_string(i / 4);
            store.Register(0, i % 4 == 0 ? name : name + "/Sous-libellé " + std::to_string(i % 4), std::nullopt, u'/');
        }
    }
    ConnectionPool::ClearAll();
    int code = 0;
    {
        Inbox window({}, dir.path(), dir.path());
        window.setMinimumSize(0, 0);
        window.resize(1360, 900);
        window.show();
        if (!Spin([&] { return window.StartFeature().StartFinished() && !window.FolderTree().FolderList().empty(); })) {
            std::printf("FAIL the window binds the profile\n");
            return 1;
        }
        std::vector<double> render, menu;
        for (int run = 0; run < kRuns; ++run) {
            render.push_back(Redraw(window));
            QCoreApplication::processEvents();  // what the last render left goes
            const auto opened = Clock::now();
            std::unique_ptr<QMenu> m = window.FolderTree().FolderMenu(window.FolderTree().FolderList().back().View, 0);
            menu.push_back(std::chrono::duration<double, std::milli>(Clock::now() - opened).count());
        }
        // A redraw after a check that changed one counter, and one that changed every counter (every row is
        // made again).
        std::vector<double> one, all;
        for (int run = 0; run < kRuns; ++run) {
            for (const bool every : {false, true}) {
                std::vector<MailFolder> folders = window.FolderTree().FolderList();
                for (std::size_t i = 0; i < folders.size(); ++i)
                    if (every || i + 1 == folders.size()) folders[i].Unread = (folders[i].Unread + 1) % 7;
                window.FolderTree().SetFolderList(std::move(folders), window.FolderTree().FolderStyles());
                (every ? all : one).push_back(Redraw(window));
                QCoreApplication::processEvents();
            }
        }
        // A switch between two accounts' lists of different lengths: rows come and go, the side bar is laid
        // out again.
        const std::vector<MailFolder> whole = window.FolderTree().FolderList();
        std::vector<MailFolder> half;
        for (std::size_t i = 0; i < whole.size(); ++i)
            if (i < 3 || i % 2 == 0) half.push_back(whole[i]);
        std::vector<double> switched;
        for (int run = 0; run < kRuns; ++run)
            for (const std::vector<MailFolder>* list : std::array<const std::vector<MailFolder>*, 2>{&half, &whole}) {
                window.FolderTree().SetFolderList(*list, window.FolderTree().FolderStyles());
                switched.push_back(Redraw(window));
                QCoreApplication::processEvents();
            }
        const double ms = std::max({Median(render), Median(one), Median(all), Median(switched)});
        std::printf("folder tree, %d labels: redraw %.2f ms, with one counter changed %.2f ms, with every counter "
                    "changed %.2f ms, another list %.2f ms (target %.0f ms); one menu %.2f ms; %zu rows\n",
                    labels, Median(render), Median(one), Median(all), Median(switched), kTargetMs, Median(menu),
                    window.FolderTree().FolderRows().size());
        if (ms >= kTargetMs) {
            std::printf("FAIL the redraw takes %.2f ms\n", ms);
            code = 1;
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    return code;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The profile's key comes from a private key store, never the user's.
    tarnwick::testing::KeyringPeer keyring;
    QApplication app(argc, argv);
    return tarnwick::Run(argc > 1 ? std::atoi(argv[1]) : 500);
}
