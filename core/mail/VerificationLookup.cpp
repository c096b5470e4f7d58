/*
 * Looks in the account's own mailbox for the message that carries a given marker in its
 * verification header and returns the six-digit code from its body. Find checks the marker's form,
 * then takes the POP3 or the IMAP path according to the profile. Both paths narrow the candidates
 * cheaply, parse each one and leave the decision to Extract, which tests header, recipient and
 * body again. No match is an empty result, not an error, and the number of messages looked at is
 * bounded on both paths.
 */
#include "mail/VerificationLookup.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <cctype>

#include "text/Mime.h"
#include "mail/ImapFetch.h"
#include "mail/MailTransport.h"
#include "reader/MailDocument.h"

namespace tarnwick {

namespace {

constexpr const char* kHeader = "X-Tarnwick-Verification";
// Compared byte for byte at the start of the body, the final space included, so the wording of the
// message and this constant must change together.
constexpr std::string_view kCodeLine = "Votre code Tarnwick : ";

// The parameters are unsigned char because std::tolower is undefined for negative values, which a
// plain char could pass for non-ASCII bytes.
bool SameAddress(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Every mailbox of an address list, the members of groups included.
bool HasAddress(InternetAddressList* list, std::string_view address) {
    if (list == nullptr) return false;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
            const char* text = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
            if (text != nullptr && SameAddress(text, address)) return true;
        } else if (INTERNET_ADDRESS_IS_GROUP(entry) &&
                   HasAddress(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), address)) {
            return true;
        }
    }
    return false;
}

// Copies the value out, since GMime's pointer belongs to the header and dies with the message.
std::optional<std::string> FirstHeader(GMimeMessage* message) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* header = headers != nullptr ? g_mime_header_list_get_header(headers, kHeader) : nullptr;
    const char* value = header != nullptr ? g_mime_header_get_value(header) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Drops the reference that parsing returned; unique_ptr does not call it for null.
struct MessageFree {
    void operator()(GMimeMessage* m) const { g_object_unref(m); }
};
using Parsed = std::unique_ptr<GMimeMessage, MessageFree>;

// The memory stream copies the buffer, so callers may free data as soon as this returns, while the
// message is still in use. Input that cannot be parsed gives an empty pointer, which callers or
// Extract must test.
Parsed Parse(const std::uint8_t* data, std::size_t size) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), size);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    Parsed message(g_mime_parser_construct_message(parser, nullptr));
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

}  // namespace

// Accepts hexadecimal digits of either case. Find applies it before any network access, and
// FindImap relies on it when it puts the marker into the search text.
bool VerificationLookup::ValidMarker(std::string_view marker) {
    return marker.size() == 32 &&
           std::all_of(marker.begin(), marker.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<std::string> VerificationLookup::Extract(GMimeMessage* message, std::string_view marker,
                                                       std::string_view address) {
    if (message == nullptr || marker.size() != 32) return std::nullopt;
    const std::optional<std::string> value = FirstHeader(message);
    // An exact, case-sensitive comparison: an IMAP HEADER search matches substrings without regard
    // to case, so a hit there is only a candidate.
    if (!value || *value != marker) return std::nullopt;
    if (!HasAddress(g_mime_message_get_to(message), address)) return std::nullopt;
    // The code line opens the body: the line's text, six digits, then the line's end.
    const std::string body = MailDocument::PlainText(message).value_or("");
    if (!body.starts_with(kCodeLine)) return std::nullopt;
    const std::string_view rest = std::string_view(body).substr(kCodeLine.size());
    // Seven characters are the least possible, six digits and a line feed; the size test must come
    // first, as begin() + 6 would otherwise run past the end.
    if (rest.size() < 7 || !std::all_of(rest.begin(), rest.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The line must end right after the sixth digit: "123456\r\n" gives 123456, while "1234567\n"
    // leaves "7\n" here and is refused, as is a body that stops after the digits.
    const std::string_view end = rest.substr(6);
    if (!end.starts_with("\n") && !end.starts_with("\r\n")) return std::nullopt;
    return std::string(rest.substr(0, 6));
}

std::optional<std::string> VerificationLookup::Find(const std::string& marker, std::stop_token stop) const {
    if (!ValidMarker(marker)) return std::nullopt;
    return transport_.Profile().Pop ? FindPop3(marker, stop) : FindImap(marker, stop);
}

std::optional<std::string> VerificationLookup::FindImap(const std::string& marker, std::stop_token stop) const {
    ImapClient client;
    transport_.Inbox(client, stop);
    // The marker is 32 hexadecimal digits: safe inside the quoted string.
    std::vector<std::uint32_t> uids =
        SearchWhere(client, std::string("HEADER \"") + kHeader + "\" \"" + marker + "\"", stop);
    // Keeps the tail of the list, which holds the highest UIDs, and so the latest arrivals, when
    // the search lists them in ascending order.
    if (uids.size() > kImapMessages) uids.erase(uids.begin(), uids.end() - kImapMessages);
    for (const std::uint32_t uid : uids) {
        const std::uint32_t one[] = {uid};
        for (const auto& [found, bytes] : FetchSources(client, one, stop)) {
            // A server may send FETCH data for other messages unasked, so only the answer for the
            // requested UID is read.
            if (found != uid) continue;
            const Parsed message = Parse(bytes.data(), bytes.size());
            if (auto code = Extract(message.get(), marker, transport_.Profile().Address)) return code;
        }
    }
    return std::nullopt;
}

std::optional<std::string> VerificationLookup::FindPop3(const std::string& marker, std::stop_token stop) const {
    Pop3Client client;
    transport_.Login(client, false, stop);
    carray* list = nullptr;
    client.Run(stop, "LIST", [&] { return mailpop3_list(client.Session(), &list); });
    std::vector<std::pair<unsigned, std::size_t>> messages;
    // Entries of the table can be null or marked deleted; both are passed over. The table stays
    // the session's property and is not freed here.
    for (unsigned i = 0; list != nullptr && i < carray_count(list); ++i)
        if (auto* info = static_cast<mailpop3_msg_info*>(carray_get(list, i)); info != nullptr && !info->msg_deleted)
            messages.emplace_back(info->msg_index, info->msg_size);
    // Pairs sort by message number first, so the reverse walk below starts at the highest number,
    // usually the newest message.
    std::sort(messages.begin(), messages.end());
    const bool top = client.Has("TOP");
    std::size_t examined = 0;
    // The counter advances on each pass, also for messages skipped by size or header, so the limit
    // bounds the messages considered and not just those downloaded.
    for (auto it = messages.rbegin(); it != messages.rend() && examined < kPop3Messages; ++it, ++examined) {
        const auto [index, size] = *it;
        if (size >= kPop3LargestMessage) continue;
        // TOP fetches the headers alone, which spares the download of messages without the marker.
        // Where the server lacks it, each message below the size bound is retrieved whole and
        // Extract does the sorting out.
        if (top) {
            char* headers = nullptr;
            std::size_t length = 0;
            client.Run(stop, "TOP", [&] { return mailpop3_header(client.Session(), index, &headers, &length); });
            const Parsed head = Parse(reinterpret_cast<const std::uint8_t*>(headers), length);
            mailpop3_header_free(headers);
            const std::optional<std::string> value = head ? FirstHeader(head.get()) : std::nullopt;
            if (!value || *value != marker) continue;
        }
        char* data = nullptr;
        std::size_t length = 0;
        client.Run(stop, "RETR", [&] { return mailpop3_retr(client.Session(), index, &data, &length); });
        const Parsed message = Parse(reinterpret_cast<const std::uint8_t*>(data), length);
        // The buffer was allocated by libetpan and goes back through its own function; the parsed
        // message holds a copy.
        mailpop3_retr_free(data);
        if (auto code = Extract(message.get(), marker, transport_.Profile().Address)) return code;
    }
    return std::nullopt;
}

}  // namespace tarnwick
