#include "support/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tarnwick::testing {

Subprocess::Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env, bool captureOutput) {
    int inPipe[2], outPipe[2] = {-1, -1};
    if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (captureOutput && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envText;
    for (auto& [k, v] : all) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);

    // fork + exec rather than posix_spawn: the child must die with the test (PR_SET_PDEATHSIG), so that a
    // crashed test never leaves a daemon behind holding the test runner's output pipes.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(inPipe[0], 0);
        if (captureOutput) {
            ::dup2(outPipe[1], 1);
        } else {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int rc = 0;
    ::close(inPipe[0]);
    in_ = inPipe[1];
    if (captureOutput) {
        ::close(outPipe[1]);
        out_ = outPipe[0];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Subprocess::~Subprocess() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(-pid_, SIGKILL);
        Wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void Subprocess::Write(const std::string& text) {
    if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) throw std::runtime_error("write");
}

void Subprocess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool Subprocess::Running() {
    if (status_ >= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Subprocess::Wait() {
    CloseInput();
    if (out_ >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
        ::close(out_);
        out_ = -1;
    }
    if (status_ >= 0) return status_;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void Subprocess::Kill(int signal) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

int Subprocess::Run(std::vector<std::string> argv, std::string* output, std::map<std::string, std::string> env) {
    Subprocess p(std::move(argv), std::move(env), true);
    int code = p.Wait();
    if (output != nullptr) *output = p.Output();
    return code;
}

}  // namespace tarnwick::testing
