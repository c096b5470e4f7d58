#pragma once
// The walk of a folder tree before an import: every file is sorted into importable mail (".eml",
// ".msg", or an mbox recognised by its first line), unsupported files (Outlook data files, ".mbox"
// files that are no mbox) and unavailable entries (links, and what cannot be listed or read).
//
// The walk keeps its own stack of folders instead of recursing, never follows a link (a linked
// folder counts once as unavailable and is not entered), and reads at most the first 1,024 bytes of
// an mbox candidate and nothing of ".eml" and ".msg" files. Every folder and every entry checks the
// stop token first, so a very large tree is abandoned at once. Folders are opened with O_NOFOLLOW and
// entries looked at from the folder's own descriptor, so a link swapped in during the walk is not
// followed either.
//
// Which files are candidates: the extension is the name's part from its last dot, compared in lower
// case ("Inbox" has none, ".mbox" is one). A file without extension, a ".mbox" file, or a file beside
// a Thunderbird summary (its name with ".msf" appended) is an mbox when the bytes before the first
// line feed (at a position above 0) match the envelope line; a ".mbox" that does not counts as
// unsupported, any other candidate is passed over uncounted. A file whose first line is empty is
// therefore never taken as an mbox here, although the import itself would accept it. Files of length 0
// and files that are no mail are passed over uncounted.
//
// Names are the paths relative to the base (the walked folder when none is given), "/"-separated, and
// the files come sorted by name, byte order (upper case before lower case).
//
// Failures: OperationCanceledException from the stop token. A folder that cannot be opened or listed
// counts one unavailable and the rest of it is abandoned; an entry that cannot be read counts one
// unavailable. Nothing else fails.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "store/LocalArchive.h"

namespace tarnwick {

class LocalMailFolderPreview {
public:
    static constexpr std::size_t MboxProbe = 1'024;

    static LocalMailFolder PreviewLocalMailFolder(const std::filesystem::path& path, std::stop_token stop,
                                                  const std::optional<std::filesystem::path>& base = std::nullopt);

    // Tests only: runs for every entry looked at, after its stop check.
    static inline std::function<void()> EntryProbeForTests;
};

}  // namespace tarnwick
