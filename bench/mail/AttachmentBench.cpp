// Speed and memory of downloading one large attachment: a message with a 100 MB base64 attachment is
// written into the private Dovecot's maildir, then streamed to a file in 1 MiB partial fetches and
// decoded on the way. Prints the speed in MB/s of decoded bytes and the growth of the peak resident
// memory (VmHWM, reset before the download) over the resident memory before it; target: under 16 MB.
//
// TARNWICK_BENCH_ATTACHMENT_MB changes the attachment's size (100 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/Files.h"
#include "mail/ImapFetch.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The message goes into the maildir piece by piece: the bench never holds it whole.
void WriteMessage(const std::filesystem::path& file, long megabytes) {
    std::ofstream out(file, std::ios::binary);
    out << "From: <sender@example.test>\r\nTo: <alice@example.test>\r\nSubject: Gros fichier\r\n"
           "Message-ID: <bench-attachment@example.test>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nCi-joint.\r\n"
           "--b\r\nContent-Type: application/octet-stream; name=\"gros.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"gros.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64 random(57);
    // 76 characters a line carry 57 bytes.
    const long lines = megabytes * 1000 * 1000 / 57;
    std::string line(76, 'A');
    for (long i = 0; i < lines; ++i) {
        for (char& c : line) c = kAlphabet[random() % 64];
        out << line << "\r\n";
    }
    out << "--b--\r\n";
}

int Run() {
    const char* setting = std::getenv("TARNWICK_BENCH_ATTACHMENT_MB");
    const long megabytes = setting != nullptr && std::atol(setting) > 0 ? std::atol(setting) : 100;
    auto& peers = testing::MailPeers::Get();
    const std::string user = "alice@example.test";
    const auto maildir = peers.Dovecot.Root() / "mail" / user / "Maildir";
    auto transport = testing::AliceTransport();
    {
        ImapClient client;
        transport.Inbox(client, {});  // makes the maildir
    }
    std::filesystem::create_directories(maildir / "new");
    WriteMessage(maildir / "new" / "1700000000.bench.attachment", megabytes);

    ImapClient client;
    const ImapMailbox inbox = transport.Inbox(client, {});
    const std::vector<std::uint32_t> uids = SearchWhere(client, "SUBJECT \"Gros fichier\"", {});
    if (uids.empty()) {
        std::fprintf(stderr, "the message did not arrive\n");
        return 1;
    }
    Header row;
    row.Mailbox = transport.Profile();
    row.Real = MessageInfo{};
    row.Real->Key = MessageKey{inbox.UidValidity, uids.back()}.Text();
    const std::vector<FilePart> names = transport.AttachmentNames(row, {});

    TempDirectory folder;
    const auto target = folder.path() / "gros.bin";
    const long baselineKb = StatusKb("VmRSS");
    ResetPeak();
    const auto start = Clock::now();
    {
        std::ofstream file(target, std::ios::binary);
        transport.DownloadAttachment(row, 0, names.front(), file, {});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long growthKb = StatusKb("VmHWM") - baselineKb;
    const double decodedMb = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
    std::printf("attachment %.1f MB decoded in %.2f s: %.1f MB/s, peak resident growth %.1f MB (target < 16)\n",
                decodedMb, seconds, decodedMb / seconds, growthKb / 1024.0);
    return growthKb < 16 * 1024 ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::Run(); }
