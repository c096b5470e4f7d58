#include "mail/ArchiveReader.h"

#include <array>

#include "base/Errors.h"
#include "mail/ImapFetch.h"
#include "mail/MailErrors.h"
#include "store/MessageKey.h"

namespace tarnwick {

void MailTransport::ArchiveReader::Dispose() noexcept {
    folder_.reset();
    if (!client_) return;
    // The goodbye is a courtesy: a reader that failed may hold a broken connection.
    try {
        if (client_->IsConnected()) client_->Disconnect({});
    } catch (...) {
    }
    client_.reset();
}

Bytes MailTransport::ArchiveReader::Read(const Header& row, std::stop_token stop) {
    try {
        if (stop.stop_requested()) throw OperationCanceledException();
        if (!row.Mailbox || !(*row.Mailbox == transport_.Profile()) || transport_.Profile().Pop || !row.Real ||
            !MessageKey::Server(row.Real->Key))
            throw InvalidDataException();
        const std::string& key = row.Real->Key;
        const std::string path = MessageKey::PathOf(key);
        if (!client_ || !client_->IsConnected() || !folder_ || folder_->Path != path) {
            Dispose();
            client_ = std::make_unique<ImapClient>();
            ++connections_;
            folder_ = transport_.OpenMessageFolder(*client_, key, true, stop);
        }
        if (!MessageKey::OfValidity(key, folder_->UidValidity)) throw FolderRenumberedException();
        return Fetch(key, stop);
    } catch (...) {
        Dispose();
        throw;
    }
}

Bytes MailTransport::ArchiveReader::Fetch(const std::string& key, std::stop_token stop) {
    std::uint32_t uid = 0;
    try {
        uid = MessageKey::UidOf(key);
    } catch (const ArgumentOutOfRangeException&) {
        throw ArgumentOutOfRangeException("id", std::current_exception());
    }
    const std::array<std::uint32_t, 1> one{uid};
    std::optional<std::uint64_t> size;
    for (const ImapSummary& summary : FetchSummaries(*client_, one, FetchItem::Size, stop))
        if (summary.Uid == uid) {
            size = summary.Size;
            break;
        }
    if (!size || *size < 1 || *size > MaxMessage) throw InvalidDataException();

    // One byte more than announced is still taken in, so that a longer message is told as such; a
    // literal longer still fails the connection before any of it is read.
    client_->TakeLiteralsUpTo(static_cast<std::size_t>(*size) + 1);
    for (auto& [answered, bytes] : FetchSources(*client_, one, stop)) {
        if (answered != uid) continue;
        if (bytes.size() > *size) throw InvalidDataException();
        if (bytes.size() < *size) throw IOException();
        return std::move(bytes);
    }
    throw InvalidDataException();  // gone between the two commands
}

}  // namespace tarnwick
