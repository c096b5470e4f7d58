/*
 * Turns inotify events on one folder into two callbacks. The constructor opens a non-blocking
 * descriptor, adds the watch and hands the descriptor to a socket notifier; from then on the event
 * loop calls Read, which drains what is queued and makes at most one callback per pass. The first
 * failure sets a latch that ends reporting for the life of the object, so the owner needs a new
 * watch to go on.
 */
#include "cloud/FolderWatch.h"

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/Errors.h"

namespace tarnwick {
namespace {

class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(const std::filesystem::path& folder, std::string prefix, Handlers handlers)
        : prefix_(std::move(prefix)), handlers_(std::move(handlers)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            // EMFILE: the user's instance limit; ENOSYS where the kernel has no inotify.
            if (errno == ENOSYS) throw NotSupportedException();
            throw IOException();
        }
        const int watch = ::inotify_add_watch(fd_, folder.c_str(),
                                              IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF |
                                                  IN_MOVE_SELF | IN_ONLYDIR);
        if (watch < 0) {
            // Kept before close, which may overwrite errno.
            const int error = errno;
            ::close(fd_);
            if (error == EACCES || error == EPERM) throw UnauthorizedAccessException();
            throw IOException();
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, &context_);
        QObject::connect(notifier_, &QSocketNotifier::activated, &context_, [this] { Read(); });
    }

    ~InotifyWatch() override {
        // The notifier goes before the descriptor closes, so the event loop is not left watching a
        // closed or reused number. Deleting it also detaches it from context_, which then has no
        // child left to delete.
        delete notifier_;
        ::close(fd_);
    }

private:
    void Read() {
        if (failed_) return;
        alignas(inotify_event) char buffer[16384];
        bool changed = false, failed = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                failed = true;
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The step is taken before the mask test, so the `continue` below cannot loop on
                // one event. `len` counts the name's padding: a 16-byte header with a name field
                // of 16 steps by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    failed = true;
                    continue;
                }
                // Events about the folder itself carry no name (`len` 0) and are passed over.
                if (event->len && std::strncmp(event->name, prefix_.c_str(), prefix_.size()) == 0) changed = true;
            }
        }
        if (failed) {
            failed_ = true;
            notifier_->setEnabled(false);
            if (handlers_.failed) handlers_.failed();
            return;
        }
        if (changed && handlers_.changed) handlers_.changed();
    }

    std::string prefix_;
    Handlers handlers_;
    int fd_ = -1;
    bool failed_ = false;
    QObject context_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::Inotify(const std::filesystem::path& folder, std::string prefix,
                                                  Handlers handlers) {
    return std::make_unique<InotifyWatch>(folder, std::move(prefix), std::move(handlers));
}

}  // namespace tarnwick
