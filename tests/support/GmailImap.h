#pragma once
// A scripted Gmail IMAP server for what no real peer shows: the INBOX as a view of the \Inbox label, the
// folder of all mail (\All) under "[Gmail]", labels with sublabels, X-GM-EXT-1 and the label store
// (UID STORE -X-GM-LABELS), and Gmail's habit of showing archived messages in the INBOX a moment
// longer. UID MOVE to the folder of all mail or removing the \Inbox label takes messages out of the
// INBOX; the server answers COPYUID for moves. Built on ScriptedServer: TLS from the first byte, LOGIN
// with any password, every client line recorded.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class GmailImap {
public:
    struct Options {
        std::set<std::uint32_t> Inbox;      // the INBOX's UIDs
        bool Move = true;                   // announces MOVE
        bool SpecialUse = true;             // announces SPECIAL-USE (the \All attribute is listed either way)
        std::uint32_t Validity = 7;         // the INBOX's UIDVALIDITY at SELECT
        std::uint32_t ExamineValidity = 0;  // at EXAMINE, when not 0: the INBOX was rebuilt meanwhile
        // UIDs that stay in the INBOX whatever is asked, and the number of searches for which archived
        // messages are still found there.
        std::set<std::uint32_t> Stuck;
        int LingeringSearches = 0;
        // Labels besides the system folders, as full names ("Projets", "Projets/2024").
        std::vector<std::string> Labels;
    };

    // certificate: issued for the name the client connects to (imap.gmail.com, routed to Port()).
    GmailImap(const TestCa::Issued& certificate, Options options);
    ~GmailImap();

    int Port() const { return server_->Port(); }
    std::vector<std::string> Lines() const { return server_->Lines(); }
    // What the INBOX holds now, and what was moved to the folder of all mail.
    std::set<std::uint32_t> Inbox() const;
    std::set<std::uint32_t> AllMail() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tarnwick::testing
