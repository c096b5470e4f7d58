// libFuzzer target over the reader of IMAP answers and its INTERNALDATE parser. The reader may refuse an
// answer only with the program's own kinds; a tree it accepts must hold together: walking a list with
// First and Next meets the same children as indexing it, and a child past the end is NIL. Anything else
// (a crash, a sanitizer report, a foreign exception, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/ImapAnswer.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::ImapAnswer;

void Require(bool holds) {
    if (!holds) std::abort();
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
    tarnwick::testing::Guarded([&] {
        const ImapAnswer answer(input);
        for (const ImapAnswer::Fetch& fetch : answer.Fetches()) {
            const ImapAnswer::Node items = answer.At(fetch.items);
            Require(items.IsList());
            Walk(items, 0);
        }
    });
    return 0;
}
