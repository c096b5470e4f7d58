#pragma once
// Small helpers shared by the store tests: plain SQLite fixtures, file digests, schema dumps.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Files.h"
#include "store/Sqlite.h"

namespace tarnwick::testing {

inline SqliteConnection OpenPlain(const std::filesystem::path& path) {
    return SqliteConnection::OpenFile(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

inline std::string FileDigest(const std::filesystem::path& path) {
    std::string text = ReadAllText(path);
    return HexLower(Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

inline bool HasPlainHeader(const std::filesystem::path& path) {
    return ReadAllText(path).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
}

// One line per schema object in sqlite_schema order: type|name|tbl_name|sql, line ends shown as \r \n.
inline std::string SchemaDump(SqliteConnection& connection) {
    std::string out;
    SqliteStatement rows = connection.Prepare("SELECT type,name,tbl_name,sql FROM sqlite_schema");
    while (rows.Step()) {
        std::string sql;
        for (char c : rows.Text(3)) sql += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        out += rows.Text(0) + "|" + rows.Text(1) + "|" + rows.Text(2) + "|" + sql + "\n";
    }
    return out;
}

// The kind name and sentence of the E that f throws, or "(no failure)".
template <class E>
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return std::string(e.name()) + ": " + e.Message();
    }
    return "(no failure)";
}

// A valid account row for id n.
inline std::string AccountRow(int n) {
    std::string a = std::to_string(n);
    return "INSERT INTO accounts VALUES(" + a + ",'user" + a + "@example.test',0,'imap.example.test',993,0,'user" + a +
           "','smtp.example.test',465,0,'user" + a + "','Compte " + a + "','#112233',NULL)";
}

}  // namespace tarnwick::testing
