#include "calendar/tests/OrganizerWindow.h"

#include <QThreadPool>

#include "calendar/InboxAgendas.h"
#include "calendar/InboxCalendar.h"
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "calendar/tests/CalendarWindow.h"

namespace tarnwick::testing {

OrganizerWindow::OrganizerWindow() {
    store_ = std::make_shared<AccountCache>(FreshProfileDatabase(dir_.path()));
    skeleton_ = new Skeleton(&host_);
    jobs_ = std::make_unique<InboxJobs>(*this);
    services_ = std::make_unique<InboxServices>(*this, *jobs_);
    agendas_ = std::make_unique<InboxAgendas>(*this, *services_, *jobs_, gate_);
    services_->utcNow = [this] { return utc; };
    services_->localNow = [this] { return utc.toLocalTime(); };
    // A limit is only recorded here, not waited for: it runs once Fire is called with a value no
    // greater than its ms.
    services_->after = [this](int ms, std::function<void()> fire) { timers.push_back({ms, std::move(fire)}); };
    services_->syncAgendas = [this](int account, const AccountSecret& passwords, std::stop_token stop, bool interactive,
                                    std::function<void(bool)> done, InboxServices::Failed failed) {
        agendas_->SyncAgendas(account, passwords, stop, interactive, std::move(done), std::move(failed));
    };
}

// The members are destroyed after this body, so pool tasks that still use them must finish first.
// A task that stays blocked would hold the destructor here.
OrganizerWindow::~OrganizerWindow() { QThreadPool::globalInstance()->waitForDone(); }

std::shared_ptr<ServiceState> OrganizerWindow::State(int source, int kind) {
    return services_->Sources().State(source, kind);
}

JobsView& OrganizerWindow::Jobs() { return *jobs_; }

OrganizerView& OrganizerWindow::Services() { return *services_; }

// The calendar's stand-in is made here rather than in a source of its own, which would be one more
// object built on the organizer services' headers.
CalendarStandIn::CalendarStandIn()
    : feature_(std::make_unique<InboxCalendar>(
          window, CalendarFeatures{window.ServicesFeature(), timer, [this] { return render.get_token(); }, [] {},
                                   [](bool) {},
                                   [this](const std::string& key, int value) { remembered.emplace_back(key, value); },
                                   [] { return true; }, [] { return false; }})),
      calendar(*feature_) {}

CalendarStandIn::~CalendarStandIn() = default;

}  // namespace tarnwick::testing
