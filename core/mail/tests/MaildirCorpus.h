#pragma once
// Generated mail written straight into a Dovecot peer's maildirs (a large corpus in seconds, where one
// doveadm call per message would take minutes), for the synchronisation tests and the sync benchmark.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mail/ImapNames.h"
#include "support/DovecotPeer.h"

namespace tarnwick::testing {

// Message n of a corpus: every third a reply, every fifth with an attachment, every seventh without a
// display name, every eleventh without a Date. extraLines lines of text lengthen the body.
inline std::string CorpusMessage(int n, const std::string& tag, int extraLines = 0) {
    const std::string number = std::to_string(n);
    std::string m;
    m += n % 7 == 0 ? "From: <s" + number + "@example.test>\r\n"
                    : "From: =?UTF-8?Q?S=C3=A9bastien_" + number + "?= <s" + number + "@example.test>\r\n";
    m += "To: Alice <alice@example.test>, bob@example.test\r\nCc: Carol <carol@example.test>\r\n";
    m += "Subject: " + tag + " message " + number + "\r\n";
    if (n % 11 != 0) m += "Date: Mon, 3 Feb 2025 10:00:00 +0100\r\n";
    m += "Message-ID: <" + tag + number + "@example.test>\r\n";
    if (n % 3 == 0 && n > 0)
        m += "In-Reply-To: <" + tag + std::to_string(n - 1) + "@example.test>\r\nReferences: <root-" + tag +
             "@example.test> <" + tag + std::to_string(n - 1) + "@example.test>\r\n";
    m += "MIME-Version: 1.0\r\n";
    std::string text = "Hello " + number + "\r\n";
    for (int i = 0; i < extraLines; ++i)
        text += "Ligne " + std::to_string(i) + " du message " + number + " : réunion à 10 h, salle B, ordre du jour joint.\r\n";
    if (n % 5 == 0) {
        m += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
             text + "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
             "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n";
    } else {
        m += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    }
    return m;
}

// Writes count messages made by `message` (from its number) into a user's folder (created first unless
// it is the INBOX); even messages are seen, every tenth from the second on flagged, as Dovecot reads
// maildir file names.
inline void SeedMaildir(const DovecotPeer& server, const std::string& user, const std::string& folder, int count,
                        const std::string& tag, const std::function<std::string(int)>& message) {
    namespace fs = std::filesystem;
    if (folder != "INBOX") server.Doveadm({"mailbox", "create", "-u", user, folder});
    fs::path dir = server.Root() / "mail" / user / "Maildir";
    if (folder != "INBOX") dir /= "." + EncodeMailboxName(folder);
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    for (const char* sub : {"", "cur", "new", "tmp"}) ::chown((dir / sub).c_str(), nobody->pw_uid, nogroup->gr_gid);
    ::chown(dir.parent_path().c_str(), nobody->pw_uid, nogroup->gr_gid);
    for (int n = 0; n < count; ++n) {
        std::string flags = n % 2 == 0 ? "S" : "";
        if (n % 10 == 1) flags = "F" + flags;
        const fs::path file =
            dir / "cur" / (std::to_string(1700000000 + n) + "." + tag + std::to_string(n) + ".seed:2," + flags);
        std::ofstream(file, std::ios::binary) << message(n);
        ::chown(file.c_str(), nobody->pw_uid, nogroup->gr_gid);
    }
}

// The same with the corpus messages.
inline void SeedMaildir(const DovecotPeer& server, const std::string& user, const std::string& folder, int count,
                        const std::string& tag, int extraLines = 0) {
    SeedMaildir(server, user, folder, count, tag, [&](int n) { return CorpusMessage(n, tag, extraLines); });
}

}  // namespace tarnwick::testing
