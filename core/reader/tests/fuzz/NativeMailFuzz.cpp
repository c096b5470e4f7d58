// libFuzzer target over the native readers of a mail's tree: the flow form, the table form (with its
// pictures put through the drawing's PNG check) and the fragments of inline content. Besides crashes
// and sanitizer reports, a table form that breaks its own limits is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "html/HtmlTree.h"
#include "reader/FlowMail.h"
#include "reader/TableMail.h"
#include "support/FuzzGuard.h"

namespace {

using namespace tarnwick;

int Check(const TableMail::Group& group, std::int64_t& budget) {
    int containers = 1;
    for (const auto& child : group.Children) {
        if (const auto* inner = dynamic_cast<const TableMail::Group*>(child.get())) {
            containers += Check(*inner, budget);
        } else if (const auto* table = dynamic_cast<const TableMail::Table*>(child.get())) {
            if (table->Rows > TableMail::kMaxRows || table->Columns > TableMail::kMaxColumns || table->Columns < 1) std::abort();
            for (const TableMail::Cell& cell : table->Cells) {
                if (cell.Column + cell.Columns > table->Columns || cell.Row + cell.Rows > table->Rows) std::abort();
                containers += Check(*cell.Content, budget);
            }
        } else if (const auto* picture = dynamic_cast<const TableMail::Picture*>(child.get())) {
            if (picture->Data) testing::Guarded([&] { (void)TableMail::DecodePng(*picture->Data, budget); });
        }
    }
    return containers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    testing::Guarded([&] {
        HtmlDocument tree = HtmlDocument::Parse(text);
        (void)FlowMail::Read(tree.Root(), tree.Head(), tree.Body());
        if (std::optional<TableMail> mail =
                TableMail::Read(tree.Root(), tree.Head(), tree.Body(), "tk-0123456789abcdef0123456789abcdef-", 3)) {
            std::int64_t budget = 1'500'000;
            if (Check(*mail->Root, budget) > TableMail::kMaxContainers) {
                std::fprintf(stderr, "more containers than the limit\n");
                std::abort();
            }
        }
    });
    return 0;
}
