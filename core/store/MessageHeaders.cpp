#include "store/MessageHeaders.h"

#include <gmime/gmime.h>

#include <memory>
#include <vector>

#include "accounts/Endpoint.h"
#include "store/MimeSupport.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

template <class T>
using Owned = GOwned<T>;

std::string_view Trim(std::string_view s) { return TrimBlanks(s); }

// The summary holds valid UTF-8 whatever GMime makes of 8-bit text and charsets it cannot convert.
std::string Text(const char* value) {
    if (value == nullptr) return {};
    const std::string_view text(value);
    return IsValidUtf8(text) ? std::string(text) : ToValidUtf8(text);
}

GMimeHeader* First(GMimeHeaderList* headers, const char* name) {
    for (int i = 0, n = g_mime_header_list_get_count(headers); i < n; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0) return header;
    }
    return nullptr;
}

// An address header as display text (names and addresses, not encoded); the value as found when it is
// not an address list at all.
std::optional<std::string> Addresses(GMimeHeaderList* headers, const char* name) {
    GMimeHeader* header = First(headers, name);
    if (header == nullptr) return std::nullopt;
    // Names and texts with the mail charsets (Latin-1 labels and 8-bit text as windows-1252), not GMime's.
    Owned<InternetAddressList> list(ParseAddressHeader(header));
    if (!list || internet_address_list_length(list.get()) == 0) return HeaderText(header);
    char* text = internet_address_list_to_string(list.get(), nullptr, FALSE);
    std::string out = Text(text);
    g_free(text);
    return out;
}

std::optional<std::string> EnvelopeDomainOf(GMimeHeaderList* headers) {
    GMimeHeader* header = First(headers, "Return-Path");
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (raw == nullptr) return std::nullopt;
    Owned<InternetAddressList> list(internet_address_list_parse(nullptr, raw));
    if (!list || internet_address_list_length(list.get()) != 1) return std::nullopt;
    InternetAddress* address = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return std::nullopt;
    std::string addr = Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    std::size_t at = addr.rfind('@');
    if (at == std::string::npos || at + 1 == addr.size()) return std::nullopt;
    return addr.substr(at + 1);
}

std::string SigningDomainsOf(GMimeHeaderList* headers) {
    std::vector<std::string> domains;
    for (int i = 0, n = g_mime_header_list_get_count(headers); i < n; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), "DKIM-Signature") != 0) continue;
        std::string value = Text(g_mime_header_get_value(header));
        std::string_view rest = value;
        while (true) {
            std::size_t semicolon = rest.find(';');
            std::string_view piece = Trim(rest.substr(0, semicolon));
            if (piece.size() >= 2 && (piece[0] == 'd' || piece[0] == 'D') && piece[1] == '=') {
                std::string domain(Trim(piece.substr(2)));
                bool seen = false;
                for (const auto& d : domains) seen = seen || EqualsAsciiIgnoreCase(d, domain);
                if (!seen && IsDnsHostName(domain)) domains.push_back(domain);
            }
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    std::string joined;
    for (const auto& d : domains) joined += (joined.empty() ? "" : ", ") + d;
    return joined;
}

bool RelayTlsOf(GMimeHeaderList* headers) {
    for (int i = 0, n = g_mime_header_list_get_count(headers); i < n; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0) continue;
        std::string value = Text(g_mime_header_get_value(header));
        std::string_view line = value;
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t\r\n\f\v")));
        bool fromLine = line.size() > 4 && StartsWithAsciiIgnoreCase(line, "from") &&
                        (line[4] == ' ' || line[4] == '\t' || line[4] == '\r' || line[4] == '\n');
        if (fromLine) return ContainsAsciiIgnoreCase(line, "with ESMTPS");
    }
    return false;
}

}  // namespace

MessageHeaders MessageHeaders::Parse(GMimeHeaderList* headers, bool important) {
    EnsureMimeLibrary();
    MessageHeaders out;
    out.Important = important;
    if (headers == nullptr) {
        out.SigningDomains = "";
        return out;
    }
    out.From = Addresses(headers, "From");
    out.ReplyTo = Addresses(headers, "Reply-To");
    out.To = Addresses(headers, "To");
    out.Cc = Addresses(headers, "Cc");
    if (GMimeHeader* date = First(headers, "Date")) {
        const char* raw = g_mime_header_get_value(date);
        if (GDateTime* parsed = raw ? g_mime_utils_header_decode_date(raw) : nullptr) {
            out.Date = DateTimeOffset{g_date_time_to_unix(parsed),
                                      static_cast<std::int32_t>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE)};
            g_date_time_unref(parsed);
        }
    }
    if (GMimeHeader* subject = First(headers, "Subject")) out.Subject = HeaderText(subject);
    out.EnvelopeDomain = EnvelopeDomainOf(headers);
    out.SigningDomains = SigningDomainsOf(headers);
    out.RelayTls = RelayTlsOf(headers);
    out.Important = important;
    return out;
}

MessageHeaders MessageHeaders::Parse(std::string_view headerBlock, bool important) {
    EnsureMimeLibrary();
    std::string text(headerBlock);
    // A bare header block needs its closing blank line, or its last header would be read as body.
    if (!text.ends_with("\n\n") && !text.ends_with("\r\n\r\n")) text += text.ends_with('\n') ? "\n" : "\n\n";
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return Parse(static_cast<GMimeHeaderList*>(nullptr), important);
    return Parse(g_mime_object_get_header_list(GMIME_OBJECT(message.get())), important);
}

std::string MessageHeaders::ToString() const {
    auto o = [](const std::optional<std::string>& v) { return v.value_or(""); };
    return "MessageHeaders { From = " + o(From) + ", ReplyTo = " + o(ReplyTo) + ", To = " + o(To) + ", Cc = " +
           o(Cc) + ", Date = " + (Date ? Date->ToString() : "") + ", Subject = " + o(Subject) +
           ", EnvelopeDomain = " + o(EnvelopeDomain) + ", SigningDomains = " + o(SigningDomains) +
           ", RelayTls = " + (RelayTls ? "True" : "False") + ", Important = " + (Important ? "True" : "False") + " }";
}

}  // namespace tarnwick
