// Looks at the availability panel and its rule rows, offscreen, as the cloud page's devices panel will
// host them:
//   tarnwick_availability_preview open|reviewed|paused OUT.png [--dark] [--width N] [--height N]
// "open" is the panel just opened on two CalDAV accounts, "reviewed" after a preview of four slots with
// one unticked and the details on, "paused" a paused follow rule's row under the closed panel. The
// window runs in its gallery mode over a fresh profile of two DAV accounts with their calendar service
// on and their credentials unlocked, and writes a device state that syncs calendars (on the tests'
// private keyring); nothing reaches a server.
#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/preview/PagePicture.h"
#include "calendar/InboxAvailability.h"
#include "shell/CloudView.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/OrganizerView.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "support/FreshProfile.h"
#include "support/KeyringPeer.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;


Profile Dav(const std::string& address, const std::string& host, const std::string& label) {
    Profile account;
    account.Address = address;
    account.Incoming = Endpoint{host, 993, false, address};
    account.Outgoing = Endpoint{host, 465, false, address};
    account.Label = label;
    account.Color = "#0E7490";
    return account;
}

CalendarFile::BusySlot Slot(QDate day, int hour, int hours, std::optional<std::string> title,
                            std::optional<std::string> place = std::nullopt) {
    const QDateTime from(day, QTime(hour, 0));
    const auto at = [](const QDateTime& t) { return DateTime(t.toSecsSinceEpoch(), DateKind::Utc); };
    return {at(from), at(from.addSecs(hours * 3600)), std::move(title), std::move(place)};
}


}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> modes{"open", "reviewed", "paused"};
    if (args.size() < 2 || std::find(modes.begin(), modes.end(), args[0]) == modes.end()) {
        std::fprintf(stderr, "usage: %s open|reviewed|paused OUT.png [--dark] [--width N] [--height N]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The device state is written as the window keeps it: a protected file, on the tests' private keyring.
    const tarnwick::testing::KeyringPeer keyring;
    const preview::Scene scene(argc, argv, args);
    const std::string mode = args[0], out = args[1];
    const bool dark = scene.dark;
    const fs::path& data = scene.data;
    const fs::path& samples = scene.samples;
    const int width = scene.width, height = scene.height;
    QMainWindow window;
    Inbox* inbox = preview::GalleryWindow(window, dark, data.string(), out, width, height);
    int code = 1;
    QWidget page;
    page.resize(width, height);
    page.setAutoFillBackground(true);
    QPalette paper = page.palette();
    paper.setColor(QPalette::Window, inbox->ThemeColor("Paper"));
    page.setPalette(paper);
    // Sets the panel's state for the mode, then draws the panel and the rows on the page and saves it.
    const std::function<void(Inbox&, std::shared_ptr<AccountCache>, int, int)> Show =
        [&](Inbox& shown, std::shared_ptr<AccountCache> store, int work, int home) {
            InboxAvailability& panel = shown.Availability();
            const auto space = panel.CalendarSpace();
            if (mode != "paused" && space)
                panel.AvailabilityPair =
                    CalendarPair{*space, work, home, shown.Accounts()[work], shown.Accounts()[home], mode == "reviewed"};
            if (mode == "reviewed" && panel.AvailabilityPair) {
                const QDate day = QDate::currentDate();
                AvailabilityReview review;
                review.Pair = *panel.AvailabilityPair;
                review.Start = DateTime(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch(), DateKind::Local);
                review.Source = "https://mail.example.com/camille/calendar/";
                review.Target = "https://mail.example.org/camille/calendar/";
                review.Slots = std::make_shared<const std::vector<CalendarFile::BusySlot>>(
                    std::vector<CalendarFile::BusySlot>{Slot(day.addDays(1), 9, 1, "Point équipe", "Salle 2"),
                                                        Slot(day.addDays(2), 14, 2, std::nullopt),
                                                        Slot(day.addDays(4), 10, 1, "Revue budget"),
                                                        Slot(day.addDays(8), 8, 3, std::nullopt)});
                review.Selected = std::make_shared<std::set<std::size_t>>(std::set<std::size_t>{0, 1, 2});
                panel.AvailabilityPreview = review;
            }
            if (mode == "paused" && space) {
                const auto rule = store->StartAvailability(*space, work, home, "https://mail.example.com/camille/calendar/",
                                                           "https://mail.example.org/camille/calendar/", "Indisponible",
                                                           true);
                store->StopAvailability(rule, true);
            }
            panel.RefreshRules([&] {
                InboxAvailability& drawn = shown.Availability();
                std::vector<QWidget*> parts;
                if (QWidget* built = drawn.AvailabilityPanel()) parts.push_back(built);
                for (const AvailabilityRule& rule : drawn.AvailabilityRules()) parts.push_back(drawn.AvailabilityRow(rule));
                QWidget* column = shown.Centred(shown.Stack(parts, 24), 720);
                auto* layout = new QVBoxLayout(&page);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(column);
                layout->addStretch(1);
                shown.DressPage(&page);
                page.show();
                preview::SaveLater(page, out, code, 600);
            });
        };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!inbox->StartFeature().StartFinished()) return;
        poll.stop();
        auto store = std::make_shared<AccountCache>(tarnwick::testing::FreshProfileDatabase(samples));
        const int work = store->Save(Dav("camille.martin@example.com", "mail.example.com", "Travail"), nullptr);
        const int home = store->Save(Dav("camille@example.org", "mail.example.org", "Maison"), nullptr);
        for (const int account : {work, home}) store->SetDav(account, 1, true, std::nullopt);
        inbox->StartFeature().AdoptStore(store);
        inbox->StartFeature().BindLive([&, store, work, home] {
            for (const int account : {work, home})
                inbox->StartFeature().RememberSecret(account, AccountSecret(nullptr, nullptr, "secret", "secret"));
            DeviceState device;
            DeviceIdentity identity;
            identity.Space = "preview-space";
            identity.Id = "preview-device";
            // A made-up registration: its secrets only need the stored form's sizes.
            identity.Token = SecretBytes(32);
            identity.Key = SecretBytes(32);
            device.Identity = identity;
            device.Automatic = true;
            try {
                inbox->Cloud().SaveDevice(device);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Device state unavailable (%s)\n", e.what());
                QApplication::exit(1);
                return;
            }
            auto left = std::make_shared<int>(2);
            for (const int account : {work, home})
                inbox->Services().LoadServices(account, [&, left, store, work, home] {
                    if (--*left > 0) return;
                    Show(*inbox, store, work, home);
                });
        });
    });
    poll.start(50);
    QApplication::exec();
    delete inbox;
    return code;
}
