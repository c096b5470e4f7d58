#pragma once
// One row of a message list. Every list of the program (folders, the unified list, conversations,
// search, the demonstration mailboxes) is a list of Header, and the row template binds to its display
// members. A row is a stored row when Real is set, else a sample row of a demonstration mailbox.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "base/Hash.h"
#include "store/FolderSlot.h"
#include "store/MessageInfo.h"

namespace tarnwick {

class ArchiveReplies;

struct Header {
    std::int32_t Account = 0;  // account index; for sample rows the sample mailbox (0-4)
    std::int32_t Id = 0;       // messages row id; for sample rows the sample message number
    std::string Sender;
    std::string Subject;
    bool Unread = false;
    bool Favorite = false;
    FolderSlot Folder = FolderSlot::Inbox;  // the slot the row was listed from
    std::optional<MessageInfo> Real;
    std::optional<Profile> Mailbox;
    std::int32_t ConversationHead = 0;  // newest message of a listed conversation of two or more, else 0
    std::int32_t ConversationSize = 1;
    bool Expanded = false;
    bool OtherUnread = false;  // the conversation has unread mail beyond this row's own flag
    // Further Gmail messages of the same INBOX conversation folded under this row (conversation page only).
    std::shared_ptr<const ArchiveReplies> Replies;

    int ArchiveCount() const;
    std::vector<Header> GmailArchiveReplies() const;
    bool IsReplyRow() const { return ConversationHead != 0 && ConversationHead != Id; }
    bool CanExpand() const { return ConversationSize > 1 && !IsReplyRow(); }
    bool DisplayUnread() const { return Unread || (!Expanded && OtherUnread); }
    std::string ConversationCaption() const;
    std::string Label() const;
    // Ordering key: newest first. Sample rows of the five mailboxes interleave, mailbox 0 first.
    std::int64_t Stamp() const;
    int Person() const;
    std::string Initials() const;
    std::string Avatar() const;
    std::string Ink() const;
    std::string Color() const;
    std::string Preview() const;
    bool Lake() const { return !Real && Person() == 0; }
    bool Attachment() const { return Real ? Real->Attached : Lake(); }
    // FormatTime in the process's default culture with the fallback "Hier".
    std::string Time() const;
    // Stored rows: the local date "dd MMM HH:mm" in the culture (for example "fr-CH"). Sample rows: their
    // fixed times, or the fallback text for the rows shown as yesterday's.
    std::string FormatTime(std::string_view culture, std::string_view fallback) const;

    std::string ToString() const;
    bool operator==(const Header& other) const;
};

// The Gmail messages folded under one conversation row; equal when the rows are equal in order.
class ArchiveReplies {
public:
    ArchiveReplies() = default;
    explicit ArchiveReplies(std::vector<Header> rows) : rows_(std::move(rows)) {}
    const std::vector<Header>& Rows() const { return rows_; }
    bool operator==(const ArchiveReplies& other) const { return rows_ == other.rows_; }

private:
    std::vector<Header> rows_;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Header> {
    std::size_t operator()(const tarnwick::Header& h) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, h.Account, h.Id, h.Sender, h.Subject, h.Unread, h.Favorite, h.Folder, h.Real,
                              h.Mailbox, h.ConversationHead, h.ConversationSize, h.Expanded, h.OtherUnread,
                              h.Replies ? h.Replies->Rows().size() : std::size_t{0});
        return seed;
    }
};
