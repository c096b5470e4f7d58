#include "calendar/AvailabilityJobs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <source_location>

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/CalendarLayout.h"
#include "calendar/InboxAvailability.h"
#include "calendar/InboxCalendar.h"
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "router/PageRouter.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr auto kCopyLimit = std::chrono::minutes(3);
constexpr const char* kWait = "Attendez la fin de l’opération en cours.";
constexpr const char* kPaused = "Suivi en pause. Vérifiez les calendriers avant de le réactiver.";
constexpr const char* kUnconfirmed = "Opération non confirmée. Vérifiez les calendriers avant de réessayer.";
constexpr const char* kChanged = "La comparaison a changé. Vérifiez les versions actuelles.";
constexpr const char* kCopied = "Créneaux copiés · {0} / {1}";
constexpr const char* kLabel = "Indisponible";

// One token stopped by either of two others (the sync's and the feature's closing).
struct Linked {
    Linked(std::stop_token a, std::stop_token b)
        : first(std::move(a), std::function<void()>([this] { source.request_stop(); })),
          second(std::move(b), std::function<void()>([this] { source.request_stop(); })) {}
    std::stop_source source;
    std::stop_callback<std::function<void()>> first, second;
};

// Runs check on the UI thread and waits for its outcome on this worker. The mirroring asks before each
// of its writes from the thread pool, while what it must check is the window's, which only the UI
// thread may read. The UI thread never waits for a worker, so the wait ends; a stop, or a window or
// feature that went meanwhile, ends it as a cancellation. The guard is made on the UI thread.
void OnUiThread(QPointer<QObject> guard, std::stop_token closing, std::function<void()> check, std::stop_token stop) {
    struct Answer {
        std::mutex lock;
        std::condition_variable_any ready;
        bool done = false;
        std::exception_ptr failure;
    };
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, closing, answer, check = std::move(check)] {
            std::exception_ptr failure;
            if (!guard || closing.stop_requested()) failure = std::make_exception_ptr(OperationCanceledException());
            else
                try {
                    check();
                } catch (...) {
                    failure = std::current_exception();
                }
            {
                const std::lock_guard held(answer->lock);
                answer->done = true;
                answer->failure = failure;
            }
            answer->ready.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock held(answer->lock);
    if (!answer->ready.wait(held, stop, [&] { return answer->done; })) throw OperationCanceledException();
    if (answer->failure) std::rethrow_exception(answer->failure);
}

// The rule is still stored as it was read, among the rules of its space and source.
void RequireStored(const AccountCache& store, const AvailabilityRule& rule) {
    const auto rules = store.AvailabilityRules(rule.Space, rule.Source);
    if (std::find(rules.begin(), rules.end(), rule) == rules.end()) throw OperationCanceledException();
}

std::shared_ptr<DavSync> Client(const Profile& account, const AccountSecret& passwords) {
    return std::make_shared<DavSync>(account, DavSync::kCalendars, DavSync::SharedHttp(), passwords);
}

// Calendars that no longer fit what the rule expects: the user has to look before it runs again.
bool NeedsAttention(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const InvalidDataException&) {
        return true;
    } catch (const NotSupportedException&) {
        return true;
    } catch (const HttpRequestException& e) {
        return e.StatusCode() == 412;
    } catch (...) {
        return false;
    }
}

bool Cancelled(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Releases the lease and drops the service client off the UI thread (a release may reach the service).
void Release(std::shared_ptr<JobLease> lease, std::shared_ptr<JobCoordinator> coordinator) {
    if (!lease && !coordinator) return;
    QThreadPool::globalInstance()->start([lease = std::move(lease), coordinator = std::move(coordinator)]() mutable {
        if (lease) lease->Release();
        lease.reset();
        coordinator.reset();
    });
}

}  // namespace

struct AvailabilityJobs::Copy {
    CalendarPair Pair;
    std::optional<AvailabilityReview> Review;
    bool Follow = false;
    std::vector<CalendarFile::BusySlot> Selected;
    std::shared_ptr<InboxJobs::ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    AccountSecret SourcePasswords, TargetPasswords;
    DateTime Start;
    std::string Label;
    std::shared_ptr<StopAfter> Limit;
    std::stop_token Token;
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    std::shared_ptr<DavSync> SourceClient, TargetClient;
    std::string SourceUrl, TargetUrl;
    std::vector<CalendarFile> SourceEvents, TargetEvents;
    std::vector<CalendarFile::BusySlot> Slots;
    std::optional<AvailabilityRule> Rule;
    std::optional<std::string> Message;
    bool Failed = false;
    bool Pause = false;
    Done Finished;
    std::source_location Site;
};

struct AvailabilityJobs::Follow {
    int Source = 0;
    std::string Space;
    std::shared_ptr<AccountCache> Store;
    std::shared_ptr<Linked> Stop;
    std::vector<AvailabilityRule> Rules;
    std::size_t Next = 0;
    std::function<void()> Ended;
    std::source_location Site;
};

struct AvailabilityJobs::Run {
    AvailabilityRule Rule;
    CalendarPair Pair;
    AccountSecret SourcePasswords, TargetPasswords;
    DateTime Start;
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    std::shared_ptr<DavSync> SourceClient, TargetClient;
    std::string SourceUrl, TargetUrl;
    std::vector<CalendarFile> SourceEvents, TargetEvents;
    std::stop_token Token;
};

AvailabilityJobs::AvailabilityJobs(InboxAvailability& panel) : panel_(panel) {
    panel_.actions.Copy = [this](CalendarPair pair, std::optional<AvailabilityReview> review, bool follow, Done done) {
        CopyAvailability(std::move(pair), std::move(review), follow, std::move(done));
    };
    panel_.actions.Resume = [this](AvailabilityRule rule, Done done) { ResumeRule(std::move(rule), std::move(done)); };
    panel_.actions.Stop = [this](AvailabilityRule rule) { StopRule(rule); };
}

AvailabilityJobs::~AvailabilityJobs() {
    closing_.request_stop();
    panel_.actions = {};
}

// ---- one-time copies, previews and follow starts ----

void AvailabilityJobs::Verify(const Copy& job) const {
    InboxServices& services = panel_.Services();
    const bool holds = !job.Status->StopRequested && !job.Token.stop_requested() &&
                       panel_.AvailabilityPair == job.Pair && panel_.CurrentPair(job.Pair) &&
                       calendar_view::Midnight(panel_.Calendar().localNow().date()) == job.Start;
    const AccountSecret* source = services.Passwords(job.Pair.A);
    const AccountSecret* target = services.Passwords(job.Pair.B);
    if (!holds || !source || !target || !SamePasswords(*source, job.SourcePasswords) ||
        !SamePasswords(*target, job.TargetPasswords))
        throw OperationCanceledException();
}

void AvailabilityJobs::CopyAvailability(CalendarPair pair, std::optional<AvailabilityReview> review, bool follow,
                                        Done done) {
    const std::source_location site = std::source_location::current();
    const auto finish = [&done] {
        if (done) done(nullptr);
    };
    // A button of a panel drawn before the state moved on does nothing.
    if (panel_.AvailabilityPair != pair || !panel_.CurrentPair(pair) || panel_.AvailabilityPreview != review)
        return finish();
    WindowServices& window = panel_.Window();
    InboxJobs& jobs = panel_.Jobs();
    InboxServices& services = panel_.Services();
    const auto busy = [&](int account) {
        const auto state = services.Sources().State(account, kCalendars);
        return jobs.FollowingCalendars.contains(account) || jobs.BusySource(account, kCalendars) ||
               (state && state->Running);
    };
    const bool eventBusy = jobs.SavingEvent || (services.hooks.EventBusy && services.hooks.EventBusy());
    if (eventBusy || jobs.ActiveJob() || busy(pair.A) || busy(pair.B)) {
        window.Notify(window.T(kWait).toStdString(), true, site);
        return finish();
    }
    std::vector<CalendarFile::BusySlot> selected = review ? review->Chosen() : std::vector<CalendarFile::BusySlot>{};
    if (follow && (!review || selected.size() != review->Slots->size())) return finish();
    if (review && !follow && selected.empty()) return finish();
    if (!review && follow) return finish();

    auto job = std::make_shared<Copy>();
    job->Pair = pair;
    job->Review = std::move(review);
    job->Follow = follow;
    job->Selected = std::move(selected);
    job->Store = window.Store();
    job->SourcePasswords = *services.Passwords(pair.A);
    job->TargetPasswords = *services.Passwords(pair.B);
    job->Label = window.T(kLabel).toStdString();
    job->Finished = std::move(done);
    job->Site = site;
    job->Status = std::make_shared<InboxJobs::ImportStatus>();
    job->Status->Total = !job->Review ? 2 : follow ? 1 : static_cast<std::int32_t>(job->Selected.size());
    panel_.AvailabilityPreview.reset();
    jobs.JobSources.insert({pair.A, kCalendars});
    jobs.JobSources.insert({pair.B, kCalendars});
    jobs.StartJob(job->Status, false, pair.B);
    CopyStep(job, 0);
}

void AvailabilityJobs::CopyStep(const std::shared_ptr<Copy>& job, int step) {
    WindowServices& window = panel_.Window();
    const auto failed = [this, job](std::exception_ptr failure) { CopyFailed(job, failure); };
    const auto on = [this, job](int next) {
        return [this, job, next](bool) {
            try {
                Verify(*job);
                CopyStep(job, next);
            } catch (...) {
                CopyFailed(job, std::current_exception());
            }
        };
    };
    try {
        switch (step) {
        case 0: {
            job->Limit = std::make_shared<StopAfter>(closing_.get_token(), kCopyLimit);
            job->Token = job->Limit->Token();
            job->Start = job->Review ? job->Review->Start : calendar_view::Midnight(panel_.Calendar().localNow().date());
            Verify(*job);
            if (!job->Review) return CopyStep(job, 2);
            std::unique_ptr<JobCoordinator> made = coordinator ? coordinator() : nullptr;
            if (!made) throw InvalidOperationException();
            job->Coordinator = std::move(made);
            const std::vector<std::string> keys{job->Pair.From.Address, job->Pair.To.Address};
            return RunInBackground<bool>(
                &window.Surface(),
                [job, keys] {
                    job->Lease = job->Coordinator->Coordinate(keys, DavKind::Calendar, job->Token);
                    return true;
                },
                on(2), failed, closing_.get_token());
        }
        case 2:
            return RunInBackground<bool>(
                &window.Surface(),
                [job] {
                    job->SourceClient = Client(job->Pair.From, job->SourcePasswords);
                    const auto& login = job->Pair.From.Incoming.Login;
                    const auto& password = job->SourcePasswords.IncomingSecret;
                    auto read = job->Follow ? job->SourceClient->ReadVerifiedCalendar(login, password, job->Token)
                                            : job->SourceClient->ReadSingleCalendar(login, password, job->Token);
                    job->SourceUrl = std::move(read.first);
                    job->SourceEvents = std::move(read.second);
                    return true;
                },
                [this, job, next = on(3)](bool read) {
                    if (!job->Review) {
                        job->Status->Done = 1;
                        if (job->Status->Changed) job->Status->Changed();
                    }
                    next(read);
                },
                failed, closing_.get_token());
        case 3:
            return RunInBackground<bool>(
                &window.Surface(),
                [job] {
                    job->TargetClient = Client(job->Pair.To, job->TargetPasswords);
                    const auto& login = job->Pair.To.Incoming.Login;
                    const auto& password = job->TargetPasswords.IncomingSecret;
                    auto read = job->Follow ? job->TargetClient->ReadVerifiedCalendar(login, password, job->Token)
                                            : job->TargetClient->ReadSingleCalendar(login, password, job->Token);
                    job->TargetUrl = std::move(read.first);
                    job->TargetEvents = std::move(read.second);
                    if (job->SourceUrl == job->TargetUrl) throw NotSupportedException();
                    job->Slots = DavSync::AvailableToCopy(job->SourceEvents, job->TargetEvents, job->Start, job->Token,
                                                          job->Pair.Details);
                    return true;
                },
                on(4), failed, closing_.get_token());
        case 4: {
            if (!job->Review) {
                job->Status->Done = 2;
                if (job->Status->Changed) job->Status->Changed();
                AvailabilityReview review;
                review.Pair = job->Pair;
                review.Start = job->Start;
                review.Source = job->SourceUrl;
                review.Target = job->TargetUrl;
                auto found = std::make_shared<const std::vector<CalendarFile::BusySlot>>(std::move(job->Slots));
                auto all = std::make_shared<std::set<std::size_t>>();
                for (std::size_t i = 0; i < found->size(); ++i) all->insert(i);
                review.Slots = std::move(found);
                review.Selected = std::move(all);
                panel_.AvailabilityPreview = std::move(review);
                return CopyEnd(job);
            }
            const AvailabilityReview& review = *job->Review;
            if (review.Source != job->SourceUrl || review.Target != job->TargetUrl || *review.Slots != job->Slots) {
                job->Failed = true;
                job->Message = window.T(kChanged).toStdString();
                return CopyEnd(job);
            }
            if (job->Follow) return StartFollow(job);
            return CopySlots(job, 0);
        }
        default:
            throw InvalidOperationException();
        }
    } catch (...) {
        CopyFailed(job, std::current_exception());
    }
}

void AvailabilityJobs::CopySlots(const std::shared_ptr<Copy>& job, std::size_t next) {
    WindowServices& window = panel_.Window();
    if (next >= job->Selected.size()) {
        job->Message = FormatText(window.Language(), kCopied, job->Status->Done,
                                  static_cast<int>(job->Selected.size()));
        panel_.AvailabilityPair.reset();
        return CopyEnd(job);
    }
    const auto failed = [this, job](std::exception_ptr failure) { CopyFailed(job, failure); };
    RunInBackground<bool>(
        &window.Surface(),
        [job] {
            job->Lease->Verify(job->Token);
            return true;
        },
        [this, job, next, failed](bool) {
            try {
                Verify(*job);
            } catch (...) {
                return CopyFailed(job, std::current_exception());
            }
            RunInBackground<bool>(
                &panel_.Window().Surface(),
                [job, next] {
                    const CalendarFile event = job->Selected[next].AsEvent(job->Label);
                    job->TargetClient->CopyEvent(event, job->Pair.To.Incoming.Login,
                                                 job->TargetPasswords.IncomingSecret, job->Token);
                    return true;
                },
                [this, job, next](bool) {
                    ++job->Status->Done;
                    if (job->Status->Changed) job->Status->Changed();
                    CopySlots(job, next + 1);
                },
                failed, closing_.get_token());
        },
        failed, closing_.get_token());
}

void AvailabilityJobs::StartFollow(const std::shared_ptr<Copy>& job) {
    WindowServices& window = panel_.Window();
    const auto failed = [this, job](std::exception_ptr failure) { CopyFailed(job, failure); };
    QObject* context = &window.Surface();
    const std::stop_token closing = closing_.get_token();
    RunInBackground<bool>(
        context,
        [job] {
            job->Lease->Verify(job->Token);
            return true;
        },
        [this, job, failed, context, closing](bool) {
            try {
                Verify(*job);
            } catch (...) {
                return CopyFailed(job, std::current_exception());
            }
            RunInBackground<AvailabilityRule>(
                context,
                [job] {
                    return job->Store->StartAvailability(job->Pair.Space, job->Pair.A, job->Pair.B, job->SourceUrl,
                                                         job->TargetUrl, job->Label, job->Pair.Details);
                },
                [this, job, failed, context, closing](AvailabilityRule rule) {
                    job->Rule = rule;
                    // Before each of its writes the mirroring asks for the lease, the window's checks and
                    // the rule as it was made.
                    DavSync::Authorize authorize = [this, job, guard = QPointer<QObject>(context), closing, rule] {
                        job->Lease->Verify(job->Token);
                        OnUiThread(guard, closing, [this, job] { Verify(*job); }, job->Token);
                        const auto rules = job->Store->AvailabilityRules(job->Pair.Space, job->Pair.A);
                        if (std::find(rules.begin(), rules.end(), rule) == rules.end())
                            throw OperationCanceledException();
                    };
                    RunInBackground<int>(
                        context,
                        [job, rule, authorize] {
                            return job->TargetClient->MirrorAvailability(
                                *job->Store, rule, job->SourceUrl, job->SourceEvents, job->TargetUrl,
                                job->TargetEvents, job->Start, job->Pair.To.Incoming.Login,
                                job->TargetPasswords.IncomingSecret, authorize, job->Token);
                        },
                        [this, job](int) {
                            job->Status->Done = 1;
                            if (job->Status->Changed) job->Status->Changed();
                            job->Message = panel_.Window().T("Suivi des disponibilités activé.").toStdString();
                            panel_.AvailabilityPair.reset();
                            CopyEnd(job);
                        },
                        failed, closing);
                },
                failed, closing);
        },
        failed, closing);
}

void AvailabilityJobs::CopyFailed(const std::shared_ptr<Copy>& job, std::exception_ptr failure) {
    WindowServices& window = panel_.Window();
    window.Log().Diagnostic("calendar.availability", failure, std::nullopt, job->Site);
    job->Failed = true;
    if (job->Rule) {
        job->Pause = true;
        job->Message = window.T(kPaused).toStdString();
    } else if (job->Review && !job->Follow) {
        job->Message = FormatText(window.Language(), kCopied, job->Status->Done,
                                  static_cast<int>(job->Selected.size())) +
                       " " + window.T(kUnconfirmed).toStdString();
    } else {
        job->Message = window.T(kUnconfirmed).toStdString();
    }
    CopyEnd(job);
}

void AvailabilityJobs::CopyEnd(const std::shared_ptr<Copy>& job) {
    const auto end = [this, job] {
        job->Limit.reset();
        panel_.Jobs().FinishJob(job->Message, job->Failed, job->Site);
        // The written copies show in the calendar views once the target is read again.
        if (job->Review && panel_.CurrentPair(job->Pair))
            panel_.Services().SyncService(job->Pair.B, kCalendars, true, true, false);
        panel_.RefreshRules();
        if (job->Finished) job->Finished(nullptr);
    };
    Release(std::move(job->Lease), std::move(job->Coordinator));
    if (!job->Pause) return end();
    RunInBackground<bool>(
        &panel_.Window().Surface(),
        [store = job->Store, rule = *job->Rule] {
            store->StopAvailability(rule, true);
            return true;
        },
        [end](bool) { end(); },
        [this, job, end](std::exception_ptr failure) {
            panel_.Window().Log().Diagnostic("calendar.availability", failure, std::nullopt, job->Site);
            end();
        },
        closing_.get_token());
}

// ---- follow runs ----

void AvailabilityJobs::Verify(const Run& run) const {
    InboxServices& services = panel_.Services();
    InboxJobs& jobs = panel_.Jobs();
    const bool eventBusy = jobs.SavingEvent || (services.hooks.EventBusy && services.hooks.EventBusy());
    const AccountSecret* source = services.Passwords(run.Pair.A);
    const AccountSecret* target = services.Passwords(run.Pair.B);
    if (run.Token.stop_requested() || jobs.ActiveJob() || eventBusy || !panel_.CurrentPair(run.Pair) ||
        calendar_view::Midnight(panel_.Calendar().localNow().date()) != run.Start || !source || !target ||
        !SamePasswords(*source, run.SourcePasswords) || !SamePasswords(*target, run.TargetPasswords))
        throw OperationCanceledException();
}

void AvailabilityJobs::FollowCalendars(int source, std::stop_token token, std::function<void()> next) {
    const std::source_location site = std::source_location::current();
    InboxJobs& jobs = panel_.Jobs();
    InboxServices& services = panel_.Services();
    const auto space = panel_.CalendarSpace();
    const auto store = panel_.Window().Store();
    const bool eventBusy = jobs.SavingEvent || (services.hooks.EventBusy && services.hooks.EventBusy());
    if (!space || !store || !panel_.CalendarAvailable(source) || jobs.ActiveJob() || eventBusy ||
        !jobs.FollowingCalendars.insert(source).second) {
        if (next) next();
        return;
    }
    auto follow = std::make_shared<Follow>();
    follow->Source = source;
    follow->Space = *space;
    follow->Store = store;
    follow->Stop = std::make_shared<Linked>(std::move(token), closing_.get_token());
    follow->Ended = std::move(next);
    follow->Site = site;
    RunInBackground<std::vector<AvailabilityRule>>(
        &panel_.Window().Surface(), [store, space, source] { return store->AvailabilityRules(*space, source); },
        [this, follow](std::vector<AvailabilityRule> rules) {
            for (AvailabilityRule& rule : rules)
                if (!rule.Paused) follow->Rules.push_back(std::move(rule));
            NextRule(follow);
        },
        [this, follow](std::exception_ptr failure) {
            panel_.Window().Log().Diagnostic("calendar.follow", failure, std::nullopt, follow->Site);
            follow->Rules.clear();
            NextRule(follow);
        },
        closing_.get_token());
}

void AvailabilityJobs::NextRule(const std::shared_ptr<Follow>& follow) {
    InboxJobs& jobs = panel_.Jobs();
    WindowServices& window = panel_.Window();
    // The source's own account may have changed meanwhile; the rest of the run waits for its next sync.
    while (follow->Next < follow->Rules.size() && panel_.CalendarAvailable(follow->Source)) {
        const AvailabilityRule rule = follow->Rules[follow->Next++];
        const int target = rule.Target;
        if (!panel_.CalendarAvailable(target) || jobs.BusySource(target, kCalendars) ||
            !jobs.FollowingCalendars.insert(target).second)
            continue;
        auto run = std::make_shared<Run>();
        run->Rule = rule;
        run->Token = follow->Stop->source.get_token();
        const auto& accounts = window.Accounts();
        run->Pair = CalendarPair{follow->Space, follow->Source, target, accounts[static_cast<std::size_t>(follow->Source)],
                                 accounts[static_cast<std::size_t>(target)], false};
        run->SourcePasswords = *panel_.Services().Passwords(follow->Source);
        run->TargetPasswords = *panel_.Services().Passwords(target);
        run->Start = calendar_view::Midnight(panel_.Calendar().localNow().date());
        return RuleStep(follow, run, 0);
    }
    jobs.FollowingCalendars.erase(follow->Source);
    if (follow->Ended) follow->Ended();
}

void AvailabilityJobs::RuleStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, int step) {
    QObject* context = &panel_.Window().Surface();
    const std::stop_token closing = closing_.get_token();
    const auto failed = [this, follow, run](std::exception_ptr failure) { RuleFailed(follow, run, failure); };
    const auto on = [this, follow, run](int next) {
        return [this, follow, run, next](bool) {
            try {
                Verify(*run);
                RuleStep(follow, run, next);
            } catch (...) {
                RuleFailed(follow, run, std::current_exception());
            }
        };
    };
    const auto store = follow->Store;
    try {
        switch (step) {
        case 0: {
            Verify(*run);
            std::unique_ptr<JobCoordinator> made = coordinator ? coordinator() : nullptr;
            if (!made) throw InvalidOperationException();
            run->Coordinator = std::move(made);
            const std::vector<std::string> keys{run->Pair.From.Address, run->Pair.To.Address};
            return RunInBackground<bool>(
                context,
                [run, keys] {
                    run->Lease = run->Coordinator->Coordinate(keys, DavKind::Calendar, run->Token);
                    return true;
                },
                on(1), failed, closing);
        }
        case 1:
            return RunInBackground<bool>(
                context,
                [run, store] {
                    RequireStored(*store, run->Rule);
                    run->SourceClient = Client(run->Pair.From, run->SourcePasswords);
                    auto read = run->SourceClient->ReadVerifiedCalendar(run->Pair.From.Incoming.Login,
                                                                        run->SourcePasswords.IncomingSecret, run->Token);
                    run->SourceUrl = std::move(read.first);
                    run->SourceEvents = std::move(read.second);
                    return true;
                },
                on(2), failed, closing);
        case 2:
            return RunInBackground<bool>(
                context,
                [run, store] {
                    RequireStored(*store, run->Rule);
                    run->TargetClient = Client(run->Pair.To, run->TargetPasswords);
                    auto read = run->TargetClient->ReadVerifiedCalendar(run->Pair.To.Incoming.Login,
                                                                        run->TargetPasswords.IncomingSecret, run->Token);
                    run->TargetUrl = std::move(read.first);
                    run->TargetEvents = std::move(read.second);
                    RequireStored(*store, run->Rule);
                    return true;
                },
                on(3), failed, closing);
        case 3: {
            DavSync::Authorize authorize = [this, run, store, guard = QPointer<QObject>(context), closing] {
                run->Lease->Verify(run->Token);
                OnUiThread(guard, closing, [this, run] { Verify(*run); }, run->Token);
                RequireStored(*store, run->Rule);
            };
            return RunInBackground<int>(
                context,
                [run, store, authorize] {
                    return run->TargetClient->MirrorAvailability(*store, run->Rule, run->SourceUrl, run->SourceEvents,
                                                                 run->TargetUrl, run->TargetEvents, run->Start,
                                                                 run->Pair.To.Incoming.Login,
                                                                 run->TargetPasswords.IncomingSecret, authorize, run->Token);
                },
                [this, follow, run](int changes) {
                    if (changes >= 1 && panel_.CurrentPair(run->Pair))
                        panel_.Services().SyncService(run->Pair.B, kCalendars, true, true, false);
                    RuleEnd(follow, run);
                },
                failed, closing);
        }
        default:
            throw InvalidOperationException();
        }
    } catch (...) {
        RuleFailed(follow, run, std::current_exception());
    }
}

void AvailabilityJobs::RuleFailed(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run,
                                  std::exception_ptr failure) {
    WindowServices& window = panel_.Window();
    if (Cancelled(failure)) return RuleEnd(follow, run);
    if (!NeedsAttention(failure)) {
        window.Log().Diagnostic("calendar.follow", failure, std::nullopt, follow->Site);
        return RuleEnd(follow, run);
    }
    RunInBackground<bool>(
        &window.Surface(),
        [store = follow->Store, rule = run->Rule] {
            store->StopAvailability(rule, true);
            return true;
        },
        [this, follow, run](bool) {
            WindowServices& w = panel_.Window();
            w.Notify(w.T(kPaused).toStdString(), true, follow->Site);
            panel_.RefreshRules();
            if (w.Page() == pages::kCloud) w.Draw();
            RuleEnd(follow, run);
        },
        [this, follow, run](std::exception_ptr failure) {
            panel_.Window().Log().Diagnostic("calendar.follow", failure, std::nullopt, follow->Site);
            RuleEnd(follow, run);
        },
        closing_.get_token());
}

void AvailabilityJobs::RuleEnd(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run) {
    Release(std::move(run->Lease), std::move(run->Coordinator));
    panel_.Jobs().FollowingCalendars.erase(run->Pair.B);
    NextRule(follow);
}

// ---- rule rows ----

void AvailabilityJobs::ResumeRule(AvailabilityRule rule, Done done) {
    const auto finish = [done](std::exception_ptr failure) {
        if (done) done(failure);
    };
    const auto space = panel_.CalendarSpace();
    const auto store = panel_.Window().Store();
    if (!space || *space != rule.Space || !store || !panel_.CalendarAvailable(rule.Source) ||
        !panel_.CalendarAvailable(rule.Target))
        return finish(nullptr);
    RunInBackground<bool>(
        &panel_.Window().Surface(),
        [store, rule] {
            store->ResumeAvailability(rule);
            return true;
        },
        [this, rule, finish](bool) {
            panel_.RefreshRules();
            // Not as a job: the sync ends with this source's follow run, which mirrors the rule now.
            panel_.Services().SyncService(rule.Source, kCalendars, true, false, false, [finish] { finish(nullptr); });
        },
        finish, closing_.get_token());
}

void AvailabilityJobs::StopRule(const AvailabilityRule& rule) {
    const auto store = panel_.Window().Store();
    if (!store) return;
    panel_.Forget(rule);
    panel_.AvailabilityPreview.reset();
    panel_.Window().Draw();
    RunInBackground<bool>(
        &panel_.Window().Surface(),
        [store, rule] {
            store->StopAvailability(rule, false);
            return true;
        },
        [this](bool) { panel_.RefreshRules(); },
        [this](std::exception_ptr failure) {
            panel_.Window().Error(failure);
            panel_.RefreshRules();
        },
        closing_.get_token());
}

}  // namespace tarnwick
