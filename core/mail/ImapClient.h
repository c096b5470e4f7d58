#pragma once
// An IMAP4rev1 client on libetpan over a verified MailWire (RFC 3501; STARTTLS, AUTHENTICATE with SASL,
// XOAUTH2 as Google and Microsoft define it). SCRAM logins go through the client's own exchange
// (MailClient::ScramLogin), with the initial response on the command line when the server allows it
// (RFC 4959).
#include <cstdint>
#include <optional>

#include "base/Errors.h"
#include "mail/MailClient.h"

struct mailimap;
struct mailimap_capability_data;

namespace tarnwick {

// The folder a client has open, as the server reported it when it was opened.
struct ImapMailbox {
    std::string Path;
    std::uint32_t UidValidity = 0;
    std::uint32_t UidNext = 0;
    std::uint32_t Exists = 0;
    bool ReadOnly = true;
    bool Keywords = false;  // PERMANENTFLAGS holds "\\*": the client may store keywords of its own
    // HIGHESTMODSEQ, when the folder was opened with CONDSTORE and the server keeps modification
    // sequences for it (none after NOMODSEQ).
    std::optional<std::uint64_t> HighestModSeq;
};

// A folder as the server lists it: its whole path and its attributes (e.g. "\\Sent", "\\HasChildren").
struct ServerFolder {
    std::string FullName;
    std::vector<std::string> Attributes;
    char Delimiter = '/';
    // The personal namespace prefix it was listed under ("INBOX." on servers that keep every folder
    // below the INBOX), when the lister knows it.
    std::string Namespace = {};
};

// The values of the STATUS line of an answer (MESSAGES, UIDNEXT and UIDVALIDITY, all three needed;
// HIGHESTMODSEQ when modseq and not 0); none for an answer without a STATUS line that reads so.
std::optional<ImapMailbox> ReadStatus(std::string_view answer, bool modseq);

class ImapClient final : public MailClient {
public:
    // The largest literal taken from the server: above the 32,000,000 octets of the largest message any
    // caller proves (a recovered draft); a bigger one fails its command before any of it is read.
    static constexpr std::size_t MaxLiteral = 32 * 1024 * 1024;

    ImapClient() = default;
    ~ImapClient() override;

    // Takes literals of up to `bytes` octets (never fewer than MaxLiteral) on this connection from now
    // on: for a caller that knows the size of a larger message before it fetches it (the local
    // archive's copy, up to 64 MiB). Nothing before Connect.
    void TakeLiteralsUpTo(std::size_t bytes);

    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;

    // EXAMINE (read-only) or SELECT of one folder by its UTF-8 path. Refusal: ImapCommandException.
    // condStore: opens with the CONDSTORE parameter, which only a server that announces it is sent.
    ImapMailbox Open(const std::string& path, bool readOnly, std::stop_token stop, bool condStore = false);

    // STATUS of a folder with MESSAGES, UIDNEXT, UIDVALIDITY and HIGHESTMODSEQ (the last only where the
    // server announces CONDSTORE or QRESYNC), read into a mailbox description without opening it;
    // none for a path that cannot be sent as a quoted string. Refusal: ImapCommandException.
    std::optional<ImapMailbox> Status(const std::string& path, std::stop_token stop);

    // Runs one library call of the operations built on this client (listing, search, fetch, download)
    // under the stop token; a failing status throws what a failing command of the client throws.
    template <class F>
    void Run(std::stop_token stop, const std::string& what, F&& f) {
        if (!IsConnected()) throw InvalidOperationException();
        if (const int r = Call(stop, std::forward<F>(f)); r != 0) ThrowFailure(r, what);
    }
    // The failure of a library call that returned r: the connection's own, a refusal by the server
    // (ImapRefusedException with its words), or any other failure of the exchange.
    [[noreturn]] void ThrowFailure(int r, const std::string& what) const;

    // Sends one command (the tag is added here) and returns every untagged line of its answer, literals
    // inline, once the server completed it with OK; NO or BAD throws as a refused command. For answers
    // too large to go through the library's parser at a good speed (summaries of whole folders).
    std::string Command(std::stop_token stop, const std::string& what, std::string_view command);
    // The two halves of Command, for pipelining: Send writes the command and returns its tag at once;
    // Receive reads the answers up to that tag's completion. Answers come back in the order sent.
    std::string Send(std::stop_token stop, std::string_view command);
    // Several commands written at once, in one piece on the line; their tags in order.
    std::vector<std::string> Send(std::stop_token stop, const std::vector<std::string>& commands);
    std::string Receive(std::stop_token stop, const std::string& what, const std::string& tag);

    // Open in two halves, so that the commands for the folder go with it instead of a round trip later:
    // OpenCommand is sent with them (Send); ReceiveOpen reads its answer into the
    // mailbox description (EXISTS, UIDVALIDITY, UIDNEXT, PERMANENTFLAGS, HIGHESTMODSEQ, the access in
    // the completion), as Open would. Refusal: ImapRefusedException. The library's later commands on
    // this client see a folder selected, but not its numbers (OpenValidity): for the synchronisation's
    // own pipelined commands.
    // The EXAMINE or SELECT command's text (without its tag).
    std::string OpenCommand(const std::string& path, bool readOnly, bool condStore = false) const;
    ImapMailbox ReceiveOpen(std::stop_token stop, const std::string& tag, const std::string& path, bool readOnly,
                            bool condStore = false);

    // For exchanges read line by line (IDLE): one line of the server without its line end; one line
    // sent as it is, without a tag (IDLE's DONE); whether the server sent something, waiting up to
    // `wait` (a quiet wait is no fault).
    std::string ReadLine(std::stop_token stop);
    void WriteUntagged(std::stop_token stop, std::string_view line);
    bool AwaitData(std::chrono::milliseconds wait) const;

    // The libetpan session, for the operations built on this client; null before Connect.
    mailimap* Session() const { return session_; }

private:
    bool Greet(_mailstream* stream) override;
    void Refresh(std::stop_token stop) override;
    bool OffersStartTls() const override { return Has("STARTTLS"); }
    bool PreAuthenticated() const override { return preAuthenticated_; }
    bool RequestStartTls() override;
    void Goodbye() override;
    std::string Reply() const override;
    std::exception_ptr Refusal(std::exception_ptr inner) const override;
    // Whether the last answer the library read ended in a BAD tagged with its last command's tag.
    bool CompletedBad() const;
    std::size_t LiteralLimit() const override { return MaxLiteral; }
    void TakeCapabilities(const mailimap_capability_data* data);
    std::string NextTag() { return "twk" + std::to_string(++tags_); }
    // Receive, with the completion's text (after the tag) given back.
    std::string Receive(std::stop_token stop, const std::string& what, const std::string& tag, std::string& completion);
    // After a login: the capabilities the server sent with its yes, else a CAPABILITY command.
    void RefreshAfterLogin(std::stop_token stop);
    void ForgetCapabilityData();
    void AuthenticateScram(const std::string& mechanism, const std::string& user, const std::string& password,
                           std::stop_token stop);

    mailimap* session_ = nullptr;
    unsigned tags_ = 0;
    bool greetingCapabilities_ = false;  // the greeting announced them; not yet taken
    bool preAuthenticated_ = false;      // the greeting was PREAUTH
};

}  // namespace tarnwick
