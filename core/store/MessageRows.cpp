#include "store/MessageRows.h"

namespace tarnwick {

std::optional<Header> ListRow(const SqliteStatement& row, const std::vector<Profile>& accounts, FolderSlot folder,
                              ListColumns columns) {
    if (row.IsNull(0)) return std::nullopt;
    std::int64_t account = row.Int64(0);
    if (account < 0 || account >= static_cast<std::int64_t>(accounts.size())) return std::nullopt;
    Header h;
    h.Account = static_cast<std::int32_t>(account);
    h.Id = row.Int32(1);
    h.Sender = row.Text(2);
    h.Subject = row.Text(3);
    h.Unread = row.Int64(4) != 0;
    h.Favorite = row.Int64(5) != 0;
    h.Folder = folder;
    MessageInfo info;
    info.Key = row.Text(6);
    info.Date = row.Int64(7);
    info.From = row.Text(8);
    info.ReplyTo = row.Text(9);
    info.MessageId = row.Text(10);
    info.Attached = row.Int64(11) != 0;
    info.Body = row.OptionalText(columns.Body);
    info.Recipients = row.OptionalText(columns.Recipients);
    info.Cc = row.OptionalText(columns.Cc);
    h.Real = std::move(info);
    h.Mailbox = accounts[static_cast<std::size_t>(account)];
    return h;
}

}  // namespace tarnwick
