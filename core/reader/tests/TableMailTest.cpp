// The table form of newsletters: which HTML and CSS it accepts, the styles it resolves, the grid it
// lays out (spans and occupancy) and its limits; the picture check of the drawing; and the reader of a
// measured page layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "html/HtmlTree.h"
#include "ReaderFixtures.h"
#include "reader/MailHtml.h"
#include "reader/PageLayout.h"
#include "reader/TableMail.h"

namespace tarnwick {
namespace {

constexpr std::string_view kMarker = "tk-0123456789abcdef0123456789abcdef-";

std::optional<TableMail> Table(const std::string& html, std::int32_t slots = 0) {
    HtmlDocument tree = HtmlDocument::Parse(html);
    return TableMail::Read(tree.Root(), tree.Head(), tree.Body(), kMarker, slots);
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The first block of a kind below group, depth first.
template <typename T>
const T* Find(const TableMail::Group& group) {
    for (const auto& child : group.Children) {
        if (const auto* found = dynamic_cast<const T*>(child.get())) return found;
        if (const auto* inner = dynamic_cast<const TableMail::Group*>(child.get()))
            if (const T* found = Find<T>(*inner)) return found;
        if (const auto* table = dynamic_cast<const TableMail::Table*>(child.get()))
            for (const TableMail::Cell& cell : table->Cells)
                if (const T* found = Find<T>(*cell.Content)) return found;
    }
    return nullptr;
}

// A PNG data URL whose header says width by height (the pixels themselves are never read here).
std::string Png(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(v >> shift));
    bytes.resize(48, 0);
    return "data:image/png;base64," + Base64Encode(bytes);
}

TEST(TableMailTest, AcceptsOnlyItsSubset) {
    const std::string table = "<table><tr><td>a</td></tr></table>";
    struct Case {
        const char* name;
        std::string html;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"paragraphs with a style sheet, no table or picture", "<style>p{color:#000}</style><p>a</p>", false},
        {"tr directly inside a table", table, true},
        {"caption", "<table><caption>x</caption><tr><td>a</td></tr></table>", false},
        {"colgroup", "<table><colgroup></colgroup><tr><td>a</td></tr></table>", false},
        {"span with a style", "<table><tr><td><span style=\"color:#000\">a</span></td></tr></table>", false},
        {"bold with a class", "<table><tr><td><b class=\"x\">a</b></td></tr></table>", false},
        {"link", "<table><tr><td><a>a</a></td></tr></table>", false},
        {"td padding of two lengths", "<table><tr><td style=\"padding:4px 2px\">a</td></tr></table>", false},
        {"td font size 9px", "<table><tr><td style=\"font-size:9px\">a</td></tr></table>", false},
        {"tr padding", "<table><tr style=\"padding:4px\"><td>a</td></tr></table>", false},
        {"border on a div", "<div style=\"border:1px solid #ccc\">" + table + "</div>", false},
        {"serif", "<table><tr><td style=\"font-family:georgia\">a</td></tr></table>", false},
        {"valign", "<table><tr><td valign=\"top\">a</td></tr></table>", false},
        {"table width in pixels", "<table width=\"600\"><tr><td>a</td></tr></table>", false},
        {"full width table", "<table width=\"100%\" style=\"width:100%\"><tr><td>a</td></tr></table>", true},
        {"dir other than ltr", "<div dir=\"rtl\">" + table + "</div>", false},
        {"upper-case type selector", "<style>TD{color:#000}</style>" + table, false},
        {"descendant selector", "<style>td p{color:#000}</style>" + table, false},
        {"at-rule", "<style>@media (min-width:0px){td{color:#000}}</style>" + table, false},
        {"selector outside the list", "<style>span{color:#000}</style>" + table, false},
        {"class and type rules", "<style>td, .a-b_1 {color:#000} table{border:0}</style>" + table, true},
        {"style element with an attribute", "<style media=\"all\">td{}</style>" + table, false},
        {"33 rules", "<style>" + Repeat("td{}", 33) + "</style>" + table, false},
        {"32 rules", "<style>" + Repeat("td{}", 32) + "</style>" + table, true},
        {"root attribute", "<html dir=\"ltr\"><body>" + table + "</body></html>", false},
        {"list", "<ul><li>a</li></ul>" + table, false},
        {"picture with a percentage width", "<img src=\"" + Png(4, 4) + "\" width=\"50%\">", false},
        {"picture with a class", "<img src=\"" + Png(4, 4) + "\" class=\"x\">", false},
        {"jpeg picture", "<img src=\"data:image/jpeg;base64,AAAA\">", false},
        {"remote picture not a placeholder", "<img src=\"https://example.test/a.png\">", false},
        {"heading size limit", "<body style=\"font-size:40px\"><h1>x</h1>" + table + "</body>", false},
        {"heading at 32px", "<body style=\"font-size:32px\"><h1>x</h1>" + table + "</body>", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Table(c.html).has_value(), c.accepted) << c.name;
}

TEST(TableMailTest, GridSpansAndOccupancy) {
    const auto cells = [](const std::string& rows) { return "<table>" + rows + "</table>"; };
    EXPECT_FALSE(Table(cells("<tr>" + Repeat("<td>a</td>", 17) + "</tr>"))) << "17 cells in a row";
    EXPECT_TRUE(Table(cells("<tr>" + Repeat("<td>a</td>", 16) + "</tr>")));
    EXPECT_FALSE(Table(cells("<tr><td colspan=\"17\">a</td></tr>")));
    EXPECT_FALSE(Table(cells("<tr><td colspan=\"0\">a</td></tr>")));
    EXPECT_FALSE(Table(cells("<tr><td rowspan=\"2\">a</td></tr>"))) << "a rowspan past the end of its section";
    EXPECT_FALSE(Table(cells("<thead><tr><td rowspan=\"2\">a</td></tr></thead><tbody><tr><td>b</td></tr></tbody>")))
        << "rows of another section do not count";
    EXPECT_FALSE(Table(cells(Repeat("<tr><td>a</td></tr>", 81)))) << "81 rows";

    // A cell with rowspan 2 in column 0 pushes the next row's first cell to column 1.
    const std::optional<TableMail> mail =
        Table(cells("<tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td></tr><tr><td colspan=\"2\">d</td></tr>"));
    ASSERT_TRUE(mail);
    const auto* grid = Find<TableMail::Table>(*mail->Root);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->Rows, 3);
    EXPECT_EQ(grid->Columns, 2);
    ASSERT_EQ(grid->Cells.size(), 4u);
    const auto at = [&](int i) {
        const TableMail::Cell& c = grid->Cells[i];
        return std::vector<int>{c.Row, c.Column, c.Rows, c.Columns};
    };
    EXPECT_EQ(at(0), (std::vector<int>{0, 0, 2, 1}));
    EXPECT_EQ(at(1), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(at(2), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(at(3), (std::vector<int>{2, 0, 1, 2}));
    EXPECT_EQ(grid->Spacing, 2) << "the default cell spacing";
    EXPECT_EQ(grid->Cells[0].Content->Style.Padding, 1) << "the default cell padding";
}

TEST(TableMailTest, StylesResolveInOrder) {
    // Type rule, then class rule, then the inline style.
    const std::optional<TableMail> mail = Table(
        "<style>td{color:#111111;border:1px solid #ccc}.c{color:#222222}</style>"
        "<table cellpadding=\"5\" cellspacing=\"0\" border=\"1\"><tr bgcolor=\"#ABCDEF\">"
        "<td class=\"c\" style=\"color:#333333\" align=\"right\">a</td><th>b</th></tr></table>");
    ASSERT_TRUE(mail);
    const auto* grid = Find<TableMail::Table>(*mail->Root);
    ASSERT_TRUE(grid);
    const TableMail::Style& cell = grid->Cells.at(0).Content->Style;
    EXPECT_EQ(cell.Color, "#333333");
    EXPECT_EQ(cell.Border, 1);
    EXPECT_EQ(cell.BorderColor, "#cccccc");
    EXPECT_EQ(cell.Padding, 5);
    EXPECT_FALSE(cell.Bold);
    EXPECT_TRUE(grid->Cells.at(1).Content->Style.Bold) << "th";
    EXPECT_EQ(grid->Cells.at(1).Content->Style.Color, "#141826") << "the td rule is not a th rule";
    EXPECT_EQ(cell.Align, "right");
    EXPECT_EQ(cell.Background, "#ABCDEF") << "the row's background, six digits unchanged";
    EXPECT_EQ(grid->Spacing, 0);
    EXPECT_EQ(grid->Style.Border, 1);
    const auto* text = Find<TableMail::Paragraph>(*mail->Root);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Flow->Parts.at(0).Text, "a");
    EXPECT_EQ(text->Style.Color, "#333333");

    // Headings: size by their factor, bold; a paragraph's box has 6 of spacing.
    const std::optional<TableMail> headed =
        Table("<body style=\"font-size:32px\"><h1>x</h1><p>y</p><img src=\"" + Png(2, 2) + "\"></body>");
    ASSERT_TRUE(headed);
    const auto* heading = dynamic_cast<const TableMail::Group*>(headed->Root->Children.at(0).get());
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->Style.FontSize, 64);
    EXPECT_TRUE(heading->Style.Bold);
    EXPECT_EQ(heading->Spacing, 6);
    EXPECT_FALSE(headed->Root->Style.Background) << "the root keeps no background of its own";
}

TEST(TableMailTest, PicturesAndTheirLimits) {
    const std::string png = Png(10, 10);
    const std::string slot = std::string(kMarker) + "2!";
    const std::optional<TableMail> mail =
        Table("<img src=\"" + png + "\" width=\"20\" alt=\"Logo\" title=\"t\"><img src=\"" + slot + "\" alt=\"Photo\">", 3);
    ASSERT_TRUE(mail);
    const auto* first = dynamic_cast<const TableMail::Picture*>(mail->Root->Children.at(0).get());
    const auto* second = dynamic_cast<const TableMail::Picture*>(mail->Root->Children.at(1).get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Data, png);
    EXPECT_EQ(first->Width, 20);
    EXPECT_FALSE(first->Height);
    EXPECT_EQ(first->Alt, "Logo");
    EXPECT_EQ(second->Slot, 2);
    EXPECT_FALSE(second->Data);

    EXPECT_FALSE(Table("<img src=\"" + std::string(kMarker) + "3!\">", 3)) << "placeholder 3 of 3";
    EXPECT_TRUE(Table(Repeat("<img src=\"" + png + "\">", 12)));
    EXPECT_FALSE(Table(Repeat("<img src=\"" + png + "\">", 13))) << "a 13th picture";
}

TEST(TableMailTest, ContainerCellAndDepthLimits) {
    // 180 cells pass, 181 do not (over several tables).
    const std::string ten = "<table><tr>" + Repeat("<td>a</td>", 10) + "</tr></table>";
    EXPECT_TRUE(Table(Repeat(ten, 18)));
    EXPECT_FALSE(Table(Repeat(ten, 18) + "<table><tr><td>a</td></tr></table>"));
    // 220 containers: the body and 219 divs.
    const std::string picture = "<img src=\"" + Png(2, 2) + "\">";
    EXPECT_TRUE(Table(picture + Repeat("<div>a</div>", 219)));
    EXPECT_FALSE(Table(picture + Repeat("<div>a</div>", 220)));
    // Depth 12: the body is 0, each div one more.
    EXPECT_TRUE(Table(Repeat("<div>", 12) + picture + Repeat("</div>", 12)));
    EXPECT_FALSE(Table(Repeat("<div>", 13) + picture + Repeat("</div>", 13)));
    // A table is one level and its cells another.
    EXPECT_TRUE(Table(Repeat("<div>", 10) + "<table><tr><td>a</td></tr></table>" + Repeat("</div>", 10)));
    EXPECT_FALSE(Table(Repeat("<div>", 11) + "<table><tr><td>a</td></tr></table>" + Repeat("</div>", 11)));
}

TEST(TableMailTest, MailHtmlTakesTheNativeFormsOfSmallSafeDocuments) {
    MailDocument letter;
    letter.Html = "<p>Bonjour <b>Claire</b>,</p><p>À demain.</p>";
    const MailHtml flow(letter, true);
    ASSERT_TRUE(flow.Flow());
    EXPECT_FALSE(flow.Table());
    EXPECT_FALSE(MailHtml(letter, false).Flow()) << "only when native drawing is asked for";

    MailDocument newsletter;
    newsletter.Html = testing::ReaderFixture("html/table-newsletter.html");
    const MailHtml table(newsletter, true);
    EXPECT_FALSE(table.Flow());
    ASSERT_TRUE(table.Table()) << "the fixture newsletter has a table form";
    EXPECT_EQ(table.Remote().size(), 2u);

    MailDocument tracked;
    tracked.Html = "<p>a</p><img src=\"https://example.test/pixel.gif\">";
    const MailHtml blocked(tracked, true);
    EXPECT_GT(blocked.Blocked(), 0);
    EXPECT_FALSE(blocked.Flow() || blocked.Table()) << "a blocked image keeps the web view";
}

TEST(TableMailTest, DecodePngChecksTheHeaderAndTheBudget) {
    std::int64_t budget = 1'500'000;
    EXPECT_TRUE(TableMail::DecodePng(Png(1000, 1000), budget));
    EXPECT_EQ(budget, 500'000);
    EXPECT_FALSE(TableMail::DecodePng(Png(1000, 1000), budget)) << "the second exceeds the budget";
    EXPECT_EQ(budget, 500'000);
    budget = 1'500'000'000;
    EXPECT_FALSE(TableMail::DecodePng(Png(2049, 1), budget));
    EXPECT_FALSE(TableMail::DecodePng(Png(0, 1), budget));
    EXPECT_TRUE(TableMail::DecodePng(Png(2048, 1), budget));
    EXPECT_TRUE(TableMail::DecodePng("DATA:IMAGE/PNG;BASE64," + Png(1, 1).substr(22), budget));
    EXPECT_FALSE(TableMail::DecodePng("data:image/jpeg;base64,AAAA", budget));
    EXPECT_FALSE(TableMail::DecodePng("data:image/png;base64,", budget));
    EXPECT_FALSE(TableMail::DecodePng(Png(1, 1) + std::string(1'400'001, 'A'), budget)) << "too long a URL";
    EXPECT_THROW(TableMail::DecodePng("data:image/png;base64,@@@@", budget), FormatException);
}

TEST(TableMailTest, PageLayoutReadsItemsAndRefusesMalformedOnes) {
    const auto page = [](const std::string& items, double width = 600) {
        return PageLayout::Read(R"({"width":600,"height":400,"items":[)" + items + "]}", width);
    };
    const std::string text = R"({"x":10,"y":10,"w":100,"h":16,"text":"a\nb","dy":18,"size":14,"ink":"#141826","bold":true,"italic":false,"line":false})";
    const std::optional<PageLayout> read = page(text + R"(,{"x":0,"y":0,"w":600,"h":40,"fill":null,"border":1,"stroke":"#d9e1ed"})");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Items.size(), 2u);
    EXPECT_EQ(read->Items[0].Kind, PageLayout::Kind::Text);
    EXPECT_EQ(read->Items[0].Text, "a\nb");
    EXPECT_EQ(read->Items[0].Dy, 18);
    EXPECT_TRUE(read->Items[0].Bold);
    EXPECT_EQ(read->Items[1].Kind, PageLayout::Kind::Box);
    EXPECT_FALSE(read->Items[1].Fill);
    EXPECT_EQ(read->Items[1].Border, 1);

    EXPECT_FALSE(page(text, 603)) << "a page 3 narrower than the one shown";
    EXPECT_TRUE(page(text, 602));
    EXPECT_FALSE(PageLayout::Read("[1]", 600));
    EXPECT_FALSE(PageLayout::Read(R"({"width":600,"height":12001,"items":[]})", 600));
    EXPECT_TRUE(page(R"({"x":0,"y":0,"w":602,"h":4,"fill":"#fff"})")) << "2 beyond the right edge";
    EXPECT_THROW(page(R"({"x":0,"y":0,"w":603,"h":4,"fill":"#fff"})"), InvalidDataException);
    EXPECT_THROW(page(R"({"x":0,"y":0,"w":0,"h":4,"fill":"#fff"})"), InvalidDataException);
    const std::string small = R"({"x":1,"y":1,"w":9,"h":9,"text":"a","size":7,"ink":"#000000","bold":false,"italic":false,"line":false})";
    EXPECT_THROW(page(small), InvalidDataException) << "size 7";
    std::string large = small;
    large.replace(large.find("\"size\":7"), 8, "\"size\":73");
    EXPECT_THROW(page(large), InvalidDataException) << "size 73";
    EXPECT_THROW(page(R"({"x":1,"y":1,"w":9,"h":9,"text":"a","size":12,"ink":"#000000","bold":false,"line":false})"),
                 KeyNotFoundException) << "no italic";
    EXPECT_THROW(page(R"({"x":1,"y":1,"w":9,"h":9,"fill":null,"border":1})"), KeyNotFoundException) << "no stroke";
    EXPECT_THROW(page(R"({"x":1,"y":1,"w":9,"h":9})"), KeyNotFoundException) << "no fill";
    EXPECT_THROW(page(R"({"x":"1","y":1,"w":9,"h":9,"fill":null})"), InvalidOperationException);
    EXPECT_THROW(page(R"({"x":1,"y":1,"w":9,"h":9,"fill":"red"})"), FormatException);
    EXPECT_THROW(PageLayout::Read("{", 600), FormatException);
}

}  // namespace
}  // namespace tarnwick
