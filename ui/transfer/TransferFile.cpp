/*
 * Turns the raw bytes of a chosen file into UTF-8 text in two steps that share no state.
 * ReadBounded collects the bytes under a limit given by the caller, then Decode settles the
 * encoding and, if asked, opens a protected backup. The name tests look only at the ending, never
 * at the content.
 */
#include "transfer/TransferFile.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "base/DataStream.h"
#include "keys/ProfileFile.h"

namespace tarnwick::transfer_file {
namespace {

// The suffix must be given in lower case, since only the name's characters are lowered before
// comparing.
bool EndsWith(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) throw InvalidDataException();
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Big-endian bytes 20 AC and little-endian AC 20 both give the unit 0x20AC.
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        units[i] = static_cast<char16_t>((hi << 8) | lo);
    }
    return QString::fromStdU16String(units).toStdString();
}

}  // namespace

bool Backup(std::string_view name) { return EndsWith(name, ".ics.twk"); }

bool Csv(std::string_view name) { return EndsWith(name, ".csv"); }

std::string ReadBounded(DataStream& stream, std::int64_t limit) {
    // Only an early refusal for seekable streams; the check inside the loop also covers the
    // others.
    if (stream.CanSeek() && stream.Length() - stream.Position() > limit) throw FileTooLargeException();
    std::string text;
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        const std::size_t n = stream.Read(std::span(buffer));
        if (n == 0) return text;
        // Checked before appending, so the text never exceeds the limit: at 11,997,184 bytes with
        // a limit of 12,000,000, a read of 2,816 still fits and 2,817 throws.
        if (static_cast<std::int64_t>(text.size() + n) > limit) throw FileTooLargeException();
        text.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
}

std::string Decode(std::string bytes, bool backup) {
    std::string text;
    if (bytes.starts_with("\xEF\xBB\xBF")) text = bytes.substr(3);
    else if (bytes.starts_with("\xFF\xFE")) text = FromUtf16(std::string_view(bytes).substr(2), false);
    else if (bytes.starts_with("\xFE\xFF")) text = FromUtf16(std::string_view(bytes).substr(2), true);
    else text = std::move(bytes);
    // Tested after the byte-order mark is gone, so a marked file is recognised by its real first
    // characters.
    if (backup && ProfileFile::Protected(text)) {
        try {
            text = ProfileFile::OpenProtected("calendar", text);
        } catch (const IOException&) {
            // Damaged, or protected on another machine or for another user: not a calendar we can read.
            throw InvalidDataException("Fichier protégé illisible.");
        }
        if (static_cast<std::int64_t>(text.size()) > kLimit) throw InvalidDataException();
    }
    return text;
}

}  // namespace tarnwick::transfer_file
