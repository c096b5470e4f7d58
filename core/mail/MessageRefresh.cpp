#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>

#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageChanges.h"
#include "mail/MessageComposer.h"
#include "mail/MessageRefresh.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

std::int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The unique ids of the mailbox in message-number order; an empty or repeated id would make two
// messages one (or none), so it fails the whole check before anything is downloaded.
std::vector<std::pair<unsigned, std::string>> UniqueIds(Pop3Client& client, std::stop_token stop) {
    carray* list = nullptr;
    client.Run(stop, "UIDL", [&] { return mailpop3_list(client.Session(), &list); });
    std::vector<std::pair<unsigned, std::string>> ids;
    std::unordered_set<std::string> seen;
    for (unsigned i = 0; list != nullptr && i < carray_count(list); ++i) {
        auto* info = static_cast<mailpop3_msg_info*>(carray_get(list, i));
        if (info == nullptr) continue;
        std::string id = info->msg_uidl != nullptr ? info->msg_uidl : "";
        if (id.find_first_not_of(" \t\r\n") == std::string::npos || !seen.insert(id).second)
            throw InvalidDataException();
        ids.emplace_back(info->msg_index, std::move(id));
    }
    return ids;
}

Bytes Download(Pop3Client& client, unsigned index, std::stop_token stop) {
    char* data = nullptr;
    std::size_t length = 0;
    client.Run(stop, "RETR", [&] { return mailpop3_retr(client.Session(), index, &data, &length); });
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    mailpop3_retr_free(data);
    return bytes;
}

struct Mailbox {
    std::string Name, Address;
};

std::optional<Mailbox> FirstMailbox(InternetAddressList* list) {
    if (list == nullptr) return std::nullopt;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
        const char* name = internet_address_get_name(a);
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
        return Mailbox{name != nullptr ? name : "", addr != nullptr ? addr : ""};
    }
    return std::nullopt;
}

std::string ListText(InternetAddressList* list) {
    if (list == nullptr) return {};
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

GMimeHeader* Named(GMimeObject* object, const char* name) {
    return g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
}

// An address header with the charsets read as the IMAP summaries read them.
std::unique_ptr<InternetAddressList, GObjectUnref> AddressHeader(GMimeObject* object, const char* name) {
    return std::unique_ptr<InternetAddressList, GObjectUnref>(ParseAddressHeader(Named(object, name)));
}

std::string Trimmed(const char* value) {
    if (value == nullptr) return {};
    std::string_view s(value);
    std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

struct Bodies {
    std::optional<std::string> Text, Html;
    bool Attached = false;
};

void Visit(GMimeObject* parent, GMimeObject* part, gpointer data) {
    (void)parent;
    auto* bodies = static_cast<Bodies*>(data);
    if (!GMIME_IS_PART(part)) return;
    if (g_mime_part_is_attachment(GMIME_PART(part))) {
        bodies->Attached = true;
        return;
    }
    const std::string type = PartMediaType(part);
    const bool html = type == "text/html";
    std::optional<std::string>& slot = html ? bodies->Html : bodies->Text;
    if ((!html && type != "text/plain") || slot) return;
    slot = PartText(part);
}

// The list entry of a downloaded POP3 message. A message without a readable Date gets the time of
// arrival and a sender without a display name shows its address, as IMAP summaries do.
CachedMail PopMail(const std::string& key, std::shared_ptr<const Bytes> raw) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(raw->data()), raw->size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (message == nullptr) throw InvalidDataException();
    MimeMessagePtr owned(message);

    GMimeObject* object = GMIME_OBJECT(message);
    const std::optional<Mailbox> from = FirstMailbox(AddressHeader(object, "From").get());
    const std::optional<Mailbox> replyTo = FirstMailbox(AddressHeader(object, "Reply-To").get());
    Bodies bodies;
    g_mime_message_foreach(message, Visit, &bodies);

    MessageInfo info;
    info.Key = key;
    GDateTime* date = g_mime_message_get_date(message);
    info.Date = date != nullptr ? g_date_time_to_unix(date) : Now();
    info.From = from ? from->Address : std::string();
    info.ReplyTo = replyTo ? replyTo->Address : info.From;
    info.MessageId = Trimmed(g_mime_object_get_header(GMIME_OBJECT(message), "Message-Id"));
    info.Attached = bodies.Attached;
    info.Body = MailTransport::Display(bodies.Text, bodies.Html);
    info.Recipients = ListText(AddressHeader(object, "To").get());
    info.Cc = ListText(AddressHeader(object, "Cc").get());

    CachedMail mail;
    mail.Info = std::move(info);
    if (from) mail.Name = from->Name.find_first_not_of(" \t") != std::string::npos ? from->Name : from->Address;
    mail.Subject = HeaderText(Named(object, "Subject"));
    mail.Unread = true;
    mail.Starred = false;
    mail.Original = std::move(raw);
    return mail;
}

}  // namespace

MessageRefresh::MessageRefresh(const MailTransport& transport) : transport_(transport), profile_(transport.Profile()) {}

FolderSyncResult MessageRefresh::Refresh(MessageRefreshStore& store, int account, std::stop_token stop,
                                         const std::function<bool()>& beforeEach) const {
    if (!store.Holds(account, profile_)) throw InvalidOperationException();
    // Folder synchronisation reads the stored keys itself, only where a folder changed.
    if (!profile_.Pop)
        return FolderSync(transport_).SyncFolders(store, account, std::nullopt, stop, std::nullopt, beforeEach);
    const std::unordered_set<std::string> known = store.Keys(account);

    Pop3Client client;
    transport_.Login(client, false, stop);
    const auto ids = UniqueIds(client, stop);
    std::int32_t count = 0;
    for (auto it = ids.rbegin(); it != ids.rend() && count < PopBatch; ++it) {
        ThrowIfCancelled(stop);
        const std::string key = "pop:" + it->second;
        if (known.contains(key)) continue;
        auto raw = std::make_shared<const Bytes>(Download(client, it->first, stop));
        store.Put(account, PopMail(key, std::move(raw)), FolderSlot::Inbox);
        ++count;
    }
    client.Disconnect(stop);
    if (store.GroupsConversations(account)) store.IndexPopReplies(account);
    FolderSyncResult result;
    result.Added = count;
    return result;
}

void MessageRefresh::FileNewArrivals(MessageRefreshStore& store, int account, InboxArrivals& given,
                                     std::stop_token stop) const {
    if (!given.Present || given.Account != account || !store.Holds(account, profile_)) return;
    // Taken before any server work: a failed batch must not make the caller file the same mail again.
    const InboxArrivals arrivals = std::exchange(given, InboxArrivals{});
    ThrowIfCancelled(stop);
    const InboxPlan plan = store.PlanInbox(account, arrivals.Validity, arrivals.LastUid, arrivals.Mails);
    std::set<std::string> affected = {"INBOX"};
    for (const auto& [destination, rows] : plan) {
        for (std::size_t at = 0; at < rows.size(); at += FilingBatch) {
            ThrowIfCancelled(stop);
            const std::vector<Header> chunk(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                            rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + FilingBatch)));
            Header target = chunk.front();
            target.Folder = destination.View;
            if (!MessageChanges(transport_).ChangeRemoteBatch(chunk, target, destination, stop, &store))
                affected.insert(destination.Path);
        }
    }
    if (affected.size() > 1) FolderSync(transport_).RefreshAffected(store, account, affected, stop);
}

}  // namespace tarnwick
