#pragma once
// Copies a stream into a file that must not exist yet (created 0600, never opened over another one);
// IOException on any failure, leaving what was written for the caller's ScratchFile to remove.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <istream>
#include <vector>

#include "base/Errors.h"

namespace tarnwick {

inline void CopyIntoNewFile(std::istream& source, const std::filesystem::path& target) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw IOException();
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    while (ok && source) {
        source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(source.gcount());
        for (std::size_t done = 0; ok && done < got;) {
            ssize_t n = ::write(fd, buffer.data() + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
    }
    ok = ok && !source.bad();
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw IOException();
}

}  // namespace tarnwick
