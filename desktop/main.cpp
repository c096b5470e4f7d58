// The program's entry point: the window-less forms of the command line answer with one line and an exit
// code; every other command line waits for a display and starts the desktop program.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DisplayProbe.h"
#include "Program.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/CloudDevice.h"
#include "shell/App.h"
#include "start/ViewOption.h"
#include "store/InstallationCheck.h"

int main(int argc, char** argv) {
    using namespace tarnwick;
    const std::vector<std::string> args(argv + 1, argv + argc);

    Program::Jobs jobs;
    jobs.checkInstallation = &InstallationCheck::CheckInstallation;
    jobs.checkHosted = &CloudDevice::CheckHosted;
    // The launch agent's run: no toolkit object at all (there is no display under a timer), and the
    // profile's store opened for the backup alone.
    jobs.scheduledBackup = [](bool companion) { BackgroundBackups::Run(companion); };
    if (const auto code = Program::WindowLess(args, jobs, std::cout, std::cerr)) return *code;

    // A page the window cannot show is a usage error, before any window opens.
    if (const auto error = ViewError(args)) {
        std::cerr << *error << std::endl;
        return 2;
    }

    Program::InstallDesktopHooks();
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    if (const int code = Program::WaitForDisplay(&DisplayAvailable, pause, std::cerr); code != 0) return code;

    // A platform that starts but cannot draw gives up like a missing display.
    return App::Run(argc, argv, args, [] { return Program::DisplayUnavailable(std::cerr); });
}
