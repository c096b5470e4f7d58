#pragma once
// Reads the list and search texts of one Outlook note (".msg", the compound file of [MS-OXMSG]) held
// whole in memory: sender, recipients, subject, body and stamp. Attachments, embedded messages and
// named properties are never read; the raw bytes stay the archive's copy.
//
// The compound file is opened with libgsf over the caller's bytes (not copied), and a stream whose
// blocks follow each other is read where it lies. A crafted file never makes the reader allocate more
// than its own size: every stream's length is checked against its limit and against what is left of
// a budget that starts at the file's size, before a byte of it is read, so the streams read from one
// file never add up to more than the file.
//
// Failures: every file that is not a readable note fails with FormatException. A broken rule of the
// layout (a properties stream missing or of a wrong length, a stream over its limit or the budget, a
// UTF-16 string of an odd length, a class other than a note, more than 10,000 recipients, a missing
// recipient) is a plain one; a failure of libgsf or of a conversion (an unreadable compound file, a
// stream that cannot be read, a time beyond year 9999) becomes "Invalid MSG" with the failure as its
// cause. OperationCanceledException (the stop token) and allocation failures pass unchanged.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "archive/MailFields.h"

namespace tarnwick {

class OutlookMessage {
public:
    static constexpr std::size_t PropertiesLimit = 1'048'576;  // a properties stream, whole
    static constexpr std::size_t TextLimit = 65'536;           // subject, names, addresses, class
    static constexpr std::uint32_t MaxRecipients = 10'000;

    // How the 8-bit strings of a note, or its binary HTML body, are written: a Windows code page.
    struct Encoding {
        std::uint32_t CodePage = 1252;
        std::string Decode(std::span<const std::uint8_t> bytes) const;  // always valid UTF-8
        bool operator==(const Encoding&) const = default;
    };

    static MailFields Read(std::span<const std::uint8_t> raw, std::stop_token stop);

    // The 8-byte value of the first 16-byte entry from `first` on whose tag is `tag`; 0 when none
    // is. A 32-bit property is the low half of the value.
    static std::uint64_t Property(std::span<const std::uint8_t> entries, std::size_t first, std::uint32_t tag);
    // The same, none when no entry has the tag: an absent property is told apart from a 0.
    static std::optional<std::uint64_t> Find(std::span<const std::uint8_t> entries, std::size_t first,
                                             std::uint32_t tag);
    // The encoding of a code page number: 1200 UTF-16LE, 1201 UTF-16BE, 65001 UTF-8, the legacy pages
    // of the table; the fallback for a number below 1, above 65535 or missing from the table.
    static Encoding CodePage(std::int64_t number, Encoding fallback);
    // The ANSI code page of a Windows locale id (PidTagMessageLocaleId): 1251 for the Cyrillic
    // languages, 932 Japanese, 936 or 950 Chinese, 949 Korean, 1253 Greek, ...; none for the locales
    // of Windows-1252 and unknown ones.
    static std::optional<std::uint32_t> LocaleCodePage(std::uint32_t localeId);
};

}  // namespace tarnwick
