#include "store/LocalVault.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "keys/DeviceProtection.h"
#include "keys/Purposes.h"
#include "store/CatalogMigration.h"

namespace tarnwick {
namespace {

std::mutex& ProcessLock() {
    static std::mutex lock;
    return lock;
}

std::span<const std::uint8_t> Label() {
    return {reinterpret_cast<const std::uint8_t*>(purposes::kDatabaseKey.data()), purposes::kDatabaseKey.size()};
}

fs::path Sibling(const fs::path& path, std::string_view suffix) { return fs::path(path.string() + std::string(suffix)); }

// Writes the wrapped key to a fresh file and flushes it through to the disk.
void WriteNewFile(const fs::path& path, std::span<const std::uint8_t> data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw IOException();
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw IOException();
}

Bytes ReadAllBytes(const fs::path& path) {
    std::string text = ReadAllText(path);
    Bytes bytes(text.begin(), text.end());
    Wipe(text);
    return bytes;
}

bool StartsWithSqliteHeader(const fs::path& path) {
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IOException();
    char first[16];
    in.read(first, sizeof first);
    if (in.gcount() != static_cast<std::streamsize>(sizeof first)) throw IOException();  // end of file
    return std::equal(first, first + 16, header);
}

}  // namespace

KeyText LocalVault::KeyTextOf(std::span<const std::uint8_t> key) {
    std::string hex = HexUpper(key);
    KeyText text("x'" + hex + "'");
    Wipe(hex);
    return text;
}

KeyText LocalVault::Password(const fs::path& keyFile, bool create) {
    if (create && !fs::exists(keyFile)) {
        SecretBytes key(32);
        RandomFill(key.data(), key.size());
        const fs::path temporary = Sibling(keyFile, "." + NewGuidHex());
        try {
            WriteNewFile(temporary, DeviceProtection::Protect(key.span(), Label()));
            // Never replaces a key file: when another process installed one meanwhile, the move fails
            // and that process's key is the key of the database; it is read below like any other.
            MoveNoReplace(temporary, keyFile);
        } catch (...) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw;
        }
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    Bytes blob = ReadAllBytes(keyFile);
    Bytes plain = DeviceProtection::Unprotect(blob, Label());
    SecretBytes key(std::move(plain));
    if (key.size() != 32) throw CryptographicException();
    return KeyTextOf(key.span());
}

ConnectionDescription LocalVault::Prepare(const fs::path& path, ConnectionDescription description) {
    const fs::path keyFile = Sibling(path, ".key");
    bool plaintext = false;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (!ec && size > 0) {
        plaintext = StartsWithSqliteHeader(path);
        // An encrypted database without its key can never be opened again: never re-key or recreate it.
        if (!plaintext && !fs::exists(keyFile))
            throw CryptographicException("Clé du catalogue introuvable. Restaurez le profil complet.");
    } else if (fs::exists(Sibling(path, CatalogMigration::kCopySuffix))) {
        throw IOException("Catalogue manquant. Restaurez la copie de migration.");
    }
    description.Key = Password(keyFile, true);
    if (plaintext) CatalogMigration::Run(path, description.Key);
    return description;
}

ConnectionDescription LocalVault::Connection(const fs::path& directory) {
    fs::path path = fs::absolute(directory / kDatabaseFile).lexically_normal();
    if (!DeviceProtection::Available()) throw PlatformNotSupportedException("Coffre système indisponible.");
    ConnectionDescription description;
    description.DataSource = path;
    std::lock_guard guard(ProcessLock());
    return Prepare(path, std::move(description));
}

}  // namespace tarnwick
