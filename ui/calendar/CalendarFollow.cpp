/*
 * Runs follow rules as a chain of background steps with checks between them. FollowCalendars loads
 * the rules of a source into a shared Follow, NextRule picks one and gives it a Run, RuleStep
 * takes that Run through the lease, two reads and the mirroring, and RuleEnd frees it and calls
 * NextRule again. The callbacks hold Follow and Run by shared pointer, which keeps both alive
 * while a step is pending. FollowingCalendars in JobsView marks the source for the whole chain and
 * a target for its own run, so every way out has to pass through RuleEnd or the end of NextRule.
 */
#include "calendar/CalendarFollow.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <source_location>

#include "accounts/AccountSecret.h"
#include "base/Cancellation.h"
#include "base/Errors.h"
#include "calendar/AvailabilitySteps.h"
#include "calendar/CalendarLayout.h"
#include "calendar/InboxAvailability.h"
#include "contacts/FollowingSteps.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/Background.h"
#include "shell/ServiceState.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;
using namespace availability;

namespace {

// One token stopped by either of two others (the sync's and the feature's closing).
struct Linked {
    // A token that is already stopped runs its callback inside this constructor, so the new source
    // then starts out stopped.
    Linked(std::stop_token a, std::stop_token b)
        : first(std::move(a), std::function<void()>([this] { source.request_stop(); })),
          second(std::move(b), std::function<void()>([this] { source.request_stop(); })) {}
    // Has to stay above the callbacks: they may use it while being constructed, and they are
    // destroyed before it. They also capture this, so a Linked cannot be moved and lives behind a
    // shared pointer.
    std::stop_source source;
    std::stop_callback<std::function<void()>> first, second;
};

// Calendars that no longer fit what the rule expects: the user has to look before it runs again.
bool NeedsAttention(std::exception_ptr failure) {
    if (following::Doubtful(failure)) return true;
    const auto status = following::HttpStatus(failure);
    // 412 is HTTP's Precondition Failed: the resource was no longer in the state the conditional
    // request named.
    return status && *status == 412;
}

}  // namespace

// State of one FollowCalendars call, handed from one rule's run to the next.
struct CalendarFollow::Follow {
    int Source = 0;
    std::string Space;
    std::shared_ptr<AccountCache> Store;
    std::shared_ptr<Linked> Stop;
    std::vector<AvailabilityRule> Rules;
    // Index of the next rule to try. It moves on before the rule is checked, so a skipped rule is
    // not tried twice in one call.
    std::size_t Next = 0;
    std::function<void()> Ended;
    std::source_location Site;
};

// What one rule's run started from, kept as the reference Verify compares the window with, plus
// what the steps gather on the way.
struct CalendarFollow::Run {
    AvailabilityRule Rule;
    CalendarPair Pair;
    AccountSecret SourcePasswords, TargetPasswords;
    DateTime Start;
    // Above Lease, so that if both are still set when the Run dies, the lease is destroyed before
    // its coordinator.
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    CalendarSide Source, Target;
    std::stop_token Token;
};

CalendarFollow::CalendarFollow(InboxAvailability& panel) : panel_(panel) {
    panel_.actions.Resume = [this](AvailabilityRule rule, Done done) { ResumeRule(std::move(rule), std::move(done)); };
    panel_.actions.Stop = [this](AvailabilityRule rule) { StopRule(rule); };
}

// Stopping closing_ also stops the token of a run in progress, through the second callback of its
// Linked. The panel's two actions capture this, so they are emptied before the object goes.
CalendarFollow::~CalendarFollow() {
    closing_.request_stop();
    panel_.actions.Resume = {};
    panel_.actions.Stop = {};
}

// Throws the cancellation exception when anything has moved since the run began. RuleFailed takes
// that as a quiet end, so a changed window neither pauses the rule nor writes a log line.
void CalendarFollow::Verify(const Run& run) const {
    OrganizerView& services = panel_.Services();
    JobsView& jobs = panel_.Jobs();
    const bool eventBusy = following::EventBusy(jobs, services);
    const AccountSecret* source = services.Passwords(run.Pair.A);
    const AccountSecret* target = services.Passwords(run.Pair.B);
    // The null tests on both credentials come before they are dereferenced. The date test ends a
    // run that crosses midnight: one begun at 23:59 holds yesterday's Start and fails here a
    // minute later.
    if (run.Token.stop_requested() || jobs.ActiveJob() || eventBusy || !panel_.CurrentPair(run.Pair) ||
        calendar_view::Midnight(panel_.Calendar().localNow().date()) != run.Start || !source || !target ||
        !SamePasswords(*source, run.SourcePasswords) || !SamePasswords(*target, run.TargetPasswords))
        throw OperationCanceledException();
}

void CalendarFollow::FollowCalendars(int source, std::stop_token token, std::function<void()> next) {
    const std::source_location site = std::source_location::current();
    JobsView& jobs = panel_.Jobs();
    OrganizerView& services = panel_.Services();
    const auto space = panel_.CalendarSpace();
    const auto store = panel_.Window().Store();
    const bool eventBusy = following::EventBusy(jobs, services);
    // The insert stands last, so the source is marked only once the other tests have passed. A
    // second call for a source already being followed gets false from it and leaves the first
    // call's mark alone.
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
            // With the list empty, NextRule goes straight to its end, which erases the source's
            // mark and calls Ended.
            follow->Rules.clear();
            NextRule(follow);
        },
        closing_.get_token());
}

// Starts the next rule that can run and returns; RuleEnd calls it again afterwards, so the rules
// never overlap. Once none is left, or the source is no longer available, it closes the chain.
void CalendarFollow::NextRule(const std::shared_ptr<Follow>& follow) {
    JobsView& jobs = panel_.Jobs();
    WindowServices& window = panel_.Window();
    // The source's own account may have changed meanwhile; the rest of the run waits for its next sync.
    while (follow->Next < follow->Rules.size() && panel_.CalendarAvailable(follow->Source)) {
        const AvailabilityRule rule = follow->Rules[follow->Next++];
        const int target = rule.Target;
        // The insert again comes last, and a skipped target keeps no mark of this run. A rule
        // whose target is its own source is skipped here too, as the source is already in the set.
        if (!panel_.CalendarAvailable(target) || jobs.BusySource(target, kCalendars) ||
            !jobs.FollowingCalendars.insert(target).second)
            continue;
        auto run = std::make_shared<Run>();
        run->Rule = rule;
        run->Token = follow->Stop->source.get_token();
        const auto& accounts = window.Accounts();
        run->Pair = CalendarPair{follow->Space, follow->Source, target, accounts[static_cast<std::size_t>(follow->Source)],
                                 accounts[static_cast<std::size_t>(target)], false};
        // Copied rather than pointed to, so that Verify can tell when the account's credentials
        // have changed since.
        run->SourcePasswords = *panel_.Services().Passwords(follow->Source);
        run->TargetPasswords = *panel_.Services().Passwords(target);
        run->Start = calendar_view::Midnight(panel_.Calendar().localNow().date());
        return RuleStep(follow, run, 0);
    }
    jobs.FollowingCalendars.erase(follow->Source);
    if (follow->Ended) follow->Ended();
}

// Steps: 0 takes the lease, 1 reads the source, 2 reads the target, 3 mirrors. What throws here
// directly goes to the catch below, and what fails in the background goes to failed; both end in
// RuleFailed.
void CalendarFollow::RuleStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, int step) {
    QObject* context = &panel_.Window().Surface();
    const std::stop_token closing = closing_.get_token();
    const auto failed = [this, follow, run](std::exception_ptr failure) { RuleFailed(follow, run, failure); };
    // Builds the success handler that leads to step next. It verifies the run first, because the
    // window may have changed while the background work was going on.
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
            // Steps 1 to 3 are verified by the handler that leads to them; step 0 has none before
            // it and checks for itself.
            Verify(*run);
            std::unique_ptr<JobCoordinator> made = coordinator ? coordinator() : nullptr;
            if (!made) throw InvalidOperationException();
            run->Coordinator = std::move(made);
            const std::vector<std::string> keys{run->Pair.From.Address, run->Pair.To.Address};
            return RunInBackground<bool>(
                context,
                [run, keys] {
                    // The lease is taken before either calendar is read, so both reads and the
                    // writes fall under it.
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
                    run->Source = ReadSide(run->Pair.From, run->SourcePasswords, true, run->Token);
                    return true;
                },
                on(2), failed, closing);
        case 2:
            return RunInBackground<bool>(
                context,
                [run, store] {
                    RequireStored(*store, run->Rule);
                    run->Target = ReadSide(run->Pair.To, run->TargetPasswords, true, run->Token);
                    // Checked again after the read, so that a rule changed or removed during it
                    // stops before step 3.
                    RequireStored(*store, run->Rule);
                    return true;
                },
                on(3), failed, closing);
        case 3: {
            // Passed to the mirroring, which runs in the background. It checks the lease, then the
            // window on the UI thread, then the stored rule, and a failure in any of them leaves
            // as an exception. The QPointer lets OnUiThread notice that the surface is gone.
            DavSync::Authorize authorize = [this, run, store, guard = QPointer<QObject>(context), closing] {
                run->Lease->Verify(run->Token);
                OnUiThread(guard, closing, [this, run] { Verify(*run); }, run->Token);
                RequireStored(*store, run->Rule);
            };
            return RunInBackground<int>(
                context,
                [run, store, authorize] {
                    return run->Target.Client->MirrorAvailability(*store, run->Rule, run->Source.Url, run->Source.Events,
                                                                 run->Target.Url, run->Target.Events, run->Start,
                                                                 run->Pair.To.Incoming.Login,
                                                                 run->TargetPasswords.IncomingSecret, authorize, run->Token);
                },
                [this, follow, run](int changes) {
                    // Zero changes need no sync of the target. The pair is tested once more
                    // because the accounts may have changed while the mirroring ran.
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

// Cancellation is sorted out first, so it is neither logged nor able to pause a rule. All branches
// reach RuleEnd; in the pausing branch it runs after the store has answered, so the lease is held
// until then.
void CalendarFollow::RuleFailed(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run,
                                  std::exception_ptr failure) {
    WindowServices& window = panel_.Window();
    if (IsCancellation(failure)) return RuleEnd(follow, run);
    if (!NeedsAttention(failure)) {
        window.Log().Diagnostic("calendar.follow", failure, std::nullopt, follow->Site);
        return RuleEnd(follow, run);
    }
    RunInBackground<bool>(
        &window.Surface(),
        [store = follow->Store, rule = run->Rule] {
            // The second argument separates a pause from a removal: true here, false in StopRule.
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

// The one exit of a run. It gives up the lease and the target's mark before NextRule, so two rules
// with the same target can run one after the other in a single call; with the mark left in place,
// the second would be skipped.
void CalendarFollow::RuleEnd(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run) {
    Release(std::move(run->Lease), std::move(run->Coordinator));
    panel_.Jobs().FollowingCalendars.erase(run->Pair.B);
    NextRule(follow);
}

void CalendarFollow::ResumeRule(AvailabilityRule rule, Done done) {
    const auto finish = [done](std::exception_ptr failure) {
        if (done) done(failure);
    };
    const auto space = panel_.CalendarSpace();
    const auto store = panel_.Window().Store();
    // A rule from another space, or one with an unavailable account, is left as it is, and done
    // gets null as it does after success.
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

// The panel drops the rule before the store does, so the row goes at once. RefreshRules then runs
// on success and on failure alike, as the panel changed ahead of the store.
void CalendarFollow::StopRule(const AvailabilityRule& rule) {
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
