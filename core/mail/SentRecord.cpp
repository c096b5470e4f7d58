#include "mail/SentRecord.h"

#include <gmime/gmime.h>

#include <memory>

#include "mail/MessageComposer.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

void Mailboxes(InternetAddressList* list, std::vector<std::string>& out) {
    if (list == nullptr) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            Mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* text = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            out.emplace_back(text != nullptr ? text : "");
        }
    }
}

// The first text/plain leaf, outside attachments.
std::optional<std::string> PlainText(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            if (auto text = PlainText(g_mime_multipart_get_part(multipart, i))) return text;
        return std::nullopt;
    }
    if (!GMIME_IS_PART(object) || g_mime_part_is_attachment(GMIME_PART(object)) || PartMediaType(object) != "text/plain")
        return std::nullopt;
    return PartText(object);
}

}  // namespace

CachedMail SentRecord(GMimeMessage* message, const std::string& account, const std::string& draftBody, bool attached) {
    EnsureMimeLibrary();
    CachedMail mail;
    const char* id = g_mime_message_get_message_id(message);
    // In the form the server's summaries give (the header's "<...>", where the MIME library hands the
    // bare id), so that the server's copy, once read, replaces this row instead of being listed beside it.
    mail.Info.MessageId = id != nullptr && *id != '\0' ? "<" + std::string(id) + ">" : "";
    mail.Info.Key = "sent:" + mail.Info.MessageId;
    if (GDateTime* date = g_mime_message_get_date(message)) mail.Info.Date = g_date_time_to_unix(date);
    mail.Info.From = account;
    std::vector<std::string> to;
    Mailboxes(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO), to);
    mail.Info.ReplyTo = to.empty() ? "" : to.front();
    mail.Info.Attached = attached;
    GMimeObject* body = g_mime_message_get_mime_part(message);
    mail.Info.Body = (body != nullptr ? PlainText(body) : std::nullopt).value_or(draftBody);
    for (std::size_t i = 0; i < to.size(); ++i) mail.Name += (i ? ", " : "") + to[i];
    // Our own reading of the words, as every stored subject is read: GMime's stops at the first padded one.
    mail.Subject = HeaderText(
        g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject"));
    mail.Original = std::make_shared<const Bytes>(MessageComposer::Serialize(message, false));
    return mail;
}

}  // namespace tarnwick
