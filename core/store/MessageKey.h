#pragma once
// The store's key of a message on an IMAP server: "validity:uid" for the INBOX, and for any other folder
// ":" and the Base64 of its path (UTF-8) after it. The text is what profiles store, so it never changes;
// everything that reads one takes it apart here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct MessageKey {
    std::uint32_t Validity = 0;  // the folder's UIDVALIDITY
    std::uint32_t Uid = 0;
    std::string Path = "INBOX";  // the folder's full server path

    // A key's parts as they stand in its text, its path not decoded: for reading many keys without
    // allocating for each.
    struct Fields {
        std::uint32_t Validity = 0, Uid = 0;
        std::string_view Rest;  // what follows the UID: empty, or ":" and the Base64 of the path
    };

    std::string Text() const;
    // What follows the UID in the keys of the folder with this path: nothing for the INBOX, else ":"
    // and the Base64.
    static std::string Rest(std::string_view path);

    // The key a text names when it is written as Text writes keys: decimal numbers without sign or
    // leading zero, at most the path field after them, and that field Base64. None for any other text.
    static std::optional<MessageKey> Parse(std::string_view text);
    // The same, without decoding the path field (which may then be no Base64).
    static std::optional<Fields> Split(std::string_view text);
    // The folder path of any text with at least two fields, whatever the numbers: the field after the
    // UID (up to a further colon) decoded, the INBOX when there is none. FormatException without a
    // colon or for a path field that is no Base64.
    static std::string PathOf(std::string_view text);
    // The UID of a key a caller hands back, read leniently: a decimal field, white space around it and
    // a leading plus sign accepted. FormatException for a text without it or a field that is no number,
    // OverflowException beyond 32 bits, ArgumentOutOfRangeException for 0.
    static std::uint32_t UidOf(std::string_view text);
    // Whether the text's first field is this UIDVALIDITY as Text writes it.
    static bool OfValidity(std::string_view text, std::uint32_t validity);
    // True for IMAP keys; false for POP3 ("pop:") and local sent-copy ("sent:") keys.
    static bool Server(std::string_view text);

    std::string ToString() const;
    bool operator==(const MessageKey&) const = default;
};

}  // namespace tarnwick
