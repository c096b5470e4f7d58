#pragma once
// The portable backup of a profile: one SQLCipher file (".twkak") under a raw 32-byte key that only the
// user keeps, holding a plain copy of the profile's tables; and which profile of a profile root is in use
// (the root itself, or a restored profile selected in the root's "active-profile" file).
//
// The profile selection is the store's own (PortableBackup.cpp here). The backup file's operations are
// defined in core/backup, which may read what the mail side stores (saved drafts): a program that
// writes or checks backup files links tarnwick_backup.
//
// The file: only ordinary tables, created by CREATE TABLE ... AS SELECT across an attached database, in
// the order of kTables, with the profile's own column names and order minus what never leaves the
// device (the credentials of `accounts`, the server state of `draft_recovery_v1`, the "cloud.%"
// preferences). Header application_id 0x54574B01, user_version 0, the engine's default cipher settings.
//
// Failures: InvalidDataException "Clé incorrecte." for a malformed key; IOException for an existing
// target; PlatformNotSupportedException when the engine is not SQLCipher; OperationCanceledException, or
// the engine's interrupted error (SqliteException, code 9) when the token stops a running statement;
// every other engine error as SqliteException.
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCache;

class PortableBackup {
public:
    PortableBackup() = delete;

    // "PRAGMA application_id" of every backup file (the bytes "TWK" and 1).
    static constexpr std::int32_t kApplicationId = 0x54574B01;
    // The profile tables a backup holds, in copy order.
    static constexpr std::array<std::string_view, 27> kTables{
        "accounts",          "preferences",       "local_calendars",     "local_events",
        "contacts",          "favorite_contacts", "contact_trash",       "dav",
        "graph_contact_folders_v1", "signatures", "messages",            "reply_roots",
        "gmail_threads",     "attachment_index_v1", "gmail_file_ids_v1", "mail_documents",
        "imap_folders",      "folder_styles",     "remote_image_rules",  "calendar_keys",
        "mail_rules",        "google_books",      "google_selection",    "cloud_ids",
        "draft_recovery_v1", "restore_exclusions_v1", "local_mail_v1"};
    // Whether the restore direction skips the table when a file lacks it.
    static bool Optional(std::string_view table);

    // The working profile directory of a root. InvalidDataException for a malformed selection,
    // DirectoryNotFoundException for a missing or incomplete restored profile; read failures propagate.
    static std::filesystem::path ActiveDirectory(const std::filesystem::path& root);
    // The directory "restore-" + id of a complete restored profile (id: a GUID as 32 hex digits).
    static std::filesystem::path Restored(const std::filesystem::path& root, const std::string& id);

    // A fresh key in user form: 64 upper-case hexadecimal digits in 8 groups of 8 joined by "-".
    static std::string NewKey();
    // The engine form "x'" + 64 upper-case digits + "'" of a key as the user typed it: white space at
    // both ends, spaces and dashes anywhere and lower case are accepted; anything else is
    // InvalidDataException "Clé incorrecte.".
    static KeyText Password(std::string_view userKey);

    // Copies between the connection's main database and the backup file attached as "portable", in one
    // transaction: restore false writes the file's tables from the profile (the file must be empty),
    // true fills a freshly made profile from the file. Any failure rolls everything back.
    static void Transfer(SqliteConnection& connection, const std::filesystem::path& file, const KeyText& key,
                         bool restore, std::stop_token token = {});
    // Writes a new backup at target (which must not exist: IOException, the file stays as it was) and
    // verifies it. On a failure after the file was created it stays where it is, for the caller to remove.
    static void ExportFile(const AccountCache& cache, const std::filesystem::path& target, std::string_view userKey,
                           std::stop_token token = {});
    // Writes a verified backup into target, which must hold nothing yet: a seekable stream with data in
    // it is refused (InvalidOperationException "Aucun fichier ne sera remplacé.") before anything is
    // written. The backup is made and checked in a temporary file, which is removed in every case.
    static void Export(const AccountCache& cache, std::ostream& target, std::string_view userKey);

    // Opens the file read-only and checks that it is a backup of this program, in the plain shape the
    // export writes, intact, and that what later steps parse is well formed. Any broken rule is
    // InvalidDataException (without a message of its own unless the reader of the item gives one);
    // ArgumentException for an empty key; the engine's not-a-database error (code 26) for a wrong key;
    // IOException "Journal SQLite présent. Fermez les autres instances." with side files beside it.
    static void Verify(const std::filesystem::path& file, const KeyText& key, std::stop_token token = {});
    // The rules of the organizer tables, on a connection open on a backup file.
    static void VerifyOrganizer(SqliteConnection& connection, std::stop_token token);
};

}  // namespace tarnwick
