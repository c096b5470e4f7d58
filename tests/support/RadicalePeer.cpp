#include "support/RadicalePeer.h"

#include <chrono>
#include <thread>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

RadicalePeer::RadicalePeer(std::vector<User> users, std::optional<TestCa::Issued> tls,
                           std::optional<fs::path> requests)
    : tls_(tls.has_value()), requests_(std::move(requests)) {
    char pattern[] = "/tmp/tarnwick-radicale-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ / "collections");
    fs::create_directories(root_ / "home");
    {
        std::ofstream out(root_ / "users");
        for (const auto& user : users) out << user.Name << ":" << user.Password << "\n";
    }
    port_ = FreeLoopbackPort();
    const std::string dir = root_.string();
    const fs::path config = root_ / "config";
    {
        std::ofstream conf(config);
        conf << "[server]\nhosts = 127.0.0.1:" << port_ << "\n";
        if (tls)
            conf << "ssl = True\ncertificate = " << tls->Certificate.string() << "\nkey = " << tls->Key.string()
                 << "\n";
        conf
             << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << dir << "/users\n"
             << "htpasswd_encryption = plain\ndelay = 0\n"
             << "[rights]\ntype = owner_only\n"
             << "[storage]\nfilesystem_folder = " << dir << "/collections\n"
             << "[web]\ntype = none\n"
             << "[logging]\nlevel = " << (requests_ ? "info" : "warning") << "\nmask_passwords = True\n";
    }
    // --config replaces the default search path (/etc/radicale/config, ~/.config/radicale/config);
    // HOME and RADICALE_CONFIG point into the private folder as well, so nothing else is read.
    // The log goes to standard error: with a request log the shell sends it there, then becomes Radicale.
    std::vector<std::string> argv{"radicale", "--config", config.string()};
    if (requests_) argv = {"sh", "-c", "exec radicale --config \"$0\" 2>>\"$1\"", config.string(), requests_->string()};
    process_ = std::make_unique<Subprocess>(
        std::move(argv),
        std::map<std::string, std::string>{{"HOME", dir + "/home"}, {"RADICALE_CONFIG", config.string()}},
        false);
    if (!WaitForLoopbackPort(port_)) {
        process_->Kill(SIGKILL);
        process_->Wait();
        throw std::runtime_error("Radicale did not start on port " + std::to_string(port_) +
                                 " (is the radicale package installed?)");
    }
}

RadicalePeer::~RadicalePeer() {
    if (process_) {
        // Radicale's shutdown waits for the threads of open keep-alive connections, which the pooled
        // organizer transport of the test process may still hold: after a grace period it is killed.
        process_->Kill(SIGTERM);
        for (int i = 0; i < 250 && process_->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        process_->Kill(SIGKILL);
        process_->Wait();
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

int RadicalePeer::Received(std::string_view method) const {
    if (!requests_) return 0;
    std::ifstream log(*requests_);
    const std::string mark = std::string(method) + " request for ";
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find(mark) != std::string::npos) ++count;
    return count;
}

std::string RadicalePeer::BaseUrl() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string RadicalePeer::CollectionUrl(const std::string& user, const std::string& collection) const {
    return BaseUrl() + "/" + user + "/" + collection + "/";
}

}  // namespace tarnwick::testing
