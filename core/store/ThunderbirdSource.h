#pragma once
// One mail folder of one Thunderbird profile: "Mail" (local and POP3 folders) or "ImapMail" (the IMAP
// caches), found in the profiles folder of the user's home.
//
// On Linux the profiles folder is the first of "~/.thunderbird", "~/snap/thunderbird/common/.thunderbird"
// and "~/.var/app/org.mozilla.Thunderbird/.thunderbird" that exists and is no link; on macOS
// "~/Library/Thunderbird/Profiles". Home is $HOME, else the password database's entry.
//
// Failures: Discover reports none of its own (no profiles folder, or a linked one, gives an empty
// list); OperationCanceledException from the stop token; the file system's errors while listing
// (std::filesystem::filesystem_error) pass to the caller. Preview fails as CheckParents and the
// folder walk do.
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "store/LocalArchive.h"

namespace tarnwick {

struct ThunderbirdSource {
    std::filesystem::path Root;    // the profiles folder that was searched
    std::filesystem::path Folder;  // "Mail" or "ImapMail" inside one profile
    std::string Profile;           // the name of the profile's folder

    bool Imap() const { return Folder.filename() == "ImapMail"; }
    bool operator==(const ThunderbirdSource&) const = default;

    // The mail folders of the profiles folder below the user's home; empty without a home.
    static std::vector<ThunderbirdSource> Discover(std::stop_token stop);
    // The mail folders of one profiles folder, by profile name (letter case ignored), "Mail" first.
    static std::vector<ThunderbirdSource> Discover(const std::filesystem::path& profiles, std::stop_token stop);
    // The folder's mail files, named relative to the profiles folder. IOException when the folder or a
    // folder above it up to Root became a link. Defined in core/archive beside the folder walk, which
    // needs the envelope test of mbox files; a caller links tarnwick_archive.
    LocalMailFolder Preview(std::stop_token stop) const;
    // The profiles folder below home, or an empty path when none of the places holds one.
    static std::filesystem::path ProfilesFolder(const std::filesystem::path& home);
};

}  // namespace tarnwick
