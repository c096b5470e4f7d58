// The vault export (CloudDevice::ExportArchive, declared with the vault client, delegating to
// VaultExport::Write): the vault read and decrypted, its organizer records turned into vCard and
// iCalendar text, and its file objects written straight from their verified download into their entries.
//
// libzip builds an archive from sources that it pulls when the archive is closed, so the export first
// lists everything (the texts, one source per file object, the manifest, which needs nothing but the
// listing) and then closes the archive: each file entry's source drives its object's download part by
// part (CloudDevice::ObjectReader) as libzip asks for bytes, so no file is held in memory or copied to
// disk, and each byte is read once. The archive itself is written through a source over the output
// stream, which libzip seeks to finish each entry's header. Callbacks cannot throw through libzip: the
// first failure is kept and thrown again once libzip gives up.
#include "replication/VaultExport.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/CloudObjects.h"
#include "cloud/PausedAccounts.h"
#include "cloud/VaultJsonReader.h"
#include "cloud/VaultJson.h"
#include "replication/OrganizerHistory.h"
#include "store/FilePart.h"
#include "text/JsonWriter.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

constexpr std::int32_t kContactsPart = 16;
constexpr std::int32_t kCalendarsPart = 32;
// Fastest deflate level for the texts.
constexpr zip_uint32_t kFastest = 1;

bool WhiteSpaceAtEdge(std::string_view name, bool front) {
    const std::u16string units = ToUtf16(name);
    if (units.empty()) return false;
    // A surrogate pair is never white space, so one unit at each end decides.
    const std::string edge = ToUtf8(std::u16string_view(front ? &units.front() : &units.back(), 1));
    return IsWhiteSpace(edge);
}

// A failure of libzip itself (its own error code), not of a stream or of the service.
class ZipWriteException final : public IOException {
public:
    explicit ZipWriteException(int code) : IOException(std::string()), code_(code) {}
    std::string_view name() const noexcept override { return "ZipWriteException"; }
    int code() const noexcept override { return code_; }
    std::string detail() const override { return " zip=" + std::to_string(code_); }

private:
    int code_;
};

// The first failure a libzip callback caught, thrown again once libzip returns.
struct Failure {
    std::exception_ptr first;

    zip_int64_t Keep(zip_error_t* error, int code) noexcept {
        if (!first) first = std::current_exception();
        zip_error_set(error, code, 0);
        return -1;
    }
};

// One source of libzip (the archive or an entry): its commands answered by a member, the error that
// libzip asks for kept here, and every exception caught before it reaches libzip.
class ZipSource {
public:
    ZipSource(Failure& failure, int failed) : failure_(failure), failed_(failed) { zip_error_init(&error_); }
    ZipSource(const ZipSource&) = delete;
    virtual ~ZipSource() { zip_error_fini(&error_); }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* source = static_cast<ZipSource*>(self);
        try {
            if (command == ZIP_SOURCE_ERROR) return zip_error_to_data(&source->error_, data, length);
            if (command == ZIP_SOURCE_FREE) return 0;
            return source->Command(data, length, command);
        } catch (...) {
            return source->failure_.Keep(&source->error_, source->failed_);
        }
    }

protected:
    // -1 with the error set for a command the source does not take.
    virtual zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) = 0;

    zip_int64_t Unsupported() {
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
    zip_int64_t Stat(void* data, zip_uint64_t length, std::int64_t size, std::optional<std::time_t> time) {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (!stat) return -1;
        zip_stat_init(stat);
        stat->valid = ZIP_STAT_SIZE;
        stat->size = static_cast<zip_uint64_t>(size);
        if (time) {
            stat->valid |= ZIP_STAT_MTIME;
            stat->mtime = *time;
        }
        return sizeof(zip_stat_t);
    }
    zip_int64_t Seek(DataStream& stream, void* data, zip_uint64_t length) {
        const zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(stream.Position()),
                                                              static_cast<zip_uint64_t>(stream.Length()), data, length,
                                                              &error_);
        if (to < 0) return -1;
        stream.Seek(to);
        return 0;
    }

private:
    Failure& failure_;
    int failed_;
    zip_error_t error_;
};

// The archive as libzip writes it: the caller's stream, written from its start.
class ArchiveTarget final : public ZipSource {
public:
    ArchiveTarget(DataStream& output, Failure& failure) : ZipSource(failure, ZIP_ER_WRITE), output_(output) {}

private:
    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) override {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_STAT:
                return Stat(data, length, output_.Length(), std::nullopt);
            case ZIP_SOURCE_OPEN:
                output_.Seek(0);
                return 0;
            case ZIP_SOURCE_READ:
                if (!output_.CanRead()) throw NotSupportedException();
                return static_cast<zip_int64_t>(
                    output_.Read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), length)));
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_SEEK_WRITE:
                return Seek(output_, data, length);
            case ZIP_SOURCE_TELL:
            case ZIP_SOURCE_TELL_WRITE:
                return output_.Position();
            case ZIP_SOURCE_WRITE:
                output_.Write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length));
                return static_cast<zip_int64_t>(length);
            case ZIP_SOURCE_BEGIN_WRITE:
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
                output_.SetLength(0);
                output_.Seek(0);
                return 0;
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_COMMIT_WRITE:
                return 0;
            default:
                return Unsupported();
        }
    }

    DataStream& output_;
};

// The content of one entry, pulled by libzip while it writes the archive.
class EntrySource : public ZipSource {
public:
    EntrySource(Failure& failure, std::int64_t size, std::time_t time)
        : ZipSource(failure, ZIP_ER_READ), size_(size), time_(time) {}

protected:
    virtual void Open() = 0;
    // Up to buffer.size() bytes; 0 at the end.
    virtual std::size_t Pull(std::span<std::uint8_t> buffer) = 0;
    virtual void Close() noexcept {}

private:
    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) override {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_STAT:
                return Stat(data, length, size_, time_);
            case ZIP_SOURCE_OPEN:
                Open();
                return 0;
            case ZIP_SOURCE_READ:
                return static_cast<zip_int64_t>(Pull(std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), length)));
            case ZIP_SOURCE_CLOSE:
                Close();
                return 0;
            default:
                return Unsupported();
        }
    }

    std::int64_t size_;
    std::time_t time_;
};

// A text entry: its UTF-8 bytes, the stop checked before each piece libzip takes.
class TextSource final : public EntrySource {
public:
    TextSource(Failure& failure, std::time_t time, std::string text, std::stop_token stop)
        : EntrySource(failure, static_cast<std::int64_t>(text.size()), time), text_(std::move(text)),
          stop_(std::move(stop)) {}

private:
    void Open() override {
        ThrowIfCancelled(stop_);
        at_ = 0;
    }
    std::size_t Pull(std::span<std::uint8_t> buffer) override {
        ThrowIfCancelled(stop_);
        const std::size_t n = std::min(buffer.size(), text_.size() - at_);
        std::copy_n(text_.data() + at_, n, buffer.data());
        at_ += n;
        return n;
    }

    std::string text_;
    std::stop_token stop_;
    std::size_t at_ = 0;
};

// The files' progress: bytes of finished files, and the total known before the first byte.
struct FileProgress {
    const CloudDevice::ExportProgress* report;
    std::int64_t done = 0;
    std::int64_t total = 0;
    void Tell(std::int64_t n) const {
        if (*report) (*report)(done + n, total);
    }
};

// A file entry: the object's verified download, one part at a time as libzip asks for bytes.
class ObjectSource final : public EntrySource {
public:
    ObjectSource(Failure& failure, std::time_t time, CloudDevice& client, CloudObject object, FileProgress& progress,
                 std::stop_token stop)
        : EntrySource(failure, object.Length, time), client_(client), object_(std::move(object)), progress_(progress),
          stop_(std::move(stop)) {}

private:
    void Open() override {
        ThrowIfCancelled(stop_);
        reader_.emplace(client_, object_, nullptr, stop_);
        rest_ = {};
        ended_ = false;
    }
    std::size_t Pull(std::span<std::uint8_t> buffer) override {
        while (rest_.empty() && !ended_) {
            rest_ = reader_->Next();
            if (rest_.empty()) {
                // The digest matched: the file is complete.
                ended_ = true;
                progress_.done += object_.Length;
            } else {
                progress_.Tell(reader_->Done());
            }
        }
        const std::size_t n = std::min(buffer.size(), rest_.size());
        std::copy_n(rest_.data(), n, buffer.data());
        rest_ = rest_.subspan(n);
        return n;
    }
    void Close() noexcept override {
        rest_ = {};
        reader_.reset();
    }

    CloudDevice& client_;
    CloudObject object_;
    FileProgress& progress_;
    std::stop_token stop_;
    std::optional<CloudDevice::ObjectReader> reader_;
    std::span<const std::uint8_t> rest_;
    bool ended_ = false;
};

// The archive being built; discarded (nothing more written) unless it was closed.
class Archive {
public:
    Archive(DataStream& output, Failure& failure) : target_(output, failure), failure_(failure) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(&ZipSource::Callback, &target_, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
            if (!zip_) zip_source_free(source);
        }
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (!zip_) Fail(code);
    }
    Archive(const Archive&) = delete;
    ~Archive() {
        if (zip_) zip_discard(zip_);
    }

    void Add(std::string_view name, std::unique_ptr<EntrySource> entry, bool deflate) {
        zip_source_t* source = zip_source_function(zip_, &ZipSource::Callback, static_cast<ZipSource*>(entry.get()));
        if (!source) Fail(zip_error_code_zip(zip_get_error(zip_)));
        const zip_int64_t index = zip_file_add(zip_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail(zip_error_code_zip(zip_get_error(zip_)));
        }
        entries_.push_back(std::move(entry));
        if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     deflate ? kFastest : 0) < 0)
            Fail(zip_error_code_zip(zip_get_error(zip_)));
    }

    // Writes every entry and the central directory.
    void Close() {
        if (zip_close(zip_) < 0) Fail(zip_error_code_zip(zip_get_error(zip_)));
        zip_ = nullptr;
    }

private:
    [[noreturn]] void Fail(int code) {
        if (failure_.first) std::rethrow_exception(failure_.first);
        throw ZipWriteException(code);
    }

    ArchiveTarget target_;
    Failure& failure_;
    // Kept until libzip is done with them (the archive is discarded or closed first).
    std::vector<std::unique_ptr<EntrySource>> entries_;
    zip_t* zip_ = nullptr;
};

void Empty(DataStream& output) noexcept {
    try {
        output.SetLength(0);
        output.Seek(0);
    } catch (...) {
    }
}

}  // namespace

ExportAccount ExportAccount::From(const CloudAccount& account) {
    return {account.Address, account.Label, account.Color, account.Pop, account.Incoming, account.Outgoing,
            account.Signature};
}

bool VaultExport::UsableName(std::string_view name) {
    return FilePart::SafeLeaf(name) && name.size() <= kMostNameBytes && !name.ends_with('.') &&
           !WhiteSpaceAtEdge(name, true) && !WhiteSpaceAtEdge(name, false);
}

std::string VaultExport::FileEntry(std::int64_t number, std::string_view name) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "Files/" + digits + "-" + std::string(UsableName(name) ? name : kFallbackName);
}

bool VaultExport::Preference(const TextList& key) {
    static constexpr std::string_view kKinds[] = {"dav",    "pref",   "rule",     "alert",    "image",       "style",
                                                  "folder", "hidden", "calendar", "favorite", "contactLink", "hiddenAccount"};
    return !key.empty() && std::find(std::begin(kKinds), std::end(kKinds), key.front()) != std::end(kKinds);
}

namespace {

void Member(JsonWriter& w, std::string_view name, std::string_view value) {
    w.Name(name);
    w.String(value);
}
void Member(JsonWriter& w, std::string_view name, bool value) {
    w.Name(name);
    w.Bool(value);
}
void Member(JsonWriter& w, std::string_view name, std::int64_t value) {
    w.Name(name);
    w.Number(value);
}
void Member(JsonWriter& w, std::string_view name, std::int32_t value) { Member(w, name, std::int64_t{value}); }

void WriteEndpoint(JsonWriter& w, const CloudEndpoint& endpoint) {
    w.BeginObject();
    Member(w, "Host", endpoint.Host);
    Member(w, "Port", endpoint.Port);
    Member(w, "StartTls", endpoint.StartTls);
    Member(w, "Login", endpoint.Login);
    w.EndObject();
}

void WriteAccount(JsonWriter& w, const ExportAccount& account) {
    w.BeginObject();
    Member(w, "Address", account.Address);
    Member(w, "Label", account.Label);
    Member(w, "Color", account.Color);
    Member(w, "Pop", account.Pop);
    w.Name("Incoming");
    WriteEndpoint(w, account.Incoming);
    w.Name("Outgoing");
    WriteEndpoint(w, account.Outgoing);
    w.Name("Signature");
    if (!account.Signature) {
        w.Null();
    } else {
        const CloudSignature& s = *account.Signature;
        w.BeginObject();
        Member(w, "Text", s.Text);
        Member(w, "Html", s.Html);
        Member(w, "UseHtml", s.UseHtml);
        Member(w, "NewMessages", s.NewMessages);
        Member(w, "Replies", s.Replies);
        w.EndObject();
    }
    w.EndObject();
}

}  // namespace

std::string ArchiveJson::Write(const ExportManifest& manifest) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.BeginObject();
    Member(w, "format", manifest.Format);
    Member(w, "Revision", manifest.Revision);
    Member(w, "cursor", manifest.Cursor);
    w.Name("accounts");
    w.BeginArray();
    for (const ExportAccount& account : manifest.Accounts) WriteAccount(w, account);
    w.EndArray();
    w.Name("appearance");
    if (!manifest.Appearance) {
        w.Null();
    } else {
        w.BeginObject();
        Member(w, "Compact", manifest.Appearance->Compact);
        Member(w, "Preview", manifest.Appearance->Preview);
        Member(w, "Initials", manifest.Appearance->Initials);
        Member(w, "ReadDelay", manifest.Appearance->ReadDelay);
        w.EndObject();
    }
    w.Name("preferences");
    w.BeginObject();
    for (const auto& [key, value] : manifest.Preferences) {
        w.Name(key);
        w.String(value);
    }
    w.EndObject();
    w.Name("files");
    w.BeginArray();
    for (const ExportFile& file : manifest.Files) {
        w.BeginObject();
        Member(w, "path", file.Path);
        Member(w, "Name", file.Name);
        Member(w, "Length", file.Length);
        Member(w, "Digest", file.Digest);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

std::int32_t CloudDevice::ExportArchive(DataStream& output, const ExportProgress& progress, std::stop_token stop) {
    return VaultExport::Write(*this, output, progress, std::move(stop));
}

std::int32_t VaultExport::Write(CloudDevice& device, DataStream& output, const CloudDevice::ExportProgress& progress,
                                std::stop_token stop) {
    if (!output.CanSeek() || !output.CanWrite() || output.Length() != 0 || output.Position() != 0)
        throw ArgumentException("output");
    try {
        ThrowIfCancelled(stop);
        VaultState vault = device.Read(nullptr, nullptr);
        // The settings are most of what the export holds: taken over, not copied.
        const CloudSettings settings =
            vault.Settings ? PausedAccounts::Expand(std::move(*vault.Settings)) : CloudSettings{};
        vault.Settings.reset();

        std::optional<CloudStorage> storage = device.KnownStorage();
        if (!storage) storage = device.Storage(stop);
        ExportManifest manifest;
        manifest.Revision = vault.Revision;
        std::map<std::string, CloudObject> live;
        if (storage && storage->Objects) {
            CloudDevice::ObjectListing listing = device.Objects(0, std::nullopt, false, stop);
            while (std::optional<CloudObject> object = listing.Next(stop)) {
                manifest.Cursor = object->Sequence;
                const std::string id = HexLower(object->Id.Bytes);
                if (object->Deleted) live.erase(id);
                else live.insert_or_assign(id, std::move(*object));
            }
        }
        std::vector<CloudObject> files;
        for (auto& [id, object] : live) files.push_back(std::move(object));
        std::sort(files.begin(), files.end(),
                  [](const CloudObject& a, const CloudObject& b) { return a.Sequence < b.Sequence; });
        FileProgress bytes{&progress};
        for (const CloudObject& file : files) bytes.total += file.Length;
        bytes.Tell(0);

        Failure failure;
        Archive archive(output, failure);
        const std::time_t now = std::time(nullptr);
        std::int32_t count = 0;
        for (const std::int32_t part : {kContactsPart, kCalendarsPart}) {
            OrganizerHistory::OrganizerExport text = OrganizerHistory::ExportCloudOrganizer(settings, part, stop);
            if (text.Count == 0) continue;
            archive.Add(part == kContactsPart ? kContacts : kCalendars,
                        std::make_unique<TextSource>(failure, now, std::move(text.Text), stop), true);
            count += text.Count;
        }
        for (CloudObject& file : files) {
            ExportFile entry{FileEntry(static_cast<std::int64_t>(manifest.Files.size()) + 1, file.Name),
                             file.Name, file.Length, file.Digest};
            archive.Add(entry.Path, std::make_unique<ObjectSource>(failure, now, device, std::move(file), bytes, stop),
                        false);
            manifest.Files.push_back(std::move(entry));
            ++count;
        }
        if (settings.Records)
            for (const auto& [key, value] : *settings.Records) {
                ThrowIfCancelled(stop);
                std::optional<TextList> parts;
                try {
                    parts = VaultJson::Deserialize<TextList>(key);
                } catch (const JsonException&) {
                    throw InvalidDataException();
                }
                if (parts && Preference(*parts)) manifest.Preferences.emplace_back(key, value);
            }
        if (settings.Accounts)
            for (const CloudAccount& account : *settings.Accounts) manifest.Accounts.push_back(ExportAccount::From(account));
        count += static_cast<std::int32_t>(manifest.Accounts.size());
        manifest.Appearance = settings.Appearance;
        archive.Add(kManifest,
                    std::make_unique<TextSource>(failure, now, ArchiveJson::Write(manifest), stop), true);

        archive.Close();
        output.Flush();
        ThrowIfCancelled(stop);
        return count;
    } catch (...) {
        Empty(output);
        throw;
    }
}

}  // namespace tarnwick
