#include "support/ChildPeak.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace tarnwick::testing {
namespace {

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WriteAll(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

long PeakKilobytesAdded(const std::function<void()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }
    if (child == 0) {
        // The child answers with a 'p' and the kilobytes, or an 'e' and the exception's text.
        ::close(ends[0]);
        std::string answer;
        try {
            const long before = PeakKilobytes();
            work();
            const long added = PeakKilobytes() - before;
            answer = 'p' + std::string(reinterpret_cast<const char*>(&added), sizeof added);
        } catch (const std::exception& e) {
            answer = std::string("e") + e.what();
        } catch (...) {
            answer = "e(an exception of no standard type)";
        }
        WriteAll(ends[1], answer.data(), answer.size());
        ::close(ends[1]);
        ::_exit(0);
    }
    // Only the child holds the write end now: its exit or death ends the read.
    ::close(ends[1]);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answer.empty() && answer[0] == 'e') throw std::runtime_error("the work threw in the child: " + answer.substr(1));
    if (WIFSIGNALED(status))
        throw std::runtime_error("the child was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                 strsignal(WTERMSIG(status)) + ")");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() != 1 + sizeof(long) || answer[0] != 'p')
        throw std::runtime_error("the child ended without its answer (exit status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    long added = 0;
    std::memcpy(&added, answer.data() + 1, sizeof added);
    return added;
}

}  // namespace tarnwick::testing
