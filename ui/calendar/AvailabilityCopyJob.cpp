/*
 * Compares the busy times of two calendars and, once the result has been reviewed, copies the
 * chosen slots or starts a lasting mirror. A run without a review reads both sides and leaves a
 * preview on the panel. A run with one takes a lease, reads both sides again and writes only if
 * the comparison still gives the same result. Network and store work runs in the background, with
 * checks on the window's thread between the steps, and one shared Copy carries the state. Success
 * and failure both go through CopyEnd, which gives up the lease and finishes the job.
 */
#include "calendar/AvailabilityCopyJob.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <source_location>

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/AvailabilitySteps.h"
#include "calendar/CalendarLayout.h"
#include "calendar/InboxAvailability.h"
#include "contacts/FollowingSteps.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;
using namespace availability;

namespace {

// Covers the whole run, from getting the lease to the last write, not each step on its own.
constexpr auto kCopyLimit = std::chrono::minutes(3);
constexpr const char* kWait = "Attendez la fin de l’opération en cours.";
// Used for failures because a write that ends in an error may still have reached the server.
constexpr const char* kUnconfirmed = "Opération non confirmée. Vérifiez les calendriers avant de réessayer.";
constexpr const char* kChanged = "La comparaison a changé. Vérifiez les versions actuelles.";
constexpr const char* kCopied = "Créneaux copiés · {0} / {1}";
constexpr const char* kLabel = "Indisponible";

}  // namespace

// The state of one run, kept alive by the callbacks that share it. The background steps fill it
// one after another, each starting only when the one before has completed, so the fields need no
// lock.
struct AvailabilityCopyJob::Copy {
    CalendarPair Pair;
    // Empty for a comparison, set for a copy or a mirror; most branches below turn on this.
    std::optional<AvailabilityReview> Review;
    bool Follow = false;
    std::vector<CalendarFile::BusySlot> Selected;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    // Copies taken at the start. Verify compares them with the current ones, so a password changed
    // during the run cancels it.
    AccountSecret SourcePasswords, TargetPasswords;
    // Midnight of the day the comparison starts from. Verify wants it to be today, so a run begun
    // at 23:59 is cancelled by a check at 00:01.
    DateTime Start;
    std::string Label;
    std::shared_ptr<StopAfter> Limit;
    std::stop_token Token;
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    CalendarSide Source, Target;
    std::vector<CalendarFile::BusySlot> Slots;
    // Set once the store has made the rule; from then on a failure must also pause that rule.
    std::optional<AvailabilityRule> Rule;
    std::optional<std::string> Message;
    bool Failed = false;
    bool Pause = false;
    Done Finished;
    std::source_location Site;
};

AvailabilityCopyJob::AvailabilityCopyJob(InboxAvailability& panel) : panel_(panel) {
    panel_.actions.Copy = [this](CalendarPair pair, std::optional<AvailabilityReview> review, bool follow, Done done) {
        CopyAvailability(std::move(pair), std::move(review), follow, std::move(done));
    };
}

// Pending work is told to stop first, then the panel loses its callback, which captures this
// object. The panel must outlive the job, since it is used here.
AvailabilityCopyJob::~AvailabilityCopyJob() {
    closing_.request_stop();
    panel_.actions.Copy = {};
}

// Throws a cancellation unless the run is still the one the panel shows: not stopped, same pair,
// same day, same passwords. It reads panel state, so background code has to reach it through
// OnUiThread.
void AvailabilityCopyJob::Verify(const Copy& job) const {
    OrganizerView& services = panel_.Services();
    const bool holds = !job.Status->StopRequested && !job.Token.stop_requested() &&
                       panel_.AvailabilityPair == job.Pair && panel_.CurrentPair(job.Pair) &&
                       calendar_view::Midnight(panel_.Calendar().localNow().date()) == job.Start;
    const AccountSecret* source = services.Passwords(job.Pair.A);
    const AccountSecret* target = services.Passwords(job.Pair.B);
    if (!holds || !source || !target || !SamePasswords(*source, job.SourcePasswords) ||
        !SamePasswords(*target, job.TargetPasswords))
        throw OperationCanceledException();
}

// The arguments select one of three runs: no review compares, a review copies its chosen slots,
// and a review with follow starts the mirror. Requests turned away here still call done, so the
// caller is not left waiting.
void AvailabilityCopyJob::CopyAvailability(CalendarPair pair, std::optional<AvailabilityReview> review, bool follow,
                                        Done done) {
    const std::source_location site = std::source_location::current();
    // Holds done by reference, so it may be used only until done is moved into the job below.
    const auto finish = [&done] {
        if (done) done(nullptr);
    };
    // A button of a panel drawn before the state moved on does nothing.
    if (panel_.AvailabilityPair != pair || !panel_.CurrentPair(pair) || panel_.AvailabilityPreview != review)
        return finish();
    WindowServices& window = panel_.Window();
    JobsView& jobs = panel_.Jobs();
    OrganizerView& services = panel_.Services();
    // An account counts as busy while it is being followed, while a job uses its calendars, or
    // while its synchronisation is running.
    const auto busy = [&](int account) {
        const auto state = services.Sources().State(account, kCalendars);
        return jobs.FollowingCalendars.contains(account) || jobs.BusySource(account, kCalendars) ||
               (state && state->Running);
    };
    const bool eventBusy = following::EventBusy(jobs, services);
    if (eventBusy || jobs.ActiveJob() || busy(pair.A) || busy(pair.B)) {
        window.Notify(window.T(kWait).toStdString(), true, site);
        return finish();
    }
    // Must be read before the review is moved into the job.
    std::vector<CalendarFile::BusySlot> selected = review ? review->Chosen() : std::vector<CalendarFile::BusySlot>{};
    // A mirror covers the whole comparison, so it needs every slot ticked: 4 of 5 is turned away,
    // while 0 of 0 passes and can start a mirror with nothing to copy yet.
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
    job->Status = std::make_shared<ImportStatus>();
    // The total matches what the steps count: two reads for a comparison, one finished mirror, or
    // one unit for each chosen slot.
    job->Status->Total = !job->Review ? 2 : follow ? 1 : static_cast<std::int32_t>(job->Selected.size());
    // The job now owns the review. With the preview gone, a second click carrying the same review
    // fails the check at the top, and a failed copy needs a new comparison.
    panel_.AvailabilityPreview.reset();
    jobs.JobSources.insert({pair.A, kCalendars});
    jobs.JobSources.insert({pair.B, kCalendars});
    jobs.StartJob(job->Status, false, pair.B);
    CopyStep(job, 0);
}

// Runs one numbered step and lets its completion start the next. Step 0 prepares, 2 reads the
// source, 3 reads the target and compares, and 4 shows or uses the result. Exceptions thrown here
// end in CopyFailed.
void AvailabilityCopyJob::CopyStep(const std::shared_ptr<Copy>& job, int step) {
    WindowServices& window = panel_.Window();
    const auto failed = [this, job](std::exception_ptr failure) { CopyFailed(job, failure); };
    // Builds the completion for a step: it verifies the run on the window's thread, then moves on.
    // The catch keeps a cancellation from escaping into the event loop.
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
            // The token and Start have to be set before the first Verify, which reads both.
            job->Limit = std::make_shared<StopAfter>(closing_.get_token(), kCopyLimit);
            job->Token = job->Limit->Token();
            // A copy reuses the day of its review, so both comparisons start at the same point; a
            // review left open past midnight fails the next line.
            job->Start = job->Review ? job->Review->Start : calendar_view::Midnight(panel_.Calendar().localNow().date());
            Verify(*job);
            // A comparison writes nothing, so it goes on without a lease.
            if (!job->Review) return CopyStep(job, 2);
            std::unique_ptr<JobCoordinator> made = coordinator ? coordinator() : nullptr;
            // An unset factory and one that returns null both end the run here, before anything is
            // read or written.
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
                    job->Source = ReadSide(job->Pair.From, job->SourcePasswords, job->Follow, job->Token);
                    return true;
                },
                [this, job, next = on(3)](bool read) {
                    // Only a comparison counts its reads as progress; a copy counts written slots,
                    // and a mirror counts once at its end.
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
                    job->Target = ReadSide(job->Pair.To, job->TargetPasswords, job->Follow, job->Token);
                    // Two accounts can lead to the same calendar; copying it onto itself is
                    // refused.
                    if (job->Source.Url == job->Target.Url) throw NotSupportedException();
                    job->Slots = DavSync::AvailableToCopy(job->Source.Events, job->Target.Events, job->Start, job->Token,
                                                          job->Pair.Details);
                    return true;
                },
                on(4), failed, closing_.get_token());
        case 4: {
            // A comparison ends here. Every slot starts out chosen: three slots found give the
            // indexes 0, 1 and 2.
            if (!job->Review) {
                job->Status->Done = 2;
                if (job->Status->Changed) job->Status->Changed();
                AvailabilityReview review;
                review.Pair = job->Pair;
                review.Start = job->Start;
                review.Source = job->Source.Url;
                review.Target = job->Target.Url;
                auto found = std::make_shared<const std::vector<CalendarFile::BusySlot>>(std::move(job->Slots));
                auto all = std::make_shared<std::set<std::size_t>>();
                for (std::size_t i = 0; i < found->size(); ++i) all->insert(i);
                review.Slots = std::move(found);
                review.Selected = std::move(all);
                panel_.AvailabilityPreview = std::move(review);
                return CopyEnd(job);
            }
            const AvailabilityReview& review = *job->Review;
            // The calendars were read again under the lease. If a URL or any slot differs from
            // what was reviewed, the run ends before the first write, with a message asking for a
            // new look instead of an error in the log.
            if (review.Source != job->Source.Url || review.Target != job->Target.Url || *review.Slots != job->Slots) {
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

// Writes one slot, then calls itself for the next from the completion, so writes never overlap.
// Before each write the lease is checked in the background and the run on the window's thread.
void AvailabilityCopyJob::CopySlots(const std::shared_ptr<Copy>& job, std::size_t next) {
    WindowServices& window = panel_.Window();
    if (next >= job->Selected.size()) {
        job->Message = FormatText(window.Language(), kCopied, job->Status->Done,
                                  static_cast<int>(job->Selected.size()));
        // Cleared only now, since Verify compares it with the job's pair and would cancel any slot
        // still to come.
        panel_.AvailabilityPair.reset();
        return CopyEnd(job);
    }
    const auto failed = [this, job](std::exception_ptr failure) { CopyFailed(job, failure); };
    RunInBackground<bool>(
        &window.Surface(),
        [job] {
            // The check can stop the run only by throwing; the value returned is not used.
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
                    job->Target.Client->CopyEvent(event, job->Pair.To.Incoming.Login,
                                                 job->TargetPasswords.IncomingSecret, job->Token);
                    return true;
                },
                [this, job, next](bool) {
                    // Counted after the write has returned, so a failure on the third of five
                    // slots reports 2 / 5.
                    ++job->Status->Done;
                    if (job->Status->Changed) job->Status->Changed();
                    CopySlots(job, next + 1);
                },
                failed, closing_.get_token());
        },
        failed, closing_.get_token());
}

// Stores the rule first and then writes the copies, so that a failure halfway leaves a rule that
// can be paused. The lease and the run are checked before the rule is made.
void AvailabilityCopyJob::StartFollow(const std::shared_ptr<Copy>& job) {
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
                    return job->Store->StartAvailability(job->Pair.Space, job->Pair.A, job->Pair.B, job->Source.Url,
                                                         job->Target.Url, job->Label, job->Pair.Details);
                },
                [this, job, failed, context, closing](AvailabilityRule rule) {
                    // Recorded before the first write, because CopyFailed decides by this field
                    // whether to pause the rule.
                    job->Rule = rule;
                    // Before each of its writes the mirroring asks for the lease, the window's checks and
                    // the rule as it was made.
                    DavSync::Authorize authorize = [this, job, guard = QPointer<QObject>(context), closing, rule] {
                        job->Lease->Verify(job->Token);
                        // The mirroring runs in the background while Verify reads the panel, hence
                        // the hop to the window's thread. The guarded pointer covers a window that
                        // goes away meanwhile.
                        OnUiThread(guard, closing, [this, job] { Verify(*job); }, job->Token);
                        RequireStored(*job->Store, rule);
                    };
                    RunInBackground<int>(
                        context,
                        [job, rule, authorize] {
                            return job->Target.Client->MirrorAvailability(
                                *job->Store, rule, job->Source.Url, job->Source.Events, job->Target.Url,
                                job->Target.Events, job->Start, job->Pair.To.Incoming.Login,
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

// Every failure comes through here, cancellations included, and is logged with the place that
// started the run. The message depends on how far it got: a paused rule, a copy with its count of
// finished slots, or a plain unconfirmed result.
void AvailabilityCopyJob::CopyFailed(const std::shared_ptr<Copy>& job, std::exception_ptr failure) {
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

// The common end of a run, with or without an error. The lease is given up first, then a rule is
// paused if need be, and only then is the job reported as finished.
void AvailabilityCopyJob::CopyEnd(const std::shared_ptr<Copy>& job) {
    const auto end = [this, job] {
        job->Limit.reset();
        panel_.Jobs().FinishJob(job->Message, job->Failed, job->Site);
        // The written copies show in the calendar views once the target is read again.
        if (job->Review && panel_.CurrentPair(job->Pair))
            panel_.Services().SyncService(job->Pair.B, kCalendars, true, true, false);
        panel_.RefreshRules();
        // Called last, after a failure too; the outcome itself travels in the message and flag
        // given to FinishJob.
        if (job->Finished) job->Finished(nullptr);
    };
    // Both are moved out, so the job keeps no hold on the lease while the rule is being paused.
    // For a comparison both are null.
    Release(std::move(job->Lease), std::move(job->Coordinator));
    if (!job->Pause) return end();
    // Pausing writes to the store, so it runs in the background. The job finishes whether or not
    // that works; a second failure is only logged and leaves the first message in place.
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

}  // namespace tarnwick
