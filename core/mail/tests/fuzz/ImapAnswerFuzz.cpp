// libFuzzer target over the reader of IMAP answers, its INTERNALDATE parser and the FETCH summaries read
// from it. The reader may refuse an answer only with the program's own kinds; a tree it accepts must hold
// together: walking a list with First and Next meets the same children as indexing it, and a child past
// the end is NIL. Its summaries' texts are valid UTF-8 and their attachment names safe file names.
// Anything else (a crash, a sanitizer report, a foreign exception, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/ImapAnswer.h"
#include "mail/ImapClient.h"
#include "mail/ImapFetch.h"
#include "mail/ImapFolders.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::ImapAnswer;
using tarnwick::testing::RequireUtf8;

void Require(bool holds) { tarnwick::testing::Require(holds, "the answer's tree does not hold together"); }

void RequireValid(const std::vector<tarnwick::ImapAddress>& list) {
    for (const auto& address : list) {
        RequireUtf8(address.Name, "an address's name");
        RequireUtf8(address.Address, "an address");
    }
}

void RequireValid(const tarnwick::ImapSummary& summary) {
    if (const auto& e = summary.Envelope) {
        RequireUtf8(e->Subject, "the subject");
        RequireUtf8(e->InReplyTo, "In-Reply-To");
        RequireUtf8(e->MessageId, "Message-ID");
        for (const auto* list : {&e->From, &e->ReplyTo, &e->To, &e->Cc}) RequireValid(*list);
        (void)tarnwick::AddressText(e->From);
    }
    RequireUtf8(summary.References, "References");
    if (summary.References) (void)tarnwick::FirstMessageId(*summary.References);
    if (summary.Attachments)
        for (const auto& part : *summary.Attachments)
            tarnwick::testing::Require(tarnwick::FilePart::SafeLeaf(part.Name), "an attachment name is not safe");
    if (summary.Body)
        for (const tarnwick::ImapBodyPart* leaf : summary.Body->Leaves()) (void)leaf->Parameter("charset");
}

void Walk(const ImapAnswer::Node& node, int depth) {
    Require(depth < 1000);
    (void)node.Number();
    if (node.IsText()) {
        (void)tarnwick::ImapInternalDate(node.Text());
        (void)tarnwick::AnnouncedLiteral(node.Text());
    }
    if (!node.IsList()) {
        Require(node.Count() == 0);
        return;
    }
    std::uint32_t seen = 0;
    for (ImapAnswer::Node child = node.First(); seen < node.Count(); child = child.Next(), ++seen) {
        Require(child.kind() == node[seen].kind() && child.Text().data() == node[seen].Text().data());
        Walk(child, depth + 1);
    }
    Require(node[node.Count()].IsNil());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::AnnouncedLiteral(input);
    (void)tarnwick::ImapInternalDate(input);
    (void)tarnwick::ReadStatus(input, true);
    // A listing with STATUS values: every value kept is a folder's that was listed.
    for (const tarnwick::ListedFolder& listed : tarnwick::ReadListWithStatus(input))
        if (listed.Status) Require(listed.Status->Path == listed.Folder.FullName);
    tarnwick::testing::Guarded([&] { (void)tarnwick::ReadSearch(input); });
    tarnwick::testing::Guarded([&] {
        const ImapAnswer answer(input);
        for (const ImapAnswer::Fetch& fetch : answer.Fetches()) {
            const ImapAnswer::Node items = answer.At(fetch.items);
            Require(items.IsList());
            Walk(items, 0);
        }
        using namespace tarnwick::FetchItem;
        for (const auto& summary : tarnwick::ReadSummaries(answer, Flags | InternalDate | Envelope | Structure |
                                                                       References | ThreadId | GmailId | Parts | Size))
            RequireValid(summary);
    });
    return 0;
}
