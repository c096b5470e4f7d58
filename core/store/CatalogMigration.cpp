#include "store/CatalogMigration.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/Crypto.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/SqlCipherCatalog.h"

namespace tarnwick {
namespace {

fs::path Sibling(const fs::path& path, std::string_view suffix) { return fs::path(path.string() + std::string(suffix)); }

struct Stamp {
    std::uint64_t length = 0;
    timespec written{};
    bool operator==(const Stamp& o) const {
        return length == o.length && written.tv_sec == o.written.tv_sec && written.tv_nsec == o.written.tv_nsec;
    }
};

Stamp StampOf(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw IOException();
    return {static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

// SHA-256 of everything readable from fd, from its current position.
Sha256Digest HashDescriptor(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw CryptographicException();
    std::vector<std::uint8_t> buffer(1 << 20);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IOException();
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    Sha256Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) throw CryptographicException();
    return digest;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Sha256Digest HashFile(const fs::path& path) {
    Descriptor fd(CatalogMigration::OpenForVerification(path));
    return HashDescriptor(fd.get());
}

}  // namespace

void CatalogMigration::RequireSpace(const fs::path& directory, std::uint64_t length, std::uint64_t copies,
                                    const FreeSpace& freeSpace) {
    std::uint64_t one = 0, needed = 0;
    if (__builtin_add_overflow(length, length / 4, &one) || __builtin_add_overflow(one, 4194304u, &one) ||
        __builtin_mul_overflow(one, copies, &needed))
        throw OverflowException();
    std::uint64_t available = freeSpace ? freeSpace(directory) : Volume(directory).AvailableFreeSpace();
    if (available < needed) throw IOException("Espace insuffisant pour la migration du catalogue.");
}

void CatalogMigration::DiscardScratch(const fs::path& scratch) {
    std::error_code ec;
    for (const char* suffix : {"-journal", "-shm", "-wal"}) fs::remove(Sibling(scratch, suffix), ec);
    fs::remove(scratch, ec);
}

int CatalogMigration::OpenForVerification(const fs::path& database) {
    int fd = ::open(database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw IOException("Lecture du catalogue impossible (" + std::to_string(errno) + ").");
    return fd;
}

bool CatalogMigration::Reusable(SqliteConnection& source, const fs::path& copy, const KeyText& copyKey) {
    if (!fs::exists(copy)) return false;
    if (copyKey.empty()) throw ArgumentException();
    try {
        SqliteConnection kept = SqlCipherCatalog::Connect(copy, &copyKey, true);
        SqlCipherCatalog::Verify(source, kept);
        return true;
    } catch (const InvalidDataException&) {
        return false;
    } catch (const SqliteException& e) {
        if (e.Code() == 11 || e.Code() == 26) return false;  // corrupt, or not a database under this key
        throw;
    }
}

void CatalogMigration::Restore(const fs::path& copy, const KeyText& copyKey, const fs::path& target,
                               const KeyText& targetKey, SqliteConnection* source, FreeSpace freeSpace) {
    if (copyKey.empty()) throw ArgumentException();
    SqliteConnection kept = SqlCipherCatalog::Connect(copy, &copyKey, false);
    if (source == nullptr) {
        RequireSpace(fs::absolute(target).parent_path(), fs::file_size(copy), 2, freeSpace);
        SqlCipherCatalog::Integrity(kept);
    }
    if (targetKey.empty()) throw ArgumentException();
    SqlCipherCatalog::Export(kept, target, targetKey);
    SqliteConnection built = SqlCipherCatalog::Connect(target, &targetKey, false);
    SqlCipherCatalog::Verify(source != nullptr ? *source : kept, built);
    std::vector<Profile> accounts;
    AccountCache::Initialize(built, accounts);
    SqlCipherCatalog::Integrity(built);
}

void CatalogMigration::Run(const fs::path& database, const KeyText& key, FreeSpace freeSpace) {
    const fs::path directory = fs::absolute(database).parent_path();
    const fs::path copy = Sibling(database, kCopySuffix);
    const fs::path scratch = Sibling(database, kScratchSuffix);

    std::optional<FileLock> lock = FileLock::TryLock(Sibling(database, kLockSuffix));
    if (!lock) throw IOException();  // another migration of this database is running

    const Stamp before = StampOf(database);
    SqlCipherCatalog::RequireClean(database);
    const Sha256Digest digest = HashFile(database);
    DiscardScratch(scratch);

    Descriptor verification;
    std::optional<SqliteConnection> source;
    try {
        source = SqlCipherCatalog::Connect(database, nullptr, false);
        SqlCipherCatalog::Integrity(*source);

        KeyText copyKey = LocalVault::Password(Sibling(copy, ".key"), !fs::exists(copy));
        if (!Reusable(*source, copy, copyKey)) {
            RequireSpace(directory, before.length, 2, freeSpace);
            SqlCipherCatalog::Export(*source, scratch, copyKey);
            {
                SqliteConnection check = SqlCipherCatalog::Connect(scratch, &copyKey, true);
                SqlCipherCatalog::Verify(*source, check);
            }
            FlushToDisk(scratch);
            ReplaceFile(scratch, copy);
        }
        RequireSpace(directory, fs::file_size(copy), 1, freeSpace);
        Restore(copy, copyKey, scratch, key, &*source, freeSpace);

        verification.Reset(OpenForVerification(database));
        // Our own connection must be gone before the journal check: on a source in WAL mode it is the
        // one that keeps a "-wal" file beside the database, which would refuse every such profile.
        source.reset();
        SqlCipherCatalog::RequireClean(database);
        SqlCipherCatalog::RequireClean(scratch);

        bool untouched = StampOf(database) == before && HashDescriptor(verification.get()) == digest &&
                         LocalVault::Password(Sibling(database, ".key"), false) == key;
        if (!untouched) throw IOException("Catalogue modifié pendant le chiffrement.");
        FlushToDisk(scratch);
        ReplaceFile(scratch, database);
        ConnectionPool::Clear(fs::absolute(database).lexically_normal());
    } catch (...) {
        verification.Reset();
        source.reset();
        DiscardScratch(scratch);
        throw;
    }
    verification.Reset();
    DiscardScratch(scratch);
}

}  // namespace tarnwick
