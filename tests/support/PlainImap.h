#pragma once
// A scripted IMAP4rev1 server (RFC 3501) of the kind Dovecot is not: every folder under the personal
// namespace "INBOX." with "." as delimiter, no SPECIAL-USE, MOVE, CONDSTORE, LITERAL+ or SASL-IR, LOGIN
// only, and an APPEND into the folder the session has open read-only refused ("NO Current box is
// selected READ-ONLY."), as some widely used servers do. UIDPLUS (APPENDUID, COPYUID, UID EXPUNGE) can
// be left out too. It holds real messages: ENVELOPE, BODYSTRUCTURE (one text part), flags, searches,
// copies and expunges work on them, so a whole account can be synchronised, sent to, drafted in and
// moved in against it. Built on ScriptedServer: TLS from the first byte, every client line recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class PlainImap {
public:
    struct Options {
        bool Uidplus = true;
        // UNSELECT announced and answered as Cyrus does: anything after the command word, even one
        // space, is "BAD Unexpected extra arguments to Unselect".
        bool Unselect = false;
        // Commands answered with a refusal instead of being done: the command ("UID COPY") and the
        // words after the tag ("NO Over quota", "BAD Invalid arguments").
        std::map<std::string, std::string> Refusals;
        // Folders besides the INBOX, as the server names them ("INBOX.Sent").
        std::vector<std::string> Folders = {"INBOX.Sent", "INBOX.Drafts", "INBOX.Trash", "INBOX.Junk"};
    };
    struct Message {
        std::uint32_t Uid = 0;
        std::string Bytes;  // the whole message, CRLF line ends
        std::set<std::string> Flags;
    };

    PlainImap(const TestCa::Issued& certificate, Options options);
    ~PlainImap();

    int Port() const { return server_->Port(); }
    std::vector<std::string> Lines() const { return server_->Lines(); }

    // Puts a message in a folder (a new UID), as another client's APPEND would.
    std::uint32_t Add(const std::string& folder, const std::string& bytes, std::set<std::string> flags = {});
    // What a folder holds now, in UID order.
    std::vector<Message> Messages(const std::string& folder) const;
    std::uint32_t Validity(const std::string& folder) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tarnwick::testing
