#pragma once
// Reading one chosen contacts or events file into text, before any parser sees it. The size limit is
// enforced on the bytes actually read, never on the length a stream reports: a stream without a length,
// or a file that grows while it is read, is refused at the first byte past the limit. The text is UTF-8;
// a byte-order mark is honoured (UTF-8 dropped, UTF-16 converted). An encrypted calendar backup whose
// text is protected is opened under the purpose "calendar"; one that is not protected reads as plain
// iCalendar. Pure functions apart from the key store; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Errors.h"

namespace tarnwick {

class DataStream;

namespace transfer_file {

constexpr std::int64_t kLimit = 12'000'000;
// A protected backup is larger than the text it holds.
constexpr std::int64_t kBackupLimit = 16'010'000;

// The file is larger than its limit.
TARNWICK_EXCEPTION(FileTooLargeException, IOException);

// Whether the name is an encrypted calendar backup (".ics.twk", any letter case).
bool Backup(std::string_view name);
// Whether the name is a CSV contacts file (".csv", any letter case).
bool Csv(std::string_view name);

// At most limit bytes of the stream, read in 4,096-byte pieces; FileTooLargeException at the byte past
// the limit (or at once when the stream reports a larger length).
std::string ReadBounded(DataStream& stream, std::int64_t limit);

// The text of the file's bytes: the byte-order mark honoured, a protected backup opened.
// InvalidDataException for a decrypted text over kLimit bytes or malformed UTF-16; IOException
// "Fichier protégé illisible." for a backup that cannot be opened here.
std::string Decode(std::string bytes, bool backup);

}  // namespace transfer_file
}  // namespace tarnwick
