#include "support/DovecotPeer.h"

#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

void ChownTree(const fs::path& path, uid_t uid, gid_t gid) {
    if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + path.string());
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (::chown(entry.path().c_str(), uid, gid) != 0) throw std::runtime_error("chown");
}

}  // namespace

DovecotPeer::DovecotPeer(const TestCa::Issued& certificate, std::vector<User> users, std::string settings) {
    char pattern[] = "/tmp/tarnwick-dovecot-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    // The login and mail processes run as other users: they must reach their files.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "state");
    fs::create_directories(root_ / "mail");

    // Mail belongs to nobody: Dovecot refuses mail users with uid 0.
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr) throw std::runtime_error("no user nobody / group nogroup");
    {
        std::ofstream out(root_ / "users");
        for (const auto& user : users) {
            fs::create_directories(root_ / "mail" / user.Name);
            out << user.Name << ":{PLAIN}" << user.Password << ":" << nobody->pw_uid << ":" << nogroup->gr_gid
                << "::" << (root_ / "mail" / user.Name).string() << "\n";
        }
    }
    ChownTree(root_ / "mail", nobody->pw_uid, nogroup->gr_gid);

    imap_ = FreeLoopbackPort();
    imaps_ = FreeLoopbackPort();
    pop3_ = FreeLoopbackPort();
    pop3s_ = FreeLoopbackPort();
    const std::string dir = root_.string();
    {
        std::ofstream conf(root_ / "dovecot.conf");
        conf << "protocols = imap pop3\n"
                "listen = 127.0.0.1\n"
                "base_dir = " << dir << "/run\n"
                "state_dir = " << dir << "/state\n"
                "log_path = " << dir << "/dovecot.log\n"
                "default_internal_user = dovecot\n"
                "default_internal_group = dovecot\n"
                "default_login_user = dovenull\n"
                "first_valid_uid = 0\n"
                "auth_mechanisms = plain login scram-sha-1 scram-sha-256\n"
                "auth_failure_delay = 0\n"
                "mail_location = maildir:~/Maildir\n"
                "ssl = yes\n"
                "ssl_cert = <" << certificate.Certificate.string() << "\n"
                "ssl_key = <" << certificate.Key.string() << "\n"
                "ssl_min_protocol = TLSv1.2\n"
                "pop3_uidl_format = %08Xu%08Xv\n"
                // Client traffic of the users whose ~/rawlog exists (RecordClientLines); none otherwise.
                "rawlog_dir = %h/rawlog\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir << "/users\n}\n"
                "userdb {\n  driver = passwd-file\n  args = " << dir << "/users\n}\n"
                "service imap-login {\n"
                "  inet_listener imap {\n    port = " << imap_ << "\n  }\n"
                "  inet_listener imaps {\n    port = " << imaps_ << "\n    ssl = yes\n  }\n}\n"
                "service pop3-login {\n"
                "  inet_listener pop3 {\n    port = " << pop3_ << "\n  }\n"
                "  inet_listener pop3s {\n    port = " << pop3s_ << "\n    ssl = yes\n  }\n}\n"
                // Repeated failures from one address are slowed down (2 s, doubling to 15 s): the tests
                // fail logins on purpose, so the penalty is switched off.
                "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                "namespace inbox {\n  inbox = yes\n  separator = /\n"
                "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
                "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
                "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
                "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n}\n"
             << settings << "\n";
    }
    process_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dovecot", "-F", "-c", (root_ / "dovecot.conf").string()},
        std::map<std::string, std::string>{}, false);
    // On a machine under load Dovecot can take long to listen: wait while it runs, give up once it ended
    // (a fixed limit failed tests that had nothing wrong).
    const auto listening = [this](int port) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < end) {
            if (WaitForLoopbackPort(port, std::chrono::milliseconds(500))) return true;
            if (!process_->Running()) return WaitForLoopbackPort(port, std::chrono::milliseconds(100));
        }
        return false;
    };
    for (int port : {imap_, imaps_, pop3_, pop3s_}) {
        if (!listening(port)) {
            std::ifstream log(root_ / "dovecot.log");
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            throw std::runtime_error("Dovecot did not start: " + text);
        }
    }
}

DovecotPeer::~DovecotPeer() {
    if (process_) {
        process_->Kill(SIGTERM);
        process_->Wait();
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

int DovecotPeer::Doveadm(std::vector<std::string> args, std::string* output) const {
    args.insert(args.begin(), {"doveadm", "-c", (root_ / "dovecot.conf").string()});
    return Subprocess::Run(args, output);
}

std::vector<std::string> DovecotPeer::Mailboxes(const std::string& user) const {
    std::string out;
    Doveadm({"mailbox", "list", "-u", user}, &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

void DovecotPeer::Deliver(const std::string& user, const std::string& folder, const std::string& message) const {
    // Under load Dovecot's auth service may not answer doveadm's user lookup yet (the save then stores
    // nothing and fails): try again a few times before giving up.
    for (int attempt = 1;; ++attempt) {
        Subprocess save({"doveadm", "-c", (root_ / "dovecot.conf").string(), "save", "-u", user, "-m", folder});
        save.Write(message);
        save.CloseInput();
        if (save.Wait() == 0) return;
        if (attempt == 5) throw std::runtime_error("doveadm save failed for " + user + " in " + folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    }
}

void DovecotPeer::RecordClientLines(const std::string& user) const {
    const fs::path dir = root_ / "mail" / user / "rawlog";
    fs::create_directories(dir);
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    for (fs::path at = dir; at != root_ / "mail"; at = at.parent_path())
        if (::chown(at.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) throw std::runtime_error("chown " + at.string());
}

std::vector<std::string> DovecotPeer::ClientLines(const std::string& user) const {
    std::vector<std::string> lines;
    const fs::path dir = root_ / "mail" / user / "rawlog";
    if (!fs::exists(dir)) return lines;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".in") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> DovecotPeer::AuthenticationRequests(std::size_t atLeast) const {
    std::vector<std::string> requests;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        requests.clear();
        std::ifstream log(root_ / "dovecot.log");
        constexpr std::string_view marker = "auth: Debug: client in: AUTH\t";
        for (std::string line; std::getline(log, line);)
            if (const auto at = line.find(marker); at != std::string::npos)
                requests.push_back(line.substr(at + marker.size() - 5));
        if (requests.size() >= atLeast) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return requests;
}

void DovecotPeer::ClearClientLines(const std::string& user) const {
    const fs::path dir = root_ / "mail" / user / "rawlog";
    if (!fs::exists(dir)) return;
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
}

}  // namespace tarnwick::testing
