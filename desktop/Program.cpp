#include "Program.h"

#include <re2/re2.h>

#include "accounts/MicrosoftClient.h"
#include "base/Errors.h"
#include "signin/MicrosoftDesktopClient.h"
#include "diagnostics/DiagnosticLog.h"

namespace tarnwick {

std::string KindOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
        return FailureKind(caught);
    } catch (...) {
        return "Exception";
    }
}

std::optional<int> Program::WindowLess(const std::vector<std::string>& args, const Jobs& jobs, std::ostream& out,
                                       std::ostream& err) {
    if (args.size() == 1 && args[0] == "--check-hosted") return CheckHosted(jobs.checkHosted, out, err);
    if (args.size() == 2 && args[0] == "--check-installation")
        return CheckInstallation(args[1], jobs.checkInstallation, out, err);
    if (args.size() == 1 && args[0] == "--scheduled-backup") return ScheduledBackup(false, jobs.scheduledBackup);
    if (args.size() == 1 && args[0] == "--scheduled-backup-companion")
        return ScheduledBackup(true, jobs.scheduledBackup);
    return std::nullopt;
}

int Program::CheckInstallation(const std::string& channel, const std::function<bool()>& check, std::ostream& out,
                               std::ostream& err) {
    if (channel != "Stable") return 2;
    try {
        if (!check || !check()) return 1;
        out << "installation_ok=1\n" << std::flush;
        if (!out) throw IOException();
        return 0;
    } catch (...) {
        const auto failure = std::current_exception();
        err << "installation_error=" << KindOf(failure) << "\n";
        try {
            std::rethrow_exception(failure);
        } catch (const CryptographicException& crypto) {
            static const RE2 status(R"(Keychain \(-?[0-9]+\))");
            if (RE2::FullMatch(crypto.Message(), status)) err << crypto.Message() << "\n";
        } catch (...) {
        }
        err << std::flush;
        return 1;
    }
}

int Program::CheckHosted(const std::function<void()>& check, std::ostream& out, std::ostream& err) {
    try {
        if (!check) throw NotSupportedException();
        check();
        out << "hosted_ok=1\n" << std::flush;
        if (!out) throw IOException();
        return 0;
    } catch (...) {
        err << "hosted_error=" << KindOf(std::current_exception()) << "\n" << std::flush;
        return 1;
    }
}

int Program::ScheduledBackup(bool companion, const std::function<void(bool)>& run) {
    try {
        if (!run) return 1;
        run(companion);
        return 0;
    } catch (...) {
        return 1;
    }
}

BackgroundBackups::Configurator Program::BackupAgentHook(std::function<DesktopBackup()> agent) {
    return [agent = std::move(agent)](bool companion, const std::optional<BackupSchedule>& schedule) {
        std::optional<DesktopBackup::Schedule> plan;
        if (schedule) plan = DesktopBackup::Schedule{schedule->Hour, schedule->Weekday};
        agent().Configure(companion, plan);
    };
}

void Program::InstallDesktopHooks() {
    // Only a program with a window signs in to Microsoft and keeps the backup agent: the window-less
    // modes leave both hooks empty.
    MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>());
    BackgroundBackups::SetConfigurator(BackupAgentHook([] { return DesktopBackup::ForUser(); }));
}

int Program::DisplayUnavailable(std::ostream& err) {
    err << "display_unavailable=1\n" << std::flush;
    return kNoDisplay;
}

int Program::WaitForDisplay(const std::function<bool()>& probe, const std::function<void()>& pause,
                            std::ostream& err) {
    for (int failures = 1;; ++failures) {
        if (probe()) return 0;
        if (failures == kDisplayTries) return DisplayUnavailable(err);
        pause();
    }
}

}  // namespace tarnwick
