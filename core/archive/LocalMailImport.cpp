#include "archive/LocalMailImport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/LocalMailWriter.h"
#include "archive/MboxSplitter.h"
#include "base/Errors.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

void StopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

constexpr std::array<std::uint8_t, 8> CompoundSignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool StartsWithIgnoringCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Stores the messages of one stream and counts them.
class Importer {
public:
    Importer(const AccountCache& store, bool mbox, std::stop_token stop, const LocalMailImport::Progress& progress,
             bool msgName)
        : connection_(store.Open()),
          command_(connection_.Prepare(LocalArchive::InsertSql)),
          mbox_(mbox),
          stop_(std::move(stop)),
          progress_(progress),
          msgName_(msgName) {}

    void Store(std::span<const std::uint8_t> raw, bool started, bool tooLarge) {
        StopIfAsked(stop_);
        if (tooLarge) {
            ++counts_.TooLarge;
        } else if (started && !raw.empty()) {
            // Mbox messages are MIME text; only a single file can be an Outlook note.
            const bool outlook = !mbox_ && LocalMailImport::CompoundFile(raw);
            if (msgName_ && !outlook) {
                ++counts_.Invalid;
            } else if (mbox_ && LocalMailImport::DeletedInMbox(raw)) {
                ++counts_.Skipped;
            } else {
                try {
                    ++(LocalMailWriter::StoreLocalMail(command_, raw, stop_, outlook) ? counts_.Added
                                                                                       : counts_.Duplicates);
                } catch (const FormatException&) {
                    ++counts_.Invalid;
                }
            }
        } else {
            ++counts_.Invalid;
        }
        if (progress_) progress_(counts_);
    }

    const MailImport& Counts() const { return counts_; }

private:
    SqliteConnection connection_;
    SqliteStatement command_;
    bool mbox_;
    std::stop_token stop_;
    const LocalMailImport::Progress& progress_;
    bool msgName_;
    MailImport counts_;
};

}  // namespace

bool LocalMailImport::CompoundFile(std::span<const std::uint8_t> raw) {
    return raw.size() >= CompoundSignature.size() &&
           std::equal(CompoundSignature.begin(), CompoundSignature.end(), raw.begin());
}

bool LocalMailImport::DeletedInMbox(std::span<const std::uint8_t> raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The header block ends at the first empty line.
        if (line.empty()) return false;
        if (StartsWithIgnoringCase(line, "x-mozilla-status:")) {
            std::string_view value = line.substr(17);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            // Four hexadecimal digits; anything else marks nothing.
            unsigned flags = 0;
            std::size_t digits = 0;
            for (char c : value) {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0 || ++digits > 4) break;
                flags = flags * 16 + static_cast<unsigned>(digit);
            }
            return digits == 4 && (flags & 0x0008) != 0;
        }
        at = end + 1;
    }
    return false;
}

MailImport LocalMailImport::ImportLocalMail(const AccountCache& store, DataStream& stream, bool mbox,
                                            std::stop_token stop, const Progress& progress, bool msgName) {
    StopIfAsked(stop);
    Importer importer(store, mbox, stop, progress, mbox ? false : msgName);
    std::vector<std::uint8_t> chunk(ChunkSize);
    if (mbox) {
        MboxSplitter splitter(
            [&importer](const MboxSplitter::Message& message) {
                importer.Store(message.Bytes, message.Started, message.TooLarge);
            },
            LocalArchive::MaxMessage);
        for (;;) {
            StopIfAsked(stop);
            const std::size_t read = stream.Read(chunk);
            if (read == 0) break;
            splitter.Feed(std::span<const std::uint8_t>(chunk.data(), read));
        }
        splitter.Finish();
        return importer.Counts();
    }
    std::vector<std::uint8_t> message;
    bool tooLarge = false;
    for (;;) {
        StopIfAsked(stop);
        const std::size_t read = stream.Read(chunk);
        if (read == 0) break;
        if (message.size() + read > LocalArchive::MaxMessage) {
            tooLarge = true;
            break;
        }
        message.insert(message.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read));
    }
    importer.Store(message, true, tooLarge);
    return importer.Counts();
}

std::size_t DescriptorReader::Read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw IOException(std::strerror(errno));
    }
}

}  // namespace tarnwick
