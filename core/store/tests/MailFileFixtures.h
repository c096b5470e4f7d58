#pragma once
// A profile store with attached messages, downloaded or not, and a scripted attachment server, for the
// attachment index, copy and preview tests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"

namespace tarnwick {

inline void PrintTo(const MailFile& f, std::ostream* out) { *out << f.ToString(); }

}  // namespace tarnwick

namespace tarnwick::testing {

using testing::Mail;

inline std::string Attached(const std::string& name, const std::string& type, const std::string& body) {
    return "--b\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + body + "\r\n";
}

// A multipart message with a text part and the given attachment parts.
inline std::string Multipart(const std::string& parts) {
    return "From: <a@example.test>\r\nSubject: pieces\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
           "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n" + parts + "--b--\r\n";
}

inline std::shared_ptr<const Bytes> Raw(const std::string& text) {
    return std::make_shared<const Bytes>(text.begin(), text.end());
}

// What the server route is asked: the names it gives, the rows it was asked about.
struct FakeServer final : AttachmentServer {
    std::vector<FilePart> names;
    std::string content = "from the server";
    mutable std::vector<std::int32_t> asked;
    std::vector<FilePart> AttachmentNames(const Header& row, std::stop_token) const override {
        asked.push_back(row.Id);
        return names;
    }
    void DownloadAttachment(const MailFile&, std::ostream& out, std::stop_token, const Progress& progress) const override {
        out << content;
        if (progress) progress(1.0);
    }
};

class MailFileStoreTest : public MessageStoreTest {
protected:
    // An attached message; downloaded when raw is given.
    Header Put(int account, const std::string& key, std::int64_t stamp, FolderSlot folder,
               std::shared_ptr<const Bytes> raw = nullptr, const std::string& subject = "Sujet") {
        CachedMail m = Mail(key, stamp, subject);
        m.Info.Attached = true;
        m.Original = std::move(raw);
        store.Put(account, m, folder);
        Header h = RowOf(account, m, folder);
        h.Real->Body.reset();
        h.Real->Recipients.reset();
        h.Real->Cc.reset();
        return h;
    }
    void Index(int account, const std::string& key, std::vector<FilePart> parts) {
        SqliteConnection c = store.Open();
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        AccountCache::IndexAttachments(t, account, {{key, std::move(parts)}});
        t.Commit();
    }
    void Sql(const std::string& sql) { store.Open().Execute(sql); }
    std::string Names(std::int32_t id) {
        SqliteConnection c = store.Open();
        SqliteStatement s = c.Prepare(
            "SELECT group_concat(ordinal||':'||name||':'||media,'|') FROM (SELECT * FROM attachment_index_v1 WHERE "
            "message_id=$id ORDER BY ordinal)");
        s.Bind("$id", id);
        return s.Step() && !s.IsNull(0) ? s.Text(0) : "";
    }
    std::vector<MailFile> Files(int account = -1, std::string_view text = {},
                                std::optional<AttachmentCursor> cursor = std::nullopt, const Header* header = nullptr) {
        return store.Files(account, text, cursor, header);
    }
    // "id:ordinal" of each row.
    static std::vector<std::string> Rows(const std::vector<MailFile>& files) {
        std::vector<std::string> out;
        for (const MailFile& f : files) out.push_back(std::to_string(f.Source.Id) + ":" + std::to_string(f.Cursor.Ordinal));
        return out;
    }
};

}  // namespace tarnwick::testing
