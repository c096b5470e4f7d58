#include "text/Mime.h"

#include <gmime/gmime.h>

#include <mutex>
#include <string_view>

#include "text/Case.h"
#include "text/Charset.h"

namespace tarnwick {

void EnsureMimeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string PartMediaType(GMimeObject* part) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* media = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* subtype = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
    std::string name = AsciiLower(std::string(media ? media : "") + "/" + (subtype ? subtype : ""));
    if (name != "application/octet-stream") return name;
    // GMime's stand-in for a header it could not parse: only a header that says so is an octet stream.
    const char* raw = g_mime_object_get_header(part, "Content-Type");
    std::string_view value = raw != nullptr ? std::string_view(raw) : std::string_view();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (raw == nullptr || StartsWithAsciiIgnoreCase(value, "application/octet-stream")) return name;
    return "text/plain";
}

std::string HeaderText(GMimeHeader* header) {
    const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
    if (raw == nullptr) return {};
    const std::string text = DecodeHeaderText(raw);
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

InternetAddressList* ParseAddressHeader(GMimeHeader* header) {
    const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
    return raw != nullptr ? internet_address_list_parse(nullptr, WithUtf8Words(raw).c_str()) : nullptr;
}

namespace {

void AddMailboxes(InternetAddressList* list, std::vector<ListedAddress>& out) {
    const int count = list != nullptr ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            AddMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* name = internet_address_get_name(address);
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr == nullptr || *addr == '\0') continue;
            out.push_back({name != nullptr ? std::string(name) : std::string(), std::string(addr)});
        }
    }
}

}  // namespace

std::vector<ListedAddress> AddressesOf(const std::string& text) {
    std::vector<ListedAddress> out;
    if (text.empty()) return out;
    EnsureMimeLibrary();
    InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
    AddMailboxes(list, out);
    if (list != nullptr) g_object_unref(list);
    return out;
}

std::string PartText(GMimeObject* part) {
    if (!GMIME_IS_PART(part)) return {};
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return {};
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    const std::string_view raw = bytes != nullptr && bytes->len > 0
                                     ? std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len)
                                     : std::string_view();
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    std::string text = DecodeCharset(raw, charset != nullptr ? charset : "");
    g_object_unref(stream);
    return text;
}

}  // namespace tarnwick
