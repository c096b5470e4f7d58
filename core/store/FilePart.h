#pragma once
// An attachment as the lists, the attachment index and "save as" see it: a safe single file name and
// the media type. Also the small progress record of the offline message cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Hash.h"

typedef struct _GMimeObject GMimeObject;

namespace tarnwick {

struct FilePart {
    std::string Name;       // never empty; at most 160 UTF-16 units, 161 after the reserved-name prefix
    std::string MediaType;  // "type/subtype", lower case when read from a message

    // Name and value pairs of one parameter list of a body structure, as the server sent them.
    using Parameters = std::vector<std::pair<std::string_view, std::string_view>>;
    // The entry of one body part that has an "attachment" disposition: its disposition's filename,
    // else its type's name (RFC 2047 words and RFC 2231 pieces decoded); type and subtype lower case.
    static FilePart Attached(std::string_view type, std::string_view subtype, const Parameters& disposition,
                             const Parameters& content);
    // One part of a parsed message: its Content-Disposition filename, else its Content-Type name.
    static FilePart From(GMimeObject* part);
    // Turns an untrusted name (none when the part has none) into a name that SafeLeaf accepts.
    static FilePart Describe(std::optional<std::string_view> raw, std::string_view type, std::string_view subtype);
    // True when the name may be used unchanged as one file name inside a folder.
    static bool SafeLeaf(std::string_view name);
    // True for device names that Windows reserves (CON, AUX, PRN, NUL, COM0-9, LPT0-9, with any extension).
    static bool Reserved(std::string_view name);

    std::string ToString() const;
    bool operator==(const FilePart&) const = default;
};

// Offline cache progress of one account, as the cache meter shows it.
struct MailCacheProgress {
    std::int32_t Stored = 0;
    std::int32_t Total = 0;
    bool Paused = false;    // the mail check is working on an incomplete cache of this account
    bool LowSpace = false;  // caching stopped for lack of free disk space

    std::string ToString() const;
    bool operator==(const MailCacheProgress&) const = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::FilePart> {
    std::size_t operator()(const tarnwick::FilePart& f) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, f.Name, f.MediaType);
        return seed;
    }
};
